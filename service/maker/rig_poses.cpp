// The ten animations as poses, the same for every plan: what each frame does (a blink, a step, a hop, a squash) and
// the effects over it. Timings are the default pet's (rig.cpp), so the frames here match its pace.
#include <algorithm>
#include <array>
#include <string>

#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

Point eye_of(const Drawn& d, bool left) {
    return d.face + Point{(left ? -0.4 : 0.4) * d.rx, 0.06 * d.ry};
}

Bounds pet_bounds(const Scene& scene, int from) {
    Bounds all;
    for (std::size_t i = static_cast<std::size_t>(from); i < scene.parts.size(); ++i) {
        const Part& part = scene.parts[i];
        if (part.material == Material::effect || part.clip >= 0) continue;
        const Bounds p = bounds(part.path);
        all.left = std::min(all.left, p.left), all.right = std::max(all.right, p.right);
        all.top = std::min(all.top, p.top), all.bottom = std::max(all.bottom, p.bottom);
    }
    return all;
}

// Draws a pose that is wider one way than the other (a walk's tail behind and head in front, a curled sleeper)
// centred in the cell, by the same shift in every frame: the one that centres its first frame.
Drawn centred(Builder& b, const Figure& f, const Pose& p, Drawer draw) {
    Scene scratch;
    Builder first_frame(scratch);
    Pose start = p;
    start.frame = 0;
    draw(first_frame, f, start);
    const Bounds all = pet_bounds(scratch, 0);
    const double shift = centre_x - (all.left + all.right) / 2;
    const int first = b.count();
    Drawn drawn = draw(b, f, p);
    b.transform_from(first, translate(shift, 0));
    drawn.face.x += shift;
    return drawn;
}

// A pet in the air keeps its head inside the cell: a tall one is lifted less high, by up to `lowered` less.
void keep_below_top(Builder& b, int first, double lowered) {
    const double top = pet_bounds(b.scene(), first).top, limit = 12;
    if (top < limit) b.transform_from(first, translate(0, std::min(limit - top, lowered)));
}

}  // namespace

Figure fitted(const Figure& f, Drawer draw) {
    Scene scratch;
    Builder b(scratch);
    Pose sitting;
    sitting.stance = Stance::sit;
    sitting.breathe = 1;
    sitting.tail_pose = 2;
    draw(b, f, sitting);
    const double top = pet_bounds(scratch, 0).top, limit = 12;
    if (top >= limit) return f;
    const double k = (ground - limit) / (ground - top);
    Figure g = f;
    g.head_rx *= k, g.head_ry *= k, g.body_rx *= k, g.body_ry *= k, g.leg *= k, g.leg_r *= k;
    return g;
}

void pose_with(Builder& b, const Figure& f, const std::string& animation, int i, Drawer draw) {
    const auto pick = [i](auto list) { return list[static_cast<std::size_t>(i) % list.size()]; };
    Pose p;
    p.frame = i;
    if (animation == "idle") {
        // Breathes in over frames 3 and 4 and blinks over 1 and 2, as the default pet.
        p.face.eyes = pick(std::array{Eyes::open, Eyes::half, Eyes::closed, Eyes::open, Eyes::open, Eyes::open});
        p.breathe = pick(std::array{0.0, 0.0, 0.0, 1.0, 1.0, 0.0});
        p.sway = p.breathe;
        draw(b, f, p);
    } else if (animation == "walk-right") {
        p.stance = Stance::walk;
        p.face.look = 0.55;
        centred(b, f, p, draw);
    } else if (animation == "dragged") {
        p.stance = Stance::dangle;
        p.face.mouth = Mouth::o;
        draw(b, f, p);
    } else if (animation == "fall") {
        if (i < 2) {  // in the air, limbs flailing; these two loop until the pet lands
            p.flail = true;
            p.lift = 12;
            p.sway = 1.5;
            p.face.eyes = Eyes::wide;
            p.face.mouth = Mouth::o;
            const int first = b.count();
            draw(b, f, p);
            keep_below_top(b, first, p.lift - 5);
        } else if (i == 2) {  // the landing's squash
            p.face.eyes = Eyes::squeeze;
            p.face.mouth = Mouth::o;
            const int first = b.count();
            draw(b, f, p);
            b.transform_from(first, scale_about(1.12, 0.86, {centre_x, ground}));
            dust(b, 30, 162, 14);
        } else if (i == 3) {
            p.face.eyes = Eyes::wide;
            p.head_dy = -3;
            draw(b, f, p);
            dust(b, 28, 164, 9);
        } else {
            draw(b, f, p);
        }
    } else if (animation == "sit") {
        // The tail tip lifts and curls, then a slow, contented blink.
        p.stance = Stance::sit;
        p.face.eyes = pick(std::array{Eyes::open, Eyes::open, Eyes::open, Eyes::half, Eyes::closed, Eyes::open});
        p.tail_pose = pick(std::array{0, 1, 2, 2, 1, 0});
        p.breathe = pick(std::array{0.0, 0.0, 1.0, 1.0, 0.0, 0.0});
        draw(b, f, p);
    } else if (animation == "sleep") {
        p.stance = Stance::sleep;
        p.face.eyes = Eyes::closed;
        p.face.mouth = Mouth::flat;
        p.face.blush = true;
        const Drawn d = centred(b, f, p, draw);
        zzz(b, d.face + Point{d.rx * 0.55, -d.ry - 4}, i);
    } else if (animation == "wave") {
        p.stance = Stance::sit;
        p.wave = i;
        p.face.eyes = i == 3 ? Eyes::happy : Eyes::open;
        p.face.mouth = Mouth::open;
        p.face.blush = true;
        p.tail_pose = 2;
        draw(b, f, p);
    } else if (animation == "happy") {
        // A hop: up over frames 1 to 3, a little squash before and after.
        p.face.eyes = Eyes::happy;
        p.face.mouth = Mouth::grin;
        p.face.blush = true;
        p.lift = pick(std::array{0.0, 14.0, 22.0, 14.0, 0.0, 0.0});
        p.tuck = p.lift > 0 ? 5 : 0;
        p.sway = pick(std::array{0.0, 1.0, 2.0, 1.0, 0.0, 0.0});
        const int first = b.count();
        draw(b, f, p);
        if (i == 0 || i == 4) b.transform_from(first, scale_about(1.05, 0.95, {centre_x, ground}));
        if (p.lift > 0) keep_below_top(b, first, p.lift - 4);
        hearts(b, i);
    } else if (animation == "cry") {
        p.stance = Stance::sit;
        p.face.eyes = Eyes::sad;
        p.face.mouth = Mouth::wail;
        p.face.ears_down = true;
        p.head_dy = i % 2 ? 3 : 0;
        const Drawn d = draw(b, f, p);
        tears(b, eye_of(d, true), eye_of(d, false), d.rx * 0.17, i);
    } else {
        draw(b, f, p);
    }
}

}  // namespace kivro::service::maker::rig
