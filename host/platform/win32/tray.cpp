/*
 * Keeps one icon in the notification area and turns clicks on it into item ids. Creation loads the
 * image, builds the popup menu and makes the hidden window, in that order, because the icon needs
 * all three. Its events then reach the window's procedure, which opens the menu, and the chosen
 * command is mapped back to an id for the handler given at creation. Whether the icon is present
 * is held in one atomic flag, and a change of it is reported once.
 */
#include "platform/win32/tray.h"

#include <shellapi.h>

#include "platform/loop_call.h"
#include "platform/win32/system/text.h"

namespace kivro::platform::win32 {

namespace {

constexpr wchar_t tray_class[] = L"KivroTray";
constexpr UINT icon_id = 1;

// The window and the id together name the icon to the shell, so adding it, setting its version and
// deleting it all start from this same pair.
NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = icon_id;
    return data;
}

}  // namespace

// Needs at least 8 bytes, the length of a PNG signature, and a size that fits the DWORD parameter.
// The caller owns the icon and frees it with DestroyIcon.
HICON icon_from_png(const std::vector<uint8_t>& png, int size) {
    // An icon resource may hold a PNG image as it is (Windows Vista and later).
    if (png.size() < 8 || png.size() > 0x7fffffff) return nullptr;
    return ::CreateIconFromResourceEx(const_cast<PBYTE>(png.data()), static_cast<DWORD>(png.size()), TRUE,
                                      0x00030000, size, size, LR_DEFAULTCOLOR);
}

Win32Tray::Win32Tray(Win32Loop& loop) : m_loop(loop) {}

Win32Tray::~Win32Tray() {
    // The icon goes before the window that identifies it; the menu and the image are released once
    // nothing can show them.
    if (m_window != nullptr) {
        auto data = icon_data(m_window);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        ::DestroyWindow(m_window);
    }
    if (m_menu != nullptr) ::DestroyMenu(m_menu);
    if (m_icon != nullptr) ::DestroyIcon(m_icon);
}

Status Win32Tray::create(const TraySpec& spec, std::function<void(const std::string& item_id)> on_item) {
    Status result;
    call_on_loop(m_loop, [&] {
        if (m_window != nullptr) {
            result = fail("the tray icon exists already");
            return;
        }
        m_spec = spec;
        m_on_item = std::move(on_item);
        // The width of a small icon in pixels; 16 stands in when the system reports 0.
        const int size = ::GetSystemMetrics(SM_CXSMICON);
        m_icon = icon_from_png(spec.png, size > 0 ? size : 16);
        if (m_icon == nullptr) {
            result = fail("could not read the tray icon's image: " + last_error_text());
            return;
        }
        m_menu = ::CreatePopupMenu();
        // Separators use up a number too, so a command is first_command plus the item's position:
        // for an item, a separator and an item the commands are 1000 and 1002. `choose` relies on
        // this.
        for (std::size_t i = 0; i < spec.items.size(); ++i) {
            const auto& item = spec.items[i];
            if (item.id.empty())
                ::AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
            else
                ::AppendMenuW(m_menu, MF_STRING, first_command + i, wide(item.text).c_str());
        }
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32Tray::window_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = tray_class;
        ::RegisterClassExW(&window_class);
        // A hidden top-level window (not message-only): it hears Explorer's TaskbarCreated broadcast, and a popup
        // menu needs a window that can take the foreground.
        m_window = ::CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"Kivro", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                     window_class.hInstance, nullptr);
        if (m_window == nullptr) {
            result = fail("could not create the tray icon: " + last_error_text());
            return;
        }
        ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
        // With no notification area yet (Explorer still starting) the icon is added when the taskbar announces
        // itself; that is no failure.
        set_shown(add_icon());
    }, [&] { result = fail(loop_stopped_text); });
    return result;
}

bool Win32Tray::add_icon() {
    auto data = icon_data(m_window);
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = callback_message;
    data.hIcon = m_icon;
    // Cut to leave room for the terminating zero, which is already there because `icon_data`
    // clears the whole structure.
    const std::wstring tip = wide(m_spec.tooltip).substr(0, std::size(data.szTip) - 1);
    tip.copy(data.szTip, tip.size());
    if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
    // The version has to be set again after each add; it decides how `window_procedure` must read
    // wparam and lparam.
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
    return true;
}

void Win32Tray::set_shown(bool shown) {
    // `exchange` returns the old value, so the handler runs on a real change and not when an icon
    // already marked as shown is added again.
    if (m_shown.exchange(shown) != shown && m_on_shown) m_on_shown(shown);
}

void Win32Tray::open_menu(POINT at) {
    // The menu closes when the user clicks elsewhere only if its owner is the foreground window.
    ::SetForegroundWindow(m_window);
    const UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
                       (::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
    // Blocks until the menu closes. TPM_RETURNCMD makes the choice come back here instead of as
    // WM_COMMAND, with 0 for a menu closed without one.
    const UINT command = static_cast<UINT>(::TrackPopupMenuEx(m_menu, flags, at.x, at.y, m_window, nullptr));
    ::PostMessageW(m_window, WM_NULL, 0, 0);
    if (command != 0) choose(command);
}

void Win32Tray::choose(UINT command) {
    // The lower bound comes first because the unsigned subtraction would wrap. With three items
    // 1002 passes, while 1003 gives 3 and is ignored.
    if (command < first_command || command - first_command >= m_spec.items.size()) return;
    const std::string id = m_spec.items[command - first_command].id;
    if (!id.empty() && m_on_item) m_on_item(id);
}

LRESULT CALLBACK Win32Tray::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent while CreateWindowExW is still running come before the pointer is stored.
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == callback_message) {
        // NOTIFYICON_VERSION_4: the event in the low word of lparam, the anchor point in wparam.
        switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
        case NIN_SELECT:
        case NIN_KEYSELECT: {
            // The cast to short keeps the sign for monitors left of or above the primary one:
            // 0xFF9C is -100, not 65436.
            POINT at{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))};
            if (at.x == 0 && at.y == 0) ::GetCursorPos(&at);
            self->open_menu(at);
            return 0;
        }
        default:
            return 0;
        }
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        self->choose(LOWORD(wparam));
        return 0;
    }
    // 0 means the message could not be registered. Without this test the WM_NULL that `open_menu`
    // posts, which is also 0, would match.
    if (self->m_taskbar_created != 0 && message == self->m_taskbar_created) {
        self->set_shown(self->add_icon());
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kivro::platform::win32
