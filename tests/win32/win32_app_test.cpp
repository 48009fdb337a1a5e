// kivro.exe itself: the resources Explorer and Windows read from its file (icon, version information, application
// manifest), and where no WebView2 runtime is installed (as under wine): building the app fails, the user is
// shown the fatal message in a message box that offers Microsoft's download page for the runtime, and the process
// ends with a failure once it is answered.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "core/config.h"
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

// A module loaded as data only: its resources can be read, nothing of it runs.
struct DataModule {
    explicit DataModule(const std::filesystem::path& file)
        : module(::LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~DataModule() {
        if (module != nullptr) ::FreeLibrary(module);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;

    std::string_view resource(const wchar_t* type, const wchar_t* name) const {
        HRSRC found = ::FindResourceW(module, name, type);
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(module, found);
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)};
    }
    HMODULE module;
};

// A string of a file's version information, in its US English, UTF-16 block.
std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
        return {};
    return std::wstring(value, length > 0 ? length - 1 : 0);
}

TEST(Win32App, ProgramFileCarriesItsIconVersionAndManifest) {
    const auto program = testing::own_program().parent_path() / L"kivro.exe";
    DataModule module(program);
    ASSERT_NE(module.module, nullptr) << error_text(::GetLastError());

    // The icon Explorer shows is the program's first icon group, with the sizes from 16 px up.
    const auto group = module.resource(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
    ASSERT_GE(group.size(), 6u);
    const auto sizes = *reinterpret_cast<const WORD*>(group.data() + 4);
    EXPECT_GE(sizes, 4) << "an icon for each of the shell's sizes";
    EXPECT_NE(::ExtractIconExW(program.c_str(), -1, nullptr, nullptr, 0), 0u);

    // Version information: the build's version, in the fixed part and in the texts Properties shows.
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_length));
    const std::string dotted = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                               std::to_string(HIWORD(fixed->dwFileVersionLS));
    EXPECT_TRUE(std::string_view(config::version).starts_with(dotted)) << dotted << " vs " << config::version;
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(narrow(version_string(info, L"ProductVersion")), config::version);
    EXPECT_EQ(narrow(version_string(info, L"FileVersion")), config::version);
    EXPECT_EQ(version_string(info, L"ProductName"), L"Kivro");
    EXPECT_EQ(version_string(info, L"OriginalFilename"), L"kivro.exe");

    // The application manifest: per-monitor DPI awareness, common controls 6, no elevation.
    const auto manifest = module.resource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {"PerMonitorV2", "true/pm", "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
                             "level=\"asInvoker\"", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        EXPECT_NE(manifest.find(part), std::string_view::npos) << part;

    // The setup program (built beside the programs' folder where NSIS is installed) shows the same icon.
    const auto setup = program.parent_path().parent_path() / L"kivro-setup.exe";
    if (std::filesystem::exists(setup)) {
        EXPECT_GE(::ExtractIconExW(setup.c_str(), -1, nullptr, nullptr, 0), 1u);
    }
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
