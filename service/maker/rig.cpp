/*
 * Turns a pet's traits, an animation and a frame number into a finished scene. The static table
 * gives each animation its sheet row and frame times. pose takes its frame count from the entry
 * passed in, picks a drawing function by body plan, and has the shared rig code pose it through a
 * builder that writes into the scene. Mirroring for the leftward walk comes next, and fit runs
 * last, because it measures the parts where they finally stand and shrinks them if they overrun
 * the cell.
 */
#include "maker/rig.h"

#include <algorithm>
#include <cmath>

#include "maker/rig_parts.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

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

// Room kept clear around the drawing beyond the cell margin, for the renderers' outlines and sticker border.
constexpr double outline_room = 7;

// Shrinks a pose that would reach past its cell's margin (an unusually tall ear or tail), about the point on the
// ground under the pet so standing feet stay on the ground line.
void fit(rig::Builder& b) {
    rig::Bounds all;
    const std::vector<Part>& parts = b.scene().parts;
    for (const Part& part : parts) {
        if (part.material == Material::effect) continue;  // placed inside the cell by the poses
        rig::Bounds p = rig::bounds(part.path);
        // Only the overlap of the two boxes counts: a marking spanning 0 to 50 on a part spanning
        // 10 to 40 is measured as 10 to 40. Stripes and patches are drawn past their part's edge
        // on purpose and would otherwise shrink the whole pet.
        if (part.clip >= 0) {  // a marking shows only inside its part
            const rig::Bounds in = rig::bounds(parts[static_cast<std::size_t>(part.clip)].path);
            p = {std::max(p.left, in.left), std::max(p.top, in.top), std::min(p.right, in.right),
                 std::min(p.bottom, in.bottom)};
        }
        all.left = std::min(all.left, p.left);
        all.top = std::min(all.top, p.top);
        all.right = std::max(all.right, p.right);
        all.bottom = std::max(all.bottom, p.bottom);
    }
    const double pad = cell_margin + outline_room;
    const double left = pad, right = cell_width - pad, top = pad, bottom = cell_height - cell_margin - 2;
    const Point anchor{rig::centre_x, std::abs(all.bottom - rig::ground) <= 1 ? rig::ground : cell_height / 2.0};
    double k = 1;
    // Each overrun side yields the scale that brings it just to its limit, and the smallest wins:
    // with 80 allowed left of the anchor and 100 used, k becomes 0.8.
    if (all.left < left) k = std::min(k, (anchor.x - left) / (anchor.x - all.left));
    if (all.right > right) k = std::min(k, (right - anchor.x) / (all.right - anchor.x));
    if (all.top < top) k = std::min(k, (anchor.y - top) / (anchor.y - all.top));
    // An anchor at or below the bottom limit would make this quotient zero or negative, so the
    // side is then left out.
    if (all.bottom > bottom && anchor.y < bottom) k = std::min(k, (bottom - anchor.y) / (all.bottom - anchor.y));
    if (k < 1) b.transform_from(0, rig::scale_about(std::max(k, 0.5), std::max(k, 0.5), anchor));
}

}  // namespace

Scene pose(const Traits& traits, const Animation& animation, int frame) {
    Scene scene;
    scene.ground_y = rig::ground;
    // Counts at least one frame even for an empty duration list, since std::clamp needs an upper
    // bound that is not below its lower one.
    const int frames = std::max<int>(1, static_cast<int>(animation.durations_ms.size()));
    frame = std::clamp(frame, 0, frames - 1);
    const bool left = animation.name == "walk-left";
    const std::string name = left ? "walk-right" : animation.name;
    const rig::Figure figure = rig::figure_of(traits);
    rig::Builder b(scene);
    rig::Drawer draw = rig::draw_animal;
    if (traits.plan == Plan::bird) draw = rig::draw_bird;
    if (traits.plan == Plan::person) draw = rig::draw_person;
    if (traits.plan == Plan::creature) draw = rig::draw_creature;
    rig::pose_with(b, rig::fitted(figure, draw), name, frame, draw);
    if (left) b.transform_from(0, rig::mirror_x(cell_width / 2.0));
    scene.facing_left = left;
    scene.eyes_closed = std::none_of(scene.parts.begin(), scene.parts.end(), [](const Part& part) {
        return part.material == Material::eye || part.material == Material::pupil;
    });
    fit(b);
    return scene;
}

}  // namespace kivro::service::maker
