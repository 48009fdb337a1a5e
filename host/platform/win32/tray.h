// The notification-area icon on Windows (Shell_NotifyIcon) with its popup menu, owned by a hidden window of the
// loop thread. The menu opens on the release of either mouse button over the icon, and from the keyboard. After
// Explorer restarts (the "TaskbarCreated" message) the icon is added again.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/event_loop.h"

namespace kivro::platform::win32 {

// The icon of a PNG image at `size` × `size` pixels; null when the bytes are no readable PNG.
HICON icon_from_png(const std::vector<uint8_t>& png, int size);

class Win32Tray final : public Tray {
public:
    explicit Win32Tray(Win32Loop& loop);
    ~Win32Tray() override;
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    Status create(const TraySpec& spec, std::function<void(const std::string& item_id)> on_item) override;
    bool shown() override { return m_shown.load(); }
    void on_shown_changed(std::function<void(bool shown)> handler) override { m_on_shown = std::move(handler); }

    // For tests and the keyboard: the window that owns the icon, the popup menu, and choosing an item as the
    // menu would (by its position in the `TraySpec` items).
    HWND window() const { return m_window; }
    HMENU menu() const { return m_menu; }
    void choose(UINT command);

    // The callback message of the icon, and the command of the first item (the others follow in order).
    static constexpr UINT callback_message = WM_APP + 20;
    static constexpr UINT first_command = 1000;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool add_icon();
    void set_shown(bool shown);
    void open_menu(POINT at);

    Win32Loop& m_loop;
    TraySpec m_spec;
    std::function<void(const std::string&)> m_on_item;
    std::function<void(bool)> m_on_shown;
    std::atomic<bool> m_shown{false};
    HWND m_window = nullptr;
    HMENU m_menu = nullptr;
    HICON m_icon = nullptr;
    UINT m_taskbar_created = 0;
};

}  // namespace kivro::platform::win32
