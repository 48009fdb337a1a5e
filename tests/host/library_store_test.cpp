// The pet store on disk: the pets folder and its one-time move, reading and listing pets, renaming, deleting,
// and the default pet's one-time installation.
#include <atomic>
#include <chrono>
#include <thread>

#include "core/assets.h"
#include "desktop/active_list.h"
#include "library/pet_folders.h"
#include "library_fixture.h"
#include "pet_format/manifest.h"
#include "support/tools.h"

namespace kivro::library::testing {
namespace {

using namespace std::chrono_literals;

// The helpers write to the pets folder directly, past the store, so a test can set up states that
// the store itself would refuse or repair. The store then has to cope with whatever it finds on
// disk.
class PetStoreTest : public LibraryTest {
protected:
    // A pet folder written by hand, as an earlier installation would have left it.
    void put_pet(const std::string& id, const std::string& manifest = manifest_text(), bool sheet = true) {
        write_text(pets() / id / "pet.json", manifest);
        if (sheet) write_text(pets() / id / "spritesheet.webp", sheet_bytes());
    }
    // The list is ordered by the folder's own time, and creating a file in a folder moves that
    // time on, so call this after put_pet. A failed ASSERT_TRUE in here leaves only the helper,
    // not the test.
    void set_time(const std::string& id, fs::file_time_type when) {
        ASSERT_TRUE(kivro::testing::set_modified_time(pets() / id, when));
    }
    desktop::ActiveEntries active_list() { return desktop::ActiveList(pets() / ".active.json").read(); }
};

TEST_F(PetStoreTest, PetsFolderIsCreatedUnderTheDataFolder) {
    auto folder = store.pets_folder();
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, pets());
    EXPECT_TRUE(fs::is_directory(pets()));
    EXPECT_EQ(*host.data_folder(), home() / "com.dovrelanta.kivro");
}

TEST_F(PetStoreTest, EarlierLibraryMovesInOnceAndAloneWhenThereIsNoPetsFolder) {
    const fs::path earlier = home() / "com.dovrelanta.mollux";
    write_text(earlier / "pets" / "bolt" / "pet.json", manifest_text("Bolt"));
    write_text(earlier / "pets" / "bolt" / "spritesheet.webp", sheet_bytes());
    write_text(earlier / "settings.json", "{}");

    // Listing is enough to set off the move, since the store looks up its pets folder first.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"bolt"});
    EXPECT_FALSE(fs::exists(earlier / "pets"));          // moved, not copied
    EXPECT_TRUE(fs::exists(earlier / "settings.json"));  // nothing else of the earlier folder is touched

    // Once a pets folder exists, an earlier library (even a new one) stays where it is.
    write_text(earlier / "pets" / "later" / "pet.json", manifest_text());
    write_text(earlier / "pets" / "later" / "spritesheet.webp", sheet_bytes());
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"bolt"});
    EXPECT_TRUE(fs::exists(earlier / "pets" / "later"));
}

TEST_F(PetStoreTest, EarlierEntryThatIsNoFolderIsLeftAlone) {
    // A plain file under the name "pets" is not taken for a library, and the store starts with an
    // empty folder instead.
    write_text(home() / "com.dovrelanta.mollux" / "pets", "not a folder");
    ASSERT_TRUE(store.pets_folder());
    EXPECT_TRUE(fs::is_regular_file(home() / "com.dovrelanta.mollux" / "pets"));
    EXPECT_TRUE(listed_ids().empty());
}

TEST_F(PetStoreTest, PetsFolderFailureCarriesTheSystemText) {
    // A file in the folder's place makes creating it fail. The id "bolt" is valid, so read_pet
    // gets as far as the folder and must pass on the same text as list_pets.
    write_text(pets(), "a file where the folder belongs");
    auto folder = store.pets_folder();
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().empty());
    EXPECT_EQ(store.list_pets().error(), folder.error());
    EXPECT_EQ(store.read_pet("bolt").error(), folder.error());
}

TEST_F(PetStoreTest, RecordHasItsMembersInOrder) {
    put_pet("bolt", manifest_text("Bolt", "Quick."));
    auto record = store.read_pet("bolt");
    ASSERT_TRUE(record) << record.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : record->items()) keys.push_back(key);
    // The page gets the members in this fixed order, which is why the record is an ordered JSON
    // value. A plain sorted one would put "active" first.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "spritesheet_path", "manifest", "active"}));
    EXPECT_EQ((*record)["id"], "bolt");
    EXPECT_EQ((*record)["name"], "Bolt");
    EXPECT_EQ((*record)["description"], "Quick.");
    EXPECT_EQ((*record)["spritesheet_path"], (pets() / "bolt" / "spritesheet.webp").string());
    EXPECT_TRUE(fs::path((*record)["spritesheet_path"].get<std::string>()).is_absolute());
    EXPECT_EQ((*record)["active"], false);
    // The manifest reaches the page unchanged in content, members sorted by key.
    EXPECT_EQ(Json((*record)["manifest"]), Json::parse(manifest_text("Bolt", "Quick.")));
    std::vector<std::string> manifest_keys;
    for (const auto& [key, value] : (*record)["manifest"].items()) manifest_keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(manifest_keys.begin(), manifest_keys.end()));

    // The list is written out without building the tree: the same text as the record written by the bridge.
    const auto dumped = [](const OrderedJson& value) {
        return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
    };
    EXPECT_EQ(store.list_pets()->text, "[" + dumped(*record) + "]");

    // The flag follows the open window and not the pet's files: nothing on disk is rewritten here,
    // and both ways of reading the pet must show the change.
    open_pet_window("bolt");
    EXPECT_EQ((*store.read_pet("bolt"))["active"], true);
    EXPECT_EQ(store.list_pets()->text, "[" + dumped(*store.read_pet("bolt")) + "]");
}

TEST_F(PetStoreTest, ReadPetErrors) {
    put_pet("broken", "{\"states\":");
    put_pet("bare", manifest_text(), false);
    put_pet("sheet-folder", manifest_text(), false);
    // A folder named like the sheet shows that existing is not enough: the sheet has to be a file.
    fs::create_directories(pets() / "sheet-folder" / "spritesheet.webp");
    put_pet("list", "[1,2]");
    fs::create_directories(pets() / "empty");

    // A bad id is refused for its form, before it matters whether such a pet exists. That also
    // keeps "../pets" from being used as a path. The longest valid id has 90 characters, as the
    // end of this test shows, so 91 is one too many.
    const std::pair<std::string, std::string> cases[] = {
        {"", "invalid pet id"},
        {"-bolt", "invalid pet id"},
        {"Bolt", "invalid pet id"},
        {"my pet", "invalid pet id"},
        {"../pets", "invalid pet id"},
        {std::string(91, 'a'), "invalid pet id"},
        {"absent", "pet absent is not installed"},
        {"empty", "pet empty is not installed"},
        {"bare", "pet bare has no spritesheet"},
        {"sheet-folder", "pet sheet-folder has no spritesheet"},
    };
    for (const auto& [id, error] : cases) {
        auto record = store.read_pet(id);
        ASSERT_FALSE(record) << id;
        EXPECT_EQ(record.error(), error) << id;
    }
    // The parser's own description follows the fixed prefix, so only the prefix is compared, and
    // the length shows that something comes after it.
    auto broken = store.read_pet("broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("pet.json is not valid: ")) << broken.error();
    EXPECT_GT(broken.error().size(), std::string("pet.json is not valid: ").size());

    // A manifest that is JSON but no object still gives a record, named after the id.
    auto list = store.read_pet("list");
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ((*list)["name"], "list");
    EXPECT_EQ((*list)["description"], "");
    EXPECT_EQ((*list)["manifest"], OrderedJson::parse("[1,2]"));

    put_pet(std::string(90, 'a') + "", manifest_text());
    EXPECT_TRUE(store.read_pet(std::string(90, 'a')));
    // A dash may end an id, although it may not begin one.
    put_pet("ends-", manifest_text());
    EXPECT_TRUE(store.read_pet("ends-"));
}

TEST_F(PetStoreTest, ListShowsWholePetsNewestFolderFirst) {
    // The times are set by hand, 20 and 10 minutes after a common base, so the expected order
    // matches neither the order of creation nor the alphabet.
    const auto base = fs::file_time_type::clock::now() - 1h;
    put_pet("old");
    put_pet("new");
    put_pet("middle");
    set_time("old", base);
    set_time("new", base + 20min);
    set_time("middle", base + 10min);

    // None of these is a pet.
    put_pet("My Pet");
    put_pet("no-sheet", manifest_text(), false);
    put_pet("bad-json", "not json");
    put_pet(".bolt.partial");
    put_pet(".new.old");
    write_text(pets() / ".active.json", "[]");
    write_text(pets() / ".default-installed", "");
    write_text(pets() / "loose-file", manifest_text());

    EXPECT_EQ(listed_ids(), (std::vector<std::string>{"new", "middle", "old"}));
}

TEST_F(PetStoreTest, ListKeepsListingOrderForEqualTimes) {
    const auto when = fs::file_time_type::clock::now() - 1h;
    for (const char* id : {"a", "b", "c", "d", "e", "f"}) {
        put_pet(id);
        set_time(id, when);
    }
    std::vector<std::string> listing;
    // The expected order is read from the disk, because the system may list a folder in any order.
    // The store must keep that order among equal times, which an unstable sort would not promise.
    for (const auto& entry : fs::directory_iterator(pets())) listing.push_back(entry.path().filename().string());
    EXPECT_EQ(listed_ids(), listing);
}

TEST_F(PetStoreTest, ListSeesEveryEditMadeBehindItsBack) {
    put_pet("bolt", manifest_text("Bolt"));
    put_pet("rex", manifest_text("Rex"));
    const auto when = fs::file_time_type::clock::now() - 1h;
    set_time("bolt", when);
    ASSERT_EQ(listed_ids(), (std::vector<std::string>{"rex", "bolt"}));
    // Rewritten in place: same size, same folder time.
    write_text(pets() / "bolt" / "pet.json", manifest_text("Bult"));
    set_time("bolt", when);
    // The manifest of rex is broken now, so the list below shrinks to one record. Once it is
    // repaired, the pet reads again at once.
    write_text(pets() / "rex" / "pet.json", "{");
    auto records = list_records(store);
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0]["name"], "Bult");
    EXPECT_TRUE(store.read_pet("rex").error().starts_with("pet.json is not valid: "));
    write_text(pets() / "rex" / "pet.json", manifest_text("Rex"));
    EXPECT_EQ((*store.read_pet("rex"))["name"], "Rex");
}

TEST_F(PetStoreTest, UpdateTrimsStoresCanonicallyAndAnnounces) {
    put_pet("bolt", manifest_text("Bolt"));
    // The update has to cope with a leftover temporary file, and none may remain when it is done.
    write_text(pets() / "bolt" / "pet.json.tmp", "left behind by an earlier failure");
    // Empties the log, so that the next take() shows only what the update announces.
    event_log.take();

    auto record = store.update_pet("bolt", " \t Biscuit\xe3\x80\x80 ", "\n A good dog.  ");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["name"], "Biscuit");
    EXPECT_EQ((*record)["description"], "A good dog.");
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});

    // The expected file is the old manifest with the two names set, in canonical form. States and
    // other members must come through unchanged.
    Json expected = Json::parse(manifest_text("Bolt"));
    manifest::set_names(expected, "Biscuit", "A good dog.");
    EXPECT_EQ(read_text(pets() / "bolt" / "pet.json"), manifest::write(expected));
    EXPECT_FALSE(fs::exists(pets() / "bolt" / "pet.json.tmp"));
}

TEST_F(PetStoreTest, UpdateLimitsCountCodePoints) {
    put_pet("bolt");
    const std::string cat = "\xf0\x9f\x90\xb1";  // one code point, four bytes
    std::string forty_cats;
    for (int i = 0; i < 40; ++i) forty_cats += cat;
    // Forty cats are 160 bytes but 40 code points, which is just the limit for a name. The
    // description is at its own limit of 400.
    EXPECT_TRUE(store.update_pet("bolt", forty_cats, std::string(400, 'd')));
    EXPECT_EQ((*store.read_pet("bolt"))["name"], forty_cats);

    const std::string thumbs_up_toned = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd";  // two code points
    std::string forty_one;
    // Twenty toned thumbs at two code points each, plus the x, make 41, one more than a name may
    // have.
    for (int i = 0; i < 20; ++i) forty_one += thumbs_up_toned;
    forty_one += "x";
    EXPECT_EQ(store.update_pet("bolt", forty_one, "").error(), "That name or description is too long.");
    EXPECT_EQ(store.update_pet("bolt", "Bolt", std::string(401, 'd')).error(), "That name or description is too long.");
    // White space is trimmed before counting: 404 characters come in and 400 are left.
    EXPECT_TRUE(store.update_pet("bolt", "Bolt", "  " + std::string(400, 'd') + "  "));
}

TEST_F(PetStoreTest, UpdateErrorsLeaveTheFileAsItWas) {
    put_pet("list", "[1,2]");
    put_pet("broken", "{");
    put_pet("bolt");
    event_log.take();
    // Each entry holds id, name and description. A name made only of white space, a no-break space
    // and an em space included, counts as empty. The list manifest parses but is no object, so its
    // message has no parser text after it, unlike the broken one below.
    const std::pair<std::array<std::string, 3>, std::string> cases[] = {
        {{"Bolt!", "Bolt", ""}, "invalid pet id"},
        {{"bolt", "   ", "d"}, "Give your pet a name."},
        {{"bolt", "\xc2\xa0\xe2\x80\x83", "d"}, "Give your pet a name."},
        {{"bolt", "", "d"}, "Give your pet a name."},
        {{"absent", "Bolt", ""}, "pet absent is not installed"},
        {{"list", "Bolt", ""}, "pet.json is not valid"},
    };
    for (const auto& [args, error] : cases) {
        auto result = store.update_pet(args[0], args[1], args[2]);
        ASSERT_FALSE(result) << args[0];
        EXPECT_EQ(result.error(), error) << args[0];
    }
    auto broken = store.update_pet("broken", "Bolt", "");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("pet.json is not valid: ")) << broken.error();

    // A refused update must neither touch the manifest nor announce a change.
    EXPECT_EQ(read_text(pets() / "list" / "pet.json"), "[1,2]");
    EXPECT_EQ(read_text(pets() / "broken" / "pet.json"), "{");
    EXPECT_EQ(read_text(pets() / "bolt" / "pet.json"), manifest_text());
    EXPECT_TRUE(event_log.take().empty());
}

TEST_F(PetStoreTest, UpdateTurnsANumberNameIntoAString) {
    // A name that is a number is ignored on reading, which falls back to the id, but it does not
    // stand in the way of an update.
    put_pet("bolt", R"({"displayName":12,"states":{}})");
    EXPECT_EQ((*store.read_pet("bolt"))["name"], "bolt");
    auto record = store.update_pet("bolt", "Twelve", "");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["manifest"]["displayName"], "Twelve");
}

TEST_F(PetStoreTest, DeleteClosesTheWindowLeavesTheActiveListAndRemovesSounds) {
    put_pet("bolt");
    put_pet("kivro");
    open_pet_window("bolt");
    desktop.set_pet_active("kivro", true, 0.7);
    desktop.set_pet_active("bolt", true, 1.0);
    // The three files lie in the sound folder of the deleted pet, in that of another pet and in
    // the shared folder. Only the first may go.
    write_text(data() / "sounds" / "pets" / "bolt" / "click-1.mp3", "x");
    write_text(data() / "sounds" / "pets" / "kivro" / "click-1.mp3", "x");
    write_text(data() / "sounds" / "click-1.mp3", "x");
    event_log.take();

    ASSERT_TRUE(store.delete_pet("bolt"));
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
    EXPECT_FALSE(sim.windows().exists("pet-bolt"));
    // The other pet stays in the list with the number it was stored with, 0.7.
    EXPECT_EQ(active_list(), (desktop::ActiveEntries{{"kivro", 0.7}}));
    EXPECT_FALSE(fs::exists(data() / "sounds" / "pets" / "bolt"));
    EXPECT_TRUE(fs::exists(data() / "sounds" / "pets" / "kivro" / "click-1.mp3"));
    EXPECT_TRUE(fs::exists(data() / "sounds" / "click-1.mp3"));
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"kivro"});
}

// Deleting a pet that is already gone counts as success and is announced like any deletion, so a
// repeated request does no harm. A bad id is refused without an announcement.
TEST_F(PetStoreTest, DeleteOfAnAbsentPetStillAnswersAndAnnounces) {
    event_log.take();
    EXPECT_TRUE(store.delete_pet("ghost"));
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});
    EXPECT_EQ(store.delete_pet("Ghost").error(), "invalid pet id");
    EXPECT_TRUE(event_log.take().empty());
}

TEST_F(PetStoreTest, DefaultPetIsInstalledOncePerDataFolder) {
    const auto manifest_asset = assets::find("/sample/kivro.json");
    const auto sheet_asset = assets::find("/sample/kivro.webp");
    ASSERT_TRUE(manifest_asset);
    // Which branch runs depends on whether this build contains the sheet. Without it, installing
    // has to fail as a whole and leave no marker, since a marker would keep later starts from
    // trying.
    if (!sheet_asset) {
        // The sheet is not built in yet: nothing is installed and the next start tries again.
        EXPECT_EQ(store.install_default_pet().error(), "the default pet is not built into this program");
        EXPECT_FALSE(fs::exists(pets() / "kivro"));
        EXPECT_FALSE(fs::exists(pets() / ".default-installed"));
        return;
    }
    ASSERT_TRUE(store.install_default_pet());
    // The installed manifest is the built-in text byte for byte, with its own line endings, and
    // not the canonical form that an update writes.
    EXPECT_EQ(read_text(pets() / "kivro" / "pet.json"), std::string(manifest_asset->begin(), manifest_asset->end()));
    EXPECT_EQ(fs::file_size(pets() / "kivro" / "spritesheet.webp"), sheet_asset->size());
    EXPECT_EQ(fs::file_size(pets() / ".default-installed"), 0u);
    // The partial folder is where the pet is put together, and it must be gone once the pet is in
    // place.
    EXPECT_FALSE(fs::exists(pets() / ".kivro.partial"));
    EXPECT_EQ(active_list(), (desktop::ActiveEntries{{"kivro", 0.7}}));
    EXPECT_EQ((*store.read_pet("kivro"))["name"], "Kivro");

    // The marker outlives the pet. The second call succeeds without doing anything, so a default
    // pet that the user deleted does not come back.
    ASSERT_TRUE(store.delete_pet("kivro"));
    ASSERT_TRUE(store.install_default_pet());
    EXPECT_FALSE(fs::exists(pets() / "kivro"));
    EXPECT_TRUE(active_list().empty());
}

TEST_F(PetStoreTest, DefaultPetFromAnEarlierLibraryOnlyGetsTheMarker) {
    const fs::path earlier = home() / "com.dovrelanta.mollux" / "pets" / "kivro";
    write_text(earlier / "pet.json", manifest_text("My Kivro"));
    write_text(earlier / "spritesheet.webp", sheet_bytes());

    // The earlier library moves in before the default pet is looked for, so the user's own kivro
    // is found and kept with its name. The pet is not added to the active list, unlike after a
    // fresh installation.
    ASSERT_TRUE(store.install_default_pet());
    EXPECT_EQ(read_text(pets() / "kivro" / "pet.json"), manifest_text("My Kivro"));
    EXPECT_TRUE(fs::exists(pets() / ".default-installed"));
    EXPECT_TRUE(active_list().empty());
}

// What happens to an aside version depends on the pet folder: if that is missing, the old version
// goes back to its place; if it is there, the new version counts and the old one is deleted.
// Either way no .old folder remains.
TEST_F(PetStoreTest, CutShortSwapIsPutRightWhenTheLibraryIsFirstOpened) {
    // Killed between the two renames: the old version waits aside, the pet folder is missing.
    put_pet(".bolt.old", manifest_text("Old Bolt"));
    // Killed after the new version went in, before the old one was deleted.
    put_pet("rex", manifest_text("New Rex"));
    put_pet(".rex.old", manifest_text("Old Rex"));

    EXPECT_EQ((*store.read_pet("bolt"))["name"], "Old Bolt");
    EXPECT_EQ((*store.read_pet("rex"))["name"], "New Rex");
    EXPECT_FALSE(fs::exists(pets() / ".bolt.old"));
    EXPECT_FALSE(fs::exists(pets() / ".rex.old"));
}

TEST_F(PetStoreTest, UnreadableEntriesAreLeftOutWithoutWaiting) {
    put_pet("kivro");
    // A FIFO never gets a writer: opening it to read would wait forever and hold up every later command.
    write_text(pets() / "piped" / "spritesheet.webp", sheet_bytes());
    const kivro::testing::UnreadableFile fifo(pets() / "piped" / "pet.json");
    ASSERT_TRUE(fifo.made());
    // Text after a NUL byte is still text after the value.
    put_pet("zeroed", std::string(R"({"states":{}})") + '\0' + "garbage");

    EXPECT_EQ(listed_ids(), std::vector<std::string>{"kivro"});
    EXPECT_EQ(store.read_pet("piped").error(), "pet piped is not installed");
    EXPECT_TRUE(store.read_pet("zeroed").error().starts_with("pet.json is not valid: "))
        << store.read_pet("zeroed").error();
}

TEST_F(PetStoreTest, DeletionMovesTheFolderAsideFirstAndItsLeftoversGoAtTheNextOpening) {
    // Killed part-way through removing the aside folder: only some files of it are left.
    write_text(pets() / ".doomed.deleted" / "spritesheet.webp", sheet_bytes());
    put_pet("kivro");
    // This first opening clears the leftover. Nobody has to ask for the pet again.
    EXPECT_EQ(listed_ids(), std::vector<std::string>{"kivro"});
    EXPECT_FALSE(fs::exists(pets() / ".doomed.deleted"));

    put_pet("bolt");
    // An older version left aside has to go with the pet. If it stayed, the next opening would
    // find it without a pet folder, take it for a swap cut short and bring the deleted pet back.
    put_pet(".bolt.old", manifest_text("Older Bolt"));
    ASSERT_TRUE(store.delete_pet("bolt"));
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
    EXPECT_FALSE(fs::exists(pets() / ".bolt.deleted"));
    EXPECT_FALSE(fs::exists(pets() / ".bolt.old"));
}

TEST_F(PetStoreTest, OverlappingShowsRefreshAndNoWindowOutlivesADeletion) {
    // Commands run on several workers: two shows of one pet, or a show and a deletion, may overlap anywhere.
    std::atomic<int> failed_shows = 0;
    int left_open = 0;
    for (int round = 0; round < 300; ++round) {
        put_pet("twin");
        // Two shows of the same pet must both succeed, whichever comes first. Hiding it after the
        // join lets the next round start without a window.
        std::thread other([&] { failed_shows += desktop.show_pet("twin", 1.0) ? 0 : 1; });
        failed_shows += desktop.show_pet("twin", 1.0) ? 0 : 1;
        other.join();
        ASSERT_TRUE(desktop.hide_pet("twin"));

        put_pet("doomed");
        // This show may come before, during or after the deletion, so its own result is ignored.
        // What counts is the state after both are done: no window and no entry in the active list.
        std::thread show([&] { (void)desktop.show_pet("doomed", 1.0); });
        ASSERT_TRUE(store.delete_pet("doomed"));
        show.join();
        // Windows left open are counted and removed, so that one bad round does not disturb the
        // following ones and the total shows how often it happens.
        if (sim.windows().exists("pet-doomed")) ++left_open;
        for (const auto& entry : active_list()) ASSERT_NE(entry.id, "doomed") << "round " << round;
        (void)sim.windows().destroy("pet-doomed");
    }
    EXPECT_EQ(failed_shows, 0);
    EXPECT_EQ(left_open, 0);
}

TEST_F(PetStoreTest, FailedSwapPutsTheOldVersionBack) {
    put_pet("bolt", manifest_text("Old Bolt"));
    // Opening the library first gets the repair of cut-short swaps over with. Otherwise read_pet
    // below might do that repair and hide a swap that did not put the old version back itself.
    ASSERT_TRUE(store.pets_folder());
    // The staging folder vanished: the final rename fails.
    auto swapped = pet_folders::swap_in(pets(), "bolt");
    ASSERT_FALSE(swapped);
#ifndef _WIN32
    // (mingw-w64's C++ library reports every failed rename as an input/output error.)
    EXPECT_EQ(swapped.error(), "No such file or directory");
#endif
    EXPECT_EQ((*store.read_pet("bolt"))["name"], "Old Bolt");
    EXPECT_FALSE(fs::exists(pets() / ".bolt.old"));
}

}  // namespace
}  // namespace kivro::library::testing
