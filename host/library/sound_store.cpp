/*
 * Stores a sound sent as a raw request body, with its key, extension and optional pet taken from
 * request headers. All input is checked before the disk is touched, then earlier files of the same
 * key are removed and the new one is written under a time-stamped name. The answer is the absolute
 * path of that file.
 */
#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include "library/files.h"
#include "library/library.h"
#include "library/text.h"

namespace kivro::library {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> sound_keys{"cry",  "low",  "click",  "hover",
                                                     "drop", "full", "pickup", "charging"};
constexpr std::array<std::string_view, 7> sound_extensions{"mp3", "wav", "m4a", "aac", "ogg", "oga", "flac"};
constexpr std::size_t max_sound_bytes = std::size_t{3} * 1024 * 1024;

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

uint64_t now_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which would become a huge number when
    // converted to unsigned.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

SoundStore::SoundStore(Host& host) : m_host(host) {}

Result<std::string> SoundStore::save_sound(const Call& call) {
    if (!call.raw) return fail("no sound file was sent");
    auto header = [&](const char* name) {
        // An absent or unacceptable header reads as empty. An empty key or extension is then
        // refused by the lists below, while an empty pet selects the shared `sounds` folder.
        return text::ascii_lower(text::header_value(call.headers, name).value_or(""));
    };
    const std::string key = header("x-sound-key");
    const std::string extension = header("x-sound-ext");
    const std::string pet = header("x-sound-pet");
    if (!pet.empty() && !valid_pet_id(pet)) return fail(invalid_pet_id_text);
    if (!one_of(key, sound_keys)) return fail("unknown sound");
    if (!one_of(extension, sound_extensions)) return fail("Pick an MP3, WAV, M4A, OGG, or FLAC file.");
    const Bytes& body = *call.raw;
    // The limit is inclusive: exactly 3,145,728 bytes are accepted.
    if (body.empty() || body.size() > max_sound_bytes) return fail("Pick a sound file under 3 MB.");

    auto data = m_host.data_folder();
    if (!data) return fail(data.error());
    std::error_code error;
    fs::path folder = fs::absolute(*data, error) / "sounds";
    if (error) return fail(files::error_text(error));
    if (!pet.empty()) folder = folder / "pets" / pet;
    fs::create_directories(folder, error);
    if (error) return fail(files::error_text(error));

    // One file per key and folder: older files of the key go first.
    const std::string prefix = key + "-";
    // Paths are collected first, so nothing is deleted while the folder is being iterated. The
    // dash in the prefix ends the key, so `low-` cannot match a longer word starting with `low`.
    std::vector<fs::path> older;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) older.push_back(it->path());
    for (const auto& path : older) {
        // A file that cannot be removed does not stop the new sound from being saved.
        std::error_code remove_error;
        fs::remove_all(path, remove_error);
    }

    // Key `cry` saved at 1700000000000 ms as MP3 becomes `cry-1700000000000.mp3`.
    const fs::path file = folder / (key + "-" + std::to_string(now_ms()) + "." + extension);
    if (auto written = files::write(file, body); !written) return fail("could not save the sound: " + written.error());
    return file.string();
}

}  // namespace kivro::library
