// The rig: a parametric drawing of a pet per body plan (body, head, ears, eyes, muzzle, legs, tail, wings...),
// posed through the ten animations. The same traits give the same parts in every frame; only the pose changes.
#pragma once

#include <string>
#include <vector>

#include "maker/scene.h"
#include "maker/traits.h"

namespace kivro::service::maker {

struct Animation {
    std::string name;
    int row = 0;
    std::vector<int> durations_ms;  // one per frame
    std::string trigger;            // a short description of when it plays
};

// The ten, in sheet order (row 0 first). Frame counts and times are those of the default pet, so a made pet moves
// at the pace the pet page was tuned for: idle breathes and blinks, the fall's first two frames loop in the air.
const std::vector<Animation>& animations();

// Spacing every part keeps from the edges of its cell, in sheet pixels.
inline constexpr int cell_margin = 3;

// Frame `frame` (0-based, below the animation's frame count) of `animation`, posed. Feet stand on `ground_y` in
// every standing frame; the pet faces right except in `walk-left`; effects (Z's, hearts, tears, dust) are parts of
// the scene. Deterministic and thread-safe.
Scene pose(const Traits& traits, const Animation& animation, int frame);

}  // namespace kivro::service::maker
