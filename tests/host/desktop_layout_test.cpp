// Pet window size, page address and placement arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/pet_window_layout.h"

namespace kivro::desktop {
namespace {

// These tests pin down the arithmetic behind pet windows, without any desktop. A requested scale
// is clamped to 0.4 to 2 first, and the window size is worked out from the result; that size then
// feeds the placing of new pets and the refresh of open ones. The page address and the reload
// script carry the scale and the address as text.
TEST(PetWindowLayout, SizeFollowsTheClampedScale) {
    struct Case {
        double scale;
        double width, height;
    };
    // Width is 192 x scale but at least 140; height is the rounded sprite height, 208 x scale,
    // plus a bubble room of 62 x scale that is at least 50. At 0.7 that gives 140 and 146 + 50 =
    // 196.
    const Case cases[] = {
        {1.0, 192, 270},
        {0.7, 140, 196},
        {2.0, 384, 540},
        {2.5, 384, 540},
        {100, 384, 540},
        {0.4, 140, 133},
        {0.1, 140, 133},
        {-3, 140, 133},
        // 1.5: bubble room 93, sprite 312. 0.8: 153.6 -> 154 wide, bubble 49.6 -> 50.
        {1.5, 288, 405},
        {0.8, 154, 216},
    };
    for (const auto& c : cases) {
        const PetWindowSize size = pet_window_size(clamp_pet_scale(c.scale));
        EXPECT_EQ(size, (PetWindowSize{c.width, c.height})) << "scale " << c.scale;
    }
}

// A double holds 103/128 exactly, so the product really lands on a half.
TEST(PetWindowLayout, RoundsHalvesAwayFromZero) {
    // 192 x 103/128 = 154.5 exactly -> 155 (rounding halves to even would give 154); 208 x 103/128 = 167.375.
    EXPECT_EQ(pet_window_size(103.0 / 128.0), (PetWindowSize{155, 167 + 50}));
}

// NaN compares false with both bounds, so an ordinary clamp would hand it on; infinities simply
// end at the bounds.
TEST(PetWindowLayout, NotANumberScaleCountsAsOne) {
    EXPECT_EQ(clamp_pet_scale(std::numeric_limits<double>::quiet_NaN()), 1.0);
    EXPECT_EQ(clamp_pet_scale(std::numeric_limits<double>::infinity()), 2.0);
    EXPECT_EQ(clamp_pet_scale(-std::numeric_limits<double>::infinity()), 0.4);
}

TEST(PetWindowLayout, PageAddressWritesTheScaleInItsShortestDecimalForm) {
    EXPECT_EQ(pet_page_url("kivro", 1.0), "pet.html?id=kivro&scale=1");
    EXPECT_EQ(pet_page_url("kivro", 0.75), "pet.html?id=kivro&scale=0.75");
    EXPECT_EQ(pet_page_url("bolt-2", 0.7), "pet.html?id=bolt-2&scale=0.7");
    EXPECT_EQ(pet_page_url("a", 2.0), "pet.html?id=a&scale=2");
    // The sum 0.7 + 0.1 is a double just below 0.8, and the text must read back as that same
    // double.
    EXPECT_EQ(pet_page_url("a", 0.7 + 0.1), "pet.html?id=a&scale=0.7999999999999999");
    EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");  // never in exponent form
}

TEST(PetWindowLayout, SuccessivePetsSpreadAlongTheBottomAndWrap) {
    const WorkArea area{0, 0, 1920, 1040};
    const PetWindowSize size = pet_window_size(1.0);
    // The window's 192 px and a 60 px margin on each side are taken off, which leaves 1608.
    const double free_width = 1920 - 192 - 120;
    // Each further pet moves on by 0.618034 of the free width: 0.62 + 0.618034 = 1.238034, which
    // wraps to 0.238034 and gives x = 442.76.
    const double expected[] = {60 + 0.62 * free_width, 60 + std::fmod(1.2380339887498949 * free_width, free_width)};
    for (std::size_t n = 0; n < 2; ++n) EXPECT_NEAR(new_pet_position(area, size, n).x, expected[n], 1e-6) << n;
    // However many come out one after the other (a restore of twelve), no two stand close: at least two thirds of
    // an even share of the free width apart.
    for (const int count : {8, 12, 20}) {
        // For 12 pets an even share is 134 px, so neighbours must be at least 89.3 px apart.
        const double nearest = free_width / count * 2 / 3;
        std::vector<double> xs;
        for (int n = 0; n < count; ++n) {
            const Position position = new_pet_position(area, size, static_cast<std::size_t>(n));
            EXPECT_EQ(position.y, 1040 - 270);
            EXPECT_GE(position.x, 60);
            EXPECT_LE(position.x + size.width, 1920 - 60);
            xs.push_back(position.x);
        }
        // Pets do not come out from left to right, so only sorted positions show the gaps between
        // neighbours.
        std::ranges::sort(xs);
        for (size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], nearest) << count << " pets, " << i;
    }
}

TEST(PetWindowLayout, NarrowAreaPutsEveryPetAtItsLeftEdgePlus60) {
    const WorkArea area{100, 20, 250, 600};  // narrower than 192 + 120
    for (std::size_t n = 0; n < 3; ++n) {
        const Position position = new_pet_position(area, pet_window_size(1.0), n);
        EXPECT_EQ(position.x, 160);
        EXPECT_EQ(position.y, 20 + 600 - 270);
    }
}

TEST(PetWindowLayout, RefreshKeepsTheMiddleOfTheBottomEdge) {
    // A 288 x 405 physical window at (1000, 600) on a scale-1.5 monitor: bottom middle at logical (762, 670).
    const Position position = refreshed_pet_position({1000, 600}, {288, 405}, 1.5, pet_window_size(1.0));
    // The new top left is found backwards from the kept point: 762.67 - 96 = 666.67 across and 670
    // - 270 = 400 down.
    EXPECT_DOUBLE_EQ(position.x + 192.0 / 2, (1000 + 144) / 1.5);
    EXPECT_DOUBLE_EQ(position.y + 270.0, (600 + 405) / 1.5);
}

TEST(PetWindowLayout, ReloadScriptQuotesTheAddress) {
    EXPECT_EQ(reload_script("pet.html?id=kivro&scale=0.7"), R"(location.replace("pet.html?id=kivro&scale=0.7"))");
}

}  // namespace
}  // namespace kivro::desktop
