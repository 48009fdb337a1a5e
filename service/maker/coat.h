// Laying a coat out on the body: which of the traits' `base`, `second` and `third` colours each part of the animal
// wears, from the pattern. Both readers use it: the words lay out what they say, the photo reader lays out again
// once it has sampled the colours the words left out.
#pragma once

#include <array>
#include <string_view>

#include "maker/traits.h"

namespace kivro::service::maker {

// The parts of `PartColours` by name; the source key of a part's colour is "parts." + its name ("parts.chest").
inline constexpr std::array<std::string_view, 9> part_names = {"head", "ears", "muzzle", "chest",   "body",
                                                               "legs", "paws", "tail",   "tail_tip"};

// `traits.parts` laid out from base, second and third by the pattern:
// - solid, tabby, spots, calico: `base` everywhere (the rig paints stripes, spots and patches over it);
// - bicolour and tuxedo: `second` on chest, muzzle and paws;
// - points: `second` on ears, muzzle (the face mask), paws and tail;
// - a shell (`traits.shell`): `base` on the body, `third` (the skin) on head, ears, muzzle, chest, legs, paws, tail.
// Every part whose source ("parts.chest"...) is `Source::words` keeps the colour it has in `traits.parts`, so what
// the description says of a part ("a white chest", "a green head") survives any later layout; a tail tip is kept
// whenever one is set.
PartColours lay_out_coat(const Traits& traits);

// The colour of the part named `name` (one of `part_names`) in `parts`, or null for another name. "tail_tip" gives
// the tip's colour, which it sets to the tail's first when it has none.
Rgb* part_colour(PartColours& parts, std::string_view name);

}  // namespace kivro::service::maker
