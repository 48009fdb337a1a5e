// kivro.exe: the app's composition root on the Windows backend.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "core/config.h"
#include "core/host.h"
#include "platform/win32/win32_platform.h"

namespace {

std::vector<std::wstring> arguments() {
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> args;
    for (int i = 1; words != nullptr && i < count; ++i) args.emplace_back(words[i]);
    if (words != nullptr) ::LocalFree(words);
    return args;
}

// Microsoft's page for the Evergreen WebView2 Runtime's bootstrapper.
constexpr const char* webview2_download_url = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

[[noreturn]] void fail_to_build(const std::string& error) {
    const std::string text = "error while building the Kivro app: " + error;
    if (error == kivro::platform::win32::webview2_missing_text) {
        kivro::platform::win32::offer_fatal_link(
            text, "Kivro shows its windows with it. Open Microsoft's download page for it?", webview2_download_url);
    } else {
        kivro::platform::win32::show_fatal_message(text);
    }
    kivro::fatal(text);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    using namespace kivro::platform::win32;
    auto platform = Win32Platform::create(arguments());
    if (!platform) fail_to_build(platform.error());
    auto home = (*platform)->process().user_data_home();
    if (!home) fail_to_build(home.error());
    // A second launch is diverted before the web view starts: it only brings the running instance forward. The
    // app claims again when it runs, with the callback that shows its main window.
    if (!(*platform)->process().claim_single_instance(std::string(kivro::config::app_id), [] {})) return 0;
    kivro::AppOptions options;
    // Started by the user's login (the Run key): the pets come out, the main window stays closed.
    for (const auto& argument : arguments())
        if (argument == Win32Process::login_argument) options.login_start = true;
    if (auto started = (*platform)->start_web(*home / std::string(kivro::config::app_id) / "webview"); !started)
        fail_to_build(started.error());
    kivro::App app(**platform, std::move(options));
    return app.run();
}
