/*
 * Gives each body part of a pet one colour in three layers, each overriding the last: the base
 * coat, the shell or pattern, then the parts whose colour came from words.
 */
#include "maker/coat.h"

namespace kivro::service::maker {

// The pointer leads into `parts`, so writing through it recolours that part; an unknown name gives
// null.
Rgb* part_colour(PartColours& parts, std::string_view name) {
    if (name == "head") return &parts.head;
    if (name == "ears") return &parts.ears;
    if (name == "muzzle") return &parts.muzzle;
    if (name == "chest") return &parts.chest;
    if (name == "body") return &parts.body;
    if (name == "legs") return &parts.legs;
    if (name == "paws") return &parts.paws;
    if (name == "tail") return &parts.tail;
    if (name == "tail_tip") {
        // Asking for an unset tip creates it in the tail's colour, so even a lookup can change
        // `parts`.
        if (!parts.tail_tip) parts.tail_tip = parts.tail;
        return &*parts.tail_tip;
    }
    return nullptr;
}

PartColours lay_out_coat(const Traits& traits) {
    const Rgb base = traits.base, second = traits.second, third = traits.third;
    PartColours parts{base, base, base, base, base, base, base, base, std::nullopt};
    if (traits.shell) {
        parts = {third, third, third, third, base, third, third, third, std::nullopt};
    } else {
        switch (traits.pattern) {
            case Pattern::bicolour:
            case Pattern::tuxedo:
                parts.chest = parts.muzzle = parts.paws = second;
                break;
            case Pattern::points:
                parts.ears = parts.muzzle = parts.paws = parts.tail = second;
                break;
            case Pattern::solid:
            case Pattern::tabby:
            case Pattern::spots:
            case Pattern::calico:
                break;
        }
    }
    // A copy, because `part_colour` needs a mutable object and `traits` is const.
    PartColours said = traits.parts;
    for (const std::string_view name : part_names) {
        const auto source = traits.sources.find("parts." + std::string(name));
        // With a tuxedo whose paws alone came from words, chest and muzzle stay `second`.
        if (source == traits.sources.end() || source->second != Source::words) continue;
        *part_colour(parts, name) = *part_colour(said, name);
    }
    // Unlike the other parts, a tip that is set counts whatever its source.
    if (traits.parts.tail_tip) parts.tail_tip = traits.parts.tail_tip;
    return parts;
}

}  // namespace kivro::service::maker
