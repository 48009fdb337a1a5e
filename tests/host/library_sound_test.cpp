// The user's sound files: the request rules in their order, where files go and how they replace each other.
#include <thread>

#include "library_fixture.h"

namespace kivro::library::testing {
namespace {

using Headers = std::map<std::string, std::string>;
using namespace std::string_literals;

// The start of an OGG file, then `rest`.
std::string ogg(std::string_view rest = "") {
    // The s suffix keeps the zero byte. As a plain C string the literal would end there and give
    // four bytes instead of six.
    return "OggS\0\x02"s + std::string(rest);
}

class SoundTest : public LibraryTest {
protected:
    Result<std::string> save(const std::string& body, Headers headers) {
        return save_sound(raw_call("save_sound", body, std::move(headers)));
    }
    std::vector<std::string> files_in(const fs::path& folder) {
        // Directory order is not fixed, so the names are sorted before a test compares them.
        // Subfolders are listed too.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::string not_a_sound = "That file isn't a sound Kivro can play. Pick an MP3, WAV, M4A, OGG, or FLAC file.";

// The rules run in the order pet id, key, extension, size, content. Several cases break more than
// one rule and expect the message of the earliest: the first has a bad pet, key and extension and
// is refused for the pet.
TEST_F(SoundTest, RefusalsComeInOrderAndChangeNothing) {
    const std::string mp3 = "ID3 sound";
    struct Case {
        std::string body;
        Headers headers;
        std::string error;
    };
    // Headers are not tidied up: a leading space makes the key unknown, and the dot in .mp3 makes
    // the extension wrong.
    const Case cases[] = {
        {mp3, {{"x-sound-key", "bark"}, {"x-sound-ext", "exe"}, {"x-sound-pet", "my pet"}}, "invalid pet id"},
        {mp3, {{"x-sound-key", "click"}, {"x-sound-ext", "mp3"}, {"x-sound-pet", "-bolt"}}, "invalid pet id"},
        {"", {{"x-sound-key", "bark"}, {"x-sound-ext", "exe"}}, "unknown sound"},
        {mp3, {{"x-sound-ext", "mp3"}}, "unknown sound"},
        {mp3, {{"x-sound-key", "cr\xc3\xbf"}, {"x-sound-ext", "mp3"}}, "unknown sound"},
        {mp3, {{"x-sound-key", " click"}, {"x-sound-ext", "mp3"}}, "unknown sound"},
        {"", {{"x-sound-key", "click"}, {"x-sound-ext", "opus"}}, "Pick an MP3, WAV, M4A, OGG, or FLAC file."},
        {mp3, {{"x-sound-key", "click"}, {"x-sound-ext", ".mp3"}}, "Pick an MP3, WAV, M4A, OGG, or FLAC file."},
        {mp3, {{"x-sound-key", "click"}}, "Pick an MP3, WAV, M4A, OGG, or FLAC file."},
        {"", {{"x-sound-key", "click"}, {"x-sound-ext", "mp3"}}, "Pick a sound file under 3 MB."},
        {std::string(3 * 1024 * 1024 + 1, 'x'),
         {{"x-sound-key", "click"}, {"x-sound-ext", "mp3"}},
         "Pick a sound file under 3 MB."},
        {"just some notes\n", {{"x-sound-key", "click"}, {"x-sound-ext", "wav"}}, not_a_sound},
    };
    for (const auto& c : cases) {
        auto result = save(c.body, c.headers);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // A call without a raw body gets its own message, although it has no key or extension either.
    Call json_call;
    json_call.command = "save_sound";
    EXPECT_EQ(save_sound(json_call).error(), "no sound file was sent");
    // After all these refusals not even the folder exists, so a refused request must leave nothing
    // behind on disk.
    EXPECT_FALSE(fs::exists(data() / "sounds"));
}

TEST_F(SoundTest, StoresUnderTheKeyAndTheTimeInLowerCase) {
    const auto before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // ogg() puts 6 bytes in front, so the body is exactly 3 * 1024 * 1024 bytes. The limit itself
    // is accepted, and the test above refuses one byte more.
    auto path = save(ogg(std::string(3 * 1024 * 1024 - 6, 's')), {{"x-sound-key", "Cry"}, {"x-sound-ext", "MP3"}});
    ASSERT_TRUE(path) << path.error();
    const fs::path file(*path);
    EXPECT_TRUE(file.is_absolute());
    EXPECT_EQ(file.parent_path(), data() / "sounds");
    EXPECT_EQ(fs::file_size(file), 3u * 1024 * 1024);
    const std::string name = file.filename().string();
    ASSERT_TRUE(name.starts_with("cry-") && name.ends_with(".mp3")) << name;
    // Drops the four characters of "cry-" and the four of ".mp3", which leaves the milliseconds
    // since 1970.
    const std::string ms = name.substr(4, name.size() - 8);
    EXPECT_NE(ms.front(), '0');
    EXPECT_GE(std::stoll(ms), before);

    for (const char* ext : {"wav", "m4a", "aac", "ogg", "oga", "flac"})
        EXPECT_TRUE(save(ogg(), {{"x-sound-key", "low"}, {"x-sound-ext", ext}})) << ext;
    for (const char* key : {"low", "click", "hover", "drop", "full", "pickup", "charging"})
        EXPECT_TRUE(save(ogg(), {{"x-sound-key", key}, {"x-sound-ext", "ogg"}})) << key;
}

// The kind of sound is read from the file's first bytes, whatever its extension says (players do the same).
TEST_F(SoundTest, TakesTheFilesThatBeginAsASoundAndRefusesTheRest) {
    // A ten-byte tag header whose last four bytes give the size, 5, and then the five bytes of the
    // tag. Whatever follows starts at offset 15.
    const std::string id3_tag = "ID3\x04\0\0\0\0\0\x05"s + std::string(5, 'T');
    // The refused sync cases are a few bits away from a real frame: 0xEB has the version bits 01,
    // which are reserved, and 0xF0 has the bit rate index 15, which is not allowed. The broken tag
    // size holds 0x80, though each size byte may use only seven bits. A lone 0xFF is too short to
    // hold a frame header.
    const struct {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"WAV", "RIFF\x24\x08\0\0WAVEfmt "s, true},
        {"MP3 frame (MPEG-1 layer III, 128 kbit/s, 44.1 kHz)", "\xFF\xFB\x90\x64\0\0"s, true},
        {"MP3 after an ID3 tag and its padding", id3_tag + "\0\0\0\xFF\xF3\x48\xC4"s, true},
        {"FLAC after an ID3 tag", id3_tag + "fLaC\0\0\0\x22"s, true},
        {"AAC (ADTS)", "\xFF\xF1\x50\x80\x02\x1F"s, true},
        {"OGG", ogg(), true},
        {"FLAC", "fLaC\0\0\0\x22"s, true},
        {"M4A", "\0\0\0\x20" "ftypM4A \0\0\0\0"s, true},
        {"text", "Hello there, this is not audio.", false},
        {"PNG", "\x89PNG\r\n\x1a\n"s, false},
        {"an ID3 tag with nothing after it", id3_tag, false},
        {"an ID3 tag with a broken size", "ID3\x04\0\0\x80\0\0\0\xFF\xFB\x90\x64"s, false},
        {"AVI (RIFF, not WAVE)", "RIFF\x24\x08\0\0AVI LIST"s, false},
        {"sync bits with a reserved MPEG version", "\xFF\xEB\x90\x64"s, false},
        {"sync bits with a bad bit rate", "\xFF\xFB\xF0\x64"s, false},
        {"one byte", "\xFF", false},
    };
    for (const auto& c : cases) {
        auto saved = save(c.bytes, {{"x-sound-key", "drop"}, {"x-sound-ext", "wav"}});
        EXPECT_EQ(saved.has_value(), c.taken) << c.what;
        if (!c.taken && !saved) {
            EXPECT_EQ(saved.error(), not_a_sound) << c.what;
        }
    }
}

// An old file is found by its key whatever its extension, so the new flac replaces the mp3. The
// name clicker.txt also starts with the key but lacks the dash, and it stays. A pet's sounds live
// in a folder of their own, named by the id in lower case.
TEST_F(SoundTest, ANewFileReplacesOnlyItsKeyInItsFolder) {
    auto first_click = save(ogg("one"), {{"x-sound-key", "click"}, {"x-sound-ext", "mp3"}});
    auto cry = save(ogg("cry"), {{"x-sound-key", "cry"}, {"x-sound-ext", "wav"}});
    auto pet_click = save(ogg("pet"), {{"x-sound-key", "click"}, {"x-sound-ext", "mp3"}, {"x-sound-pet", "Bolt-2"}});
    ASSERT_TRUE(first_click && cry && pet_click);
    EXPECT_EQ(fs::path(*pet_click).parent_path(), data() / "sounds" / "pets" / "bolt-2");
    write_text(data() / "sounds" / "clicker.txt", "not a click sound");

    // File names carry the time in milliseconds, so the pause gives the second file a later one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second_click = save(ogg("two"), {{"x-sound-key", "click"}, {"x-sound-ext", "flac"}});
    ASSERT_TRUE(second_click);
    EXPECT_NE(*second_click, *first_click);
    // A dash (0x2d) sorts before e (0x65), so the click file stands ahead of clicker.txt.
    EXPECT_EQ(files_in(data() / "sounds"),
              (std::vector<std::string>{fs::path(*second_click).filename().string(), "clicker.txt",
                                        fs::path(*cry).filename().string(), "pets"}));
    EXPECT_EQ(read_text(*second_click), ogg("two"));
    EXPECT_EQ(files_in(data() / "sounds" / "pets" / "bolt-2"),
              std::vector<std::string>{fs::path(*pet_click).filename().string()});
    // Sounds do not need the pet to be installed, and never touch the library.
    EXPECT_FALSE(fs::exists(pets()));
}

}  // namespace
}  // namespace kivro::library::testing
