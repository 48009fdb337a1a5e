// Installing a pet from uploaded bytes, and handing an installed pet's files back.

#include "core/assets.h"
#include "library_fixture.h"
#include "pet_format/manifest.h"
#include "support/tools.h"

namespace kivro::library::testing {
namespace {

// Exercises both directions of a pet's files: an upload goes from a raw call through the header
// checks to the installer and into the pets folder, and pet_files frames the stored files for
// sharing. Tests compare the returned record or error with what is on disk and with the recorded
// events. Where the pets folder's listing must hold exactly one name, the check also proves that
// no temporary folder was left behind. Some tests write pet folders directly, to set up states
// that an upload would not produce.
class InstallTest : public LibraryTest {
protected:
    // Everything in the pets folder except the files the store itself keeps there.
    std::vector<std::string> pets_entries() {
        std::vector<std::string> names;
        // directory_iterator throws on a folder that does not exist, and before the first
        // installation there may be none.
        if (!fs::exists(pets())) return names;
        for (const auto& entry : fs::directory_iterator(pets())) names.push_back(entry.path().filename().string());
        // Directory order is unspecified, so the names are sorted to compare with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(InstallTest, UploadRefusalsWriteNothing) {
    const std::string manifest = manifest_text();
    const std::string body = manifest + sheet_bytes();
    const std::string length = std::to_string(manifest.size());
    using Headers = std::map<std::string, std::string>;
    // The body is the manifest followed directly by the sheet; the x-manifest-length header is the
    // only thing that says where one ends and the other begins.
    struct Case {
        std::string body;
        Headers headers;
        std::string error;
    };
    // The rows follow the order of the checks: id, length header, split, manifest, sheet.
    // 99999999999999999999 does not fit in 64 bits and counts as a missing length, while
    // 18446744073709551615 is the largest value that fits, so it parses and must then fail as
    // incomplete without wrapping round. A length equal to the whole body leaves an empty sheet.
    // The 12 bytes {"states":{} lack their closing brace. The PNG and WAVE rows are longer than 12
    // bytes, so it is their header that fails, not their size.
    const Case cases[] = {
        {body, {{"x-manifest-length", length}}, "invalid pet id"},
        {body, {{"x-pet-id", "Bolt"}, {"x-manifest-length", length}}, "invalid pet id"},
        {body, {{"x-pet-id", "b\xc3\xb6lt"}, {"x-manifest-length", length}}, "invalid pet id"},
        {body, {{"x-pet-id", " bolt"}, {"x-manifest-length", length}}, "invalid pet id"},
        {body, {{"x-pet-id", "bolt"}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", "-" + length}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", length + ".0"}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", "0x10"}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", length + "\x01"}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", "99999999999999999999"}}, "missing pet details length"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", "0"}}, "the pet files were incomplete"},
        {manifest, {{"x-pet-id", "bolt"}, {"x-manifest-length", length}}, "the pet files were incomplete"},
        {body,
         {{"x-pet-id", "bolt"}, {"x-manifest-length", std::to_string(body.size() + 1)}},
         "the pet files were incomplete"},
        {body, {{"x-pet-id", "bolt"}, {"x-manifest-length", "18446744073709551615"}}, "the pet files were incomplete"},
        {"{\"states\":{}" + sheet_bytes(),
         {{"x-pet-id", "bolt"}, {"x-manifest-length", "12"}},
         "the pet details were not valid JSON"},
        {"[]" + sheet_bytes(),
         {{"x-pet-id", "bolt"}, {"x-manifest-length", "2"}},
         "the pet details are missing its animations"},
        {manifest + sheet_bytes(12),
         {{"x-pet-id", "bolt"}, {"x-manifest-length", length}},
         "the spritesheet was not a valid image"},
        {manifest + "\x89PNG\r\n\x1a\n0000IHDR0000000000",
         {{"x-pet-id", "bolt"}, {"x-manifest-length", length}},
         "the spritesheet was not a valid image"},
        {manifest + std::string("RIFF\0\0\0\0WAVEfmt ", 16) + std::string(20, 'x'),
         {{"x-pet-id", "bolt"}, {"x-manifest-length", length}},
         "the spritesheet was not a valid image"},
    };
    for (const auto& c : cases) {
        auto result = save_pet_files(raw_call("save_pet_files", c.body, c.headers));
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // No raw body is set, as in a call that carried JSON; this is reported before the missing id
    // header.
    Call json_call;
    json_call.command = "save_pet_files";
    EXPECT_EQ(save_pet_files(json_call).error(), "no pet files were sent");

    const auto entries = pets_entries();
    // Searches for bolt anywhere in a name, so a leftover such as .bolt.partial is caught as well
    // as the pet's own folder.
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(),
                             [](const std::string& n) { return n.find("bolt") != std::string::npos; }));
    EXPECT_TRUE(event_log.take().empty());
}

TEST_F(InstallTest, UploadInstallsCanonicalManifestAndSheetAsSent) {
    // The members are out of order and the id is not the one in the header, so the checks below
    // can tell what is rewritten from what is kept.
    const std::string manifest = R"({"zeta":1,"id":"someone-else","states":{"idle":{"row":0}},"displayName":"Bolt"})";
    const std::string sheet = sheet_bytes(300, '\x01');
    // The length goes out as "+79": a leading plus is accepted, whereas the minus sign in the
    // refusals above is not.
    auto record = save_pet_files(
        raw_call("save_pet_files", manifest + sheet,
                 {{"x-pet-id", "bolt-2"}, {"x-manifest-length", "+" + std::to_string(manifest.size())}}));
    ASSERT_TRUE(record) << record.error();
    // The header decides the pet's id and folder; the id inside the manifest is kept as plain data
    // and has no say.
    EXPECT_EQ((*record)["id"], "bolt-2");
    EXPECT_EQ((*record)["name"], "Bolt");
    EXPECT_EQ((*record)["manifest"]["id"], "someone-else");
    // The manifest on disk is the canonical rewrite of what was sent, not its bytes, while the
    // sheet below must match byte for byte.
    EXPECT_EQ(read_text(pets() / "bolt-2" / "pet.json"), manifest::write(Json::parse(manifest)));
    EXPECT_EQ(read_text(pets() / "bolt-2" / "spritesheet.webp"), sheet);
    EXPECT_EQ(pets_entries(), std::vector<std::string>{"bolt-2"});
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});
}

TEST_F(InstallTest, SheetSizeLimits) {
    // 13 bytes is the smallest sheet accepted: the 12-byte RIFF/WEBP header and at least one byte
    // after it.
    EXPECT_TRUE(upload("small", manifest_text(), sheet_bytes(13)));
    EXPECT_EQ(upload("tiny", manifest_text(), sheet_bytes(12)).error(), "the spritesheet was not a valid image");
    auto largest = upload("large", manifest_text(), sheet_bytes(20 * 1024 * 1024));
    ASSERT_TRUE(largest) << largest.error();
    // The upper limit is inclusive, so 20971520 bytes install and the upload of one byte more
    // below is refused.
    EXPECT_EQ(fs::file_size(pets() / "large" / "spritesheet.webp"), 20u * 1024 * 1024);
    EXPECT_EQ(upload("huge", manifest_text(), sheet_bytes(20 * 1024 * 1024 + 1)).error(),
              "the spritesheet was not a valid image");
    EXPECT_FALSE(fs::exists(pets() / "huge"));
}

TEST_F(InstallTest, ReinstallKeepsTheUsersNamesAndReloadsAnOpenPet) {
    ASSERT_TRUE(upload("bolt", manifest_text("Bolt", "First.")));
    ASSERT_TRUE(store.update_pet("bolt", "Sir Bolt", "Renamed."));
    // Drops the events of the first installation and the rename, so the next check sees only those
    // of the second installation.
    event_log.take();

    // Has another display name and no description, so the merged result shows the source of each
    // member: name and description from the user's edit, style and states from the new upload.
    const std::string second = R"({"displayName":"Service Name","style":"v2","states":{"wave":{}}})";
    auto record = upload("bolt", second, sheet_bytes(100, 'n'));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["name"], "Sir Bolt");
    EXPECT_EQ((*record)["description"], "Renamed.");
    // Converted to Json so that the comparison is about content and not about the order of
    // members.
    EXPECT_EQ(Json((*record)["manifest"]),
              Json::parse(R"({"displayName":"Sir Bolt","description":"Renamed.","style":"v2","states":{"wave":{}}})"));
    EXPECT_EQ(read_text(pets() / "bolt" / "spritesheet.webp"), sheet_bytes(100, 'n'));
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});

    // The reinstall above ran with no window open and emitted pets-changed alone; with the window
    // there, pet-reload must come first.
    open_pet_window("bolt");
    ASSERT_TRUE(upload("bolt", second));
    EXPECT_EQ(event_log.take(), (std::vector<std::string>{"pet-reload", "pets-changed"}));
    EXPECT_EQ(pets_entries(), std::vector<std::string>{"bolt"});
}

TEST_F(InstallTest, UnreadableCurrentManifestIsReplacedWithoutCarryingNames) {
    // The sheet beside it is valid, so the manifest is the only unreadable part. An installation
    // must not fail because the names to carry over cannot be read.
    write_text(pets() / "bolt" / "pet.json", "{broken");
    write_text(pets() / "bolt" / "spritesheet.webp", sheet_bytes());
    // Must be gone afterwards, which shows that the folder is replaced as a whole and not written
    // over file by file.
    write_text(pets() / "bolt" / "stray-file", "from the old folder");
    // A leftover partial folder must neither block the new installation nor survive it; the final
    // listing holds bolt alone.
    write_text(pets() / ".bolt.partial" / "pet.json", "left by a failed installation");
    auto record = upload("bolt", manifest_text("Fresh"));
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["name"], "Fresh");
    EXPECT_FALSE(fs::exists(pets() / "bolt" / "stray-file"));
    EXPECT_EQ(pets_entries(), std::vector<std::string>{"bolt"});
}

TEST_F(InstallTest, DefaultManifestThroughAnInstallationComesOutCanonical) {
    const auto fixed = assets::find("/sample/kivro.json");
    ASSERT_TRUE(fixed);
    ASSERT_TRUE(upload("kivro", std::string(fixed->begin(), fixed->end())));
    const std::string stored = read_text(pets() / "kivro" / "pet.json");
    // The manifest goes in as 2756 bytes and is stored as 2600. The comparison of the parsed
    // values below shows that only the layout changed, so a change to the canonical form or to the
    // sample means updating this number.
    EXPECT_EQ(stored.size(), 2600u);
    EXPECT_EQ(stored.find('\r'), std::string::npos);
    EXPECT_EQ(Json::parse(stored), Json::parse(fixed->begin(), fixed->end()));
}

TEST_F(InstallTest, PetFilesFramesTheStoredBytes) {
    const auto fixed = assets::find("/sample/kivro.json");
    ASSERT_TRUE(fixed);
    // Written straight to disk and not uploaded, so the file keeps its 2756 bytes. That lets the
    // test show that pet_files sends the stored bytes as they are, without rewriting them.
    write_text(pets() / "kivro" / "pet.json", std::string(fixed->begin(), fixed->end()));
    write_text(pets() / "kivro" / "spritesheet.webp", sheet_bytes(40, 'k'));
    auto files = installer.pet_files("kivro");
    ASSERT_TRUE(files) << files.error();
    ASSERT_GT(files->size(), 4u);
    // The manifest's length as four bytes, highest first: 0x0AC4 is 10 * 256 + 196 = 2756. The
    // manifest follows, then the sheet, which runs to the end and has no length of its own.
    EXPECT_EQ(Bytes(files->begin(), files->begin() + 4), (Bytes{0x00, 0x00, 0x0A, 0xC4}));
    EXPECT_EQ(std::string(files->begin() + 4, files->end()),
              std::string(fixed->begin(), fixed->end()) + sheet_bytes(40, 'k'));

    // What pet_files gives back installs again (the marketplace's round trip).
    const std::string manifest(files->begin() + 4, files->begin() + 4 + 2756);
    const std::string sheet(files->begin() + 4 + 2756, files->end());
    EXPECT_TRUE(upload("copy", manifest, sheet));

    // An empty object is enough here: the error expected is the missing sheet, not the manifest's
    // lack of animations.
    write_text(pets() / "bare" / "pet.json", "{}");
    const std::pair<std::string, std::string> errors[] = {
        {"Kivro", "invalid pet id"},
        {"absent", "pet absent is not installed"},
        {"bare", "pet bare has no spritesheet"},
    };
    for (const auto& [id, error] : errors) EXPECT_EQ(installer.pet_files(id).error(), error) << id;
}

TEST_F(InstallTest, PetFilesSendOnlyThePetsOwnFiles) {
    // What a shared pet uploads must never be a file elsewhere that its folder links to.
    write_text(home() / "outside" / "pet.json", manifest_text());
    // A valid sheet in its own right, so a refusal below can only be due to the link and not to
    // the content.
    write_text(home() / "outside" / "spritesheet.webp", sheet_bytes(64, 'x'));
    // Makes a complete, ordinary pet; each case then swaps one of its files for a link.
    const auto put = [&](const std::string& id) {
        write_text(pets() / id / "pet.json", manifest_text());
        write_text(pets() / id / "spritesheet.webp", sheet_bytes());
    };
    using kivro::testing::make_symlink;
    put("own");
    put("hard");
    // The name has to be free first, because creating a link fails when the target already exists.
    fs::remove(pets() / "hard" / "spritesheet.webp");
    // A hard link looks like any regular file and is not a symbolic link; its link count above one
    // is what gives it away.
    fs::create_hard_link(home() / "outside" / "spritesheet.webp", pets() / "hard" / "spritesheet.webp");
    std::vector<std::string> linked{"hard"};
    // Symbolic links where this user may make them (on Windows, an administrator or developer mode).
    put("soft");
    fs::remove(pets() / "soft" / "spritesheet.webp");
    // If this link cannot be made, soft is left without a sheet and stays out of the list, so only
    // the hard link is checked.
    if (make_symlink(home() / "outside" / "spritesheet.webp", pets() / "soft" / "spritesheet.webp")) {
        put("manifest-link");
        fs::remove(pets() / "manifest-link" / "pet.json");
        ASSERT_TRUE(make_symlink(home() / "outside" / "pet.json", pets() / "manifest-link" / "pet.json"));
        // Here the pet's folder itself is the link and the files inside it are ordinary, so
        // looking at the files alone would not notice it.
        ASSERT_TRUE(make_symlink(home() / "outside", pets() / "folder-link", true));
        linked.insert(linked.end(), {"soft", "manifest-link", "folder-link"});
    } else {
#ifndef _WIN32
        // Outside Windows a failure to make links fails the test, so these cases cannot be skipped
        // unnoticed.
        FAIL() << "no symbolic link could be made";
#endif
    }

    // The control case: without it, a pet_files that refused everything would pass the loop below.
    EXPECT_TRUE(installer.pet_files("own"));
    for (const std::string& id : linked) {
        auto files = installer.pet_files(id);
        ASSERT_FALSE(files) << id;
        EXPECT_EQ(files.error(), "pet " + id + " has a file that is a link to another file; only a pet's own files can be shared");
    }
}

TEST_F(InstallTest, PetFilesOfAFifoAnswersAtOnce) {
    // Also creates the folder in which the FIFO is made next.
    write_text(pets() / "piped" / "spritesheet.webp", sheet_bytes());
    const kivro::testing::UnreadableFile fifo(pets() / "piped" / "pet.json");
    ASSERT_TRUE(fifo.made());
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here,
    // so a plain open would hang the test. The manifest is reported just as if it were absent.
    EXPECT_EQ(installer.pet_files("piped").error(), "pet piped is not installed");
}

}  // namespace
}  // namespace kivro::library::testing
