// kivro.exe itself where no WebView2 runtime is installed (as under wine): building the app fails, the user is
// shown the fatal message in a message box that offers Microsoft's download page for the runtime, and the process
// ends with a failure once it is answered.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "platform/win32/process.h"
#include "platform/win32/system/text.h"
#include "win32_fixture.h"

namespace kivro::platform::win32 {
namespace {

struct Found {
    DWORD process;
    HWND dialog = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<Found*>(data);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    wchar_t name[32] = {};
    ::GetClassNameW(window, name, 32);
    if (owner == found->process && std::wstring(name) == L"#32770" && ::IsWindowVisible(window)) {
        found->dialog = window;
        return FALSE;
    }
    return TRUE;
}

TEST(Win32App, WithoutAWebViewRuntimeTheFatalMessageIsShownAndTheAppEnds) {
    const auto program = testing::own_program().parent_path() / L"kivro.exe";
    ASSERT_TRUE(std::filesystem::exists(program));
    // Its own data folder, so that nothing of the user's is touched.
    const auto data = std::filesystem::temp_directory_path() / (L"kivro-fatal-" + std::to_wstring(::GetCurrentProcessId()));
    std::filesystem::create_directories(data);
    ::SetEnvironmentVariableW(L"APPDATA", data.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring line = command_line(program, {});
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                 &started));
    ::CloseHandle(started.hThread);

    Found found{started.dwProcessId};
    const bool shown = testing::pump_until(
        [&] {
            ::EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&found));
            return found.dialog != nullptr || ::WaitForSingleObject(started.hProcess, 0) == WAIT_OBJECT_0;
        },
        std::chrono::milliseconds(60'000));
    ASSERT_TRUE(shown && found.dialog != nullptr) << "no message box appeared";

    wchar_t title[64] = {};
    ::GetWindowTextW(found.dialog, title, 64);
    EXPECT_EQ(std::wstring(title), L"Kivro");
    // A message box's text is its static control 0xFFFF.
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(found.dialog, 0xFFFF, text, 1024);
    const std::string shown_text = narrow(text);
    EXPECT_TRUE(shown_text.starts_with(
        "error while building the Kivro app: the Microsoft Edge WebView2 Runtime is not installed"))
        << shown_text;
    EXPECT_TRUE(shown_text.ends_with("Open Microsoft's download page for it?")) << shown_text;
    // Yes and No, no OK: the question is answered, not dismissed.
    EXPECT_NE(::GetDlgItem(found.dialog, IDYES), nullptr);
    EXPECT_NE(::GetDlgItem(found.dialog, IDNO), nullptr);
    EXPECT_EQ(::GetDlgItem(found.dialog, IDOK), nullptr);
    EXPECT_EQ(::WaitForSingleObject(started.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the app must wait for the user to read the message";

    // No: nothing is opened, and the app ends.
    ::PostMessageW(found.dialog, WM_COMMAND, IDNO, 0);
    ASSERT_EQ(::WaitForSingleObject(started.hProcess, 30'000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hProcess);
    EXPECT_EQ(code, 1u);
    std::error_code ignored;
    std::filesystem::remove_all(data, ignored);
}

}  // namespace
}  // namespace kivro::platform::win32
