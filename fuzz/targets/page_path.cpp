// Paths a page asks for: the data folder's files under `/fs/` (traversal, encodings, symlinks) and the built-in
// files, through the app's own request routing on the simulated desktop.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "platform/sim/sim.h"

namespace {

struct World {
    World() {
        home = std::filesystem::temp_directory_path() / ("kivro-fuzz-path-" + std::to_string(::getpid()));
        const auto pets = home / "com.dovrelanta.kivro" / "pets" / "kivro";
        std::filesystem::create_directories(pets);
        std::ofstream(pets / "pet.json") << R"({"states":{}})";
        std::filesystem::create_directories(home / "com.dovrelanta.kivro" / "sounds");
        std::ofstream(home / "secret.txt") << "secret";
        std::error_code ignored;
        std::filesystem::create_symlink(home / "secret.txt", pets / "link.txt", ignored);
        sim.set_data_home(home);
    }
    std::filesystem::path home;
    kivro::platform::sim::SimPlatform sim;
    kivro::App app{sim};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static World world;
    kivro::platform::PageRequest request;
    request.method = "GET";
    request.path.assign(reinterpret_cast<const char*>(data), size);
    if (!request.path.empty() && request.path.front() == '~') request.path = "/fs" + world.home.string() + request.path.substr(1);
    request.window = "main";
    world.app.handle_page_request(std::move(request), [&](kivro::platform::PageResponse response) {
        const std::string body(response.body.begin(), response.body.end());
        // Nothing outside the data folder's `pets/` and `sounds/` is ever served.
        if (response.status == 200 && body == "secret") __builtin_trap();
    });
    return 0;
}
