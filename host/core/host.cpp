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
        std::thread(std::move(body)).detach();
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
