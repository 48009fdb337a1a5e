// Top-level windows of the app, before any web view: their styles and first geometry from a `WindowSpec`.
//
// A pet window (frameless, transparent, always on top, off the taskbar, not focused on creation) becomes
// WS_POPUP with WS_EX_LAYERED | WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE: no frame, no taskbar button,
// no Alt+Tab entry, never activated by a click or by being shown. Its page's transparent pixels show the desktop
// through the layered window's colour key, which the window's own background is painted in.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace kivro::platform::win32 {

struct FrameStyles {
    DWORD style = 0;
    DWORD extended = 0;
    bool operator==(const FrameStyles&) const = default;
};

// The colour a transparent window's background is painted in and keyed out by.
inline constexpr COLORREF transparent_key = RGB(1, 2, 3);

FrameStyles frame_styles(const WindowSpec& spec);

// The outer rectangle (physical pixels) a window of `spec` is created with: the inner size at the scale of the
// monitor its position lands on (the primary monitor when the system chooses), grown by the frame. Position
// CW_USEDEFAULT when `spec` leaves it to the system.
RECT frame_rect(const WindowSpec& spec, const FrameStyles& styles);

// Registers the window class once; `procedure` handles every app window's messages.
void register_frame_class(WNDPROC procedure);
inline constexpr wchar_t frame_class[] = L"KivroWindow";

// Creates the window (not shown yet), with `parameter` handed to WM_NCCREATE. Null with GetLastError set on a
// failure.
HWND create_frame(const WindowSpec& spec, void* parameter);

// Shows a created window as its spec asks: without activating it when it must not take the focus.
void show_frame(HWND window, const WindowSpec& spec);

// The scale of the window's monitor: its DPI over 96.
double frame_scale(HWND window);

}  // namespace kivro::platform::win32
