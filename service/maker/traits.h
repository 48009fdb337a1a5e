// What the maker reads about a pet before it draws it: its body plan and features, its coat colours per part and
// the coat's pattern, its eyes and what it wears. The reader fills it from the description and the photo; the rig
// draws from it alone, so the same traits give the same pet in every frame and every style.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivro::service::maker {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb", lower case.
std::string hex(Rgb colour);

enum class Plan { cat, dog, rabbit, rodent, bird, bear, person, creature };
enum class Ears { pointed, folded, floppy, long_upright, lop, round, none };
enum class Muzzle { flat, short_, long_ };
enum class Fur { short_, long_, fluffy, curly };
enum class Tail { long_, bushy, curled, stub, none };
enum class Build { slim, normal, chubby, short_legged };
// How a person's hair is drawn: cut short with a fringe, falling past the shoulders, or in curls all round.
enum class Hairstyle { short_, long_, curly };
// tabby: stripes of `second` over the base; spots: spots of `second`; bicolour: `second` (usually white) on chest,
// muzzle and paws; tuxedo: a dark base with a white chest, muzzle and paws; calico: patches of `second` and
// `third`; points: `second` (darker) on ears, face mask, paws and tail.
enum class Pattern { solid, tabby, spots, bicolour, tuxedo, calico, points };

// Coat colour of each part of the body, resolved: the rig paints these, then the pattern's markings over them.
struct PartColours {
    Rgb head, ears, muzzle, chest, body, legs, paws, tail;
    std::optional<Rgb> tail_tip = std::nullopt;  // the tail's last fifth ("a white tail tip"); none: as the tail
    friend bool operator==(const PartColours&, const PartColours&) = default;
};

enum class AccessoryKind { collar, bell, bow, bandana, sweater, jacket, scarf, hat, glasses, flower, tie };
struct Accessory {
    AccessoryKind kind;
    Rgb colour;
    bool sparkly = false;  // "a sparkly collar": glitter or gems, drawn with a gleam
    friend bool operator==(const Accessory&, const Accessory&) = default;
};

// Where in the photo the reader found the pet, in the pixels of the photo as it is read (`Photo`: upright and
// shrunk to the maker's working size).
struct Box {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Findings {
    Box subject;                   // the animal's region; the whole photo when nothing stood out
    std::optional<Box> face;       // the face, when found
    std::vector<Box> eyes;         // 0 to 2 eyes found on the face, left to right
    bool subject_found = false;    // something pet-like stood out from the background
};

// Which of several animals in the photo the words ask for ("two ferrets, make the dark one").
enum class Pick { any, darkest, lightest, leftmost, rightmost, largest, smallest };

// Which source a trait came from, for `traits.json` and for people tuning the reader.
enum class Source { words, photo, fallback };

struct Traits {
    Plan plan = Plan::creature;
    std::string species;           // as read ("cat", "poodle", "macaw", "turtle"...), may be empty
    Ears ears = Ears::pointed;
    Muzzle muzzle = Muzzle::short_;
    Fur fur = Fur::short_;
    Tail tail = Tail::long_;
    Build build = Build::normal;
    bool shell = false;            // a shell over the body (turtle, tortoise): `base` is the shell, `second` its
                                   // markings, `third` the skin of the head and legs
    double head_ratio = 0.5;       // head height ÷ body height as drawn, 0.35 (adult dog) to 0.8 (chibi kitten)

    Rgb base{200, 160, 110};       // the coat's main colour
    Rgb second{250, 246, 238};     // markings / chest / second colour of the pattern
    Rgb third{60, 50, 46};         // third colour (calico), else a dark accent
    Pattern pattern = Pattern::solid;
    PartColours parts;             // base, second and third laid out per part by the pattern (and the photo)
    Rgb eyes{40, 30, 30};          // iris colour
    Rgb skin{240, 200, 170};       // people's skin; nose and inner-ear tint are derived by the rig
    Rgb hair{60, 40, 30};          // people's hair
    Hairstyle hairstyle = Hairstyle::short_;  // people's ("long hair", "curly hair")
    std::vector<Accessory> accessories;
    Pick pick = Pick::any;         // which animal of several the photo reader should read
    // The breed's usual pattern when the words name a breed but say nothing of its coat's (a poodle, a Labrador is
    // solid): the photo's pattern must clearly show otherwise to replace it.
    std::optional<Pattern> usual_pattern;

    // Trait name → source. The names: "plan", "species", "ears", "muzzle", "fur", "tail", "build", "shell",
    // "head_ratio", "base", "second", "third", "pattern", "parts.<part>" (parts.head ... parts.tail_tip), "eyes",
    // "skin", "hair", "hairstyle", "accessories" (also when the words refuse one: "no collar"), "pick".
    std::map<std::string, Source> sources;
    Findings findings;
};

}  // namespace kivro::service::maker
