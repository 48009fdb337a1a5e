/*
 * Answers pointer, button and idle queries with blocking round trips on one private Xlib
 * connection, opened in the constructor and closed in the destructor. Each query takes the mutex
 * before it touches the connection, so concurrent callers wait for one another. If the open
 * failed, the queries return early with an error, false or an empty optional.
 */
#include "platform/gtk/x11_input.h"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <ctime>

namespace kivro::platform::gtk {

X11Input::X11Input(const std::string& display_name) {
    m_display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (!m_display) return;
    int event_base = 0;
    int error_base = 0;
    m_has_screensaver = XScreenSaverQueryExtension(m_display, &event_base, &error_base) != 0;
}

X11Input::~X11Input() {
    if (m_display) XCloseDisplay(m_display);
}

Result<PointI> X11Input::position() {
    std::lock_guard lock(m_mutex);
    if (!m_display) return std::unexpected("the X display could not be opened");
    Window root_return = 0;
    Window child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_display, DefaultRootWindow(m_display), &root_return, &child_return, &root_x, &root_y, &win_x,
                       &win_y, &mask))
        return std::unexpected("the pointer is on another screen");
    return PointI{root_x, root_y};
}

bool X11Input::primary_button_down() {
    std::lock_guard lock(m_mutex);
    if (!m_display) return false;
    Window root_return = 0;
    Window child_return = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // The return value only tells whether the pointer is on this root's screen; the button mask is
    // filled in either way.
    XQueryPointer(m_display, DefaultRootWindow(m_display), &root_return, &child_return, &root_x, &root_y, &win_x,
                  &win_y, &mask);
    return (mask & Button1Mask) != 0;
}

std::optional<IdleTicks> X11Input::ticks() {
    std::lock_guard lock(m_mutex);
    if (!m_display || !m_has_screensaver) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    int ok = XScreenSaverQueryInfo(m_display, DefaultRootWindow(m_display), info);
    // Copied out before the free, so the failure exit below leaks nothing.
    unsigned long idle_ms = info->idle;
    XFree(info);
    if (!ok) return std::nullopt;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto now_ms = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                        static_cast<uint64_t>(now.tv_nsec) / 1000000u);
    // Unsigned subtraction wraps: with now_ms 1000 and 3000 ms idle, last_input becomes
    // 4294965296, and now minus last_input modulo 2^32 is still 3000.
    return IdleTicks{now_ms, now_ms - static_cast<uint32_t>(idle_ms)};
}

}  // namespace kivro::platform::gtk
