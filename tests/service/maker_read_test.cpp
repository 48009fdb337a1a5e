// The photo reader against what a person sees: the twenty real photos (main coat colour, eyes where they are, the
// plan where a face tells it), the default pet laid on backgrounds of similar colour, photos without a pet refused,
// and the words' traits kept.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "maker/lab.h"
#include "maker/load.h"
#include "maker/photo_maker.h"
#include "maker/reader.h"
#include "maker_support.h"

namespace kivro::service::maker {
namespace {

Photo load(const std::string& name) {
    auto photo = load_photo(testing::maker_photo("real/" + name), working_side);
    EXPECT_TRUE(photo) << name;
    return photo ? *photo : Photo{};
}

Rgb rgb(uint32_t hex) {
    return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)};
}

double distance(Rgb a, Rgb b) {
    return delta_e(to_lab(a), to_lab(b));
}

bool inside(const Box& eye, const cv::Rect& area) {
    return area.contains(cv::Point(eye.x + eye.width / 2, eye.y + eye.height / 2));
}

// What a person sees in each photo, in the pixels of the photo as the maker reads it (640 on the longer side at
// most). `coat`: the main coat colour as a person would name it, checked within `coat_tolerance` ΔE (CIE76; 25 is
// "the same colour, another shade"); none where the reader is known to take something else for the coat (noted).
// `eyes`: where each visible eye is; any eye found must be inside one of them, and `must_find` of them found.
// `said`: the plan, for the close-ups where nothing in the frame stands out from a background and no face or eye
// shows: alone, such a photo is refused like a texture, so these are read with the plan their notes name.
struct Seen {
    const char* photo;
    std::optional<uint32_t> coat;
    std::vector<cv::Rect> eyes;
    std::size_t must_find = 0;
    std::optional<Plan> plan = std::nullopt;  // what the photo alone tells, when it tells it
    std::optional<Plan> said = std::nullopt;
    std::optional<Pattern> pattern = std::nullopt;  // where the coat's pattern is plain to see
};

constexpr double coat_tolerance = 25;

const std::vector<Seen>& seen() {
    static const std::vector<Seen> table = {
        // A box turtle's olive-brown shell on dry grass; its head in shadow, no eye to see.
        {"n01669191_box_turtle.jpg", 0x9a8a72, {}},
        // Two blue-and-gold macaws in foliage: the dark branch and leaves win the coat (not checked).
        {"n01818515_macaw.jpg", std::nullopt, {{305, 75, 40, 40}, {335, 88, 35, 35}}},
        // A mallard splashing: white body, green head, dark tail; the eye too small to see.
        {"n01847000_drake.jpg", std::nullopt, {}},
        // A cream chihuahua in a grey sweater: the sweater covers more than the fur, but the head shows none of
        // it. Its right eye is past the outline found (its pale face against the white table).
        {"n02085620_Chihuahua.jpg", 0xdcc4a8, {{295, 72, 48, 45}, {350, 66, 46, 45}}, 2},
        // A grey-and-white shih tzu in a pink sweater, on grass; eyes half shut under the fringe.
        {"n02086240_Shih-Tzu.jpg", 0xa8a8a0, {{195, 90, 48, 38}, {275, 92, 48, 38}}},
        // A tan beagle with a white chest and a black, blue and purple ruff: the ruff wins the coat (not checked).
        {"n02088364_beagle.jpg", std::nullopt, {{200, 65, 85, 80}, {355, 50, 80, 80}}, 1},
        // A black-and-white Boston terrier on grass, head tilted.
        {"n02096585_Boston_bull.jpg",
         0x2a2220,
         {{240, 145, 52, 50}, {365, 220, 50, 50}},
         0,
         std::nullopt,
         std::nullopt,
         Pattern::tuxedo},
        // A black labrador, one eye turned to the camera.
        {"n02099712_Labrador_retriever.jpg", 0x151515, {{258, 92, 45, 40}}, 0, std::nullopt, Plan::dog, Pattern::solid},
        // A chocolate-and-white border collie puppy held by a person in a red coat.
        {"n02106166_Border_collie.jpg", 0x4a3228, {{90, 225, 38, 38}, {150, 210, 40, 40}}},
        // A black husky lying in snow at night.
        {"n02110185_Siberian_husky.jpg", 0x1f1f1a, {{225, 200, 60, 45}}, 0, std::nullopt, std::nullopt, Pattern::solid},
        // A dalmatian puppy: white with dark brown spots, one eye visible.
        {"n02110341_dalmatian.jpg", 0xe6e2de, {{328, 130, 38, 38}}, 0, std::nullopt, std::nullopt, Pattern::spots},
        // A white samoyed asleep (eyes shut) among leaves.
        {"n02111889_Samoyed.jpg", 0xdadcd0, {}, 0, std::nullopt, std::nullopt, Pattern::solid},
        // Two corgis on a wet road: orange and white.
        {"n02113023_Pembroke.jpg",
         0xb07840,
         {{294, 132, 34, 34}, {320, 132, 34, 34}, {22, 155, 36, 36}, {52, 155, 36, 36}},
         1,
         std::nullopt,
         std::nullopt,
         Pattern::bicolour},
        // A curly apricot-brown toy poodle: the shaded folds of its curls are not a second colour.
        {"n02113624_toy_poodle.jpg",
         0x8a5a2a,
         {{212, 85, 40, 40}, {277, 79, 40, 40}},
         0,
         std::nullopt,
         std::nullopt,
         Pattern::solid},
        // A grey-brown tabby in profile, eyes shut.
        {"n02123159_tiger_cat.jpg", 0x7a6c55, {}, 0, std::nullopt, Plan::cat},
        // A silver tabby's face filling the frame, green eyes.
        {"n02124075_Egyptian_cat.jpg",
         0x8c8c8a,
         {{60, 155, 80, 80}, {180, 145, 85, 85}},
         2,
         Plan::cat,
         std::nullopt,
         Pattern::tabby},
        // A grey-brown hare leaping over dirt, two magpies below.
        {"n02326432_hare.jpg", 0x857a68, {{360, 140, 34, 32}}},
        // A grey angora bunny beside a paper flower; one eye.
        {"n02328150_Angora.jpg", 0x8a8a95, {{420, 195, 40, 38}}},
        // Two ferrets in a red hammock, a dark one and a light one: the light one wins (not checked).
        {"n02443484_black-footed_ferret.jpg",
         std::nullopt,
         {{200, 130, 40, 36}, {240, 113, 36, 36}, {272, 116, 36, 36}, {315, 113, 36, 36}}},
        // A groom in a red jacket among wedding guests.
        {"n10148035_groom.jpg", std::nullopt, {{250, 70, 110, 70}, {150, 140, 70, 50}, {205, 110, 70, 50}}},
    };
    return table;
}

TEST(MakerRead, RealPhotosAloneGiveTheCoatAndEyesAPersonSees) {
    for (const Seen& photo : seen()) {
        SCOPED_TRACE(photo.photo);
        Traits words;
        if (photo.said) {
            words.plan = *photo.said;
            words.sources["plan"] = Source::words;
        }
        const Traits traits = read_photo(load(photo.photo), words);
        EXPECT_FALSE(refusal(traits)) << "a pet is in this photo";
        if (photo.coat) {
            EXPECT_LE(distance(traits.base, rgb(*photo.coat)), coat_tolerance)
                << "base " << hex(traits.base) << ", a person sees " << hex(rgb(*photo.coat));
            EXPECT_EQ(traits.sources.at("base"), Source::photo);
        }
        std::size_t found_in_place = 0;
        for (const Box& eye : traits.findings.eyes) {
            const bool placed = std::any_of(photo.eyes.begin(), photo.eyes.end(),
                                            [&](const cv::Rect& area) { return inside(eye, area); });
            EXPECT_TRUE(placed) << "an eye at " << eye.x + eye.width / 2 << "," << eye.y + eye.height / 2
                                << " where there is none";
            found_in_place += placed;
        }
        EXPECT_LE(traits.findings.eyes.size(), 2u);
        EXPECT_GE(found_in_place, photo.must_find);
        if (found_in_place > 0) {
            EXPECT_EQ(traits.sources.at("eyes"), Source::photo);
        }
        if (photo.pattern) {
            EXPECT_EQ(traits.pattern, *photo.pattern);
            EXPECT_EQ(traits.sources.at("pattern"), Source::photo);
        }
        if (photo.plan && !photo.said) {
            EXPECT_EQ(traits.plan, *photo.plan);
            EXPECT_EQ(traits.sources.at("plan"), Source::photo);
        }
        // No dog, bird or rabbit here is taken for a person.
        if (std::string(photo.photo).find("groom") == std::string::npos) {
            EXPECT_NE(traits.plan, Plan::person);
        }
    }
}

// What a person sees in a photo read with its notes, as the maker reads it: the words' breed and colours with the
// photo's, its light and its background kept out of the coat. `coat`: within `tolerance` ΔE; `plain`: one colour all
// over, no marking drawn on chest, muzzle or paws; `eyes`: each found inside one of them, all of them found.
struct SeenWithNotes {
    const char* photo;
    const char* notes;
    std::optional<uint32_t> coat = std::nullopt;
    double tolerance = coat_tolerance;
    std::optional<Pattern> pattern = std::nullopt;
    bool plain = false;
    std::vector<cv::Rect> eyes = {};
};

TEST(MakerRead, RealPhotosWithTheirNotesGiveTheCoatAPersonSees) {
    const std::vector<SeenWithNotes> table = {
        // The apricot the words say, in light and in the shade of the curls: no darker blaze down face and chest.
        {"n02113624_toy_poodle.jpg", "Curly apricot poodle", std::nullopt, 0, Pattern::solid, true},
        // A cream dog on a white table: the table reaches the photo's edge, the dog does not.
        {"n02085620_Chihuahua.jpg", "Tiny chihuahua in his grey sweater", 0xdcc4a8, 16},
        // A black Labrador, shaded grey where the light catches it.
        {"n02099712_Labrador_retriever.jpg", "our good boy", 0x151515, coat_tolerance, Pattern::solid, true},
        // A black husky: the breed's usual grey and white gives way to the coat the photo shows.
        {"n02110185_Siberian_husky.jpg", "Husky who loves the snow", 0x1f1f1a, coat_tolerance, Pattern::solid, true},
        // Both eyes shine, the right one less and at another size than the left.
        {"n02088364_beagle.jpg",
         "Beagle with floppy brown ears and a sparkly collar",
         std::nullopt,
         0,
         std::nullopt,
         false,
         {{200, 65, 85, 80}, {355, 50, 80, 80}}},
    };
    for (const SeenWithNotes& photo : table) {
        SCOPED_TRACE(std::string(photo.photo) + ": " + photo.notes);
        const Traits traits = read_photo(load(photo.photo), read_words(photo.notes, ""));
        if (photo.coat) {
            EXPECT_LE(distance(traits.base, rgb(*photo.coat)), photo.tolerance)
                << "base " << hex(traits.base) << ", a person sees " << hex(rgb(*photo.coat));
        }
        if (photo.pattern) EXPECT_EQ(traits.pattern, *photo.pattern);
        if (photo.plain) {
            for (const Rgb part : {traits.parts.chest, traits.parts.muzzle, traits.parts.paws, traits.parts.head})
                EXPECT_EQ(part, traits.parts.body) << hex(part) << " on a " << hex(traits.parts.body) << " coat";
        }
        if (!photo.eyes.empty()) {
            EXPECT_EQ(traits.findings.eyes.size(), photo.eyes.size());
            for (const Box& eye : traits.findings.eyes) {
                EXPECT_TRUE(std::any_of(photo.eyes.begin(), photo.eyes.end(),
                                        [&](const cv::Rect& area) { return inside(eye, area); }))
                    << "an eye at " << eye.x + eye.width / 2 << "," << eye.y + eye.height / 2 << " where there is none";
            }
        }
    }
}

TEST(MakerRead, TheEyesColourComesFromTheEyesFound) {
    // The Egyptian cat's eyes are a yellowish green; the beagle's an amber brown.
    const Traits cat = read_photo(load("n02124075_Egyptian_cat.jpg"), Traits{});
    const cv::Vec3f green = to_lab(cat.eyes);
    EXPECT_LT(green[1], 0) << hex(cat.eyes);   // green, not red
    EXPECT_GT(green[2], 10) << hex(cat.eyes);  // yellowish, not blue
    const Traits beagle = read_photo(load("n02088364_beagle.jpg"), Traits{});
    const cv::Vec3f brown = to_lab(beagle.eyes);
    EXPECT_GT(brown[1], 5) << hex(beagle.eyes);
    EXPECT_GT(brown[2], 15) << hex(beagle.eyes);
    // A corgi's and a ferret's small dark eyes read dark, not as the fur around them.
    for (const char* photo : {"n02113023_Pembroke.jpg", "n02443484_black-footed_ferret.jpg"}) {
        const Traits traits = read_photo(load(photo), Traits{});
        ASSERT_FALSE(traits.findings.eyes.empty()) << photo;
        EXPECT_LT(to_lab(traits.eyes)[0], 35) << photo << ": " << hex(traits.eyes);
    }
}

TEST(MakerRead, APersonsSkinHairAndClothesComeFromAroundTheirFace) {
    // The groom: warm light skin, black hair, a red jacket.
    Traits words;
    words.plan = Plan::person;
    words.sources["plan"] = Source::words;
    const Traits traits = read_photo(load("n10148035_groom.jpg"), words);
    ASSERT_TRUE(traits.findings.face);
    const cv::Rect face(traits.findings.face->x, traits.findings.face->y, traits.findings.face->width,
                        traits.findings.face->height);
    EXPECT_TRUE(face.contains({300, 110})) << "the groom's is the face that counts";
    EXPECT_LE(distance(traits.skin, rgb(0xd89870)), coat_tolerance) << hex(traits.skin);
    EXPECT_LT(to_lab(traits.hair)[0], 30) << hex(traits.hair);
    const cv::Vec3f jacket = to_lab(traits.base);
    EXPECT_GT(jacket[1], 45) << hex(traits.base);
    // The words named nothing worn: the top drawn is the red the photo shows.
    ASSERT_EQ(traits.accessories.size(), 1u);
    EXPECT_EQ(traits.accessories[0].kind, AccessoryKind::sweater);
    EXPECT_EQ(traits.accessories[0].colour, traits.base);
    for (const char* key : {"skin", "hair", "base", "accessories"})
        EXPECT_EQ(traits.sources.at(key), Source::photo) << key;

    // What the words say they wear is kept, and is the only top.
    const Traits dressed =
        read_photo(load("n10148035_groom.jpg"), read_words("Me in my red jacket with a sunflower", ""));
    EXPECT_EQ(std::count_if(dressed.accessories.begin(), dressed.accessories.end(),
                            [](const Accessory& a) { return a.kind == AccessoryKind::sweater; }),
              0);
    EXPECT_EQ(dressed.sources.at("accessories"), Source::words);
}

TEST(MakerRead, ThePetIsFoundOnABackgroundOfItsOwnColours) {
    const cv::Mat pet = testing::default_pet_frame(2);
    const Rgb ginger = rgb(0xe8a060);  // the default pet's coat
    for (const auto texture : {testing::Texture::wood, testing::Texture::grass, testing::Texture::checks}) {
        SCOPED_TRACE(static_cast<int>(texture));
        const testing::Scene scene =
            testing::scene(testing::background(cv::Size(560, 460), texture), pet, cv::Point(90, 20));
        const Traits traits = read_photo(Photo{scene.bgr, {}}, Traits{});
        EXPECT_TRUE(traits.findings.subject_found);
        const cv::Rect truth = cv::boundingRect(scene.mask);
        const Box& box = traits.findings.subject;
        const cv::Rect found(box.x, box.y, box.width, box.height);
        EXPECT_GT((found & truth).area(), truth.area() / 2) << "the box misses the pet";
        EXPECT_LT(found.area(), truth.area() * 2) << "the box takes in the background";
        EXPECT_LE(distance(traits.base, ginger), coat_tolerance) << hex(traits.base);
        EXPECT_FALSE(refusal(traits));
    }
}

// A plain colour and landscape-like textures: no pet, no person, and the words name none.
std::vector<std::pair<const char*, cv::Mat>> without_a_pet() {
    std::vector<std::pair<const char*, cv::Mat>> photos;
    photos.emplace_back("plain blue", cv::Mat(480, 640, CV_8UC3, cv::Scalar(200, 140, 60)));
    cv::Mat landscape(480, 640, CV_8UC3);
    testing::background(cv::Size(640, 300), testing::Texture::grass).copyTo(landscape(cv::Rect(0, 180, 640, 300)));
    for (int y = 0; y < 180; ++y) {
        landscape.row(y).setTo(cv::Scalar(235 - y / 4, 200 - y / 5, 150 - y / 6));  // a sky, paler to the horizon
    }
    photos.emplace_back("sky over grass", landscape);
    photos.emplace_back("grass", testing::background(cv::Size(640, 480), testing::Texture::grass));
    return photos;
}

TEST(MakerRead, APhotoWithoutAPetIsRefusedWithAReason) {
    for (const auto& [what, bgr] : without_a_pet()) {
        SCOPED_TRACE(what);
        const Traits traits = read_photo(Photo{bgr, {}}, Traits{});
        EXPECT_FALSE(traits.findings.subject_found);
        EXPECT_TRUE(traits.findings.eyes.empty());
        const auto reason = refusal(traits);
        ASSERT_TRUE(reason);
        EXPECT_EQ(*reason,
                  "Kivro couldn't find a pet in that photo. Try one where your pet fills most of the picture.");

        // When the words say what the pet is, the pet is drawn from them.
        Traits said;
        said.plan = Plan::cat;
        said.sources["plan"] = Source::words;
        EXPECT_FALSE(refusal(read_photo(Photo{bgr, {}}, said)));
    }
}

TEST(MakerRead, TheWordsColoursLeadToTheSubject) {
    // A grey-brown hare over dirt and grass, two black-and-white magpies below it: the magpies stand out more,
    // but the words' hare brown leads the search to the hare.
    const cv::Rect hare(150, 85, 245, 160);
    Traits words;
    words.plan = Plan::rabbit;
    words.base = rgb(0x926e4c);
    for (const char* key : {"plan", "base"}) words.sources[key] = Source::words;
    const Traits traits = read_photo(load("n02326432_hare.jpg"), words);
    ASSERT_TRUE(traits.findings.subject_found);
    const Box& box = traits.findings.subject;
    const cv::Rect found(box.x, box.y, box.width, box.height);
    EXPECT_GT((found & hare).area(), found.area() * 6 / 10)
        << found.x << "," << found.y << " " << found.width << "x" << found.height;
}

TEST(MakerRead, OfTwoAnimalsTheOneTheWordsAskForIsRead) {
    // "Two ferrets, make the dark one": a dark brown ferret beside a pale one.
    Traits words;
    words.pick = Pick::darkest;
    const Traits dark = read_photo(load("n02443484_black-footed_ferret.jpg"), words);
    EXPECT_LT(to_lab(dark.base)[0], 40) << hex(dark.base);
    EXPECT_EQ(dark.pattern, Pattern::solid) << "the pale one beside it is not the dark one's marking";
    words.pick = Pick::lightest;
    const Traits light = read_photo(load("n02443484_black-footed_ferret.jpg"), words);
    EXPECT_GT(to_lab(light.base)[0], 55) << hex(light.base);
}

TEST(MakerRead, WhatTheWordsSaidIsKeptAndEveryTraitHasASource) {
    Traits words;
    words.plan = Plan::cat;
    words.base = rgb(0x7a7a7a);
    words.pattern = Pattern::tabby;
    words.eyes = rgb(0x3a9a40);
    for (const char* key : {"plan", "base", "pattern", "eyes"}) words.sources[key] = Source::words;
    const Traits traits = read_photo(load("n02124075_Egyptian_cat.jpg"), words);
    EXPECT_EQ(traits.plan, Plan::cat);
    EXPECT_EQ(traits.base, rgb(0x7a7a7a));
    EXPECT_EQ(traits.pattern, Pattern::tabby);
    EXPECT_EQ(traits.eyes, rgb(0x3a9a40));
    for (const char* key : {"plan", "base", "pattern", "eyes"}) EXPECT_EQ(traits.sources.at(key), Source::words);
    // The stripes the words did not colour: darker than the base.
    EXPECT_NE(traits.sources.at("second"), Source::words);
    EXPECT_LT(to_lab(traits.second)[0], to_lab(traits.base)[0] - 10);
    for (const char* key : {"ears", "muzzle", "fur", "tail", "build", "head_ratio", "third", "skin", "hair",
                            "parts.head", "parts.chest", "parts.body", "parts.paws"}) {
        EXPECT_TRUE(traits.sources.contains(key)) << key;
    }
    EXPECT_EQ(traits.sources.at("ears"), Source::fallback);
    EXPECT_EQ(traits.parts.body, traits.base);

    // A photo the reader can make nothing of leaves every unsaid trait at its fallback.
    const Traits blank = read_photo(Photo{}, Traits{});
    EXPECT_EQ(blank.sources.at("base"), Source::fallback);
    EXPECT_EQ(blank.sources.at("plan"), Source::fallback);
    EXPECT_EQ(blank.parts.body, blank.base);
}

TEST(MakerRead, TheSamePhotoReadsTheSameOnAnyThread) {
    const Photo photo = load("n02113023_Pembroke.jpg");
    const auto read = [&] { return read_photo(photo, Traits{}); };
    const Traits first = read();
    std::vector<Traits> others(4);
    std::vector<std::thread> threads;
    for (Traits& other : others) threads.emplace_back([&] { other = read(); });
    for (std::thread& thread : threads) thread.join();
    for (const Traits& other : others) {
        EXPECT_EQ(other.base, first.base);
        EXPECT_EQ(other.second, first.second);
        EXPECT_EQ(other.third, first.third);
        EXPECT_EQ(other.pattern, first.pattern);
        EXPECT_EQ(other.parts, first.parts);
        EXPECT_EQ(other.eyes, first.eyes);
        EXPECT_EQ(other.plan, first.plan);
        EXPECT_EQ(other.findings.eyes.size(), first.findings.eyes.size());
        EXPECT_EQ(other.sources, first.sources);
    }
}

}  // namespace
}  // namespace kivro::service::maker
