// Pointer position, primary button and idle time straight from the X server, on a private connection so that
// watcher threads can ask without going through the GTK loop (every call takes the connection's lock).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/platform.h"

// Xlib's own name for a connection; its header is kept out of here for the macros it defines.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace kivro::platform::gtk {

class X11Input final : public Pointer, public Idle {
public:
    // Opens its own connection to `display_name` (the one GDK uses). A failed open leaves every answer empty.
    explicit X11Input(const std::string& display_name);
    ~X11Input() override;
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    // Root-window coordinates: physical pixels.
    Result<PointI> position() override;
    // The server reports button state after the pointer mapping, so logical button 1 is the user's primary
    // button whether or not the buttons are swapped.
    bool primary_button_down() override;
    // From the MIT-SCREEN-SAVER extension; `now` is the monotonic clock in ms, truncated to 32 bits.
    std::optional<IdleTicks> ticks() override;

    bool connected() const { return m_display != nullptr; }

private:
    std::mutex m_mutex;
    _XDisplay* m_display = nullptr;
    bool m_has_screensaver = false;
};

}  // namespace kivro::platform::gtk
