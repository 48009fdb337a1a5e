// Pet windows on the simulated desktop: opening, placing, refreshing, closing, the active list and restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "desktop/pet_window_layout.h"
#include "desktop_fixture.h"

namespace kivro::desktop {
namespace {

using testing::DesktopTest;
using testing::sim_monitor;

// These tests drive pet windows from the library through the simulated desktop and check three
// results together: the window itself, the saved list of active pets and the `pets-changed`
// events. Showing a pet opens its window or refreshes the one already open; hiding closes it and
// drops its entry. The saved list is what a restore reads, while the open windows decide which
// pets count as being on the desktop. A failed show must leave the list and the events as they
// were.
class PetWindowsTest : public DesktopTest {
protected:
    PetWindowsTest() {
        for (const char* id : {"kivro", "bolt", "cat", "dot"}) library.install(id);
    }
    // Returns a snapshot, so a test has to ask again after each change. A missing window is
    // recorded as a failure with its label, and the test goes on with an empty one.
    platform::sim::SimWindow window(const std::string& label) {
        auto found = sim.window(label);
        EXPECT_TRUE(found) << label;
        return found.value_or(platform::sim::SimWindow{});
    }
    std::size_t pets_changed() { return log.named("pets-changed").size(); }

    testing::FakeLibrary library;
    // Members are built in the order they are declared, so the library has to stand above the
    // windows that are given it.
    PetWindows pets{host, library};
};

TEST_F(PetWindowsTest, ShowPetOpensAFramelessTransparentWindowStandingOnTheWorkArea) {
    // Set before the pet is shown, because the script becomes part of the spec the window is
    // created from.
    host.page_init_script = [](const std::string& label) { return "window.__KIVRO__={\"label\":\"" + label + "\"};"; };
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));

    const auto w = window("pet-kivro");
    const platform::WindowSpec& spec = w.spec;
    EXPECT_EQ(spec.url, "pet.html?id=kivro&scale=1");
    EXPECT_EQ(spec.title, "Kivro pet");
    EXPECT_EQ(spec.width, 192);
    EXPECT_EQ(spec.height, 270);
    // Both positions are optional, and this check has to come before they are dereferenced.
    ASSERT_TRUE(spec.x && spec.y);
    // The free width is 1920 - 192 - 120 = 1608, and the first pet stands at 60 + 0.62 x 1608.
    EXPECT_NEAR(*spec.x, 1056.96, 1e-9);
    EXPECT_EQ(*spec.y, 1040 - 270);  // on the bottom of the default 1920 x 1040 work area
    EXPECT_FALSE(spec.decorations);
    EXPECT_FALSE(spec.shadow);
    EXPECT_TRUE(spec.transparent);
    EXPECT_TRUE(spec.always_on_top);
    EXPECT_TRUE(spec.skip_taskbar);
    EXPECT_TRUE(spec.all_workspaces);
    EXPECT_FALSE(spec.focus_on_create);
    EXPECT_FALSE(spec.resizable);
    EXPECT_FALSE(spec.maximizable);
    EXPECT_FALSE(spec.minimizable);
    EXPECT_TRUE(spec.visible);
    EXPECT_FALSE(w.focused);
    EXPECT_EQ(spec.init_script, R"(window.__KIVRO__={"label":"pet-kivro"};)");

    // Each saved entry is a pair of pet id and scale.
    EXPECT_EQ(active_text(), R"([["kivro",1.0]])");
    const auto changed = log.named("pets-changed");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].payload, "null");
    // No addressee: the event goes out to all pages, not to a single window.
    EXPECT_FALSE(changed[0].to);
}

TEST_F(PetWindowsTest, SizeAndAddressFollowTheClampedScale) {
    struct Case {
        const char* id;
        double scale;
        double width, height;
        const char* url;
    };
    const Case cases[] = {
        {"kivro", 0.7, 140, 196, "pet.html?id=kivro&scale=0.7"},
        {"bolt", 2.0, 384, 540, "pet.html?id=bolt&scale=2"},
        {"cat", 7.5, 384, 540, "pet.html?id=cat&scale=2"},
        {"dot", 0.05, 140, 133, "pet.html?id=dot&scale=0.4"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pets.show_pet(c.id, c.scale));
        const auto w = window(std::string("pet-") + c.id);
        EXPECT_EQ(w.spec.width, c.width) << c.id;
        EXPECT_EQ(w.spec.height, c.height) << c.id;
        EXPECT_EQ(w.url, c.url);
    }
    // The list keeps the clamped scales, not the requested ones: 7.5 is saved as 2.0 and 0.05 as
    // 0.4.
    EXPECT_EQ(active_text(), R"([["kivro",0.7],["bolt",2.0],["cat",2.0],["dot",0.4]])");
}

TEST_F(PetWindowsTest, SuccessivePetsSpreadAlongTheBottomAndWrapAround) {
    // 60 + ((0.62 + 0.618034 n) x 1608 modulo 1608) for n pets already out.
    const double expected[] = {1056.96, 442.758654, 1436.557308, 822.355962};
    const char* ids[] = {"kivro", "bolt", "cat", "dot"};
    for (int i = 0; i < 4; ++i) {
        // Every pet shown stays out, so n grows by one each round. For the third, 0.62 + 2 x
        // 0.618034 = 1.856068 wraps to 0.856068, which gives x = 1436.56.
        ASSERT_TRUE(pets.show_pet(ids[i], 1.0));
        EXPECT_NEAR(*window(std::string("pet-") + ids[i]).spec.x, expected[i], 1e-6) << ids[i];
    }
}

TEST_F(PetWindowsTest, PlacementUsesTheMonitorOfTheVisibleMainWindow) {
    sim.set_monitors({sim_monitor(0, 0, 1920, 1080, {0, 0, 1920, 1040}, 1.0, true),
                      sim_monitor(1920, 0, 2560, 1440, {1920, 0, 2560, 1400}, 2.0, false)});
    platform::WindowSpec main;
    main.label = "main";
    main.x = 2000;  // logical: only on the right monitor (logical x 960..2240; the left one is 0..1920)
    main.y = 100;
    main.width = 400;
    main.height = 300;
    // The main window has to be there before the pet is shown, since it decides the monitor.
    ASSERT_TRUE(sim.windows().create(main));

    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    // Right work area in logical pixels: x 960, y 0, 1280 x 700; offset 0.62 x (1280 - 192 - 120).
    const auto spec = window("pet-kivro").spec;
    EXPECT_NEAR(*spec.x, 960 + 60 + 0.62 * 968, 1e-9);
    // The work area's 1400 physical pixels are 700 logical ones at scale 2, so the pet's top is at
    // 430.
    EXPECT_EQ(*spec.y, 700 - 270);
}

TEST_F(PetWindowsTest, PlacementFallsBackToThePrimaryMonitorThenToA1280By800Area) {
    sim.set_monitors({sim_monitor(-1920, 0, 1920, 1080, {-1920, 0, 1920, 1080}, 1.0, false),
                      sim_monitor(0, 0, 1600, 900, {0, 30, 1600, 870}, 1.0, true)});
    platform::WindowSpec main;
    main.label = "main";
    // On the left monitor: if the hidden window counted, the pet would get a negative x.
    main.x = -1500;
    main.y = 100;
    main.visible = false;  // a hidden main window does not count
    ASSERT_TRUE(sim.windows().create(main));
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    EXPECT_NEAR(*window("pet-kivro").spec.x, 60 + 0.62 * (1600 - 312), 1e-9);
    // The work area starts 30 px down, so its bottom is at 900 and the pet's top at 630.
    EXPECT_EQ(*window("pet-kivro").spec.y, 30 + 870 - 270);

    // With no monitor at all, the area is taken as 1280 x 800 starting at the origin.
    sim.set_monitors({});
    ASSERT_TRUE(pets.show_pet("bolt", 1.0));
    // One other pet is out: step 0.62 + 0.618034 of (1280 - 312), wrapped.
    EXPECT_NEAR(*window("pet-bolt").spec.x, 60 + 0.2380339887498949 * 968, 1e-6);
    EXPECT_EQ(*window("pet-bolt").spec.y, 800 - 270);
}

TEST_F(PetWindowsTest, ShowingAnOpenPetAgainKeepsItsBottomMiddleAndReloadsItsPage) {
    sim.set_monitors({sim_monitor(0, 0, 2880, 1620, {0, 0, 2880, 1560}, 1.5, true)});
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    ASSERT_TRUE(pets.show_pet("bolt", 1.0));
    // Moves the pet off its opening place, so the refresh has to start from where the window is
    // now.
    ASSERT_TRUE(sim.windows().set_position_physical("pet-kivro", 700, 500));  // the pet walked
    const auto before = window("pet-kivro");
    // 192 x 270 logical pixels at the monitor's scale of 1.5.
    ASSERT_EQ(before.width, 288u);
    ASSERT_EQ(before.height, 405u);

    ASSERT_TRUE(pets.show_pet("kivro", 2.0));
    const auto after = window("pet-kivro");
    EXPECT_EQ(after.width, 576u);  // 384 x 540 logical at 1.5
    EXPECT_EQ(after.height, 810u);
    // The middle is at 700 + 144 = 844, so a window 576 wide starts near 556. One pixel is allowed
    // for rounding to whole pixels.
    EXPECT_NEAR(after.x + after.width / 2.0, before.x + before.width / 2.0, 1.0);
    EXPECT_EQ(after.y + static_cast<int32_t>(after.height), before.y + static_cast<int32_t>(before.height));
    EXPECT_EQ(
        std::count(after.scripts.begin(), after.scripts.end(), R"(location.replace("pet.html?id=kivro&scale=2"))"), 1);
    // The window itself stays; its page moves to the new address, as a browser's `location.replace` does.
    EXPECT_EQ(before.url, "pet.html?id=kivro&scale=1");
    EXPECT_EQ(after.url, "pet.html?id=kivro&scale=2");
    EXPECT_EQ(sim.window_list().size(), 2u);
    // A refreshed pet moves to the end of the list, so the order is that of the latest show, not
    // of the first.
    EXPECT_EQ(active_text(), R"([["bolt",1.0],["kivro",2.0]])");
    EXPECT_EQ(pets_changed(), 3u);
}

TEST_F(PetWindowsTest, TheSpriteLayerGetsThePetsSheetAtEveryScaleAndKeepsItsFrameAcrossAReload) {
    ASSERT_TRUE(pets.show_pet("kivro", 0.7));
    auto w = window("pet-kivro");
    // Checked with ASSERT because the lines below dereference it.
    ASSERT_TRUE(w.sprite_sheet);
    EXPECT_EQ(w.sprite_sheet->file, library.sheet_of("kivro"));
    EXPECT_EQ(w.sprite_sheet->cell, (platform::SizeU{192, 208}));
    EXPECT_EQ(w.sprite_sheet->columns, 8u);
    EXPECT_DOUBLE_EQ(w.sprite_sheet->scale, 0.7);
    EXPECT_TRUE(w.sprite_sheet->pixel_art);
    // Each pair is a row of the sheet and its number of frames: row 0 has the six idle frames, row
    // 7 the four of the wave.
    EXPECT_EQ(w.sprite_sheet->rows, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}, {7, 4}}));
    // Drawn standing idle from the start, before its page has loaded.
    ASSERT_TRUE(w.sprite_animation);
    EXPECT_EQ(w.sprite_animation->row, 0u);
    EXPECT_EQ(w.sprite_animation->columns, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(w.sprite_animation->loop);
    ASSERT_TRUE(w.sprite);
    EXPECT_EQ(w.sprite->row, 0u);

    // The page plays the wave; the frame shown flips on the layer's own clock and stays through a rescale.
    const platform::SpriteAnimation wave{7, {0, 1, 2, 3}, {1, 60'000, 60'000, 60'000}, true};
    ASSERT_TRUE(sim.windows().play_sprite("pet-kivro", wave));
    // The rescale must not start before the flip: at column 0 a kept frame could not be told from
    // a restarted animation.
    ASSERT_TRUE(testing::eventually([&] { return window("pet-kivro").sprite->column == 1; }));
    ASSERT_TRUE(pets.show_pet("kivro", 1.5));
    w = window("pet-kivro");
    // Row 7 and column 1 are kept while the scale becomes 1.5; a restart would show the idle row 0
    // again.
    EXPECT_EQ(w.sprite, (platform::SpriteFrame{7, 1, 1.5}));
    EXPECT_EQ(w.url, "pet.html?id=kivro&scale=1.5");
}

// Width and height fall back separately: a manifest with only a width of 100 gets 100 x 208. Zero
// and text count as missing, and fractions are rounded, 99.6 to 100 and 50.2 to 50.
TEST_F(PetWindowsTest, EveryPetTheLibraryReadsCanBeShownWithTheFrameSizeItsManifestGives) {
    // The library takes any manifest with animations: without a usable cell a pet has the standard one.
    const struct {
        const char* id;
        OrderedJson manifest;
        platform::SizeU cell;
    } cases[] = {
        {"bare", {{"states", OrderedJson::object()}}, {192, 208}},
        {"no-height", {{"cell", {{"width", 100}}}, {"states", OrderedJson::object()}}, {100, 208}},
        {"odd", {{"cell", {{"width", 0}, {"height", "tall"}}}, {"states", OrderedJson::object()}}, {192, 208}},
        {"fractional", {{"cell", {{"width", 99.6}, {"height", 50.2}}}, {"states", OrderedJson::object()}}, {100, 50}},
    };
    for (const auto& c : cases) {
        library.install(c.id, c.manifest);
        // Shows first that the library accepts the manifest, so a failure further down belongs to
        // showing the pet.
        ASSERT_TRUE(library.read_pet(c.id)) << c.id;
        const auto shown = pets.show_pet(c.id, 1.0);
        ASSERT_TRUE(shown) << c.id << ": " << shown.error();
        const auto w = window(std::string("pet-") + c.id);
        ASSERT_TRUE(w.sprite_sheet) << c.id;
        EXPECT_EQ(w.sprite_sheet->cell, c.cell) << c.id;
    }
}

TEST_F(PetWindowsTest, ASheetThatCannotBeReadLeavesNoWindowAndKeepsAnOpenPetAsItWas) {
    std::filesystem::remove(library.sheet_of("bolt"));
    EXPECT_EQ(pets.show_pet("bolt", 1.0).error(), "could not show the pet: could not open the spritesheet bolt.webp");
    EXPECT_FALSE(sim.window("pet-bolt"));
    // The list file is not even created when the first show fails.
    EXPECT_FALSE(std::filesystem::exists(active_file()));

    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    std::filesystem::remove(library.sheet_of("kivro"));
    // The same missing sheet is reported as a failed resize here, because the pet already has a
    // window.
    EXPECT_EQ(pets.show_pet("kivro", 2.0).error(),
              "could not resize the pet: could not open the spritesheet kivro.webp");
    const auto w = window("pet-kivro");
    EXPECT_EQ(w.width, 192u);
    EXPECT_DOUBLE_EQ(w.sprite_sheet->scale, 1.0);
    // No reload was sent: the page must not go to scale 2 while the window and its sheet stay at
    // 1.
    EXPECT_TRUE(std::ranges::none_of(w.scripts, [](const auto& script) { return script.starts_with("location."); }));
    EXPECT_EQ(w.url, "pet.html?id=kivro&scale=1");
    EXPECT_EQ(active_text(), R"([["kivro",1.0]])");
}

TEST_F(PetWindowsTest, RefreshWithAFailedQueryReloadsWithoutResizing) {
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    // Without the current size the bottom middle is unknown, so the window keeps its 192 px
    // instead of shrinking to 140. The page address and the saved list still take the new scale.
    sim.fail_next("outer_size");
    ASSERT_TRUE(pets.show_pet("kivro", 0.7));
    const auto w = window("pet-kivro");
    EXPECT_EQ(w.width, 192u);
    EXPECT_EQ(std::count(w.scripts.begin(), w.scripts.end(), R"(location.replace("pet.html?id=kivro&scale=0.7"))"), 1);
    EXPECT_EQ(active_text(), R"([["kivro",0.7]])");
}

TEST_F(PetWindowsTest, WindowFailuresAnswerTheirTextsAndRecordNothing) {
    sim.fail_next("create_window");
    EXPECT_EQ(pets.show_pet("kivro", 1.0).error(),
              "could not show the pet: the window system refused to create the window");
    EXPECT_FALSE(sim.window("pet-kivro"));
    EXPECT_FALSE(std::filesystem::exists(active_file()));
    EXPECT_EQ(pets_changed(), 0u);

    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    sim.fail_next("run_script");
    // A reload that cannot be sent fails the whole refresh, so the saved scale stays 1.0 and no
    // second event follows.
    EXPECT_EQ(pets.show_pet("kivro", 1.5).error(), "could not resize the pet: the page could not run the script");
    EXPECT_EQ(active_text(), R"([["kivro",1.0]])");
    EXPECT_EQ(pets_changed(), 1u);
}

TEST_F(PetWindowsTest, LibraryErrorsReachTheCallerUnchanged) {
    EXPECT_EQ(pets.show_pet("ghost", 1.0).error(), "pet ghost is not installed");
    // A capital letter makes the id invalid, which is a different answer from a valid id that is
    // not installed. Neither gets the "could not show the pet" prefix that window failures have.
    EXPECT_EQ(pets.show_pet("Kivro", 1.0).error(), "invalid pet id");
    EXPECT_TRUE(sim.window_list().empty());
    EXPECT_EQ(pets_changed(), 0u);
}

TEST_F(PetWindowsTest, HidePetClosesTheWindowAndForgetsThePet) {
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    ASSERT_TRUE(pets.show_pet("bolt", 0.7));
    ASSERT_TRUE(pets.hide_pet("kivro"));
    EXPECT_FALSE(sim.window("pet-kivro"));
    EXPECT_EQ(active_text(), R"([["bolt",0.7]])");
    // Two shows and one hide, each telling the pages once.
    EXPECT_EQ(pets_changed(), 3u);

    // Not out, but a leftover entry: answers null, drops the entry, still tells the pages.
    write_active_text(R"([["bolt",0.7],["cat",1.0]])");
    ASSERT_TRUE(pets.hide_pet("cat"));
    EXPECT_EQ(active_text(), R"([["bolt",0.7]])");
    EXPECT_EQ(pets_changed(), 4u);
}

TEST_F(PetWindowsTest, HidePetRejectsABadIdAndChangesNothing) {
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    // One id for each rule: a capital letter, a leading hyphen, nothing at all, a space, and
    // characters of a file path.
    for (const char* id : {"Kivro", "-kivro", "", "ki vro", "../kivro"}) {
        EXPECT_EQ(pets.hide_pet(id).error(), "invalid pet id") << id;
    }
    EXPECT_TRUE(sim.window("pet-kivro"));
    EXPECT_EQ(active_text(), R"([["kivro",1.0]])");
    // The one event is from the show above; a rejected hide sends none.
    EXPECT_EQ(pets_changed(), 1u);
}

TEST_F(PetWindowsTest, HideAllClosesEveryPetWindowButNoOtherWindow) {
    open_main_window();
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    ASSERT_TRUE(pets.show_pet("bolt", 1.0));
    // Forgets the events of the two shows, so the count below belongs to `hide_all` alone.
    log.clear();
    pets.hide_all();
    EXPECT_TRUE(pets.pet_ids_on_desktop().empty());
    EXPECT_TRUE(sim.window("main"));
    EXPECT_EQ(active_text(), "[]");
    // One event for the whole call, not one for each window closed.
    EXPECT_EQ(pets_changed(), 1u);
}

TEST_F(PetWindowsTest, PetsOnTheDesktopAreTheOpenPetWindowsNotTheFile) {
    open_main_window();
    write_active_text(R"([["kivro",1.0],["bolt",1.0]])");
    // The file names two pets, but neither has a window, so none is on the desktop.
    EXPECT_TRUE(pets.pet_ids_on_desktop().empty());
    ASSERT_TRUE(pets.show_pet("cat", 1.0));
    ASSERT_TRUE(pets.show_pet("dot", 1.0));
    auto ids = pets.pet_ids_on_desktop();
    // Sorted so that the check does not depend on the order in which windows are listed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"cat", "dot"}));
    EXPECT_TRUE(pets.pet_window_open("cat"));
    pets.close_pet_window("cat");
    EXPECT_FALSE(pets.pet_window_open("cat"));
    pets.close_pet_window("cat");  // not open: ignored
}

TEST_F(PetWindowsTest, OpenPetSettingsWithTheMainWindowOpenTellsItsPage) {
    platform::WindowSpec main;
    main.label = "main";
    // Starts hidden, so the checks below show that the request makes the window visible and
    // focuses it.
    main.visible = false;
    ASSERT_TRUE(sim.windows().create(main));
    ASSERT_TRUE(pets.open_pet_settings("kivro"));
    EXPECT_EQ(main_window_requests, 1);
    EXPECT_TRUE(window("main").visible);
    EXPECT_TRUE(window("main").focused);
    const auto opened = log.named("open-pet");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].payload, R"("kivro")");
    EXPECT_EQ(opened[0].to, "main");
    // The page was told by the event, so nothing is left pending; otherwise the same pet would be
    // opened a second time.
    EXPECT_FALSE(pets.take_pending_pet());
}

TEST_F(PetWindowsTest, OpenPetSettingsWithoutAMainWindowLeavesThePetForItsPage) {
    sim.fail_next("create_window");  // the first attempt to bring the main window back fails
    // Succeeds although no main window came up: the id is kept for whichever page asks later.
    ASSERT_TRUE(pets.open_pet_settings("kivro"));
    EXPECT_FALSE(sim.window("main"));
    ASSERT_TRUE(pets.open_pet_settings("bolt"));  // replaces the pending id
    EXPECT_TRUE(sim.window("main"));
    EXPECT_EQ(main_window_requests, 2);
    // The main window was not open when either call came, so the pet waits to be fetched instead
    // of being sent as an event.
    EXPECT_TRUE(log.named("open-pet").empty());
    EXPECT_EQ(pets.take_pending_pet(), "bolt");
    // Taking the pending pet also clears it, so a page that loads again gets nothing.
    EXPECT_EQ(pets.take_pending_pet(), std::nullopt);

    EXPECT_EQ(pets.open_pet_settings("Bolt").error(), "invalid pet id");
    // The id is checked before the main window is asked for, so the count stays at 2.
    EXPECT_EQ(main_window_requests, 2);
}

TEST_F(PetWindowsTest, RestoreReopensThePetsInOrderAndDropsThoseThatFail) {
    library.install("elm");
    // `ghost` is not installed, so the list holds two different failures: a window that cannot be
    // created and a pet that cannot be read.
    write_active_text(R"([["kivro",0.7],["ghost",1.0],["bolt",1.5],["elm",1.0],["cat",1.0]])");
    sim.fail_next("create_window");  // ... hits "kivro", the first to be opened
    pets.restore_pets();
    EXPECT_FALSE(sim.window("pet-kivro"));
    EXPECT_FALSE(sim.window("pet-ghost"));
    EXPECT_EQ(window("pet-bolt").spec.width, 288);
    EXPECT_TRUE(sim.window("pet-elm"));
    // The entries that failed are gone, and the others keep their order and their scales.
    EXPECT_EQ(active_text(), R"([["bolt",1.5],["elm",1.0],["cat",1.0]])");
}

TEST_F(PetWindowsTest, RestoreAfterTheFirstStartShowsTheDefaultPetSmall) {
    // Only the list entry is written; no window opens until the restore.
    pets.set_pet_active("kivro", true, 0.7);  // what installing the default pet does
    pets.restore_pets();
    const auto w = window("pet-kivro");
    EXPECT_EQ(w.spec.width, 140);
    EXPECT_EQ(w.spec.height, 196);
    EXPECT_EQ(active_text(), R"([["kivro",0.7]])");
}

TEST_F(PetWindowsTest, RestoreLeavesAPetShownBeforeItAsItIs) {
    pets.set_pet_active("kivro", true, 0.7);
    // Replaces the saved 0.7 with 1.0 and opens the window, so the restore finds the pet already
    // out.
    ASSERT_TRUE(pets.show_pet("kivro", 1.0));
    const auto before = window("pet-kivro");
    pets.restore_pets();
    const auto after = window("pet-kivro");
    // A refresh would have added a `location.replace` script, so equal scripts mean the page was
    // left alone.
    EXPECT_EQ(after.scripts, before.scripts);  // no reload
    EXPECT_EQ(after.spec.width, before.spec.width);
    EXPECT_EQ(active_text(), R"([["kivro",1.0]])");
}

TEST_F(PetWindowsTest, MalformedListRestoresNothingAndTheNextShowRewritesIt) {
    // One bad entry spoils the whole list: `kivro` is well formed but is not restored either.
    write_active_text(R"([["kivro",0.7],["bolt",null]])");
    pets.restore_pets();
    EXPECT_TRUE(sim.window_list().empty());
    ASSERT_TRUE(pets.show_pet("cat", 1.0));
    // The unreadable content is replaced as a whole, so the old `kivro` entry does not come back.
    EXPECT_EQ(active_text(), R"([["cat",1.0]])");
}

// All threads change the same saved list, and each change reads it, alters it and writes it back.
// If two such changes overlapped, one would overwrite the other's entry. Each thread keeps to its
// own pet, so the expected end state does not depend on timing.
TEST_F(PetWindowsTest, SixteenThreadsShowingAndHidingPetsLoseNoEntry) {
    constexpr int threads = 16;
    constexpr int rounds = 12;
    // Installed before any thread starts, so the library does not change while they run.
    for (int t = 0; t < threads; ++t) library.install("p" + std::to_string(t));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([this, t] {
            const std::string id = "p" + std::to_string(t);
            for (int r = 0; r < rounds; ++r) {
                EXPECT_TRUE(pets.show_pet(id, 1.0));
                // True in rounds 1, 4, 7 and 10, which mixes refreshes of an open window with
                // opening and closing.
                if (r % 3 == 1) {
                    EXPECT_TRUE(pets.show_pet(id, 0.7));  // a refresh in between
                }
                // The last round skips the hide, so every thread leaves its pet out and the end
                // state is 16 pets.
                if (r + 1 < rounds) {
                    EXPECT_TRUE(pets.hide_pet(id));
                }
            }
        });
    }
    // All threads must be done before the list is read, or a pet could still be between hide and
    // show.
    for (auto& worker : workers) worker.join();

    const ActiveEntries entries = pets.read_active_list();
    std::set<std::string> ids;
    for (const auto& entry : entries) ids.insert(entry.id);
    // Comparing both the entries and the distinct ids with 16 rules out a lost pet as well as one
    // listed twice.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(threads));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(threads));
    EXPECT_EQ(pets.pet_ids_on_desktop().size(), static_cast<std::size_t>(threads));
}

}  // namespace
}  // namespace kivro::desktop
