// Placeholder of the rig until it lands: a round body with a head and two eyes.
#include <cmath>
#include <numbers>

#include "maker/rig.h"

namespace kivro::service::maker {

// The list is built on the first call and shared by reference afterwards. Each entry's number
// equals its position, 0 for idle to 9 for cry, so reordering means renumbering. pose compares the
// names "walk-left" and "sleep", so renaming either changes its result.
const std::vector<Animation>& animations() {
    static const std::vector<Animation> list = {
        {"idle", 0, {280, 110, 110, 140, 140, 320}, "default"},
        {"walk-right", 1, {120, 120, 120, 120, 120, 120, 120, 220}, "wandering right"},
        {"walk-left", 2, {120, 120, 120, 120, 120, 120, 120, 220}, "wandering left"},
        {"dragged", 3, {140, 140, 140, 140}, "user picks the pet up"},
        {"fall", 4, {100, 100, 120, 140, 240}, "user drops the pet"},
        {"sit", 5, {200, 200, 200, 200, 200, 400}, "random while idle"},
        {"sleep", 6, {300, 300, 300, 300, 300, 500}, "no activity for a few minutes"},
        {"wave", 7, {140, 140, 140, 280}, "click / tap"},
        {"happy", 8, {120, 120, 120, 120, 120, 240}, "petting / hover"},
        {"cry", 9, {140, 140, 140, 140, 140, 140, 140, 240}, "ignored too long / rough drag"},
    };
    return list;
}

namespace {

// Four quarter cubics from the rightmost point, 13 points with the start repeated at the end. With
// rx = 40 the handles reach k * 40, about 22.1, from the quarter points.
Path ellipse(double cx, double cy, double rx, double ry) {
    constexpr double k = 0.5522847498;
    return {{{cx + rx, cy},
             {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry},
             {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy},
             {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry},
             {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy}},
            true};
}

}  // namespace

Scene pose(const Traits& traits, const Animation& animation, int frame) {
    Scene scene;
    scene.ground_y = 200;
    scene.facing_left = animation.name == "walk-left";
    // One cycle takes six frames: frame 1 gives about 2.6 and frame 4 about -2.6. Subtracting it
    // moves a part up, as y grows downwards. Every part uses the same value, so the face stays on
    // the head; at 0 the body's bottom, 165 + 35, meets the ground at 200.
    const double bob = 3 * std::sin(frame * std::numbers::pi / 3);
    scene.parts.push_back({"body", ellipse(96, 165 - bob, 40, 35), traits.parts.body});
    scene.parts.push_back({"head", ellipse(96, 110 - bob, 38, 34), traits.parts.head});
    scene.eyes_closed = animation.name == "sleep";
    if (!scene.eyes_closed) {
        scene.parts.push_back({"eye-left", ellipse(82, 108 - bob, 5, 7), traits.eyes, Material::pupil});
        scene.parts.push_back({"eye-right", ellipse(110, 108 - bob, 5, 7), traits.eyes, Material::pupil});
    }
    return scene;
}

}  // namespace kivro::service::maker
