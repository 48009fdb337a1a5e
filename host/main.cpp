// kivro: the app's composition root on the GTK backend. Built twice: `kivro`, the app users get, and in test
// builds `kivro-automated`, the same app with WebDriver automation allowed (KIVRO_AUTOMATION=1).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/app.h"
#include "core/config.h"
#include "core/host.h"
#include "platform/xdg/xdg_autostart.h"
#include "platform/files.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/linux/process.h"

namespace {

// Test builds only: KIVRO_TEST_SERVICE_URL points the pages at another service address; a loopback address with
// port 0 gets a free port, so that apps started side by side by tests each keep a service of their own.
std::string test_service_url() {
#if KIVRO_AUTOMATION
    const char* url = std::getenv("KIVRO_TEST_SERVICE_URL");
    if (!url || !*url) return {};
    std::string value(url);
    for (const char* zero : {"http://127.0.0.1:0", "http://localhost:0"}) {
        if (value == zero || value == std::string(zero) + "/") {
            const int port = kivro::platform::gtk::free_loopback_port();
            if (port > 0) return "http://127.0.0.1:" + std::to_string(port);
        }
    }
    return value;
#else
    return {};
#endif
}

// Test builds only: KIVRO_TEST_MOCK_CAMERA=1 gives the web views WebKit's simulated camera.
bool test_mock_camera() {
#if KIVRO_AUTOMATION
    const char* value = std::getenv("KIVRO_TEST_MOCK_CAMERA");
    return value && std::string(value) == "1";
#else
    return false;
#endif
}

// Test builds only: loopback update fixtures. KIVRO_TEST_UPDATE_URLS holds up to two manifest addresses separated
// by spaces, KIVRO_TEST_UPDATE_KEY the minisign public key (Base64 of the key file), KIVRO_TEST_PACKAGE_KIND the
// package kind in place of the build's ("deb" to update as the Debian package does); a `test-version` file beside
// the program gives the version it reports, so that one test binary can stand for two versions of a bundle. The
// app users get reads none of these: its addresses, key, kind and version are the compiled-in ones.
void test_updates(kivro::AppOptions& options, kivro::platform::Process& process) {
#if KIVRO_AUTOMATION
    if (const char* urls = std::getenv("KIVRO_TEST_UPDATE_URLS"); urls && *urls) {
        std::istringstream words(urls);
        for (std::string url; words >> url;) options.update_urls.push_back(url);
    }
    if (const char* key = std::getenv("KIVRO_TEST_UPDATE_KEY"); key && *key) options.update_public_key = key;
    if (const char* kind = std::getenv("KIVRO_TEST_PACKAGE_KIND"); kind && *kind) options.package_kind = kind;
    if (auto folder = process.program_folder()) {
        if (auto file = kivro::platform::read_regular_file(*folder / "test-version")) {
            std::string version(file->bytes.begin(), file->bytes.end());
            if (const auto end = version.find_first_of("\r\n"); end != std::string::npos) version.resize(end);
            if (!version.empty()) options.version = version;
        }
    }
#else
    (void)options;
    (void)process;
#endif
}

// Test builds only: KIVRO_TEST_PACKAGE_ELEVATOR names the program run in place of pkexec to install a Debian
// package update (with pkexec's arguments), so that a test can stand in for the password dialog.
std::filesystem::path test_package_elevator() {
#if KIVRO_AUTOMATION
    const char* program = std::getenv("KIVRO_TEST_PACKAGE_ELEVATOR");
    if (program && *program == '/') return program;
#endif
    return {};
}

// Test builds only: KIVRO_TEST_PAGE_SPRITES=1 has pet pages draw their frames themselves, as in a browser, in
// place of the windows' sprite layers, so that a benchmark can hold one way against the other in one run.
bool test_page_sprites() {
#if KIVRO_AUTOMATION
    const char* value = std::getenv("KIVRO_TEST_PAGE_SPRITES");
    return value && std::string(value) == "1";
#else
    return false;
#endif
}

// `--autostart`: started by the desktop at login (the entry Settings writes), so the pets come out and the main
// window stays closed.
bool login_start(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == kivro::platform::xdg::autostart_argument) return true;
    return false;
}

// `--help` and `--version` answer on the standard output and end the program before anything starts (no
// display is needed). Answers the exit code, or nothing to start the app.
std::optional<int> answer_command_line(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--version") {
            std::printf("Kivro %s\n", std::string(kivro::config::version).c_str());
            return 0;
        }
        if (argument == "--help" || argument == "-h") {
            std::printf(
                "Usage: kivro [--autostart]\n"
                "Kivro puts small animated pets on your desktop; its window and tray icon manage them.\n"
                "Started while Kivro runs, it brings Kivro's window forward.\n"
                "\n"
                "  --autostart  start as the desktop does at login: the pets come out, the window stays closed\n"
                "  --help       show this help and end\n"
                "  --version    show the version and end\n");
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answered = answer_command_line(argc, argv)) return *answered;
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv,
                                                              {.automation = KIVRO_AUTOMATION != 0,
                                                               .mock_capture_devices = test_mock_camera(),
                                                               .package_elevator = test_package_elevator(),
                                                               .page_sprites = test_page_sprites()});
    if (!platform) kivro::fatal("error while building the Kivro app: " + platform.error());
    kivro::AppOptions options;
    options.service_base_url = test_service_url();
    options.keep_local_service = true;
    options.login_start = login_start(argc, argv);
    test_updates(options, (*platform)->process());
    kivro::App app(**platform, std::move(options));
    return app.run();
}
