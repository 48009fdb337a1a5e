// The words the description reader knows: species and breeds with their features and coats, colour words, patterns,
// parts of the body, features, accessories and the small words that join them. Internal to the words reader.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "maker/traits.h"

namespace kivro::service::maker::vocabulary {

// A part colour an animal's own coat puts on it (a mallard's green head, a German shepherd's black saddle).
struct Paint {
    std::string_view part;  // one of `part_names`; empty: unused
    Rgb colour;
};

// A species or breed (or a person, or a word that only says which: "good boy"). Features and coat colours set here
// are the breed's own; `fixed` says whether its coat is too (a Siamese is always pointed), or only a likely guess
// (a Labrador is most often yellow) that the photo should replace.
struct Animal {
    Plan plan = Plan::creature;
    std::string_view species = {};
    int rank = 2;        // 3 a breed, 2 a species, 1 a word that hints one ("good boy"), 0 a person's word
    bool vivid = false;  // feathers or scales: colour words read as bright colours, not coat colours
    bool young = false;  // puppy, kitten: drawn with a big head
    std::optional<Ears> ears = std::nullopt;
    std::optional<Muzzle> muzzle = std::nullopt;
    std::optional<Fur> fur = std::nullopt;
    std::optional<Tail> tail = std::nullopt;
    std::optional<Build> build = std::nullopt;
    std::optional<double> head_ratio = std::nullopt;
    bool shell = false;
    std::optional<Rgb> base = std::nullopt, second = std::nullopt, third = std::nullopt;
    std::optional<Pattern> pattern = std::nullopt;
    bool tricolour = false;  // a dog's tricolour: base on head and ears, third on the back and tail, second below
    std::optional<Rgb> eyes = std::nullopt;
    bool fixed = false;
    bool fixed_pattern = false;  // the pattern is its own even where the colours vary (a tabby)
    std::array<Paint, 3> paint{};
};

// A colour word: `coat` as a mammal's fur ("red" is a red-brown dog, "blue" a grey-blue cat), `vivid` as feathers,
// scales, clothes and collars. `cat` when a cat's coat of that name differs from a dog's ("red" is ginger).
struct Colour {
    Rgb coat{};
    Rgb vivid{};
    std::optional<Rgb> cat = std::nullopt;
    bool white = false;  // white or cream: the second colour of a pair ("white and ginger" is a ginger bicolour)
};

// Coats named by one word: a pattern with its colours.
enum class CoatWord { calico, tortoiseshell, brindle, merle, tricolour, tuxedo, salt_and_pepper };

// `nose`: its shape is the muzzle's ("a flat nose"), its colour the rig's own ("a pink nose" is every nose).
enum class Part { head, ears, eyes, muzzle, nose, chest, body, legs, paws, tail, tail_tip, fur, shell, hair, skin };

enum class Adjective {
    floppy,
    pointed,
    folded,
    lop,
    round,
    long_,
    short_,
    bushy,
    curled,
    curly,
    stub,
    flat,
    fluffy,
    shaggy,
    smooth,
    wire,
    chubby,
    slim,
    small,
    big,
    young,
    tipped,
    upright,
    tailless
};

enum class Shade { dark, light, bright };
enum class Side { left, right };

// One recognised word or phrase.
struct Term {
    enum class Kind {
        animal,
        colour,
        shade,
        coat,
        pattern_adjective,
        pattern_noun,
        part,
        adjective,
        accessory,
        sparkle,
        negation,
        and_,
        or_,
        with,
        clause,
        filler,
        one,
        side,
        markings
    } kind;
    const Animal* animal = nullptr;
    const Colour* colour = nullptr;
    Shade shade = Shade::dark;
    CoatWord coat = CoatWord::calico;
    Pattern pattern = Pattern::solid;
    Part part = Part::head;
    Adjective adjective = Adjective::floppy;
    AccessoryKind accessory = AccessoryKind::collar;
    Rgb accessory_colour{};
    Side side = Side::left;
    std::string_view word = {};  // the phrase as the vocabulary spells it ("grey" for "gray")
};

// The term a phrase of lower-case words joined by single spaces stands for ("shih tzu", "guinea pig", "white").
const Term* find(std::string_view phrase);

// The longest phrase `find` knows, in words.
inline constexpr int longest_phrase = 4;

// What a pet's name hints at its coat ("Snowball", "Shadow", "Ginger"), if anything.
const Colour* colour_of_name(std::string_view word);

// Colours of eyes and of people's hair and skin, by colour word; none for a word that names none.
std::optional<Rgb> eye_colour(std::string_view word);
std::optional<Rgb> hair_colour(std::string_view word);
std::optional<Rgb> skin_colour(std::string_view word);

// The colour a shade word alone means ("the dark one"): dark is a near-black brown, light a cream.
Rgb shade_alone(Shade shade);

}  // namespace kivro::service::maker::vocabulary
