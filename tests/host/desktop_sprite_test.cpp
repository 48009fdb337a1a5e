// What a pet window's sprite layer is given: the sheet read from a pet record, and the animations a page asks
// for, checked before they reach the window.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/pet_sprite.h"
#include "platform/sim/sim.h"

namespace kivro::desktop {
namespace {

using Rows = std::vector<std::pair<uint32_t, uint32_t>>;

// Frame rows come back as (row, frame count) pairs in the order the states are written. A pair
// seen before is dropped, so idle and sit give one {0, 3}, while broken-row keeps its own {0, 2}
// because the count differs. A state that is no object, like the 7, adds no pair.
TEST(PetSpriteSheet, ReadsCellColumnsStyleAndTheFramesTheStatesName) {
    const OrderedJson record = {{"spritesheet_path", "/pets/a/spritesheet.webp"},
                                {"manifest",
                                 {{"cell", {{"width", 100}, {"height", 120}}},
                                  {"columns", 4},
                                  {"style", "plush"},
                                  {"states",
                                   {{"idle", {{"row", 0}, {"frames", 3}}},
                                    {"sit", {{"row", 0}, {"frames", 3}}},          // the same frames once
                                    {"broken-row", {{"row", -2}, {"frames", 2}}},  // played as row 0, as the page does
                                    {"broken-count", {{"row", 5}, {"frames", "x"}}},  // one frame
                                    {"not-a-state", 7}}}}}};
    // The 0.5 is passed in by the caller and comes back unchanged as the sheet's scale; it is not
    // read from the record.
    const auto sheet = pet_sprite_sheet(record, 0.5);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->file, "/pets/a/spritesheet.webp");
    EXPECT_EQ(sheet->cell, (platform::SizeU{100, 120}));
    EXPECT_EQ(sheet->columns, 4u);
    EXPECT_DOUBLE_EQ(sheet->scale, 0.5);
    // Style "plush" leaves pixel_art off; the second record below turns it on with "pixel".
    EXPECT_FALSE(sheet->pixel_art);
    EXPECT_EQ(sheet->rows, (Rows{{0, 3}, {0, 2}, {5, 1}}));

    // No columns: the sheet at its natural size; no states: the first frame.
    const OrderedJson bare = {{"spritesheet_path", "/s.png"},
                              {"manifest", {{"cell", {{"width", 10}, {"height", 10}}}, {"style", "pixel"}}}};
    const auto plain = pet_sprite_sheet(bare, 1);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->columns, 0u);
    EXPECT_TRUE(plain->pixel_art);
    // With no states at all the list is still not empty: row 0 with one frame stands in, so there
    // is a frame to show.
    EXPECT_EQ(plain->rows, (Rows{{0, 1}}));

    // A cell the manifest does not give, or gives in part, is the standard one there.
    for (const auto& [cell, size] : std::vector<std::pair<OrderedJson, platform::SizeU>>{
             {OrderedJson(nullptr), {192, 208}},
             {OrderedJson{{"width", 0}, {"height", 10}}, {192, 10}},
             {OrderedJson{{"width", 10.5}, {"height", -3}}, {11, 208}},
             {OrderedJson{{"width", 1e9}, {"height", "10"}}, {192, 208}}}) {
        // Width and height are judged apart, so one bad side does not spoil the other: {0, 10}
        // gives 192 x 10, and {10.5, -3} gives 11 x 208, since 10.5 rounds up. A huge number and a
        // number written as text also fall back to 192 and 208.
        const OrderedJson record_with = {{"spritesheet_path", "/s.png"}, {"manifest", {{"cell", cell}}}};
        const auto read = pet_sprite_sheet(record_with, 1);
        ASSERT_TRUE(read) << cell.dump();
        EXPECT_EQ(read->cell, size) << cell.dump();
    }
    EXPECT_EQ(pet_sprite_sheet(OrderedJson{{"id", "a"}}, 1).error(), "the pet record has no spritesheet");
}

TEST(PetSpriteAnimation, TakesWholeColumnsWithTheirTimesAndRejectsTheRest) {
    // Row, columns and loop are taken as given; the times are rounded to whole milliseconds, 120.4
    // to 120, and then held within limits, which lifts 0.2 from 0 to 1.
    const auto wave =
        sprite_animation_from(Json::parse(R"({"row":7,"frames":[2,3],"durationsMs":[120.4,0.2],"loop":false})"));
    ASSERT_TRUE(wave) << wave.error();
    EXPECT_EQ(wave->row, 7u);
    EXPECT_EQ(wave->columns, (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(wave->durations_ms, (std::vector<uint32_t>{120, 1}));  // a frame stands at least 1 ms
    EXPECT_FALSE(wave->loop);
    // The upper limit of a frame's time is one minute: 1e9 ms is cut to 60,000 rather than
    // rejected.
    EXPECT_EQ(
        sprite_animation_from(Json::parse(R"({"row":0,"frames":[0],"durationsMs":[1e9],"loop":true})"))->durations_ms,
        (std::vector<uint32_t>{60'000}));

    Json too_many = {{"row", 0}, {"frames", Json::array()}, {"durationsMs", Json::array()}, {"loop", true}};
    // 257 is one past the limit of 256. Both lists grow together so that their lengths agree and
    // the frame count is what gets the animation rejected.
    for (int i = 0; i < 257; ++i) {
        too_many["frames"].push_back(0);
        too_many["durationsMs"].push_back(100);
    }
    // Every entry breaks a single rule and is sound otherwise, so the text shows which check
    // answered. The empty animation has two lists of equal length, so it has to fail on the count
    // and not on the missing times.
    const std::pair<Json, const char*> rejected[] = {
        {Json::parse(R"({"row":-1,"frames":[0],"durationsMs":[1],"loop":true})"),
         "the animation's row must be a whole number from 0 to 4096"},
        {Json::parse(R"({"row":1.5,"frames":[0],"durationsMs":[1],"loop":true})"),
         "the animation's row must be a whole number from 0 to 4096"},
        {Json::parse(R"({"row":0,"frames":[],"durationsMs":[],"loop":true})"), "an animation has 1 to 256 frames"},
        {too_many, "an animation has 1 to 256 frames"},
        {Json::parse(R"({"row":0,"frames":[0,1],"durationsMs":[1],"loop":true})"),
         "an animation needs one time for each of its frames"},
        {Json::parse(R"({"row":0,"frames":[-1],"durationsMs":[1],"loop":true})"),
         "a frame must be a whole number from 0 to 4096"},
        {Json::parse(R"({"row":0,"frames":[0],"durationsMs":["fast"],"loop":true})"),
         "a frame's time must be a number of milliseconds"},
        {Json::parse(R"({"row":0,"frames":[0],"durationsMs":[1],"loop":"yes"})"), "loop must be true or false"},
    };
    for (const auto& [args, text] : rejected) EXPECT_EQ(sprite_animation_from(args).error(), text) << args.dump();
}

TEST(PetIdleAnimation, LoopsTheIdleRowWithItsTimesAsThePagePlaysIt) {
    // These records carry no spritesheet_path: the idle animation is worked out from the manifest
    // alone.
    const auto record = [](OrderedJson states) {
        return OrderedJson{{"manifest", {{"cell", {{"width", 10}, {"height", 10}}}, {"states", std::move(states)}}}};
    };
    // A frame count of 3 becomes the columns 0, 1, 2. The times are replaced one by one, so the
    // good 90 stays while the 0 and the "x" each become 120.
    const auto idle = idle_animation(record({{"idle", {{"row", 2}, {"frames", 3}, {"durationsMs", {90, 0, "x"}}}}}));
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->row, 2u);
    EXPECT_EQ(idle->columns, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(idle->durations_ms, (std::vector<uint32_t>{90, 120, 120}));  // a broken time is the page's 120 ms
    EXPECT_TRUE(idle->loop);
    // A broken idle state still plays: row -1 becomes 0 and an unreadable count becomes one frame,
    // the same fallbacks the sheet's rows use.
    const auto broken = idle_animation(record({{"idle", {{"row", -1}, {"frames", "many"}}}}));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->row, 0u);
    EXPECT_EQ(broken->columns, (std::vector<uint32_t>{0}));
    // Other states do not stand in for a missing idle; the result is empty, as it is for a
    // manifest that is not an object.
    EXPECT_FALSE(idle_animation(record({{"walk", {{"row", 1}, {"frames", 2}}}})));
    EXPECT_FALSE(idle_animation(OrderedJson{{"manifest", "nothing"}}));
}

TEST(SimSpriteLayer, PlaysOnlyOnASheetAndHoldsTheLastFrameOfAnAnimationPlayedOnce) {
    platform::sim::SimPlatform sim;
    platform::WindowSpec spec;
    spec.label = "pet-a";
    ASSERT_TRUE(sim.windows().create(spec));
    // Row 3, columns 0 and 1 for 1 ms each, played once.
    const platform::SpriteAnimation once{3, {0, 1}, {1, 1}, false};
    // The sheet has to be set before anything can play. An unknown label is reported as such, not
    // as a missing sheet.
    EXPECT_EQ(sim.windows().play_sprite("pet-a", once).error(), "the pet's sprite has no sheet yet");
    EXPECT_EQ(sim.windows().play_sprite("pet-b", once).error(), "no window labelled pet-b");

    const auto file = std::filesystem::temp_directory_path() / "kivro-sim-sprite-sheet.png";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the sheet names it.
    std::ofstream(file) << "x";
    platform::SpriteSheet sheet;
    sheet.file = file;
    sheet.cell = {10, 10};
    ASSERT_TRUE(sim.windows().set_sprite_sheet("pet-a", sheet));
    // Two empty lists agree in length but are still refused, with the same text as lists that do
    // not match.
    EXPECT_EQ(sim.windows().play_sprite("pet-a", {3, {}, {}, true}).error(),
              "an animation needs one time for each of its frames");
    ASSERT_TRUE(sim.windows().play_sprite("pet-a", once));
    // The animation runs for 2 ms in total, so after 20 ms it is long over and column 1, its last,
    // must still be showing. Both the window's state and sprite_frame have to say so.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sim.window("pet-a")->sprite, (platform::SpriteFrame{3, 1, 1.0}));
    EXPECT_EQ(*sim.windows().sprite_frame("pet-a"), (platform::SpriteFrame{3, 1, 1.0}));
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kivro::desktop
