// The simulated desktop: every platform interface in memory, scriptable by tests and by hostsim.
//
// Monitors, cursor, button, idle ticks and power readings are set by the script; windows are records whose
// geometry follows the requests made to them (the sim draws no frames: outer size = inner size). The event loop is
// a real thread-safe task queue run by `run` (or pumped by tests with `run_pending`).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace kivro::platform::sim {

struct SimMonitor {
    Monitor monitor;
    bool primary = false;
};

// What a test sees of a window.
struct SimWindow {
    std::string label, url, title;
    int32_t x = 0, y = 0;          // outer top-left, physical
    uint32_t width = 0, height = 0; // outer = inner size, physical
    double scale = 1.0;            // scale factor of the window's monitor
    bool visible = true, minimized = false, focused = false;
    WindowSpec spec;               // as created
    std::vector<std::string> scripts;   // every script run in the page, oldest first
    // The sprite layer: the sheet it was given, the animation playing and when it started. The sim flips frames
    // by the clock: `sprite` is the frame shown at the moment the record was read (empty before any play).
    std::optional<SpriteSheet> sprite_sheet;
    std::optional<SpriteAnimation> sprite_animation;
    std::chrono::steady_clock::time_point sprite_started;
    std::optional<SpriteFrame> sprite;
    // Where the window takes the pointer, logical pixels from its outer top-left corner; empty: everywhere.
    std::optional<std::vector<RectI>> input_shape;
};

// One operation the next request of that kind fails with, for fault tests: "create_window", "run_script",
// "outer_position", "outer_size", "scale_factor", "current_monitor", "set_inner_size", "set_position",
// "monitors", "primary_monitor", "cursor", "open_url", "tray".
class SimPlatform final : public Platform {
public:
    SimPlatform();
    ~SimPlatform() override;

    // ---- Platform ----
    EventLoop& loop() override;
    Windows& windows() override;
    Screen& screen() override;
    Pointer& pointer() override;
    Idle& idle() override;
    Power& power() override;
    Tray& tray() override;
    Process& process() override;
    Http& http() override;
    void serve_pages(PageRequestHandler handler) override;
    int run(std::function<void()> on_started) override;

    // ---- script ----
    void set_monitors(std::vector<SimMonitor> monitors);
    void set_cursor(std::optional<PointI> position);   // physical; empty: no position
    void set_button(bool down);
    // The window's input shape (see `SimWindow::input_shape`); fails when there is no such window.
    Status set_input_shape(const std::string& label, std::optional<std::vector<RectI>> shape);
    // How the windows are stacked, top-most first; `Windows::top_first` answers by it (unlisted labels last).
    void set_stacking(std::vector<std::string> top_first);
    void set_ticks(std::optional<IdleTicks> ticks);
    void set_power(std::optional<PowerReading> reading);
    void fail_next(const std::string& op);
    void set_data_home(std::filesystem::path path);

    std::vector<SimWindow> window_list();
    std::optional<SimWindow> window(const std::string& label);
    // The user closes a window (title-bar button): the close-request handler decides.
    void user_close(const std::string& label);
    // A second launch of the program is diverted here.
    void second_launch();
    // The user chooses a tray item.
    void choose_tray_item(const std::string& id);
    // Whether a tray host shows the icon (shown from the start); a change is reported on the loop.
    void set_tray_shown(bool shown);
    std::optional<TraySpec> tray_spec();
    std::vector<std::string> opened_urls();
    // Programs the host starts beside itself: every request is kept; `starter` (none: every start fails) makes
    // the stand-in child a test wants.
    void set_child_starter(std::function<Result<std::unique_ptr<ChildProcess>>(const ChildSpec&)> starter);
    std::vector<ChildSpec> started_children();

    // Called when a URL is handed to the desktop and when the process is asked to exit (from the calling thread).
    void on_open_url(std::function<void(const std::string&)> observer);
    void on_exit(std::function<void(int)> observer);
    // Called when the process restarts, before it exits with 0: the program started, empty for the same program.
    void on_restart(std::function<void(const std::string& program)> observer);

    // The folder `Process::program_folder` answers ("/sim/bin" unless set), e.g. a bundle installation a test made.
    void set_program_folder(std::filesystem::path folder);
    // What `Process::install_package` does with the package file (none: every installation fails).
    void set_package_installer(std::function<Status(const std::filesystem::path&)> installer);

    // Runs tasks already posted to the loop (tests that do not call `run`); answers how many ran.
    size_t run_pending();
    // Asks `run` to return with `code` (as Process::exit does).
    void stop(int code);
    PageRequestHandler& page_handler();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kivro::platform::sim
