// Reading the pet's description: the table of what people write and what the maker reads from it (the twenty real
// descriptions of maker_photos/real/notes.json among them), the coat's layout on the body, and traits.json.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "base/json.h"
#include "maker/coat.h"
#include "maker/reader.h"

namespace kivro::service::testing {
namespace {

using namespace maker;

// Reference colours shared by the tables, which compare by distance and not for equality: the
// orange of the first table, {215, 130, 60}, is 5 away from ginger, while white and black lie
// about 381 apart. The coat tests further down assign these colours directly and do compare them
// exactly.
constexpr Rgb white{250, 250, 250}, black{30, 30, 30}, ginger{220, 130, 60};

// Straight-line distance in RGB, the same whichever colour comes first. Against the limit of 60 in
// check, the red expected of a dog, {165, 85, 45}, is about 73 from ginger and so told apart from
// it, but about 41 from the brown {125, 85, 55} and so not.
double distance(Rgb a, Rgb b) {
    return std::hypot(a.r - b.r, a.g - b.g, a.b - b.b);
}

// True when the trait has a source and that source is the words. A missing key, as for a default
// or a guess, gives false, and so does a key filled from the photo. find leaves the map as it is,
// which the const reference requires.
bool said(const Traits& traits, const std::string& key) {
    const auto it = traits.sources.find(key);
    return it != traits.sources.end() && it->second == Source::words;
}

// One description and what a person reads in it. Colours are what the coat looks like, compared within a small
// distance; a trait left empty is not checked.
struct Case {
    // Every member has a default, so a case names just the ones it needs. Designated initialisers
    // must follow the order of declaration here, so moving a member means reordering the rows that
    // use it.
    std::string notes = {};
    std::string name = {};
    std::optional<Plan> plan = std::nullopt;
    std::string species = {};
    std::optional<Rgb> base = std::nullopt;
    std::optional<Rgb> second = std::nullopt;
    std::optional<Pattern> pattern = std::nullopt;
    std::optional<Rgb> eyes = std::nullopt;
    // Compared even when left empty: check requires equal counts, so a case without this member
    // claims that the words name no accessory. The order matters too, since entries are compared
    // index by index.
    std::vector<std::pair<AccessoryKind, Rgb>> accessories = {};
    // Further checks for one case, run last by check. The default does nothing instead of being an
    // empty function, because calling an empty std::function throws.
    std::function<void(const Traits&)> more = [](const Traits&) {};
};

// For the plan, the colours, the pattern and the eyes a right value is not enough: the trait must
// also be recorded as read from the words, so a default or a guess that happens to fit still
// fails. The species is compared by value alone.
void check(const Case& c) {
    // Names the description in each failure below, those raised inside c.more included; otherwise
    // it would be hard to tell which row of a long table went wrong.
    SCOPED_TRACE("\"" + c.notes + "\" (" + c.name + ")");
    const Traits traits = read_words(c.notes, c.name);
    // Wide enough for shades of one colour, narrow enough to part neighbours: light grey {195,
    // 195, 198} is about 94 from grey {140, 140, 145}, so one read as the other fails.
    constexpr double near = 60;
    if (c.plan) {
        EXPECT_EQ(traits.plan, *c.plan);
        EXPECT_TRUE(said(traits, "plan"));
    }
    if (!c.species.empty()) {
        EXPECT_EQ(traits.species, c.species);
    }
    if (c.base) {
        EXPECT_LT(distance(traits.base, *c.base), near) << hex(traits.base);
        EXPECT_TRUE(said(traits, "base"));
    }
    if (c.second) {
        EXPECT_LT(distance(traits.second, *c.second), near) << hex(traits.second);
        EXPECT_TRUE(said(traits, "second"));
    }
    if (c.pattern) {
        EXPECT_EQ(traits.pattern, *c.pattern);
        EXPECT_TRUE(said(traits, "pattern"));
    }
    if (c.eyes) {
        EXPECT_LT(distance(traits.eyes, *c.eyes), near) << hex(traits.eyes);
        EXPECT_TRUE(said(traits, "eyes"));
    }
    // Stops this case when the counts differ, since the loop below indexes both lists and a case's
    // own checks may read accessories[0]. The return leaves check alone, so the table goes on with
    // its next row.
    ASSERT_EQ(traits.accessories.size(), c.accessories.size());
    for (size_t i = 0; i < c.accessories.size(); ++i) {
        EXPECT_EQ(traits.accessories[i].kind, c.accessories[i].first);
        EXPECT_LT(distance(traits.accessories[i].colour, c.accessories[i].second), near)
            << hex(traits.accessories[i].colour);
    }
    c.more(traits);
}

// The twenty real descriptions, as their owners wrote them.
TEST(MakerWords, ReadsTheRealDescriptions) {
    constexpr Rgb grey{140, 140, 145}, brown{125, 85, 55}, orange{215, 130, 60}, yellow{240, 205, 60};
    // Some rows rest on what a breed brings and not on a word in the notes, such as the flat
    // muzzle of the shih tzu. The pattern made of two colours depends on the animal as well: black
    // and white gives tuxedo for the Boston terrier but bicolour for the fluffy dog.
    const std::vector<Case> cases = {
        {.notes = "Our old box turtle, brown shell with yellow spots",
         .name = "Shelly",
         .plan = Plan::creature,
         .species = "turtle",
         .base = brown,
         .second = yellow,
         .pattern = Pattern::spots,
         .more = [](const Traits& t) { EXPECT_TRUE(t.shell); }},
        {.notes = "Blue and gold macaw",
         .name = "Rio",
         .plan = Plan::bird,
         .species = "macaw",
         .base = Rgb{40, 100, 210},
         .second = Rgb{240, 185, 40}},
        {.notes = "A mallard duck with a green head",
         .name = "Quackers",
         .plan = Plan::bird,
         .species = "mallard",
         .more =
             [](const Traits& t) {
                 // A colour tied to one part is recorded under a key of its own, with the part
                 // after the dot. The row sets no base, so the green is looked for on the head and
                 // nowhere else.
                 EXPECT_TRUE(said(t, "parts.head"));
                 EXPECT_LT(distance(t.parts.head, Rgb{50, 130, 70}), 60) << hex(t.parts.head);
             }},
        {.notes = "Tiny chihuahua in his grey sweater",
         .name = "Taco",
         .plan = Plan::dog,
         .species = "chihuahua",
         .accessories = {{AccessoryKind::sweater, grey}},
         .more =
             [](const Traits& t) {
                 // Neither the ears nor the size of the head is spelled out in the notes; 0.65 is
                 // the same lower bound that the puppies in these tables have to reach. The grey
                 // belongs to the sweater and must not be taken for the coat.
                 EXPECT_EQ(t.ears, Ears::pointed);
                 EXPECT_GE(t.head_ratio, 0.65);
                 EXPECT_FALSE(said(t, "base"));  // the words say nothing of the coat: the photo's to read
             }},
        {.notes = "Fluffy grey and white shih tzu",
         .name = "Mei",
         .plan = Plan::dog,
         .species = "shih tzu",
         .base = grey,
         .second = white,
         .pattern = Pattern::bicolour,
         .more =
             [](const Traits& t) {
                 // Fluffy is a word of the notes, but the flat muzzle is not and has to come with
                 // the breed.
                 EXPECT_EQ(t.fur, Fur::fluffy);
                 EXPECT_EQ(t.muzzle, Muzzle::flat);
             }},
        {.notes = "Beagle with floppy brown ears and a sparkly collar",
         .name = "Copper",
         .plan = Plan::dog,
         .species = "beagle",
         .accessories = {{AccessoryKind::collar, Rgb{230, 60, 150}}},
         .more =
             [](const Traits& t) {
                 // The brown is bound to the ears and must not become the coat, so body and chest
                 // are checked against black and white. The collar is expected to have a colour
                 // although the notes give it none, and the sparkle is kept as a flag beside that
                 // colour.
                 EXPECT_EQ(t.ears, Ears::floppy);
                 EXPECT_LT(distance(t.parts.ears, brown), 60);
                 EXPECT_LT(distance(t.parts.chest, white), 30);  // a beagle's tricolour around the brown ears
                 EXPECT_LT(distance(t.parts.body, black), 40);
                 EXPECT_TRUE(t.accessories[0].sparkly);
             }},
        {.notes = "Black and white Boston terrier with a purple collar",
         .name = "Bruno",
         .plan = Plan::dog,
         .species = "boston terrier",
         .base = black,
         .second = white,
         .pattern = Pattern::tuxedo,
         .accessories = {{AccessoryKind::collar, Rgb{130, 70, 180}}},
         .more = [](const Traits& t) { EXPECT_EQ(t.muzzle, Muzzle::flat); }},
        {.notes = "our good boy",
         .name = "Shadow",
         .plan = Plan::dog,
         .species = "dog",
         .more =
             [](const Traits& t) {
                 // Nothing else is said; the name's hint stays a guess.
                 EXPECT_EQ(t.sources.size(), 2u);
             }},
        {.notes = "Brown and white collie puppy",
         .name = "Pip",
         .plan = Plan::dog,
         .species = "border collie",
         .base = brown,
         .second = white,
         .pattern = Pattern::bicolour,
         .more = [](const Traits& t) { EXPECT_GE(t.head_ratio, 0.65); }},
        {.notes = "Husky who loves the snow",
         .name = "Storm",
         .plan = Plan::dog,
         .species = "husky",
         .more =
             [](const Traits& t) {
                 // Ears and tail follow from the breed. The coat and the eyes are tested in two
                 // halves: a usual value has to be there, and it must not be marked as said.
                 EXPECT_EQ(t.ears, Ears::pointed);
                 EXPECT_EQ(t.tail, Tail::curled);
                 // Huskies come grey, black, red or white: the usual grey and white with blue eyes is a guess
                 // for the photo to replace.
                 EXPECT_LT(distance(t.base, Rgb{120, 124, 132}), 60) << hex(t.base);
                 EXPECT_LT(distance(t.eyes, Rgb{90, 150, 215}), 60) << hex(t.eyes);
                 // A trait wrongly marked as words would turn the guess into a statement by the
                 // owner. The key is added to the message because the four checks share one line.
                 for (const char* key : {"base", "second", "pattern", "eyes"}) EXPECT_FALSE(said(t, key)) << key;
             }},
        {.notes = "Dalmatian with brown spots",
         .name = "Domino",
         .plan = Plan::dog,
         .species = "dalmatian",
         .base = white,
         .second = brown,
         .pattern = Pattern::spots},
        {.notes = "Black and white fluffy dog, asleep in the snow",
         .name = "Yuki",
         .plan = Plan::dog,
         .base = black,
         .second = white,
         .pattern = Pattern::bicolour,
         .more = [](const Traits& t) { EXPECT_EQ(t.fur, Fur::fluffy); }},
        {.notes = "Corgi, orange and white, short legs",
         .name = "Biscuit",
         .plan = Plan::dog,
         .species = "corgi",
         .base = orange,
         .second = white,
         .pattern = Pattern::bicolour,
         .more =
             [](const Traits& t) {
                 // The build is in the notes as short legs; the pointed ears are not and come with
                 // the breed.
                 EXPECT_EQ(t.build, Build::short_legged);
                 EXPECT_EQ(t.ears, Ears::pointed);
             }},
        {.notes = "Curly apricot poodle",
         .name = "Cocoa",
         .plan = Plan::dog,
         .species = "poodle",
         .base = Rgb{235, 170, 110},
         .more =
             [](const Traits& t) {
                 EXPECT_EQ(t.fur, Fur::curly);
                 // A poodle's coat is one colour: the photo's pattern must show otherwise to replace it.
                 EXPECT_EQ(t.usual_pattern, Pattern::solid);
                 // The usual pattern sits in a field apart from the pattern itself, so a breed can
                 // state what is likely without that being recorded as said.
                 EXPECT_FALSE(said(t, "pattern"));
             }},
        {.notes = "Grey striped tabby, very lazy",
         .name = "Tiger",
         .plan = Plan::cat,
         .base = grey,
         .second = Rgb{70, 70, 72},
         .pattern = Pattern::tabby},
        {.notes = "Silver tabby with green eyes",
         .name = "Cleo",
         .plan = Plan::cat,
         .base = Rgb{195, 195, 200},
         .pattern = Pattern::tabby,
         .eyes = Rgb{110, 175, 80}},
        {.notes = "A wild hare from the park",
         .name = "Jack",
         .plan = Plan::rabbit,
         .species = "hare",
         .base = Rgb{150, 112, 76},
         .more = [](const Traits& t) { EXPECT_EQ(t.ears, Ears::long_upright); }},
        {.notes = "A white fluffy angora bunny",
         .name = "Cloud",
         .plan = Plan::rabbit,
         .species = "angora",
         .base = white,
         .more = [](const Traits& t) { EXPECT_EQ(t.fur, Fur::fluffy); }},
        {.notes = "Two ferrets, make the dark one",
         .name = "Noodle",
         .plan = Plan::rodent,
         .species = "ferret",
         .more =
             [](const Traits& t) {
                 // Dark does two jobs in this row: it chooses between the two ferrets, and it has
                 // to show in the base colour.
                 EXPECT_EQ(t.pick, Pick::darkest);
                 // Brightness by the common luma weights, from 0 to 255. Black {30, 30, 30} gives
                 // 30 and would pass; the brown of this table, {125, 85, 55}, gives about 93.5 and
                 // would not, so the base has to be darker than an ordinary brown.
                 EXPECT_LT(0.299 * t.base.r + 0.587 * t.base.g + 0.114 * t.base.b, 90);
             }},
        {.notes = "Me in my red jacket with a sunflower",
         .name = "Uncle Wei",
         .plan = Plan::person,
         .species = "person",
         .accessories = {{AccessoryKind::jacket, Rgb{200, 40, 50}}, {AccessoryKind::flower, Rgb{245, 195, 40}}}},
    };
    for (const Case& c : cases) check(c);

    // Every one of the shared photos' descriptions is in the table above.
    std::ifstream file(KIVRO_SOURCE_DIR "/tests/service/maker_photos/real/notes.json");
    const Json notes = Json::parse(file);
    // Catches a row added to the table but not to the file; the loop below catches the other
    // direction, a description in the file that has no row.
    ASSERT_EQ(notes.size(), cases.size());
    for (const auto& [photo, entry] : notes.items()) {
        // Notes and name must both match to the letter, capitals and punctuation included, so
        // rewording a description means changing the file and the table together.
        const bool listed = std::any_of(cases.begin(), cases.end(), [&](const Case& c) {
            return c.notes == entry["notes"].get<std::string>() && c.name == entry["name"].get<std::string>();
        });
        EXPECT_TRUE(listed) << photo;
    }
}

// How people write: colours attached to the right noun, negation, breeds' coats overridden by colour words,
// spellings, and words that say nothing.
TEST(MakerWords, ReadsTrickyDescriptions) {
    constexpr Rgb grey{140, 140, 145}, green{60, 150, 70}, red{200, 40, 50};
    // Many rows pin down a choice between readings. The order of two colours does not decide the
    // base: white and ginger cat gives ginger, with white second. Red depends on the animal: {165,
    // 85, 45} for a dog or a hen, ginger for a cat. Where two subjects are named, the red dog wins
    // over the cat that follows it, but the cat wins over the boy who owns it.
    const std::vector<Case> cases = {
        {.notes = "A chubby orange cat with a white chest and a green collar",
         .plan = Plan::cat,
         .base = ginger,
         .accessories = {{AccessoryKind::collar, green}},
         .more =
             [](const Traits& t) {
                 // Three colours go to three places: orange to the base and the body, white to the
                 // chest, green to the collar. The parts are held to 30, half the limit that check
                 // uses for the base.
                 EXPECT_EQ(t.build, Build::chubby);
                 EXPECT_TRUE(said(t, "parts.chest"));
                 EXPECT_LT(distance(t.parts.chest, white), 30);
                 EXPECT_LT(distance(t.parts.body, ginger), 30);
             }},
        {.notes = "a black cat with a green collar",
         .plan = Plan::cat,
         .base = black,
         .accessories = {{AccessoryKind::collar, green}}},
        {.notes = "Our kitten sitting on a green chair",
         .plan = Plan::cat,
         .more = [](const Traits& t) { EXPECT_FALSE(said(t, "base")); }},
        {.notes = "Siamese with blue eyes",
         .plan = Plan::cat,
         .species = "siamese",
         .base = Rgb{238, 224, 196},
         .second = Rgb{78, 56, 46},
         .pattern = Pattern::points,
         .eyes = Rgb{90, 150, 215}},
        {.notes = "no collar, just a black cat. Without stripes!",
         .plan = Plan::cat,
         .base = black,
         .pattern = Pattern::solid},
        {.notes = "tabby, no tail",
         .plan = Plan::cat,
         .pattern = Pattern::tabby,
         .more = [](const Traits& t) { EXPECT_EQ(t.tail, Tail::none); }},
        {.notes = "a black and white poodle",
         .plan = Plan::dog,
         .pattern = Pattern::bicolour,
         .more = [](const Traits& t) { EXPECT_TRUE(said(t, "pattern")); }},
        {.notes = "Black lab",
         .plan = Plan::dog,
         .species = "labrador",
         .base = black,
         .more = [](const Traits& t) { EXPECT_EQ(t.usual_pattern, Pattern::solid); }},
        {.notes = "a red dog and a red cat", .plan = Plan::dog, .base = Rgb{165, 85, 45}},
        {.notes = "red cat", .plan = Plan::cat, .base = ginger},
        {.notes = "white and ginger cat",
         .plan = Plan::cat,
         .base = ginger,
         .second = white,
         .pattern = Pattern::bicolour},
        {.notes = "black & white cat", .plan = Plan::cat, .base = black, .second = white, .pattern = Pattern::tuxedo},
        {.notes = "calico", .plan = Plan::cat, .base = white, .second = ginger, .pattern = Pattern::calico},
        {.notes = "Brown beagle", .plan = Plan::dog, .base = Rgb{125, 85, 55}},
        {.notes = "border collie, brown and white", .plan = Plan::dog, .base = Rgb{125, 85, 55}, .second = white},
        {.notes = "SHIH-TZU puppy",
         .plan = Plan::dog,
         .species = "shih tzu",
         .more = [](const Traits& t) { EXPECT_GE(t.head_ratio, 0.65); }},
        {.notes = "grey and white tabby",
         .plan = Plan::cat,
         .base = grey,
         .pattern = Pattern::tabby,
         .more = [](const Traits& t) { EXPECT_LT(distance(t.parts.chest, white), 30); }},
        {.notes = "Gray colour-point cat isn't fluffy",
         .plan = Plan::cat,
         .pattern = Pattern::points,
         .more = [](const Traits& t) { EXPECT_FALSE(said(t, "fur")); }},
        {.notes = "a fat grey bunny with lop ears and a white tail tip",
         .plan = Plan::rabbit,
         .base = grey,
         .more =
             [](const Traits& t) {
                 // Fat has to read as the same build as chubby, and the white must stay on the tip
                 // while the base remains grey.
                 EXPECT_EQ(t.ears, Ears::lop);
                 EXPECT_EQ(t.build, Build::chubby);
                 // The tip is optional, so it is required to be set before the next line reads
                 // through it. A failure leaves this lambda, and the table goes on.
                 ASSERT_TRUE(t.parts.tail_tip);
                 EXPECT_LT(distance(*t.parts.tail_tip, white), 30);
             }},
        {.notes = "a dog in a red sweater, a grey beanie and glasses",
         .plan = Plan::dog,
         .accessories = {{AccessoryKind::sweater, red}, {AccessoryKind::hat, grey}, {AccessoryKind::glasses, black}}},
        {.notes = "Black, white and tan beagle",
         .plan = Plan::dog,
         .more =
             [](const Traits& t) {
                 // The three colours are checked on the parts where they end up, not as base and
                 // second. The limit of 60 still keeps tan from brown: {125, 85, 55} is about 102
                 // away from the tan expected here.
                 EXPECT_LT(distance(t.parts.head, Rgb{200, 145, 90}), 60) << hex(t.parts.head);
                 EXPECT_LT(distance(t.parts.body, black), 40);
                 EXPECT_LT(distance(t.parts.paws, white), 30);
             }},
        {.notes = "Cream and red point Siamese",
         .plan = Plan::cat,
         .base = Rgb{238, 224, 196},
         .second = ginger,
         .pattern = Pattern::points},
        {.notes = "My ginger tom with a blue collar and a bell",
         .plan = Plan::cat,
         .base = ginger,
         .accessories = {{AccessoryKind::collar, Rgb{50, 100, 200}}, {AccessoryKind::bell, Rgb{235, 185, 50}}}},
        {.notes = "Red hen", .plan = Plan::bird, .base = Rgb{165, 85, 45}},
        {.notes = "two cats: the one on the left",
         .plan = Plan::cat,
         .more = [](const Traits& t) { EXPECT_EQ(t.pick, Pick::leftmost); }},
        {.notes = "Tabby and white, green eyes, pink nose",
         .plan = Plan::cat,
         .pattern = Pattern::tabby,
         .eyes = Rgb{110, 175, 80},
         .more =
             [](const Traits& t) {
                 EXPECT_FALSE(said(t, "base"));  // which tabby is the photo's to say
                 EXPECT_LT(distance(t.parts.chest, white), 30);
                 EXPECT_LT(distance(t.parts.muzzle, white), 30);  // a pink nose is not a pink muzzle
             }},
        {.notes = "Blind old staffy, brindle and white",
         .plan = Plan::dog,
         .pattern = Pattern::tabby,
         .more = [](const Traits& t) { EXPECT_LT(distance(t.parts.chest, white), 30); }},
        {.notes = "She isn\u2019t fluffy \u2014 she\u2019s a sleek black cat",
         .plan = Plan::cat,
         .base = black,
         .more = [](const Traits& t) { EXPECT_EQ(t.fur, Fur::short_); }},
        {.notes = "Light grey rabbit with darker ears",
         .plan = Plan::rabbit,
         .base = Rgb{195, 195, 198},
         .more = [](const Traits& t) { EXPECT_LT(t.parts.ears.r + 40, t.base.r); }},
        {.notes = "ginger cat with a white tip on his tail",
         .plan = Plan::cat,
         .base = ginger,
         .more =
             [](const Traits& t) {
                 // The same trait as the rabbit's white tail tip, but here other words stand
                 // between the tip and the tail, so the reading cannot depend on the two being
                 // neighbours in one fixed order.
                 ASSERT_TRUE(t.parts.tail_tip);
                 EXPECT_LT(distance(*t.parts.tail_tip, white), 30);
             }},
        {.notes = "Mittens is a tuxedo cat with white mittens and a white patch on her chest",
         .name = "Mittens",
         .plan = Plan::cat,
         .base = black,
         .pattern = Pattern::tuxedo,
         .more =
             [](const Traits& t) {
                 // A tuxedo puts white on the chest by itself, so the colour could not show
                 // whether the patch was read; the source can. Mittens occurs twice in these
                 // notes, as the cat's name and as a word for white paws.
                 EXPECT_TRUE(said(t, "parts.paws"));
                 EXPECT_TRUE(said(t, "parts.chest"));
             }},
        {.notes = "white cat, one green eye and one blue eye", .plan = Plan::cat, .eyes = Rgb{110, 175, 80}},
        {.notes = "Teddy bear with a red bow", .plan = Plan::bear, .accessories = {{AccessoryKind::bow, red}}},
        {.notes = "my grandma with grey hair",
         .plan = Plan::person,
         .more =
             [](const Traits& t) {
                 // Grey hair is expected to be lighter than a grey coat: the coat's grey {140,
                 // 140, 145} is about 67 from this colour and would miss the limit of 40.
                 EXPECT_LT(distance(t.hair, Rgb{180, 180, 180}), 40);
             }},
        {.notes = "my daughter with long curly red hair",
         .plan = Plan::person,
         .more =
             [](const Traits& t) {
                 // Long and curly both fit this description, and curly wins; the next row has long
                 // alone and gets long_.
                 EXPECT_EQ(t.hairstyle, Hairstyle::curly);
                 EXPECT_TRUE(said(t, "hairstyle"));
                 EXPECT_EQ(t.fur, Fur::short_);  // a person's hair is not a coat
             }},
        {.notes = "my mum with long brown hair",
         .plan = Plan::person,
         .more = [](const Traits& t) { EXPECT_EQ(t.hairstyle, Hairstyle::long_); }},
        {.notes = "my boy and his cat", .plan = Plan::cat},
        {.notes = "not a cat, a small dog", .plan = Plan::dog},
        {.notes = "A fox", .plan = Plan::dog, .species = "fox", .base = Rgb{210, 105, 40}},
        {.notes = "a goldfish", .plan = Plan::creature, .species = "goldfish", .base = Rgb{240, 140, 40}},
        {.notes = "very lazy", .more = [](const Traits& t) { EXPECT_TRUE(t.sources.empty()); }},
        {.notes = "Tiger is lazy", .name = "Tiger", .more = [](const Traits& t) { EXPECT_FALSE(said(t, "pattern")); }},
        {.notes = "",
         .name = "Snowball",
         .more =
             [](const Traits& t) {
                 // A colour can be set without a source: the base is near white although nothing
                 // is recorded as said. In the row above, the name Tiger likewise must not make a
                 // pattern count as said.
                 EXPECT_TRUE(t.sources.empty());  // a guess from the name, left for the photo to confirm
                 EXPECT_LT(distance(t.base, white), 30);
             }},
    };
    for (const Case& c : cases) check(c);
}

// Whatever arrives in the form: odd bytes, stray punctuation, words that lead nowhere, the longest notes allowed.
TEST(MakerWords, ReadsAnyTextTheSameEveryTime) {
    // Among the rows are UTF-8 cut off in the middle of a character, bytes that never occur in
    // UTF-8, lone apostrophes and hyphens, and connecting words with nothing to connect. A reader
    // that looks one word or byte ahead could run past the end on these.
    std::vector<std::string> texts = {"",
                                      " \t\n",
                                      ",,,..!!?;:()[]",
                                      "'",
                                      "n't",
                                      "-",
                                      "x-",
                                      "\xe2\x80",
                                      "\xe2\x80\x99s",
                                      "\xff\xfe\x80 cat \xf0\x9f\x90\xb1",
                                      "no not without never",
                                      "and and , and with with",
                                      "the one one one on the left right",
                                      "black, white, ginger, grey, tan, cream, brown and blue and red",
                                      "dark dark light bright"};
    std::string long_text;
    // A generator with a fixed seed, so each run tests the same text. Unsigned overflow wraps by
    // definition, and the modulus equals the 31 characters of the literal, so the index stays
    // inside it. The low bits of such a generator repeat quickly, hence the shift. Seed 7 gives 7
    // >> 16 = 0, the letter a; with a 32-bit unsigned the next seed is 3429651764, and 52332 % 31
    // = 4 gives e.
    for (unsigned seed = 7; long_text.size() < 400; seed = seed * 1103515245 + 12345)
        long_text += "abcdefghijklmnopqrstuvwxyz ,.-'"[(seed >> 16) % 31];
    texts.push_back(long_text);
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The text serves as the name too, so both inputs meet the odd bytes. Two separate reads
        // are compared through their JSON, which covers all that it writes in one go. What is read
        // from such text is left open; it has to be the same twice.
        EXPECT_EQ(traits_json(read_words(text, text)), traits_json(read_words(text, text)));
    }
}

// Empty notes and an empty name must give what a fresh Traits holds. Comparing with such an
// object, and not with fixed colours, means that changing a default needs no change here. The
// empty sources show that a default is not recorded as said.
TEST(MakerWords, TraitsNotSaidKeepTheirDefaults) {
    const Traits none = read_words("", "");
    const Traits defaults;
    EXPECT_TRUE(none.sources.empty());
    EXPECT_EQ(none.plan, defaults.plan);
    EXPECT_EQ(none.base, defaults.base);
    EXPECT_EQ(none.eyes, defaults.eyes);
    EXPECT_TRUE(none.accessories.empty());
}

// The expected colours are given by position, so moving a member of PartColours changes what each
// row means. Eight values leave out the ninth, the tail tip, which must then be unset in the
// result as well.
TEST(MakerCoat, PatternsPutTheSecondColourOnTheirParts) {
    Traits traits;
    traits.base = ginger;
    traits.second = white;
    traits.third = black;

    // The patterns are set one after another on the same traits. The third colour is black from
    // the start, yet it shows in none of the first three results.
    traits.pattern = Pattern::solid;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, ginger, ginger, ginger, ginger, ginger, ginger, ginger}));
    traits.pattern = Pattern::bicolour;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, ginger, white, white, ginger, ginger, white, ginger}));
    traits.pattern = Pattern::points;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{ginger, white, white, ginger, ginger, ginger, white, white}));
    // The pattern is still points here, but nothing of it is left: with a shell, the fifth part
    // keeps the base and the other seven take the third colour. The second colour is not used.
    traits.shell = true;
    EXPECT_EQ(lay_out_coat(traits), (PartColours{black, black, black, black, ginger, black, black, black}));
}

// Ginger is neither the base nor the second colour here, so any ginger in the result must be a
// part that the layout left alone.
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
    // Having a source entry protects nothing by itself; the source must be the words. With the
    // photo as its source, the body's ginger is gone from the result below.
    traits.sources["parts.body"] = Source::photo;
    const PartColours parts = lay_out_coat(traits);
    // Head and chest, first and fourth, keep their ginger, and the tip, last, stays white. The
    // other six are laid out anew from the tuxedo of black and white.
    EXPECT_EQ(parts, (PartColours{ginger, black, white, ginger, black, black, white, black, white}));
}

TEST(MakerTraitsJson, NamesEveryTraitAndItsSource) {
    // Two lowercase digits for each channel, padded with a zero: 255 becomes ff, 0 becomes 00 and
    // 10 becomes 0a.
    EXPECT_EQ(hex(Rgb{255, 0, 10}), "#ff000a");
    Traits traits = read_words("A chubby orange cat with a white chest and a green collar", "");
    // The findings are filled in by hand, with four different numbers, so that two members written
    // under each other's names would show.
    traits.findings.face = Box{10, 20, 30, 40};
    traits.findings.subject_found = true;
    traits.sources["eyes"] = Source::photo;
    const std::string text = traits_json(traits);
    EXPECT_EQ(text, traits_json(traits));
    const Json json = Json::parse(text);
    EXPECT_EQ(json["plan"], "cat");
    EXPECT_EQ(json["build"], "chubby");
    EXPECT_EQ(json["base"], hex(traits.base));
    EXPECT_EQ(json["parts"]["chest"], hex(traits.parts.chest));
    // An unset tip leaves its member out instead of writing null. The name also changes on the
    // way, from tail_tip to tailTip.
    EXPECT_FALSE(json["parts"].contains("tailTip"));
    // The whole object is compared, so an accessory member added to or dropped from the JSON fails
    // here too.
    EXPECT_EQ(json["accessories"][0],
              (Json{{"kind", "collar"}, {"colour", hex(traits.accessories[0].colour)}, {"sparkly", false}}));
    EXPECT_EQ(json["findings"]["face"], (Json{{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}));
    EXPECT_TRUE(json["findings"]["subjectFound"]);
    EXPECT_EQ(json["sources"]["parts.chest"], "words");
    EXPECT_EQ(json["sources"]["eyes"], "photo");
    EXPECT_EQ(json["sources"]["build"], "words");
    // In memory the source keys follow the C++ field names, while the JSON uses camel case, so
    // head_ratio has to become headRatio when written.
    EXPECT_EQ(read_words("puppy", "").sources.count("head_ratio"), 1u);
    EXPECT_TRUE(Json::parse(traits_json(read_words("puppy", "")))["sources"].contains("headRatio"));
    // Written as every record of the service: two-space indents, members in byte order of their names.
    EXPECT_EQ(text, json.dump(2) + "\n");
}

}  // namespace
}  // namespace kivro::service::testing
