// The maker the service runs: it reads the pet from its description and photo (`reader.h`), poses its rig
// through the ten animations (`rig.h`), draws every frame in the chosen style (`render.h`) and puts the sheet, its
// manifest and the idle preview strip together, checked by the host's own install checks. Deterministic: the same
// photo, style, name and notes give the same bytes, whatever the number of threads.
#pragma once

#include "maker/maker.h"
#include "maker/traits.h"

namespace kivro::service::maker {

// Longer side, in pixels, the photo is read at: plenty to find the animal and sample its colours.
inline constexpr int working_side = 640;

// Makes the pet of `input`; `read`, when given, receives the traits the drawing was made from.
Result<Made> make_pet(const Input& input, const Progress& progress, Traits* read = nullptr);

Maker photo_maker();

}  // namespace kivro::service::maker
