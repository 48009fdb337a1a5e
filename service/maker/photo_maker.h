// The photo maker: the pet drawn from the photo itself. The subject is cut out (segmenter, clean-up, fallback),
// its eyes are found, it is drawn in the chosen style and moved through the ten animations; the sheet, its
// manifest and the idle preview strip come out checked by the host's own install checks. Deterministic: the
// same photo, style, name and notes give the same bytes (for fixed library versions).
#pragma once

#include <memory>

#include "maker/maker.h"
#include "maker/segmenter.h"

namespace kivro::service::maker {

// Longer side, in pixels, the photo is worked on at: plenty for a drawing about 150 pixels tall.
inline constexpr int working_side = 640;

Result<Made> make_pet(const Input& input, const Progress& progress, const Segmenter& segmenter);

// The maker the service runs: `make_pet` with `segmenter` (GrabCut when null).
Maker photo_maker(std::shared_ptr<const Segmenter> segmenter = nullptr);

}  // namespace kivro::service::maker
