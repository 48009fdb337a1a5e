// The round creature for anything else: one soft body that is also its face, little feet and arms, ears and a
// tail when the traits give them. With a shell (a turtle, a tortoise) it is a shell with a head and four stubby
// legs.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

// root is where the tail joins the body and dir mirrors it left or right. In the default tail,
// sway moves just the tip, 3 px per unit, so the root stays attached to the body.
void small_tail(Builder& b, const Figure& f, Point root, double dir, double sway) {
    switch (f.tail) {
        case Tail::none:
            return;
        case Tail::stub:
            b.fill("tail", ellipse(root + Point{dir * 6, -4}, 9, 8), f.tail_colour);
            return;
        default:
            b.fill("tail",
                   tube({root, root + Point{dir * 16, -6}, root + Point{dir * (22 + sway * 3), -20}}, {7, 5, 3}),
                   f.tail_colour);
            return;
    }
}

// Both points are the lowest spots of the soles, since each ellipse is centred 7.5 px higher with
// a half height of 7.5. A non-zero ahead means a side view: left then becomes the far foot, drawn
// first and darker, and both shift 3 px towards the toes.
void feet(Builder& b, const Figure& f, Point left, Point right, double ahead) {
    const Rgb colour = f.paws;
    b.fill(ahead != 0 ? "foot-far" : "foot-left", ellipse(left + Point{ahead * 3, -7.5}, 14, 7.5),
           ahead != 0 ? darker(colour, 0.12) : colour);
    b.fill(ahead != 0 ? "foot-near" : "foot-right", ellipse(right + Point{ahead * 3, -7.5}, 14, 7.5), colour);
}

// The blob: its centre sits so that its bottom rests `up` above the ground.
Drawn blob(Builder& b, const Figure& f, const Pose& p) {
    // Remembered so that the shifts at the end move the whole creature and leave parts added
    // earlier alone.
    const int first = b.count();
    const bool walking = p.stance == Stance::walk, sleeping = p.stance == Stance::sleep;
    const double ph = 2 * pi * p.frame / 8;
    // Asleep, the height goes from 0.80 to 0.82 of the full one and back over six frames.
    const double squash = sleeping                  ? 0.8 + 0.02 * std::array{0.0, 0.5, 1.0, 1.0, 0.5, 0.0}[p.frame % 6]
                          : p.stance == Stance::sit ? 0.95
                                                    : 1 + 0.02 * p.breathe;
    // The absolute sine gives two rises per eight-frame cycle, one for each step: 4 px up at
    // frames 2 and 6, none at frames 0 and 4.
    const double bob = walking ? -4 * std::abs(std::sin(ph)) : 0;
    const double rx = f.head_rx * (sleeping ? 1.12 : 1.0), ry = f.head_ry * squash;
    const bool dangle = p.stance == Stance::dangle;
    const double feet_up = dangle ? 0 : p.tuck;
    // The body's bottom rests 9 px above the ground, or on it when asleep. With ry 42 and no tuck
    // the centre is at 203 - 9 - 42 = 152 and the bottom at 194, which overlaps the feet, whose
    // tops are at 188.
    const Point c{centre_x, ground - (sleeping ? 0 : 9) - ry + bob - feet_up};
    small_tail(b, f, c + Point{rx * 0.85, ry * 0.45}, 1, p.sway);
    // Arms: nubs at the sides, raised to wave, flung up in a fall or a hop.
    for (int side = 0; side < 2; ++side) {
        const double s = side ? 1 : -1;
        // Radians away from hanging straight down; beyond pi / 2 the arm points above the
        // shoulder. The checks run from weakest to strongest, so a later match replaces an earlier
        // one and dangle wins over all the others.
        double angle = 0.35;
        if (p.flail) angle = (side == p.frame % 2) ? 2.3 : 1.6;
        if (p.lift > 0 && !p.flail) angle = 2.0;
        // The test for wave >= 0 has to come before the cast: -1 means no wave and would turn into
        // a huge index.
        if (p.wave >= 0 && side == 1) angle = std::array{2.4, 1.9, 2.4, 2.1}[static_cast<std::size_t>(p.wave) % 4];
        if (dangle) angle = 2.5 + (side == p.frame % 2 ? 0.2 : -0.1);
        const Point shoulder = c + Point{s * rx * 0.8, ry * 0.12};
        // The ellipse hangs 12 px below the shoulder and is turned about it, so the inner end
        // stays at the body. The sign of s makes the two arms mirror each other.
        b.fill(side ? "arm-right" : "arm-left",
               transform(ellipse(shoulder + Point{0, 12}, 8.5, 13), rotate(-s * angle, shoulder)), f.legs);
    }
    Face face = p.face;
    if (walking) face.look = 0.5;
    if (sleeping) face.eyes = Eyes::closed;
    // draw_head takes its size from the figure, so a copy carrying the squashed half sizes makes
    // the head serve as the whole body.
    Figure g = f;
    g.head_rx = rx, g.head_ry = ry;
    const int body_first = b.count();
    draw_head(b, g, c, face);
    // The belly: the chest colour low on the body.
    if (f.chest != f.head) {
        // draw_head returns no index, so the part named "head" is looked up among those it has
        // just added. If there is none, the belly is left out.
        for (int i = body_first; i < b.count(); ++i) {
            if (b.scene().parts[static_cast<std::size_t>(i)].name == "head") {
                b.marking("chest", ellipse(c + Point{0, ry * 0.72}, rx * 0.55, ry * 0.4), f.chest, i);
                break;
            }
        }
    }
    if (walking) {
        // While the sine is positive the foot is on the ground and slides back; while it is
        // negative the foot swings forward, up to 8 px high. At frame 2 the foot with phase 0 is
        // flat, and the one with phase pi passes it at full height.
        const auto foot = [&](double phase) {
            const double a = ph + phase;
            return Point{c.x + 4 + 12 * std::cos(a), ground - std::max(0.0, -std::sin(a)) * 8};
        };
        feet(b, f, foot(pi), foot(0), 1);
    } else if (dangle) {
        // Hanging feet are placed from the body, not from the ground, and the right one kicks up 5
        // px on odd frames.
        feet(b, f, c + Point{-rx * 0.4, ry + 16}, c + Point{rx * 0.4, ry + 16 - (p.frame % 2 ? 5 : 0)}, 0);
    } else if (!sleeping) {
        feet(b, f, {c.x - rx * 0.42, ground - feet_up}, {c.x + rx * 0.42, ground - feet_up}, 0);
    }
    // Fur or lop ears that would reach into the ground lift the whole creature a little.
    double lowest = 0;
    // y grows downwards, so the largest bottom is the lowest point. This is measured before the
    // hop's lift is applied; measured afterwards, a hop would hide how far the ears reach below
    // the ground.
    for (std::size_t i = static_cast<std::size_t>(first); i < b.scene().parts.size(); ++i) {
        lowest = std::max(lowest, bounds(b.scene().parts[i].path).bottom);
    }
    const double rise = std::max(0.0, lowest - ground);
    if (rise > 0) b.transform_from(first, translate(0, -rise));
    if (p.lift != 0) b.transform_from(first, translate(0, -p.lift));
    // c was computed before the parts were moved, so both shifts are repeated here to keep the
    // effects on the face.
    return {c + Point{0, -p.lift - rise}, rx, ry};
}

// A turtle: a domed shell with its scutes and markings, a round head, four stubby legs.
Drawn turtle(Builder& b, const Figure& f, const Pose& p) {
    const int first = b.count();
    const Rgb shell = f.body, skin = f.head, rim = darker(f.body, 0.2), belly = mix(f.body, {246, 226, 160}, 0.6);
    const bool side = p.stance == Stance::walk;
    const bool sleeping = p.stance == Stance::sleep, dangle = p.stance == Stance::dangle;
    const double ph = 2 * pi * p.frame / 8;
    const double breath = sleeping ? std::array{0.0, 0.5, 1.0, 1.0, 0.5, 0.0}[p.frame % 6] : p.breathe;
    // The head shrinks to fit the shell and loses its ears in a copy; the neckwear below still
    // gets the unchanged figure.
    Figure g = f;
    g.head_rx = f.head_rx * 0.72, g.head_ry = f.head_ry * 0.68;
    g.ears = Ears::none;
    // Everything is measured from the centre and half sizes passed in, so the side view's dome and
    // the front view's oval share one pattern.
    const auto scutes = [&](int part, Point c, double rx, double ry) {
        b.marking("shell-rim", ellipse(c + Point{0, ry * 0.1}, rx * 1.02, ry * 1.02), rim, part);
        b.marking("shell-top", ellipse(c + Point{0, -ry * 0.06}, rx * 0.9, ry * 0.88), shell, part);
        b.marking("scute-centre", ellipse(c + Point{0, -ry * 0.25}, rx * 0.3, ry * 0.28), darker(shell, 0.12), part);
        for (int i = 0; i < 4; ++i) {
            // The angles run from 1.15 pi to about 1.85 pi, centred on 1.5 pi, so the four scutes
            // lie evenly to the left and right.
            const double a = pi * (1.15 + i * 0.233);
            b.marking("scute-" + std::to_string(i),
                      ellipse(polar(c + Point{0, -ry * 0.1}, rx * 0.62, ry * 0.55, a), rx * 0.2, ry * 0.2),
                      darker(shell, 0.12), part);
        }
        if (f.pattern == Pattern::spots || f.second != f.body) {
            static constexpr std::array<std::array<double, 2>, 6> spots{
                {{-0.5, -0.1}, {0.45, -0.25}, {-0.15, -0.6}, {0.2, 0.15}, {0.7, 0.1}, {-0.75, 0.25}}};
            for (std::size_t i = 0; i < spots.size(); ++i) {
                b.marking("shell-spot-" + std::to_string(i),
                          ellipse(c + Point{spots[i][0] * rx, spots[i][1] * ry}, rx * 0.07, ry * 0.08), f.second, part);
            }
        }
    };
    if (side) {
        const double rx = 58, ry = 44;
        const Point c{centre_x - 10, ground - 16};
        const auto foot = [&](double hx, double phase) {
            const double a = ph + phase;
            return Point{hx + 8 * std::cos(a), ground - std::max(0.0, -std::sin(a)) * 6};
        };
        const auto stubby = [&](const std::string& name, Point at, bool far) {
            b.fill("paw-" + name, ellipse(at + Point{0, -10}, 11, 10), far ? darker(skin, 0.15) : skin, Material::skin);
        };
        // Diagonal legs share a phase: front-far moves with hind-near, and hind-far with
        // front-near.
        stubby("front-far", foot(c.x + rx * 0.45, pi), true);
        stubby("hind-far", foot(c.x - rx * 0.5, 0), true);
        b.fill("tail", teardrop(c + Point{-rx * 0.9, -4}, 7, c + Point{-rx * 1.15, 2}), skin, Material::skin);
        // The head pokes out in front, clear of the ground and of the cell's edge whatever its size.
        const Point head{std::min(c.x + rx * 0.98, 174 - g.head_rx * 1.1),
                         std::min(c.y - 26, ground - 14 - g.head_ry * 1.15) - std::sin(ph * 2) * 1.5};
        b.fill("neck", capsule(c + Point{rx * 0.6, -10}, head + Point{-6, 6}, 12, 13), skin, Material::skin);
        const int dome =
            b.fill("body",
                   Path{{c + Point{-rx, 0}, c + Point{-rx, -ry * 1.1}, c + Point{rx, -ry * 1.1}, c + Point{rx, 0},
                         c + Point{rx * 0.4, 6}, c + Point{-rx * 0.4, 6}, c + Point{-rx, 0}},
                        true},
                   shell);
        scutes(dome, c + Point{0, -ry * 0.45}, rx, ry * 0.75);
        stubby("front-near", foot(c.x + rx * 0.5, 0), false);
        stubby("hind-near", foot(c.x - rx * 0.45, pi), false);
        Face face = p.face;
        face.look = 0.7;
        draw_head(b, g, head, face);
        return {head, g.head_rx, g.head_ry};
    }
    const double rx = 64, ry = 46 * (1 + 0.03 * breath);
    // The bottom stays 12 px above the ground whatever ry is, so breathing raises the top of the
    // shell and doesn't push it into the ground.
    const Point c{centre_x, ground - 12 - ry};
    const int dome = b.fill("body", ellipse(c, rx, ry), shell);
    scutes(dome, c, rx, ry);
    for (int s = 0; s < 2; ++s) {
        const double sd = s ? 1 : -1;
        // Tucking moves the legs and leaves the shell where it is. In a fall or a dangle the legs
        // take turns being 10 px and 2 px up.
        double lift = p.tuck;
        if (p.flail || dangle) lift = (s == p.frame % 2) ? 10 : 2;
        const Point leg{c.x + sd * rx * 0.66, ground - 11 - lift};
        const int group = b.group();
        b.fill(s ? "leg-right" : "leg-left", ellipse(leg, 14, 11), skin, Material::skin, group);
        if (p.wave >= 0 && s == 1) {
            const double up = std::array{36.0, 26.0, 36.0, 30.0}[static_cast<std::size_t>(p.wave) % 4];
            b.fill("arm-right", capsule(c + Point{rx * 0.55, -4}, c + Point{rx * 0.95, -up}, 10, 11), skin,
                   Material::skin);
        }
    }
    b.fill("belly", ellipse(c + Point{0, ry * 0.16}, rx * 0.5, ry * 0.72), belly);
    const Point head{centre_x, c.y - ry * 0.45 + p.head_dy + (sleeping ? 14 : 0) - breath};
    // The neckwear is drawn in two passes around the head, so its back part goes behind the chin
    // and its front part over it.
    draw_neckwear(b, f, head + Point{0, g.head_ry * 0.95}, g.head_rx * 0.5, true);
    draw_head(b, g, head, p.face);
    draw_neckwear(b, f, head + Point{0, g.head_ry * 0.95}, g.head_rx * 0.5, false);
    if (p.lift != 0) b.transform_from(first, translate(0, -p.lift));
    if (dangle) {
        hang(b, first, p.frame);
        // hang has moved the parts, so the head position computed above no longer applies and a
        // fixed face point is returned.
        return {{centre_x, 60}, g.head_rx, g.head_ry};
    }
    return {head + Point{0, -p.lift}, g.head_rx, g.head_ry};
}

}  // namespace

// turtle does its own hanging, while blob leaves it to this function. first is taken before blob
// draws, so that hang gets every part of it.
Drawn draw_creature(Builder& b, const Figure& f, const Pose& p) {
    if (f.shell) return turtle(b, f, p);
    const int first = b.count();
    const Drawn drawn = blob(b, f, p);
    if (p.stance == Stance::dangle) {
        hang(b, first, p.frame);
        return {{centre_x, 60}, drawn.rx, drawn.ry};
    }
    return drawn;
}

}  // namespace kivro::service::maker::rig
