// Raw-body commands as a page sends them: the pet upload (`save_pet_files`) and the sound upload (`save_sound`),
// their headers and bodies. The input is header lines ("name: value"), an empty line, then the body.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/modules.h"
#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "platform/sim/sim.h"

namespace {

// Members are built in declaration order and the constructor body runs last, so the stores already
// exist when the data home is set.
struct World {
    World() {
        // The process id keeps fuzzers running side by side in separate folders.
        const auto home = std::filesystem::temp_directory_path() / ("kivro-fuzz-raw-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        sim.set_data_home(home);
    }
    kivro::platform::sim::SimPlatform sim;
    kivro::Events events{sim.windows()};
    kivro::HostState state;
    kivro::Host host{sim, events, state, [] {}};
    // `store` is declared below and not yet constructed here, so this constructor may keep a
    // reference to it but must not use it.
    kivro::desktop::PetWindows desktop{host, store};
    kivro::library::PetStore store{host, desktop};
    kivro::library::Installer installer{host, store, desktop};
    kivro::library::SoundStore sounds{host};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // Built on the first input and reused, so what one input saves can still be there for the
    // next.
    static World world;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto end = all.find("\n\n");
    // Without an empty line `end` is npos: the whole input is headers and the body is empty.
    const std::string_view head = all.substr(0, end);
    const std::string_view body = end == std::string_view::npos ? std::string_view() : all.substr(end + 2);

    kivro::Call call;
    call.window = "main";
    call.raw = kivro::Bytes(body.begin(), body.end());
    for (std::size_t start = 0; start < head.size();) {
        // The last line has no newline after it, so npos is cut down to the end of `head`; `start`
        // then passes that end and the loop stops.
        const auto stop = std::min(head.find('\n', start), head.size());
        const std::string_view line = head.substr(start, stop - start);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string value(line.substr(colon + 1));
            if (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A repeated header name keeps its last value.
            call.headers[std::string(line.substr(0, colon))] = value;
        }
        start = stop + 1;
    }
    // The first body byte picks the command and stays in the body: odd, as 'I' (0x49), goes to the
    // sound upload; even, as 'P' (0x50), or an empty body goes to the pet upload.
    if (!body.empty() && (body.front() & 1)) {
        call.command = "save_sound";
        if (auto sound = kivro::sound_upload_of(call)) (void)world.sounds.save_sound(*sound);
    } else {
        call.command = "save_pet_files";
        if (auto upload = kivro::pet_upload_of(call)) (void)world.installer.save_pet_files(*upload);
    }
    return 0;
}
