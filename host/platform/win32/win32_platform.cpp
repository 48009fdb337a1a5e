/*
 * Prepares the process for windows and web views, then hands control to the event loop. DPI
 * awareness and COM are set up before the constructor builds the members, since both must be in
 * place before the first window. The two message boxes at the end are free functions and need no
 * platform object.
 */
#include "platform/win32/win32_platform.h"

#include <objbase.h>
#include <shellapi.h>

#include "platform/common/http.h"
#include "platform/win32/system/text.h"

namespace kivro::platform::win32 {

Result<std::unique_ptr<Win32Platform>> Win32Platform::create(std::vector<std::wstring> args) {
    make_dpi_aware();
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE, for COM already initialised on this thread in the same mode, counts as success
    // here.
    if (FAILED(initialised)) return fail("could not initialise COM: " + error_text(static_cast<DWORD>(initialised)));
    return std::unique_ptr<Win32Platform>(new Win32Platform(std::move(args)));
}

// The loop is declared first because the other members keep a reference to it; it is therefore
// also destroyed last.
Win32Platform::Win32Platform(std::vector<std::wstring> args)
    : m_process(m_loop, std::move(args)), m_windows(m_loop), m_tray(m_loop) {}

Win32Platform::~Win32Platform() = default;

Http& Win32Platform::http() {
    return shared_http();
}

int Win32Platform::run(std::function<void()> on_started) {
    m_loop.post(std::move(on_started));
    return m_loop.run();
}

void show_fatal_message(const std::string& text) {
    ::MessageBoxW(nullptr, wide(text).c_str(), L"Kivro", MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

bool offer_fatal_link(const std::string& text, const std::string& question, const std::string& url) {
    const int answer = ::MessageBoxW(nullptr, wide(text + "\n\n" + question).c_str(), L"Kivro",
                                     MB_YESNO | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
    // Other schemes are refused even after Yes, because the shell's "open" verb would also start a
    // local program.
    if (answer != IDYES || !url.starts_with("https://")) return false;
    const std::wstring target = wide(url);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = target.c_str();
    execute.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&execute) != FALSE;
}

}  // namespace kivro::platform::win32
