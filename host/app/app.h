// The host process from launch to exit: single instance, host state, command bridge, main window, setup routine.
// Composition roots (the app's main, the test driver) build one `App` over their platform and call `run`.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.h"
#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "local_service/local_service.h"
#include "platform/platform.h"
#include "update/updater.h"

namespace kivro {

struct AppOptions {
    std::string service_base_url;                 // handed to the pages; empty: the compiled-in address
    std::function<void()> on_ready;               // after the setup routine (loop thread)
    std::function<void()> on_restored;            // after the delayed restore of the pets (loop thread)
    // Serves a page request before the app's own routes; answers false to let the app serve it.
    std::function<bool(platform::PageRequest&, platform::Responder&)> intercept_request;
    std::function<std::string(const std::string& label)> extra_init_script;
    // Whether the app keeps a pet-making service running when the service address is on this machine (the
    // app users run); test drivers point the pages at services of their own instead.
    bool keep_local_service = false;
    // A login start (the desktop's autostart entry): the pets come out as usual but the main window is not
    // opened; the tray's "Open Kivro" or another launch opens it.
    bool login_start = false;
    // Test drivers and test builds only (the app users get sets none of these): the version reported and
    // compared with updates, the update manifest addresses and the update key, each in place of the compiled-in
    // one when not empty; and the package kind ("tar", "deb") whose updates the app looks for and installs.
    std::string version;
    std::vector<std::string> update_urls;
    std::string update_public_key;
    std::string package_kind;
};

class App {
public:
    App(platform::Platform& platform, AppOptions options = {});
    ~App();

    // Runs start-up and the event loop; answers the process exit code. A second launch answers 0 at once,
    // after the running instance has been told.
    int run();

    Bridge& bridge() { return m_bridge; }
    Events& events() { return m_events; }
    HostState& state() { return m_state; }
    Host& host() { return m_host; }
    update::Updater& updater() { return *m_updater; }
    // The running version ("0.1.16").
    const std::string& version() const { return m_version; }

    // Everything a page asks of `kivro://app/` (commands, built-in files, data files).
    void handle_page_request(platform::PageRequest request, platform::Responder respond);
    // The script run in every document of `label` before the page's own scripts.
    std::string init_script(const std::string& label) const;
    // The Content-Security-Policy sent with `page` (an HTML document): no remote script, and no inline script but
    // the page's own, each allowed by its SHA-256 hash (the build writes a page's entry script into it); the
    // service is the only remote origin the pages may connect to.
    std::string content_security_policy(std::string_view page) const;
    void show_main_window();
    // Ends the process with code 0: the tray's Quit, or the main page's where no tray shows the icon.
    void quit();

    // Pages' close hooks: while set, the user's close request is handed to the page as "close-requested".
    void set_close_hook(const std::string& label, bool enabled);

    // The local pet-making service as the app keeps it (see LocalService::status); {"state": "remote"} when the
    // service is not on this machine or the app does not keep one.
    OrderedJson service_status() const;

    struct Modules;

private:
    void setup();
    // The keeper of the service on this machine (see LocalService), when the app keeps one; not yet started.
    void make_local_service();
    update::UpdaterConfig update_config() const;
    std::string service_base_url() const;
    platform::WindowSpec main_window_spec() const;
    platform::WindowSpec minimized_main_window_spec() const;
    // Makes the main window smaller than it asks where the primary monitor's work area cannot hold it.
    void fit_to_work_area(platform::WindowSpec& spec) const;
    // Loop thread: the main window, closed where no tray icon shows, is minimized; the first time, the desktop
    // is told where Kivro went.
    void keep_in_taskbar();
    // An update is installed: the running version ends once the main window is gone (closing it installed the
    // update) or a restart starts the new one, whichever comes first; at the latest after a grace period.
    void end_after_update();

    platform::Platform& m_platform;
    AppOptions m_options;
    HostState m_state;
    Events m_events;
    Host m_host;
    Bridge m_bridge;
    std::string m_version;
    std::unique_ptr<Modules> m_modules;
    std::unique_ptr<update::Updater> m_updater;
    std::unique_ptr<LocalService> m_local_service;
    std::mutex m_hooks_mutex;
    std::set<std::string> m_close_hooks;
    bool m_update_installed = false;  // loop thread
    bool m_told_taskbar = false;      // loop thread
    std::atomic<bool> m_restart_failed{false};   // a restart into the installed update failed: this version goes on
};

}  // namespace kivro
