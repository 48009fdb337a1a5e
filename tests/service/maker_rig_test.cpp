// The rig: every plan posed through the ten animations stays inside its cell, stands on the ground line, keeps its
// colours and its parts' clips sound; legs alternate in the walk, walk-left faces left, eyes shut in sleep, and the
// same traits pose the same scene on any thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/json.h"
#include "maker/rig.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::testing {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

using namespace maker;

struct Box {
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    double centre_x() const { return (left + right) / 2; }
};

Box box_of(const Path& path) {
    Box b;
    for (const Point& p : path.points) {
        b.left = std::min(b.left, p.x), b.right = std::max(b.right, p.x);
        b.top = std::min(b.top, p.y), b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

const Part* find(const Scene& scene, const std::string& name) {
    for (const Part& part : scene.parts) {
        if (part.name == name) return &part;
    }
    return nullptr;
}

const Animation& animation(const std::string& name) {
    for (const Animation& a : animations()) {
        if (a.name == name) return a;
    }
    throw std::runtime_error("no animation " + name);
}

// The widest outline a style draws around a part, in sheet pixels; under the feet the styles keep to less (pixel
// and sticker lift the pet for their thicker edges), so the pet stands a few pixels above the cell's bottom.
constexpr double outline = 4;
constexpr double outline_under = 2;

int frames(const Animation& a) {
    return static_cast<int>(a.durations_ms.size());
}

// Frames in which the pet is on the ground: not carried, not in the air of a fall or a hop.
bool standing(const std::string& name, int frame) {
    if (name == "dragged") return false;
    if (name == "fall") return frame >= 2;
    if (name == "happy") return frame == 0 || frame == 4 || frame == 5;
    return true;
}

struct Pet {
    const char* what;
    Traits traits;
};

Traits coat(Plan plan, Rgb base) {
    Traits t;
    t.plan = plan;
    t.base = base;
    t.parts = {base, base, base, base, base, base, base, base};
    return t;
}

// One of each plan, with the features that stretch its outline: tall ears, long tails, fluffy fur, clothes.
std::vector<Pet> pets() {
    std::vector<Pet> list;
    Traits tabby = coat(Plan::cat, {246, 154, 66});
    tabby.pattern = Pattern::tabby;
    tabby.second = {184, 84, 32};
    tabby.parts.chest = tabby.parts.muzzle = tabby.parts.paws = {255, 244, 226};
    tabby.head_ratio = 0.8;
    tabby.accessories = {{AccessoryKind::collar, {214, 38, 56}}, {AccessoryKind::bell, {255, 210, 63}}};
    list.push_back({"tabby cat", tabby});
    Traits husky = coat(Plan::dog, {120, 124, 136});
    husky.pattern = Pattern::bicolour;
    husky.parts.chest = husky.parts.muzzle = husky.parts.paws = {248, 248, 250};
    husky.tail = Tail::bushy;
    husky.fur = Fur::fluffy;
    husky.build = Build::slim;
    list.push_back({"husky", husky});
    Traits beagle = coat(Plan::dog, {200, 140, 70});
    beagle.ears = Ears::floppy;
    beagle.muzzle = Muzzle::long_;
    beagle.accessories = {{AccessoryKind::sweater, {130, 130, 140}}, {AccessoryKind::hat, {40, 90, 200}}};
    list.push_back({"beagle in a sweater and hat", beagle});
    Traits corgi = coat(Plan::dog, {226, 140, 60});
    corgi.build = Build::short_legged;
    corgi.tail = Tail::stub;
    list.push_back({"corgi", corgi});
    Traits hare = coat(Plan::rabbit, {170, 130, 90});
    hare.ears = Ears::long_upright;
    hare.tail = Tail::stub;
    hare.head_ratio = 0.8;
    list.push_back({"hare", hare});
    Traits angora = coat(Plan::rabbit, {250, 250, 250});
    angora.ears = Ears::lop;
    angora.fur = Fur::curly;
    list.push_back({"lop angora", angora});
    Traits ferret = coat(Plan::rodent, {90, 70, 56});
    ferret.species = "ferret";
    ferret.ears = Ears::round;
    ferret.pattern = Pattern::points;
    list.push_back({"ferret", ferret});
    Traits teddy = coat(Plan::bear, {170, 110, 60});
    teddy.ears = Ears::round;
    teddy.build = Build::chubby;
    teddy.accessories = {{AccessoryKind::bow, {220, 40, 60}}};
    list.push_back({"teddy", teddy});
    Traits macaw = coat(Plan::bird, {40, 110, 220});
    macaw.species = "macaw";
    list.push_back({"macaw", macaw});
    Traits man = coat(Plan::person, {240, 200, 170});
    man.accessories = {{AccessoryKind::jacket, {200, 40, 40}}, {AccessoryKind::flower, {250, 200, 40}}};
    list.push_back({"man with a sunflower", man});
    Traits turtle = coat(Plan::creature, {120, 90, 50});
    turtle.species = "turtle";
    turtle.shell = true;
    list.push_back({"turtle", turtle});
    list.push_back({"creature", coat(Plan::creature, {160, 200, 240})});
    return list;
}

TEST(MakerRig, AnimatesAtTheDefaultPetsPace) {
    // A made pet moves as the pet page was tuned for: the default pet's rows, frames, times and triggers.
    std::ifstream file(KIVRO_SOURCE_DIR "/assets/default-pet/pet.json");
    const Json states = Json::parse(file).at("states");
    ASSERT_EQ(states.size(), animations().size());
    for (const Animation& a : animations()) {
        SCOPED_TRACE(a.name);
        ASSERT_TRUE(states.contains(a.name));
        EXPECT_EQ(states[a.name]["row"].get<int>(), a.row);
        EXPECT_EQ(states[a.name]["durationsMs"].get<std::vector<int>>(), a.durations_ms);
        EXPECT_EQ(states[a.name]["trigger"].get<std::string>(), a.trigger);
    }
}

// The first way a pet's sheet breaks the rules every frame keeps, or "" when it keeps them all: parts inside the
// cell clear of its margin, whole Bézier paths, clips to earlier parts, one ground line with the feet on it in
// every standing frame and clear of it in the air, each part one colour in every frame, the walk's facing.
std::string first_fault(const Traits& traits) {
    std::map<std::string, Rgb> colours;
    const double ground = pose(traits, animations()[0], 0).ground_y;
    if (ground < cell_height - cell_margin - outline_under - 1 || ground > cell_height - cell_margin - outline_under) {
        return "ground line off the bottom";
    }
    for (const Animation& a : animations()) {
        for (int frame = 0; frame < frames(a); ++frame) {
            const std::string where = a.name + " frame " + std::to_string(frame) + ": ";
            const Scene scene = pose(traits, a, frame);
            if (scene.parts.empty()) return where + "nothing drawn";
            if (scene.ground_y != ground) return where + "another ground line";
            if (scene.facing_left != (a.name == "walk-left")) return where + "faces the wrong way";
            double lowest = -1e9;
            for (std::size_t i = 0; i < scene.parts.size(); ++i) {
                const Part& part = scene.parts[i];
                const std::string what = where + part.name + " ";
                if (part.path.points.size() < 4 || part.path.points.size() % 3 != 1) return what + "is no Bézier path";
                if (part.clip >= static_cast<int>(i)) return what + "clips to a later part";
                if (!part.path.closed && part.line_width <= 0) return what + "is a line of no width";
                Box b = box_of(part.path);
                if (part.clip >= 0) {  // a marking shows inside its part only
                    const Box in = box_of(scene.parts[static_cast<std::size_t>(part.clip)].path);
                    b = {std::max(b.left, in.left), std::max(b.top, in.top), std::min(b.right, in.right),
                         std::min(b.bottom, in.bottom)};
                }
                // Clear of the margin with room for a renderer's outline.
                if (b.left < cell_margin + outline || b.top < cell_margin + outline ||
                    b.right > cell_width - cell_margin - outline ||
                    b.bottom > cell_height - cell_margin - outline_under) {
                    return what + "reaches into the cell's margin";
                }
                if (part.material != Material::effect) lowest = std::max(lowest, b.bottom);
                const auto [at, added] = colours.emplace(part.name, part.colour);
                if (at->second != part.colour) return what + "changes colour";
            }
            if (standing(a.name, frame) && std::abs(lowest - ground) > 0.5) {
                return where + "feet off the ground line by " + std::to_string(lowest - ground);
            }
            if (!standing(a.name, frame) && lowest > ground - 2) return where + "on the ground in the air";
        }
    }
    if (traits.plan != Plan::person && colours.contains("body") && colours.at("body") != traits.parts.body) {
        return "the body is not the coat's colour";
    }
    return "";
}

TEST(MakerRig, EveryFrameOfEveryPlanStaysInItsCellStandsOnTheGroundAndKeepsItsColours) {
    for (const Pet& pet : pets()) EXPECT_EQ(first_fault(pet.traits), "") << pet.what;
}

TEST(MakerRig, EveryFeatureOfEveryPlanKeepsTheRules) {
    // Each plan with every value of each feature in turn (what a reader may hand over for any photo).
    for (const Pet& pet : pets()) {
        std::vector<std::pair<std::string, Traits>> variants;
        const auto vary = [&](const std::string& what, auto change) {
            Traits t = pet.traits;
            change(t);
            variants.emplace_back(what, t);
        };
        for (int e = 0; e <= static_cast<int>(Ears::none); ++e)
            vary("ears " + std::to_string(e), [&](Traits& t) { t.ears = Ears(e); });
        for (int m = 0; m <= static_cast<int>(Muzzle::long_); ++m)
            vary("muzzle " + std::to_string(m), [&](Traits& t) { t.muzzle = Muzzle(m); });
        for (int u = 0; u <= static_cast<int>(Fur::curly); ++u)
            vary("fur " + std::to_string(u), [&](Traits& t) { t.fur = Fur(u); });
        for (int l = 0; l <= static_cast<int>(Tail::none); ++l)
            vary("tail " + std::to_string(l), [&](Traits& t) { t.tail = Tail(l); });
        for (int d = 0; d <= static_cast<int>(Build::short_legged); ++d)
            vary("build " + std::to_string(d), [&](Traits& t) { t.build = Build(d); });
        for (int p = 0; p <= static_cast<int>(Pattern::points); ++p)
            vary("pattern " + std::to_string(p), [&](Traits& t) { t.pattern = Pattern(p); });
        for (int k = 0; k <= static_cast<int>(AccessoryKind::tie); ++k) {
            vary("wearing " + std::to_string(k), [&](Traits& t) {
                t.accessories = {{AccessoryKind(k), {200, 60, 60}, true}};
            });
        }
        for (const double ratio : {0.0, 0.35, 0.8, 2.0})
            vary("head ratio " + std::to_string(ratio), [&](Traits& t) { t.head_ratio = ratio; });
        vary("everything big", [](Traits& t) {
            t.ears = Ears::long_upright, t.fur = Fur::fluffy, t.tail = Tail::bushy, t.build = Build::chubby;
            t.head_ratio = 0.8;
            t.accessories = {
                {AccessoryKind::hat, {1, 2, 3}}, {AccessoryKind::scarf, {4, 5, 6}}, {AccessoryKind::flower, {7, 8, 9}}};
        });
        for (const auto& [what, traits] : variants) EXPECT_EQ(first_fault(traits), "") << pet.what << ", " << what;
    }
}

TEST(MakerRig, ThePetKeepsItsSizeFromFrameToFrame) {
    // The head is as wide standing, sitting, waving, crying and after landing as in the first idle frame.
    const std::vector<std::pair<const char*, int>> frames_on_the_ground = {{"idle", 0}, {"idle", 3}, {"sit", 0},
                                                                           {"sit", 3},  {"wave", 1}, {"cry", 0},
                                                                           {"cry", 1},  {"fall", 4}, {"happy", 5}};
    for (const Pet& pet : pets()) {
        SCOPED_TRACE(pet.what);
        const auto head_width = [&](const char* name, int frame) {
            const Scene scene = pose(pet.traits, animation(name), frame);  // kept while its head is measured
            const Part* head = find(scene, "head");
            return head ? box_of(head->path).right - box_of(head->path).left : 0.0;
        };
        const double width = head_width("idle", 0);
        ASSERT_GT(width, 40);
        for (const auto& [name, frame] : frames_on_the_ground) {
            EXPECT_NEAR(head_width(name, frame), width, width * 0.01) << name << " frame " << frame;
        }
    }
}

TEST(MakerRig, AFerretIsLongAndLowAndAHamsterRound) {
    // Seen from the side as it walks: a ferret's body is over twice as long as it is high, a tail at least half as
    // long again; a hamster's body is a short round one with no tail.
    const auto walking = [](const char* species, Tail tail) {
        Traits t = coat(Plan::rodent, {150, 110, 70});
        t.species = species;
        t.tail = tail;
        return pose(t, animation("walk-right"), 0);
    };
    const Scene ferret = walking("ferret", Tail::long_), hamster = walking("hamster", Tail::none);
    const auto ratio = [](const Scene& scene) {
        const Part* body = find(scene, "body");
        if (!body) return 0.0;
        const Box b = box_of(body->path);
        return (b.right - b.left) / (b.bottom - b.top);
    };
    EXPECT_GT(ratio(ferret), 2.2);
    ASSERT_NE(find(ferret, "tail"), nullptr);
    const Box body = box_of(find(ferret, "body")->path), tail = box_of(find(ferret, "tail")->path);
    EXPECT_GT(std::hypot(tail.right - tail.left, tail.bottom - tail.top), (body.right - body.left) * 0.45);
    EXPECT_LT(ratio(hamster), 2.0);
    EXPECT_GT(ratio(ferret), ratio(hamster) * 1.4);
    EXPECT_EQ(find(hamster, "tail"), nullptr);

    // Sitting, a ferret sits up tall and narrow, a hamster stays a round ball.
    const auto upright = [](const char* species, Tail tail) {
        Traits t = coat(Plan::rodent, {150, 110, 70});
        t.species = species;
        t.tail = tail;
        const Scene scene = pose(t, animation("sit"), 0);
        const Part* body = find(scene, "body");
        if (!body) return 0.0;
        const Box b = box_of(body->path);
        return (b.bottom - b.top) / (b.right - b.left);
    };
    EXPECT_GT(upright("ferret", Tail::long_), 1.5);
    EXPECT_GT(upright("ferret", Tail::long_), upright("hamster", Tail::none) * 1.3);
}

TEST(MakerRig, ADogHasADogsFaceAndItsBreedsMarks) {
    // Upright ears do not make a dog a cat: a dog has no whiskers, fur rather than pink skin inside its ears and a
    // gleaming nose pad; a husky wears its white mask over a dark head; a Boston's bat ears reach out wider than
    // another dog's.
    Traits husky = coat(Plan::dog, {24, 24, 26});
    husky.species = "husky";
    husky.ears = Ears::pointed;
    husky.muzzle = Muzzle::long_;
    husky.pattern = Pattern::bicolour;
    husky.parts.chest = husky.parts.muzzle = husky.parts.paws = {246, 244, 238};
    const Scene scene = pose(husky, animation("idle"), 0);
    const Part* mask = find(scene, "mask");
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->colour, (Rgb{246, 244, 238}));
    ASSERT_GE(mask->clip, 0);
    EXPECT_EQ(scene.parts[mask->clip].name, "head");
    // The mask covers the cheeks and the muzzle below the eyes, and leaves the crown dark.
    const Box head = box_of(scene.parts[mask->clip].path), white = box_of(mask->path);
    EXPECT_LT(white.left, head.left + 4);
    EXPECT_GT(white.right, head.right - 4);
    EXPECT_GT(white.top, head.top + (head.bottom - head.top) * 0.15);
    EXPECT_NE(find(scene, "nose-gleam"), nullptr);
    // A husky of one dark colour wears its mask in a pale shade of it.
    Traits black = husky;
    black.pattern = Pattern::solid;
    black.parts = coat(Plan::dog, husky.base).parts;
    const Scene black_scene = pose(black, animation("idle"), 0);
    const Part* pale = find(black_scene, "mask");
    ASSERT_NE(pale, nullptr);
    EXPECT_GT(pale->colour.r + pale->colour.g + pale->colour.b, 3 * 120);
    const Part* chest = find(black_scene, "chest");  // and its throat and chest with it
    ASSERT_NE(chest, nullptr);
    EXPECT_EQ(chest->colour, pale->colour);
    for (const Part& part : scene.parts) {
        EXPECT_FALSE(part.name.starts_with("whisker")) << part.name;
        if (part.name.ends_with("-inner")) EXPECT_LT(part.colour.r - part.colour.g, 20) << part.name;  // not pink
    }

    const auto ear_span = [](const char* species) {
        Traits dog = coat(Plan::dog, {30, 30, 32});
        dog.species = species;
        dog.ears = Ears::pointed;
        const Scene s = pose(dog, animation("idle"), 0);
        const Part* head = find(s, "head");
        const Part *left = find(s, "ear-left"), *right = find(s, "ear-right");
        if (!head || !left || !right) return 0.0;
        const Box h = box_of(head->path);
        return (box_of(right->path).right - box_of(left->path).left) / (h.right - h.left);
    };
    EXPECT_GT(ear_span("boston terrier"), ear_span("dog") * 1.08);

    // A dalmatian's spots go on down its legs and its ears, standing and walking.
    Traits dalmatian = coat(Plan::dog, {248, 246, 240});
    dalmatian.pattern = Pattern::spots;
    dalmatian.second = {40, 30, 28};
    dalmatian.ears = Ears::floppy;
    for (const char* name : {"idle", "walk-right"}) {
        SCOPED_TRACE(name);
        const Scene spotted = pose(dalmatian, animation(name), 0);
        const auto spots = [&](const std::string& prefix) {
            return std::ranges::count_if(spotted.parts, [&](const Part& p) { return p.name.starts_with(prefix); });
        };
        EXPECT_GE(spots("spot-leg-"), 2);
        EXPECT_EQ(spots("ear-left-spot") + spots("ear-right-spot"), 2);
    }
}

TEST(MakerRig, ASilkyCoatHangsOverTheLegsAndTheirPawsShowUnderIt) {
    // A shih tzu standing, sitting and walking: its coat hangs from the body to well below the top of the legs, yet
    // stops above the ground so its paws show; a short-coated dog has no such coat.
    Traits shih = coat(Plan::dog, {120, 120, 124});
    shih.species = "shih tzu";
    shih.fur = Fur::fluffy;  // "a fluffy shih tzu"
    shih.ears = Ears::floppy;
    Traits smooth = shih;
    smooth.species = "beagle";
    smooth.fur = Fur::short_;
    for (const char* name : {"idle", "walk-right", "sit"}) {
        SCOPED_TRACE(name);
        const Scene scene = pose(shih, animation(name), 0);
        const Part* hanging = find(scene, "coat");
        ASSERT_NE(hanging, nullptr);
        const Box hem = box_of(hanging->path);
        double leg_top = 1e9, leg_bottom = -1e9;
        for (const Part& part : scene.parts) {
            if (!part.name.starts_with("leg-front")) continue;
            const Box leg = box_of(part.path);
            leg_top = std::min(leg_top, leg.top), leg_bottom = std::max(leg_bottom, leg.bottom);
        }
        ASSERT_LT(leg_top, leg_bottom);
        EXPECT_GT(hem.bottom, leg_top + (leg_bottom - leg_top) * 0.4) << "the coat reaches down the legs";
        EXPECT_LT(hem.bottom, scene.ground_y - 6) << "the paws show under the coat";
        EXPECT_EQ(find(pose(smooth, animation(name), 0), "coat"), nullptr);
    }
}

TEST(MakerRig, PeopleWearTheHairstyleTheyAreDescribedWith) {
    // Short hair stops above the chin; long hair falls past it to the shoulders; curls stand out round the head
    // wider than short hair does.
    const auto hair = [](Hairstyle style) {
        Traits t;
        t.plan = Plan::person;
        t.hairstyle = style;
        const Scene scene = pose(t, animation("idle"), 0);
        const Part *back = find(scene, "hair-back"), *face = find(scene, "head");
        EXPECT_NE(back, nullptr);
        EXPECT_NE(face, nullptr);
        if (!back || !face) return std::pair{Box{}, Box{}};
        return std::pair{box_of(back->path), box_of(face->path)};
    };
    const auto [short_hair, short_face] = hair(Hairstyle::short_);
    const auto [long_hair, long_face] = hair(Hairstyle::long_);
    const auto [curls, curly_face] = hair(Hairstyle::curly);
    EXPECT_LT(short_hair.bottom, short_face.bottom + 4);
    EXPECT_GT(long_hair.bottom, long_face.bottom + (long_face.bottom - long_face.top) * 0.25);
    EXPECT_GT(curls.right - curls.left, (short_hair.right - short_hair.left) * 1.06);
}

TEST(MakerRig, ACurlyDogIsCurlyOverItsBodyAndDownItsLegs) {
    // A poodle: locks of curls painted over its body and a bunch of curls on each leg it stands on, sitting and
    // walking; a smooth-coated dog has neither.
    Traits poodle = coat(Plan::dog, {226, 160, 110});
    poodle.fur = Fur::curly;
    poodle.ears = Ears::floppy;
    Traits smooth = poodle;
    smooth.fur = Fur::short_;
    for (const char* name : {"idle", "walk-right", "sit"}) {
        SCOPED_TRACE(name);
        const auto count = [&](const Traits& t, const std::string& part) {
            const Scene scene = pose(t, animation(name), 0);
            return std::ranges::count_if(scene.parts, [&](const Part& p) { return p.name.starts_with(part); });
        };
        EXPECT_GE(count(poodle, "body-curl-"), 6);
        EXPECT_GE(count(poodle, "cuff-"), std::string(name) == "walk-right" ? 4 : 2);  // on the legs it shows
        EXPECT_EQ(count(smooth, "body-curl-") + count(smooth, "cuff-"), 0);
    }
}

bool open_eyes(const Scene& scene) {
    return std::any_of(scene.parts.begin(), scene.parts.end(), [](const Part& part) {
        return part.material == Material::eye || part.material == Material::pupil;
    });
}

TEST(MakerRig, EyesAreShutInSleepAndOpenWhenIdle) {
    for (const Pet& pet : pets()) {
        SCOPED_TRACE(pet.what);
        for (int frame = 0; frame < frames(animation("sleep")); ++frame) {
            const Scene scene = pose(pet.traits, animation("sleep"), frame);
            EXPECT_TRUE(scene.eyes_closed);
            EXPECT_FALSE(open_eyes(scene));
        }
        const Scene awake = pose(pet.traits, animation("idle"), 0);
        EXPECT_FALSE(awake.eyes_closed);
        EXPECT_TRUE(open_eyes(awake));
        // The blink between.
        const Scene blink = pose(pet.traits, animation("idle"), 2);
        EXPECT_TRUE(blink.eyes_closed);
        EXPECT_FALSE(open_eyes(blink));
    }
}

TEST(MakerRig, LegsAlternateThroughTheWalk) {
    for (const Pet& pet : pets()) {
        SCOPED_TRACE(pet.what);
        const Animation& walk = animation("walk-right");
        // Near foot ahead of the far one in some frames and behind it in others; for four legs, the near front
        // and the near hind swap too (a trot: diagonal pairs move together).
        std::set<int> front_order, near_pair;
        for (int frame = 0; frame < frames(walk); ++frame) {
            const Scene scene = pose(pet.traits, walk, frame);
            const Part* near = find(scene, "paw-front-near");
            const Part* far = find(scene, "paw-front-far");
            if (!near) near = find(scene, "foot-near"), far = find(scene, "foot-far");
            ASSERT_TRUE(near && far) << "named near and far feet in frame " << frame;
            const double ahead = box_of(near->path).centre_x() - box_of(far->path).centre_x();
            if (std::abs(ahead) > 3) front_order.insert(ahead > 0 ? 1 : -1);
            if (const Part* hind = find(scene, "paw-hind-near")) {
                const double front_step = box_of(near->path).centre_x() - box_of(far->path).centre_x();
                const Part* hind_far = find(scene, "paw-hind-far");
                ASSERT_TRUE(hind_far);
                const double hind_step = box_of(hind->path).centre_x() - box_of(hind_far->path).centre_x();
                if (std::abs(front_step) > 3 && std::abs(hind_step) > 3) {
                    near_pair.insert((front_step > 0) == (hind_step > 0) ? 1 : -1);
                }
            }
        }
        EXPECT_EQ(front_order.size(), 2u) << "the near foot passes the far one";
        if (!near_pair.empty()) {
            EXPECT_EQ(near_pair, std::set<int>{-1}) << "front and hind pairs step in antiphase";
        }
    }
}

// How far the pet moves between two frames: the distance its parts' centres travel (effects left out).
double motion(const Scene& a, const Scene& b) {
    std::map<std::string, Box> before;
    for (const Part& part : a.parts) {
        if (part.material != Material::effect) before[part.name] = box_of(part.path);
    }
    double moved = 0;
    for (const Part& part : b.parts) {
        const auto at = before.find(part.name);
        if (part.material == Material::effect || at == before.end()) continue;
        const Box now = box_of(part.path);
        moved += std::abs(now.centre_x() - at->second.centre_x()) +
                 std::abs((now.top + now.bottom) / 2 - (at->second.top + at->second.bottom) / 2);
    }
    return moved;
}

TEST(MakerRig, LoopsLeadFromTheirLastFrameBackIntoTheFirst) {
    for (const Pet& pet : pets()) {
        SCOPED_TRACE(pet.what);
        for (const char* name : {"idle", "walk-right", "dragged", "sit", "sleep", "wave", "happy", "cry"}) {
            SCOPED_TRACE(name);
            const Animation& a = animation(name);
            std::vector<Scene> scenes;
            for (int frame = 0; frame < frames(a); ++frame) scenes.push_back(pose(pet.traits, a, frame));
            double largest = 0;
            for (std::size_t i = 0; i + 1 < scenes.size(); ++i)
                largest = std::max(largest, motion(scenes[i], scenes[i + 1]));
            EXPECT_LE(motion(scenes.back(), scenes.front()), largest * 1.25 + 1) << "no jump where the loop joins";
        }
    }
}

TEST(MakerRig, WalkLeftIsTheMirrorOfWalkRightAndFacesLeft) {
    for (const Pet& pet : pets()) {
        SCOPED_TRACE(pet.what);
        for (int frame = 0; frame < frames(animation("walk-right")); ++frame) {
            const Scene right = pose(pet.traits, animation("walk-right"), frame);
            const Scene left = pose(pet.traits, animation("walk-left"), frame);
            ASSERT_EQ(left.parts.size(), right.parts.size());
            EXPECT_TRUE(left.facing_left);
            EXPECT_FALSE(right.facing_left);
            for (std::size_t i = 0; i < left.parts.size(); ++i) {
                const Box l = box_of(left.parts[i].path), r = box_of(right.parts[i].path);
                EXPECT_NEAR(l.centre_x(), cell_width - r.centre_x(), 1e-6) << left.parts[i].name;
            }
            // The eyes sit towards the side the pet looks to.
            const Part* head = find(left, "head");
            const Part* eye_left = find(left, "eye-left");
            const Part* eye_right = find(left, "eye-right");
            ASSERT_TRUE(head && eye_left && eye_right);
            const double eyes = (box_of(eye_left->path).centre_x() + box_of(eye_right->path).centre_x()) / 2;
            EXPECT_LT(eyes, box_of(head->path).centre_x() - 2) << "looks to the left";
        }
    }
}

TEST(MakerRig, TheSameTraitsPoseTheSameSceneOnAnyThread) {
    const std::vector<Pet> list = pets();
    const auto all = [&] {
        std::vector<Scene> scenes;
        for (const Pet& pet : list) {
            for (const Animation& a : animations()) {
                for (int frame = 0; frame < frames(a); ++frame) scenes.push_back(pose(pet.traits, a, frame));
            }
        }
        return scenes;
    };
    std::vector<Scene> here = all(), there;
    std::thread other([&] { there = all(); });
    other.join();
    ASSERT_EQ(here.size(), there.size());
    for (std::size_t s = 0; s < here.size(); ++s) {
        ASSERT_EQ(here[s].parts.size(), there[s].parts.size());
        for (std::size_t i = 0; i < here[s].parts.size(); ++i) {
            const Part &a = here[s].parts[i], &b = there[s].parts[i];
            ASSERT_EQ(a.name, b.name);
            ASSERT_EQ(a.path.points.size(), b.path.points.size());
            for (std::size_t p = 0; p < a.path.points.size(); ++p) {
                ASSERT_EQ(a.path.points[p].x, b.path.points[p].x);
                ASSERT_EQ(a.path.points[p].y, b.path.points[p].y);
            }
        }
    }
}

}  // namespace
}  // namespace kivro::service::testing
