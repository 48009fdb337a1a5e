// Pet library figures, each a ratio against a baseline measured in the same run:
//   list_pets over 1,000 pets  vs  reading their 1,000 pet.json files raw
//   installing a 20 MiB sheet  vs  copying the same bytes into a file
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "pet_format/manifest.h"
#include "platform/sim/sim.h"

namespace fs = std::filesystem;
using namespace kivro;

namespace {

using Clock = std::chrono::steady_clock;

// Median of `runs` timings of `work`, in milliseconds.
double median_ms(int runs, const std::function<void()>& work) {
    // Sorts the timings and takes the one at index runs / 2: five runs give index 2, the third
    // smallest, so one slow outlier does not move the result. An even count gives the upper of the
    // two middle values. `runs` must be at least 1, since an empty vector has no element to
    // return.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The ratio is value over baseline, so 2.00 means the measured work took twice as long as the
// baseline.
void report(const char* name, double value_ms, const char* value_name, double baseline_ms, const char* baseline_name) {
    std::printf("%s: ratio %.2f (%s %.2f ms vs %s %.2f ms)\n", name, value_ms / baseline_ms, value_name, value_ms,
                baseline_name, baseline_ms);
    std::fflush(stdout);
}

// Reads in chunks of 16 KiB until fread returns 0. A file that cannot be opened gives an empty
// vector, the same answer as an empty file.
std::vector<uint8_t> read_whole(const fs::path& path) {
    std::vector<uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t buffer[16384];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

void write_whole(const fs::path& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace

// Builds the store and installer on the simulated platform inside a temporary folder, then times
// listing and installing in turn. The 1,000 pet folders must exist before `list_pets` is timed,
// and both parts use the same manifest text.
int main() {
    // The random suffix keeps runs from sharing a folder, so files left by one do not count in
    // another.
    const fs::path home = fs::temp_directory_path() / ("kivro-library-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(home);

    platform::sim::SimPlatform sim;
    sim.set_data_home(home);
    Events events(sim.windows());
    HostState state;
    Host host{sim, events, state, [] {}};
    // Answers whether a pet's window is open from the simulated windows and ignores the other two
    // requests. It holds a reference into `sim`, which is declared earlier and so outlives it.
    struct Desktop final : PetDesktop {
        platform::Windows& windows;
        explicit Desktop(platform::Windows& w) : windows(w) {}
        bool pet_window_open(const std::string& id) override { return windows.exists("pet-" + id); }
        void close_pet_window(const std::string&) override {}
        void set_pet_active(const std::string&, bool, double) override {}
    } desktop(sim.windows());
    library::PetStore store(host, desktop);
    library::Installer installer(host, store, desktop);

    auto pets = store.pets_folder();
    if (!pets) {
        std::fprintf(stderr, "no pets folder: %s\n", pets.error().c_str());
        return 1;
    }

    // ---- list_pets over 1,000 pets -----------------------------------------------------------------------------
    const auto fixed = assets::find("/sample/kivro.json");
    // Without the bundled sample, a bare manifest with an empty `states` object is used, which is
    // the least that `manifest::check` accepts.
    const std::string manifest =
        fixed ? manifest::write(Json::parse(fixed->begin(), fixed->end())) : std::string(R"({"states":{}})");
    // The explicit length 12 is needed because the literal holds NUL bytes: built from the pointer
    // alone, the string would end after "RIFF".
    std::string small_sheet("RIFF\0\0\0\0WEBP", 12);
    small_sheet.resize(4096, 's');
    std::vector<fs::path> manifests;
    for (int i = 0; i < 1000; ++i) {
        const fs::path folder = *pets / ("pet-" + std::to_string(i));
        fs::create_directories(folder);
        write_whole(folder / "pet.json", manifest);
        write_whole(folder / "spritesheet.webp", small_sheet);
        manifests.push_back(folder / "pet.json");
    }
    // Collects the sizes of everything read or listed, so the timed work has a result that is
    // used; the exit code depends on it.
    std::size_t sink = 0;
    auto raw = [&] {
        for (const auto& path : manifests) sink += read_whole(path).size();
    };
    // The command's whole answer: the JSON text the page receives.
    auto listed = [&] {
        auto records = store.list_pets();
        if (!records) std::fprintf(stderr, "list_pets failed: %s\n", records.error().c_str());
        sink += records ? records->text.size() : 0;
    };
    // An untimed pass over both sides before the measurements, so the first timed round does not
    // bear the cost of first access. The listing is also parsed once here, outside the timing, to
    // confirm that it holds 1,000 records.
    raw();
    if (auto first = store.list_pets(); !first || OrderedJson::parse(first->text).size() != 1000)
        std::fprintf(stderr, "list_pets listed the wrong pets\n");
    double list_ms = 0, raw_ms = 0;
    for (int round = 0; round < 3; ++round) {  // interleaved, so both see the same machine
        // Each round adds a median of five runs; the report divides the sum of three rounds by 3.
        raw_ms += median_ms(5, raw);
        list_ms += median_ms(5, listed);
    }
    report("list_pets_1000", list_ms / 3, "list_pets", raw_ms / 3, "raw reads");

    // ---- installing a 20 MiB sheet ------------------------------------------------------------------------------
    std::string sheet("RIFF\0\0\0\0WEBP", 12);
    // Exactly `max_sheet_bytes`, 20,971,520 bytes, the largest size `valid_sheet` accepts.
    sheet.resize(20 * 1024 * 1024);
    std::mt19937 random(7);
    // Starts at 12 to leave the RIFF/WEBP header intact. The fixed seed gives the same bytes on
    // every run.
    for (std::size_t i = 12; i < sheet.size(); ++i) sheet[i] = static_cast<char>(random());
    const auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    // The spans only view `manifest` and `sheet`, so both strings must stay alive and unchanged
    // while `upload` is in use.
    const library::PetUpload upload{"big", bytes(manifest), bytes(sheet)};
    // The copy goes into a new folder each time and the previous one is deleted, as an installation replaces
    // the previous version of a pet.
    const fs::path copy_folder = home / "copy";
    auto install = [&] {
        auto record = installer.save_pet_files(upload);
        if (!record) std::fprintf(stderr, "install failed: %s\n", record.error().c_str());
    };
    auto copy = [&] {
        fs::remove_all(copy_folder);
        fs::create_directories(copy_folder);
        write_whole(copy_folder / "pet.json", manifest);
        write_whole(copy_folder / "spritesheet.webp", sheet);
    };
    // One untimed run of each, so every timed run replaces an earlier result.
    install();
    copy();
    double install_ms = 0, copy_ms = 0;
    for (int round = 0; round < 3; ++round) {
        copy_ms += median_ms(5, copy);
        install_ms += median_ms(5, install);
    }
    report("install_20mib_sheet", install_ms / 3, "install", copy_ms / 3, "copy");

    std::error_code ignored;
    // The error_code overload keeps a failed cleanup from throwing after the figures are printed.
    fs::remove_all(home, ignored);
    return sink == 0 ? 1 : 0;
}
