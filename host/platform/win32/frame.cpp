#include "platform/win32/frame.h"

#include <cmath>

#include "platform/win32/system/text.h"
#include "platform/win32/system_queries.h"

namespace kivro::platform::win32 {

namespace {

using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustForDpiFunction = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

// Looked up by name, so the program still loads where user32 lacks the function; the result is
// then null and the caller takes its fallback.
template <typename F>
F user32_function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

// The monitor a logical position lands on: the one whose rectangle, divided by its own scale, holds it.
Monitor monitor_for_logical(std::optional<double> x, std::optional<double> y) {
    Win32Screen screen;
    auto monitors = screen.monitors();
    auto primary = screen.primary_monitor();
    Monitor chosen{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1.0};
    if (primary && *primary) chosen = **primary;
    if (!x || !y || !monitors) return chosen;
    for (const auto& monitor : *monitors) {
        // A monitor at physical x 1920, 2880 wide, at scale 1.5 covers logical x from 1280 up to,
        // but not including, 3200. Where two such ranges overlap, the monitor listed first wins.
        const double left = monitor.frame.x / monitor.scale;
        const double top = monitor.frame.y / monitor.scale;
        if (*x >= left && *x < left + monitor.frame.width / monitor.scale && *y >= top &&
            *y < top + monitor.frame.height / monitor.scale)
            return monitor;
    }
    return chosen;
}

}  // namespace

FrameStyles frame_styles(const WindowSpec& spec) {
    FrameStyles styles;
    if (spec.decorations) {
        styles.style = WS_OVERLAPPEDWINDOW;
        if (!spec.resizable) styles.style &= ~static_cast<DWORD>(WS_THICKFRAME);
        // A window that cannot be resized loses its maximize box too, whatever `maximizable` says.
        if (!spec.maximizable || !spec.resizable) styles.style &= ~static_cast<DWORD>(WS_MAXIMIZEBOX);
        if (!spec.minimizable) styles.style &= ~static_cast<DWORD>(WS_MINIMIZEBOX);
    } else {
        styles.style = WS_POPUP;
        if (spec.minimizable) styles.style |= WS_MINIMIZEBOX;   // lets the taskbar minimize it
    }
    styles.style |= WS_CLIPCHILDREN;
    // The colour key set in `create_frame` works only on a layered window.
    if (spec.transparent) styles.extended |= WS_EX_LAYERED;
    if (spec.always_on_top) styles.extended |= WS_EX_TOPMOST;
    // A tool window has no taskbar button and no Alt+Tab entry.
    if (spec.skip_taskbar) styles.extended |= WS_EX_TOOLWINDOW;
    else styles.extended |= WS_EX_APPWINDOW;
    if (!spec.focus_on_create) styles.extended |= WS_EX_NOACTIVATE;
    return styles;
}

RECT frame_rect(const WindowSpec& spec, const FrameStyles& styles) {
    const Monitor monitor = monitor_for_logical(spec.x, spec.y);
    const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
    RECT rect{0, 0, static_cast<LONG>(std::lround(spec.width * scale)), static_cast<LONG>(std::lround(spec.height * scale))};
    // 96 DPI is scale 1.0, so 1.5 gives 144. An inner size of 800 x 600 is then 1200 x 900 before
    // the frame is added.
    const UINT dpi = static_cast<UINT>(std::lround(scale * 96));
    if (auto adjust = user32_function<AdjustForDpiFunction>("AdjustWindowRectExForDpi"))
        adjust(&rect, styles.style, FALSE, styles.extended, dpi);
    else
        ::AdjustWindowRectEx(&rect, styles.style, FALSE, styles.extended);
    // The adjustment moves left and top below zero by the frame's thickness, so the outer size is
    // the difference, not `right` and `bottom` alone.
    const LONG width = rect.right - rect.left;
    const LONG height = rect.bottom - rect.top;
    if (spec.x && spec.y) {
        rect.left = static_cast<LONG>(std::lround(*spec.x * scale));
        rect.top = static_cast<LONG>(std::lround(*spec.y * scale));
    } else {
        rect.left = CW_USEDEFAULT;
        rect.top = CW_USEDEFAULT;
    }
    // With a position left to the system, `right` and `bottom` hold the plain width and height,
    // since CW_USEDEFAULT is a marker and not a coordinate to add to. `create_frame` reads the
    // rectangle back by the same rule.
    rect.right = rect.left == CW_USEDEFAULT ? width : rect.left + width;
    rect.bottom = rect.top == CW_USEDEFAULT ? height : rect.top + height;
    return rect;
}

void register_frame_class(WNDPROC procedure) {
    // The static initializer runs once, even with several threads calling; the procedure given by
    // the first call stays and later ones are ignored.
    static const bool registered = [procedure] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        window_class.hIcon = ::LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
        window_class.lpszClassName = frame_class;
        return ::RegisterClassExW(&window_class) != 0;
    }();
    (void)registered;
}

HWND create_frame(const WindowSpec& spec, void* parameter) {
    const FrameStyles styles = frame_styles(spec);
    const RECT rect = frame_rect(spec, styles);
    const bool placed = rect.left != CW_USEDEFAULT;
    HWND window = ::CreateWindowExW(styles.extended, frame_class, wide(spec.title.empty() ? "Kivro" : spec.title).c_str(),
                                    styles.style, rect.left, placed ? rect.top : CW_USEDEFAULT,
                                    placed ? rect.right - rect.left : rect.right,
                                    placed ? rect.bottom - rect.top : rect.bottom, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), parameter);
    if (window == nullptr) return nullptr;
    // With LWA_COLORKEY alone the alpha value 255 is not used: pixels of the key colour vanish and
    // the others stay opaque.
    if (spec.transparent) ::SetLayeredWindowAttributes(window, transparent_key, 255, LWA_COLORKEY);
    // One limit is enough to store both; the absent one becomes 0. A minimum width of 320 alone is
    // kept as 32000 and 0.
    if (spec.min_width || spec.min_height) {
        // Kept for WM_GETMINMAXINFO, in logical pixels times 100.
        ::SetPropW(window, L"KivroMinWidth", reinterpret_cast<HANDLE>(static_cast<intptr_t>(spec.min_width.value_or(0) * 100)));
        ::SetPropW(window, L"KivroMinHeight", reinterpret_cast<HANDLE>(static_cast<intptr_t>(spec.min_height.value_or(0) * 100)));
    }
    return window;
}

void show_frame(HWND window, const WindowSpec& spec) {
    if (!spec.visible) return;
    if (spec.minimized) {
        ::ShowWindow(window, SW_SHOWMINNOACTIVE);
        return;
    }
    ::ShowWindow(window, spec.focus_on_create ? SW_SHOW : SW_SHOWNOACTIVATE);
    if (spec.focus_on_create) ::SetForegroundWindow(window);
    ::UpdateWindow(window);
}

double frame_scale(HWND window) {
    if (auto dpi_for_window = user32_function<GetDpiForWindowFunction>("GetDpiForWindow")) {
        const UINT dpi = dpi_for_window(window);
        // 144 DPI gives 1.5. A DPI of 0 means the call failed, and the monitor under the window's
        // top-left corner is asked instead.
        if (dpi > 0) return dpi / 96.0;
    }
    RECT rect{};
    ::GetWindowRect(window, &rect);
    auto monitor = monitor_at(PointI{rect.left, rect.top});
    return monitor ? monitor->scale : 1.0;
}

}  // namespace kivro::platform::win32
