#include "core/host.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/config.h"

namespace kivro {

Result<std::filesystem::path> Host::data_folder() const {
    auto home = platform.process().user_data_home();
    if (!home) return fail(home.error());
    return *home / std::string(config::app_id);
}

void spawn_thread(std::function<void()> body) {
    try {
        // An exception leaving a thread's body would end the process; a background task that throws ends alone,
        // with its reason on stderr.
        std::thread([body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "[host] a background task failed: %s\n", error.what());
            } catch (...) {
                std::fprintf(stderr, "[host] a background task failed\n");
            }
        }).detach();
    } catch (const std::system_error&) {
        fatal("failed to spawn thread");
    }
}

void fatal(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace kivro
