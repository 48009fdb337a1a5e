// What every host module is given: the platform, the event sender, the process-wide state and a few
// application-level operations. Built once by the composition root; outlives every module.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/result.h"
#include "core/events.h"
#include "core/host_state.h"
#include "platform/platform.h"

namespace kivro {

struct Host {
    platform::Platform& platform;
    Events& events;
    HostState& state;
    // Brings the main window forward (unminimize, show, focus), or creates it again if it was closed. Any thread.
    std::function<void()> show_main_window;
    // The script every window created by the host runs before its page's own scripts (the window's label and
    // the page configuration). Empty in tests that build a Host by hand. Any thread.
    std::function<std::string(const std::string& label)> page_init_script = {};

    // The user's data folder: the per-user data home joined with the application identifier. Not created here.
    Result<std::filesystem::path> data_folder() const;
};

// Starts a detached host thread; a thread that cannot be created stops the process with "failed to spawn thread".
void spawn_thread(std::function<void()> body);

// Stops the process at once with a fatal message on standard error.
[[noreturn]] void fatal(const std::string& message);

}  // namespace kivro
