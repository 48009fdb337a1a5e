#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>
#include <system_error>

#include "core/files.h"
#include "library/library.h"

namespace kivro::library {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> sound_keys{"cry",  "low",  "click",  "hover",
                                                     "drop", "full", "pickup", "charging"};
constexpr std::array<std::string_view, 7> sound_extensions{"mp3", "wav", "m4a", "aac", "ogg", "oga", "flac"};
constexpr std::size_t max_sound_bytes = std::size_t{3} * 1024 * 1024;
constexpr const char* not_a_sound_text = "That file isn't a sound Kivro can play. Pick an MP3, WAV, M4A, OGG, or FLAC file.";

bool one_of(std::string_view value, std::span<const std::string_view> allowed) {
    return std::ranges::find(allowed, value) != allowed.end();
}

bool starts_with_bytes(std::span<const uint8_t> bytes, size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// An MPEG audio frame header (MP3 and its layers) or an AAC ADTS header: eleven set sync bits, then a version,
// layer, bit rate and sample rate that exist.
bool audio_frame_at(std::span<const uint8_t> bytes, size_t at) {
    if (bytes.size() < at + 4 || bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0) return false;
    const uint8_t version = (bytes[at + 1] >> 3) & 0x03;
    const uint8_t layer = (bytes[at + 1] >> 1) & 0x03;
    if (layer == 0) return (bytes[at + 1] & 0xF6) == 0xF0 && ((bytes[at + 2] >> 2) & 0x0F) < 13;   // ADTS
    const uint8_t bit_rate = bytes[at + 2] >> 4;
    const uint8_t sample_rate = (bytes[at + 2] >> 2) & 0x03;
    return version != 1 && bit_rate != 0x0F && sample_rate != 0x03;
}

// Whether `bytes` begin as one of the sound files accepted: WAV (RIFF/WAVE), MP3 (an ID3 tag or a frame), AAC
// (ADTS), OGG, FLAC (after an ID3 tag too), or an MP4 container (M4A) by its `ftyp` box.
bool looks_like_sound(std::span<const uint8_t> bytes) {
    if (starts_with_bytes(bytes, 0, "RIFF") && starts_with_bytes(bytes, 8, "WAVE")) return true;
    if (starts_with_bytes(bytes, 0, "OggS") || starts_with_bytes(bytes, 0, "fLaC")) return true;
    if (starts_with_bytes(bytes, 4, "ftyp")) return true;
    size_t at = 0;
    // ID3v2: "ID3", version, flags, then the tag's size in four 7-bit bytes; a footer adds ten more.
    if (starts_with_bytes(bytes, 0, "ID3") && bytes.size() >= 10) {
        if (((bytes[6] | bytes[7] | bytes[8] | bytes[9]) & 0x80) != 0) return false;
        at = 10 + ((size_t{bytes[6]} << 21) | (size_t{bytes[7]} << 14) | (size_t{bytes[8]} << 7) | bytes[9]) +
             ((bytes[5] & 0x10) != 0 ? 10 : 0);
        // Some tags are padded past their stated size: the audio starts at the first frame after it.
        while (at < bytes.size() && bytes[at] == 0) ++at;
        if (starts_with_bytes(bytes, at, "fLaC")) return true;
    }
    return audio_frame_at(bytes, at);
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

Result<std::string> SoundStore::save_sound(const SoundUpload& sound) {
    const std::string& key = sound.key;
    const std::string& extension = sound.extension;
    const std::string& pet = sound.pet;
    if (!pet.empty() && !valid_pet_id(pet)) return fail(invalid_pet_id_text);
    if (!one_of(key, sound_keys)) return fail("unknown sound");
    if (!one_of(extension, sound_extensions)) return fail("Pick an MP3, WAV, M4A, OGG, or FLAC file.");
    const std::span<const uint8_t> body = sound.bytes;
    if (body.empty() || body.size() > max_sound_bytes) return fail("Pick a sound file under 3 MB.");
    // A file named like a sound that holds none would be stored and play silence.
    if (!looks_like_sound(body)) return fail(not_a_sound_text);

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
    std::vector<fs::path> older;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) older.push_back(it->path());
    for (const auto& path : older) {
        std::error_code remove_error;
        fs::remove_all(path, remove_error);
    }

    const fs::path file = folder / (key + "-" + std::to_string(now_ms()) + "." + extension);
    if (auto written = files::write(file, body); !written) return fail("could not save the sound: " + written.error());
    return file.string();
}

}  // namespace kivro::library
