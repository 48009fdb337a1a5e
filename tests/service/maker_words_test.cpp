// Reading the pet's description: the table of what people write and what the maker reads from it, the coat's
// layout on the body, and the traits.json record.
#include <gtest/gtest.h>

#include "maker/coat.h"
#include "maker/reader.h"

namespace kivro::service::testing {
namespace {

using namespace maker;

constexpr Rgb white{250, 250, 250}, black{30, 30, 30}, ginger{220, 130, 60};

TEST(MakerCoat, PatternsPutTheSecondColourOnTheirParts) {
    Traits traits;
    traits.base = ginger;
    traits.second = white;
    traits.third = black;

    traits.pattern = Pattern::solid;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, ginger, ginger, ginger, ginger, ginger, ginger, ginger}));
    traits.pattern = Pattern::bicolour;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, ginger, white, white, ginger, ginger, white, ginger}));
    traits.pattern = Pattern::points;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, white, white, ginger, ginger, ginger, white, white}));
    traits.shell = true;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{black, black, black, black, ginger, black, black, black}));
}

TEST(MakerCoat, PartsTheWordsSetSurviveTheLayout) {
    Traits traits;
    traits.base = black;
    traits.second = white;
    traits.pattern = Pattern::tuxedo;
    traits.parts.head = ginger;     // said: kept
    traits.parts.chest = ginger;    // said: kept over the tuxedo's white
    traits.parts.body = ginger;     // not said (the photo's or a default): laid out again
    traits.parts.tail_tip = white;  // a tip is kept whenever set
    traits.sources["parts.head"] = Source::words;
    traits.sources["parts.chest"] = Source::words;
    traits.sources["parts.body"] = Source::photo;
    const PartColours parts = lay_out_coat(traits);
    EXPECT_EQ(parts, (PartColours{ginger, black, white, ginger, black, black, white, black, white}));
}

}  // namespace
}  // namespace kivro::service::testing
