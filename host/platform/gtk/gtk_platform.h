// The GTK 3 + WebKitGTK 4.1 + X11 platform.
//
// `create` initialises GTK on the calling thread, which becomes the event-loop thread: every GTK and WebKit
// call of the backend runs there. On a Wayland session the X11 backend (XWayland) is forced, because Wayland
// lets no client place its own windows or read the global pointer.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/event_loop.h"
#include "platform/linux/power_supply.h"
#include "platform/linux/process.h"
#include "platform/gtk/screen.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/web_shell.h"
#include "platform/gtk/windows.h"
#include "platform/gtk/x11_input.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

struct GtkOptions {
    // WebDriver may drive the web views (test builds only: an automation-controlled view shows no file chooser,
    // and developer extras come with it). The build users get never sets it.
    bool automation = false;
    // With automation only: web views get WebKit's simulated camera instead of the machine's (tests).
    bool mock_capture_devices = false;
    // With automation only: the program run in place of /usr/bin/pkexec to install a package, with pkexec's
    // arguments (tests stand in for the password dialog and the package manager with it).
    std::filesystem::path package_elevator;
    // With automation only: pet pages draw their own frames, as in a browser, in place of the windows' sprite
    // layers (a benchmark holds one way against the other in one run).
    bool page_sprites = false;
};

class GtkPlatform final : public Platform {
public:
    // Fails when no X display can be opened. GTK consumes its own options from argc/argv.
    static Result<std::unique_ptr<GtkPlatform>> create(int& argc, char**& argv, GtkOptions options = {});
    // On the loop thread: closes the windows, the tray and the instance socket.
    ~GtkPlatform() override;
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;

    EventLoop& loop() override { return m_loop; }
    Windows& windows() override { return m_windows; }
    Screen& screen() override { return m_screen; }
    Pointer& pointer() override { return m_input; }
    Idle& idle() override { return m_input; }
    Power& power() override { return m_power; }
    Tray& tray() override { return m_tray; }
    Process& process() override { return m_process; }
    Http& http() override;
    Result<std::optional<std::vector<uint8_t>>> clipboard_image() override;

    void serve_pages(PageRequestHandler handler) override;
    int run(std::function<void()> on_started) override;

    // The backend's own parts, for its tests.
    GtkLoop& gtk_loop() { return m_loop; }
    GtkWindows& gtk_windows() { return m_windows; }
    WebShell& web() { return m_web; }
    IndicatorTray& indicator_tray() { return m_tray; }
    X11Input& x11_input() { return m_input; }

private:
    GtkPlatform(std::vector<std::string> args, const std::string& display_name, GtkOptions options);

    GtkLoop m_loop;
    GtkProcess m_process;
    WebShell m_web;
    GtkWindows m_windows;
    GdkScreenInfo m_screen;
    X11Input m_input;
    SysfsPower m_power;
    IndicatorTray m_tray;
};

}  // namespace kivro::platform::gtk
