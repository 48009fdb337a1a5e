// What every plan shares: the figure read from the traits, faces, accessories and effects.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "maker/rig_parts.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker::rig {

namespace {

// A case-sensitive substring test, so "shih" is enough to find "shih tzu".
bool contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

// A colour that reads on `over`: `wanted` unless the two are too close, then `over` darkened (or lightened).
Rgb contrasting(Rgb wanted, Rgb over) {
    // When the wanted colour is too close, it is dropped altogether and a shade of `over` replaces
    // it: darker if `over` has a luma above 90, lighter otherwise.
    if (distance(wanted, over) > 48) return wanted;
    return luma(over) > 90 ? darker(over, 0.35) : lighter(over, 0.35);
}

}  // namespace

// Decides the mask, the snout's colour and the ink of the mouth together. It reads the plan and
// the traits, so both must be set before it is called.
bool sled_dog(const Figure& f) {
    return f.plan == Plan::dog && (f.traits->species.find("husky") != std::string::npos ||
                                   f.traits->species.find("malamute") != std::string::npos);
}

// A muzzle colour of its own wins; otherwise the head's colour is mixed with off-white. The mask,
// the snout and the choice of ink all take this value, so the snout blends into the mask and the
// mouth stays readable on it.
Rgb husky_mask(const Figure& f) {
    if (f.muzzle_colour != f.head) return f.muzzle_colour;
    return mix(f.head, {238, 236, 230}, luma(f.head) < 90 ? 0.72 : 0.75);
}

// The steps build on each other: plain copies, colours derived from them, base sizes by plan, then
// the head ratio, the build and the long-bodied rodents as multipliers, and last a floor for the
// legs. The figure keeps a pointer to `t`, so the traits must outlive it.
Figure figure_of(const Traits& t) {
    Figure f;
    f.traits = &t;
    f.plan = t.plan;
    f.ears = t.ears;
    f.muzzle = t.muzzle;
    f.fur = t.fur;
    f.tail = t.tail;
    f.build = t.build;
    f.pattern = t.pattern;
    // Either the flag or the species' name makes a shell; draw_head then leaves out the head's
    // markings.
    f.shell = t.shell || contains(t.species, "turtle") || contains(t.species, "tortoise");

    f.head = t.parts.head;
    f.ears_colour = t.parts.ears;
    f.muzzle_colour = t.parts.muzzle;
    f.chest = t.parts.chest;
    f.body = t.parts.body;
    f.legs = t.parts.legs;
    f.paws = t.parts.paws;
    f.tail_colour = t.parts.tail;
    f.second = t.second;
    f.third = t.third;
    // A second colour close to the base would make stripes and spots vanish into the coat, so it
    // is replaced when the two are too near each other.
    f.stripe = contrasting(t.second, t.base);

    // Below this luma the inner ear takes less of the pale or pink tone, and pink noses get a
    // deeper shade.
    const bool dark = luma(f.head) < 80;
    // A dog's ears are furred inside, pale rather than a cat's pink skin.
    f.inner_ear = f.plan == Plan::dog ? mix(f.ears_colour, {246, 232, 224}, dark ? 0.5 : 0.6)
                                      : mix(f.ears_colour, {255, 150, 170}, dark ? 0.45 : 0.7);
    f.nose = f.plan == Plan::cat || f.plan == Plan::rabbit || f.plan == Plan::rodent
                 ? (dark ? Rgb{200, 110, 130} : Rgb{236, 110, 138})
                 : Rgb{48, 36, 40};
    // The mouth is drawn on the muzzle, or on a husky's mask.
    const Rgb under_mouth = sled_dog(f) ? husky_mask(f) : f.muzzle_colour;
    // Dark fur under the mouth gets ink lighter than itself, other fur a dark mix based on the
    // coat. The head and muzzle colours must already be set, because husky_mask reads them.
    f.ink = luma(under_mouth) < 70 ? lighter(under_mouth, 0.5) : mix(darker(t.base, 0.72), {46, 26, 30}, 0.6);
    f.mouth = {150, 48, 64};
    f.tongue = {255, 130, 150};
    f.blush = {255, 140, 150};
    f.iris = t.eyes;
    // For a dark iris the pupil is a darker shade of that iris; for the rest it is a fixed
    // near-black.
    f.pupil = luma(t.eyes) < 70 ? darker(t.eyes, 0.5) : Rgb{30, 22, 28};
    f.far_legs = darker(f.legs, 0.12);

    const double ratio = std::clamp(t.head_ratio, 0.35, 0.8);
    // Maps the clamped ratio linearly to a head scale from 0.9 to 1.15: 0.35 gives 0.9, 0.575
    // gives 1.025 and 0.8 gives 1.15. A cat's head radius of 52 thus ends between 46.8 and 59.8,
    // and a ratio outside the range can't go beyond that.
    const double k = 0.9 + 0.25 * (ratio - 0.35) / 0.45;
    // Base sizes before any scaling. A plan that sets no side_stretch keeps the value Figure
    // starts with, and the builds below multiply whichever is there.
    switch (f.plan) {
        case Plan::cat:
            f.head_rx = 52, f.head_ry = 43, f.body_rx = 33, f.body_ry = 27, f.leg = 20, f.leg_r = 9;
            break;
        case Plan::dog:
            f.head_rx = 50, f.head_ry = 42, f.body_rx = 37, f.body_ry = 30, f.leg = 26, f.leg_r = 10.5;
            f.side_stretch = 1.32;
            break;
        case Plan::rabbit:
            f.head_rx = 46, f.head_ry = 40, f.body_rx = 37, f.body_ry = 31, f.leg = 12, f.leg_r = 9.5;
            f.side_stretch = 1.25;
            break;
        case Plan::rodent:
            f.head_rx = 48, f.head_ry = 40, f.body_rx = 42, f.body_ry = 32, f.leg = 8, f.leg_r = 8.5;
            f.side_stretch = 1.3;
            f.whiskers = true;
            break;
        case Plan::bear:
            f.head_rx = 50, f.head_ry = 43, f.body_rx = 40, f.body_ry = 33, f.leg = 16, f.leg_r = 12.5;
            f.side_stretch = 1.25;
            break;
        case Plan::bird:
            f.head_rx = 47, f.head_ry = 43, f.body_rx = 41, f.body_ry = 42, f.leg = 22, f.leg_r = 3.2;
            break;
        case Plan::person:
            f.head_rx = 46, f.head_ry = 44, f.body_rx = 26, f.body_ry = 28, f.leg = 30, f.leg_r = 9;
            break;
        case Plan::creature:
            f.head_rx = 56, f.head_ry = 50, f.body_rx = 56, f.body_ry = 50, f.leg = 8, f.leg_r = 11;
            break;
    }
    // The ratio changes just the head; the body keeps its plan's size until the build is applied.
    f.head_rx *= k, f.head_ry *= k;
    // These multiply the plan's sizes, so a build means something different for each plan: a
    // short-legged dog's legs go from 26 to 11.7, a chubby dog's body radius from 37 to 42.55.
    switch (f.build) {
        case Build::slim:
            f.body_rx *= 0.88, f.leg_r *= 0.88, f.leg *= 1.15, f.side_stretch *= 1.12;
            break;
        case Build::chubby:
            f.body_rx *= 1.15, f.body_ry *= 1.08, f.leg_r *= 1.12, f.leg *= 0.85;
            break;
        case Build::short_legged:
            f.leg *= 0.45, f.body_rx *= 1.05, f.side_stretch *= 1.18;
            break;
        case Build::normal:
            break;
    }
    // A ferret or a weasel is long, slim and low whatever its build, with a small head, small round ears and a long
    // tail; a hamster or a guinea pig stays round.
    const bool weasel = std::ranges::any_of(std::array{"ferret", "weasel", "stoat", "mink", "polecat"},
                                            [&](const char* word) { return contains(t.species, word); });
    // A rodent with a long tail takes this path too, even when its species is none of the words
    // above.
    if (f.plan == Plan::rodent && (weasel || f.tail == Tail::long_)) {
        // The leg length is assigned, which discards the build's change, while the rest is
        // multiplied on top of it. For a normal build the body radius goes from 42 to 31.92 and
        // the side stretch from 1.3 to 2.08.
        f.side_stretch *= 1.6, f.body_rx *= 0.76, f.body_ry *= 0.84, f.leg = 8, f.leg_r *= 0.85;
        f.head_rx *= 0.84, f.head_ry *= 0.84;
        f.ears = Ears::round;
        // An animal explicitly without a tail stays without one; any other tail becomes long.
        if (f.tail != Tail::none) f.tail = Tail::long_;
    }
    // A short-legged rodent, for instance, would come to 8 * 0.45 = 3.6 and is raised to 7.
    f.leg = std::max(f.leg, 7.0);  // room for a paw under the body
    return f;
}

// Holds the same words as the list in figure_of, which shapes the body while this one chooses the
// face. A word added to one belongs in the other as well. The plan isn't tested here.
bool mustelid(const Figure& f) {
    return std::ranges::any_of(std::array{"ferret", "weasel", "stoat", "mink", "polecat"},
                               [&](const char* word) { return contains(f.traits->species, word); });
}

// True only for dogs, by parts of breed names, so the same word in another plan's species has no
// effect.
bool silky_coat(const Figure& f) {
    return f.plan == Plan::dog &&
           std::ranges::any_of(
               std::array{"shih", "lhasa", "maltese", "yorkie", "yorkshire", "afghan", "havanese", "peke"},
               [&](const char* word) { return contains(f.traits->species, word); });
}

// Half-closed eyes don't count as shut, because an iris still shows; draw_eyes tests for them
// separately.
bool eyes_shut(Eyes eyes) {
    return eyes == Eyes::closed || eyes == Eyes::happy || eyes == Eyes::squeeze || eyes == Eyes::sad;
}

// Returns the first accessory of the kind, so a second one of the same kind is ignored, and null
// if there is none. The pointer leads into the traits' own list and holds only while that list is
// unchanged.
const Accessory* accessory(const Figure& f, AccessoryKind kind) {
    for (const Accessory& a : f.traits->accessories) {
        if (a.kind == kind) return &a;
    }
    return nullptr;
}

namespace {

// `rx` and `ry` are the eye's own radii, already narrowed for a turned head. Shut eyes are lines
// in the ink colour and have no iris, so nothing is painted inside them.
void draw_eye(Builder& b, const Figure& f, Point c, double rx, double ry, Eyes eyes, bool left, double width) {
    const std::string side = left ? "left" : "right";
    const double s = left ? 1 : -1;  // mirrors asymmetric shapes for the right eye
    switch (eyes) {
        case Eyes::open:
        case Eyes::wide: {
            // Wide eyes grow while their pupils shrink, which gives the startled look. For an eye
            // radius of 8 the iris goes from 8 to 9.12 and the pupil from 5.28 to about 4.1.
            const double g = eyes == Eyes::wide ? 1.14 : 1.0;
            const int iris = b.fill("eye-" + side, ellipse(c, rx * g, ry * g), f.iris, Material::eye);
            const double p = eyes == Eyes::wide ? 0.45 : 0.66;
            b.marking("pupil-" + side, ellipse(c + Point{0, ry * 0.08}, rx * g * p, ry * g * (p + 0.06)), f.pupil, iris,
                      Material::pupil);
            break;
        }
        case Eyes::half: {
            // The lower half under a heavy lid.
            const int iris =
                b.fill("eye-" + side,
                       smooth_closed({c + Point{-rx, ry * 0.1}, c + Point{0, -ry * 0.05}, c + Point{rx, ry * 0.1},
                                      c + Point{rx * 0.7, ry * 0.8}, c + Point{0, ry}, c + Point{-rx * 0.7, ry * 0.8}},
                                     0.9),
                       f.iris, Material::eye);
            // The pupil sits low, since just the lower part of the eye is there; the lid line is
            // drawn afterwards and covers the cut edge.
            b.marking("pupil-" + side, ellipse(c + Point{0, ry * 0.45}, rx * 0.62, ry * 0.55), f.pupil, iris,
                      Material::pupil);
            b.line("lid-" + side,
                   smooth_open(
                       {c + Point{-rx * 1.1, ry * 0.12}, c + Point{0, -ry * 0.06}, c + Point{rx * 1.1, ry * 0.12}}),
                   f.ink, width);
            break;
        }
        case Eyes::closed:  // a content curve
            b.line("lid-" + side,
                   smooth_open({c + Point{-rx, ry * 0.05}, c + Point{0, ry * 0.5}, c + Point{rx, ry * 0.05}}), f.ink,
                   width);
            break;
        case Eyes::happy:  // ^
            b.line("lid-" + side,
                   smooth_open({c + Point{-rx, ry * 0.35}, c + Point{0, -ry * 0.3}, c + Point{rx, ry * 0.35}}), f.ink,
                   width);
            break;
        case Eyes::sad:  // shut tight, the outer ends drooping
            // Multiplying x by `s` keeps the drooping end on the outer side of both eyes: at -rx
            // for the left one, at +rx for the right one.
            b.line("lid-" + side,
                   smooth_open({c + Point{-rx * s, ry * 0.45}, c + Point{-rx * 0.1 * s, ry * -0.05},
                                c + Point{rx * s, ry * 0.15}}),
                   f.ink, width);
            // The brow's outer end is lower than its inner end, also mirrored by `s`, which makes
            // the face look sad.
            b.line("brow-" + side,
                   smooth_open({c + Point{-rx * 0.8 * s, -ry * 0.95}, c + Point{rx * 0.7 * s, -ry * 1.35}}), f.ink,
                   width * 0.8);
            break;
        case Eyes::squeeze:  // > <
            // A plain open path instead of a smoothed one, so the corner keeps the shape of its
            // points. The tip points towards the nose on both sides, at 0.8 of the eye's radius.
            b.line("lid-" + side,
                   Path{{c + Point{-rx * s, -ry * 0.6}, c + Point{0, -ry * 0.3}, c + Point{rx * 0.5 * s, -ry * 0.1},
                         c + Point{rx * 0.8 * s, 0}, c + Point{rx * 0.5 * s, ry * 0.1}, c + Point{0, ry * 0.3},
                         c + Point{-rx * s, ry * 0.6}},
                        false},
                   f.ink, width);
            break;
    }
}

}  // namespace

// Takes the head's centre and radii and sizes the eyes from them. `head_part` must be the index of
// the filled head, because blush and rims are markings on it.
void draw_eyes(Builder& b, const Figure& f, Point c, double rx, double ry, const Face& face, int head_part) {
    // A full turn moves the eyes by 17 percent of the head's radius. Glasses and head markings
    // repeat this factor, so they stay in line with the eyes only while the numbers agree.
    const double look = face.look * rx * 0.17;
    // A cat's head radius of 52 gives an eye radius of 8.84 and places each eye 20.8 from the
    // middle; dogs get smaller eyes for the same head.
    const double erx = rx * (f.plan == Plan::dog ? 0.15 : 0.17), ery = ry * (f.plan == Plan::dog ? 0.2 : 0.23);
    const double gap = rx * (f.plan == Plan::rabbit ? 0.44 : 0.4);
    // The stroke grows with the head but never falls under 2.6, which is what a head radius below
    // about 43 gets.
    const double width = std::max(2.6, rx * 0.06);
    const Point left = c + Point{-gap + look, ry * 0.06}, right = c + Point{gap + look, ry * 0.06};
    if (face.blush) {
        for (int i = 0; i < 2; ++i) {
            // Blush follows the turn at a little over half the eyes' shift, since the whole term
            // is 0.6 of it.
            const double x = (i ? 1 : -1) * rx * 0.6 + look * 0.6;
            b.marking(i ? "blush-right" : "blush-left", ellipse(c + Point{x, ry * 0.4}, rx * 0.13, ry * 0.075),
                      mix(f.head, f.blush, 0.7), head_part, Material::skin);
        }
    }
    // Dark fur hides a dark eye: such eyes get a light rim.
    if (luma(f.head) < 75 && !eyes_shut(face.eyes) && face.eyes != Eyes::half) {
        // The rims are painted before the eyes, which then cover their middle and leave a ring:
        // they are 32 percent wider and 25 percent taller than the eye. Shut and half-shut eyes
        // get none, as no full eye would cover it.
        for (int i = 0; i < 2; ++i) {
            b.marking(i ? "eye-rim-right" : "eye-rim-left", ellipse(i ? right : left, erx * 1.32, ery * 1.25),
                      mix(f.head, {236, 228, 220}, 0.55), head_part, Material::skin);
        }
    }
    // The far eye is a little narrower when the head turns.
    const double turn = std::abs(face.look) * 0.12;
    // With a look of 0.6 the turn is 0.072: the left eye shrinks to 0.928 of its width and the
    // right one grows to about 1.022. Looking the other way swaps them, and at 0 both keep their
    // width.
    draw_eye(b, f, left, erx * (1 - (face.look > 0 ? turn : -turn * 0.3)), ery, face.eyes, true, width);
    draw_eye(b, f, right, erx * (1 - (face.look < 0 ? turn : -turn * 0.3)), ery, face.eyes, false, width);
}

// `m` is the point just under the nose, and the offsets are fractions of the head's radii, so the
// mouth scales with the head.
void draw_mouth(Builder& b, const Figure& f, Point m, double rx, double ry, Mouth mouth) {
    const double width = std::max(2.6, rx * 0.06);
    const double mw = rx * 0.15;
    switch (mouth) {
        case Mouth::smile:
            // The teeth are filled before the mouth's line, which therefore runs across their
            // upper part.
            if (f.plan == Plan::rabbit || f.plan == Plan::rodent) {  // two buck teeth under the nose
                b.fill("teeth",
                       smooth_closed({m + Point{-mw * 0.34, ry * 0.02}, m + Point{mw * 0.34, ry * 0.02},
                                      m + Point{mw * 0.3, ry * 0.13}, m + Point{-mw * 0.3, ry * 0.13}},
                                     0.5),
                       {252, 252, 250}, Material::skin);
                b.line("teeth-gap", smooth_open({m + Point{0, ry * 0.03}, m + Point{0, ry * 0.12}}), f.ink,
                       width * 0.4);
            }
            // Rabbits and people get one shallow curve. The others get two arcs that meet at `m`,
            // right under the nose.
            if (f.plan == Plan::rabbit || f.plan == Plan::person) {
                b.line("mouth",
                       smooth_open(
                           {m + Point{-mw * 0.8, ry * 0.02}, m + Point{0, ry * 0.08}, m + Point{mw * 0.8, ry * 0.02}}),
                       f.ink, width * 0.85);
            } else {
                // Filled before the mouth's line, so the tongue seems to come out from under the
                // lip.
                if (f.plan == Plan::dog) {  // a happy dog's tongue peeking out
                    b.fill("tongue-out",
                           smooth_closed({m + Point{-mw * 0.42, ry * 0.05}, m + Point{mw * 0.42, ry * 0.05},
                                          m + Point{mw * 0.38, ry * 0.16}, m + Point{0, ry * 0.2},
                                          m + Point{-mw * 0.38, ry * 0.16}},
                                         0.8),
                           f.tongue, Material::skin);
                }
                b.line("mouth",
                       smooth_open({m + Point{-mw * 1.1, ry * 0.02}, m + Point{-mw * 0.5, ry * 0.09}, m + Point{0, 0},
                                    m + Point{mw * 0.5, ry * 0.09}, m + Point{mw * 1.1, ry * 0.02}},
                                   0.9),
                       f.ink, width * 0.85);
            }
            break;
        case Mouth::flat:
            b.line("mouth", smooth_open({m + Point{-mw * 0.45, ry * 0.05}, m + Point{mw * 0.45, ry * 0.05}}), f.ink,
                   width * 0.8);
            break;
        case Mouth::o:
            b.fill("mouth-open", ellipse(m + Point{0, ry * 0.09}, rx * 0.07, ry * 0.085), f.mouth, Material::skin);
            break;
        case Mouth::open:
        case Mouth::grin:
        case Mouth::wail: {
            // For head radii of 50 and 42, an open mouth is 7.5 to each side and 6.3 deep, a grin
            // about 10.1 and 8.4, a wail about 10.1 and 9.2.
            const double w = mouth == Mouth::open ? mw : mw * 1.35;
            const double h = mouth == Mouth::wail ? ry * 0.22 : mouth == Mouth::grin ? ry * 0.2 : ry * 0.15;
            std::vector<Point> shape = {m + Point{-w, ry * 0.01}, m + Point{0, ry * 0.03},
                                        m + Point{w, ry * 0.01},  m + Point{w * 0.55, h * 0.85},
                                        m + Point{0, h},          m + Point{-w * 0.55, h * 0.85}};
            // A wail replaces the outline with one that is wider at the bottom than at the top,
            // the reverse of a grin.
            if (mouth == Mouth::wail) {
                shape = {m + Point{-w * 0.8, ry * 0.0}, m + Point{w * 0.8, ry * 0.0}, m + Point{w, h * 0.8},
                         m + Point{0, h}, m + Point{-w, h * 0.8}};
            }
            const int part = b.fill("mouth-open", smooth_closed(shape, 0.7), f.mouth, Material::skin);
            // The tongue's centre lies almost on the mouth's lower edge, so about half of it falls
            // outside. As a marking of the mouth part it shows just within the opening.
            b.marking("tongue", ellipse(m + Point{0, h * 0.95}, w * 0.55, h * 0.42), f.tongue, part, Material::skin);
            break;
        }
    }
}

// Places the features from top to bottom, each from the one before: the nose from the head's
// centre, the mouth and whiskers from the nose. Moving the nose thus carries the other two along.
void draw_face(Builder& b, const Figure& f, Point c, double rx, double ry, const Face& face, int head_part) {
    draw_eyes(b, f, c, rx, ry, face, head_part);
    const double look = face.look * rx * 0.17;
    const double width = std::max(2.6, rx * 0.06);
    // The nose shifts 15 percent further than the eyes when the head turns, as a feature that
    // stands out from the face would.
    const Point nose = c + Point{look * 1.15, ry * 0.33};
    const bool dog_nose = f.plan == Plan::dog || f.plan == Plan::bear;
    // Dogs and bears get the broad nose pad, the rest a small one.
    const double nw = rx * (dog_nose ? 0.15 : 0.09), nh = ry * (dog_nose ? 0.1 : 0.065);
    b.fill("nose",
           smooth_closed({nose + Point{-nw, -nh}, nose + Point{nw, -nh}, nose + Point{nw * 0.35, nh * 0.8},
                          nose + Point{0, nh}, nose + Point{-nw * 0.35, nh * 0.8}},
                         0.85),
           f.nose, Material::skin);
    if (dog_nose) {  // the wet gleam on a dog's nose pad
        b.fill("nose-gleam", ellipse(nose + Point{-nw * 0.35, -nh * 0.45}, nw * 0.28, nh * 0.22), lighter(f.nose, 0.55),
               Material::skin);
    }
    // The mouth hangs from the nose's lower edge, so a bigger nose pushes it down. For a dog with
    // a head radius of 42 it begins 5.88 below the nose's centre.
    draw_mouth(b, f, nose + Point{0, nh + ry * 0.04}, rx, ry, face.mouth);
    if (f.whiskers) {
        for (int side = 0; side < 2; ++side) {
            const double s = side ? 1 : -1;
            for (int k = 0; k < 2; ++k) {
                // Two whiskers a side fan out from beside the nose: the first ends slightly above
                // its start, the second below it.
                const Point from = nose + Point{s * rx * 0.22, ry * (0.06 + 0.08 * k)};
                b.line(std::string("whisker-") + (side ? "right-" : "left-") + std::to_string(k),
                       smooth_open({from, from + Point{s * rx * 0.35, ry * (-0.05 + 0.1 * k)},
                                    from + Point{s * rx * 0.7, ry * (-0.06 + 0.2 * k)}}),
                       f.ink, width * 0.45);
            }
        }
    }
}

namespace {

// The outline of a head seen from the front, per plan, from the right half (top to chin) mirrored.
Path head_shape(const Figure& f, Point c, double rx, double ry) {
    // Curly fur overrides the plan's outline and has tufts all the way round.
    if (f.fur == Fur::curly) return furry_ellipse(c, rx * 1.0, ry * 0.98, -pi, pi, 12, rx * 0.1, true);
    if (f.fur == Fur::fluffy || f.fur == Fur::long_) {
        // The tufts run over the angles of the lower half only, as y grows downwards, so cheeks
        // and chin are shaggy while the crown stays smooth where the ears attach.
        const double depth = rx * (f.fur == Fur::fluffy ? 0.12 : 0.1);
        return furry_ellipse(c, rx * 1.0, ry * 0.98, 0.02 * pi, 0.98 * pi, 7, depth, false);
    }
    // Points are in head radii from the crown to the chin. The first and last must lie on the
    // middle line at x = 0, because the mirroring below takes them once.
    std::vector<Point> half;
    switch (f.plan) {
        case Plan::cat:
            half = {{0, -1},      {0.55, -0.95}, {0.88, -0.68}, {1.0, -0.2},
                    {1.02, 0.24}, {0.86, 0.62},  {0.5, 0.9},    {0, 0.99}};
            break;
        case Plan::dog:
            half = {{0, -1},      {0.58, -0.93}, {0.9, -0.6},  {0.99, -0.1},
                    {0.93, 0.38}, {0.68, 0.78},  {0.32, 0.97}, {0, 1}};
            break;
        case Plan::rabbit:
            half = {{0, -1}, {0.5, -0.94}, {0.85, -0.62}, {0.98, -0.1}, {0.95, 0.4}, {0.68, 0.8}, {0.3, 0.97}, {0, 1}};
            break;
        case Plan::rodent:  // full cheeks
            half = {{0, -1}, {0.58, -0.9}, {0.9, -0.48}, {1.03, 0.08}, {1.02, 0.5}, {0.72, 0.87}, {0.32, 0.99}, {0, 1}};
            break;
        default:
            half = {{0, -1}, {0.6, -0.9}, {0.93, -0.5}, {1.0, 0}, {0.94, 0.5}, {0.64, 0.86}, {0.3, 0.98}, {0, 1}};
            break;
    }
    std::vector<Point> points;
    for (const Point& p : half) points.push_back({c.x + p.x * rx, c.y + p.y * ry});
    // Walks back up the left side and leaves out both ends, which would otherwise appear twice.
    // The eight points of a half become 8 + 6 = 14. Stopping at 1 also keeps the unsigned index
    // from passing zero.
    for (std::size_t i = half.size() - 2; i >= 1; --i) points.push_back({c.x - half[i].x * rx, c.y + half[i].y * ry});
    return smooth_closed(points);
}

// The head's markings by pattern, painted inside the head.
void head_markings(Builder& b, const Figure& f, int head, Point c, double rx, double ry, double look) {
    const Point lk{look * rx * 0.17, 0};
    // Huskies and the ferret family return early, so their own masks replace the pattern's
    // markings instead of mixing with them.
    if (sled_dog(f)) {
        // A husky's mask: the face white (or, on a coat of one colour, a pale shade of it) from the cheeks down and
        // in a spot over each eye, the dark cap coming down to a point between the eyes.
        const std::vector<Point> half = {{0, 0.12},    {0.1, -0.06},  {0.13, -0.36}, {0.26, -0.56}, {0.48, -0.52},
                                         {0.6, -0.26}, {0.84, -0.18}, {1.08, 0.08},  {1.06, 0.62},  {0.6, 1.06}};
        std::vector<Point> points;
        for (const Point& p : half) points.push_back(c + lk + Point{p.x * rx, p.y * ry});
        // The half has no point on the middle line at the bottom, so one is added here. The loop
        // after it stops before the half's first point, which lies on that line already: 10 + 1 +
        // 9 = 20 points. Some lie beyond the head's outline, so the mask reaches its edge.
        points.push_back(c + lk + Point{0, 1.1 * ry});
        for (auto it = half.rbegin(); it != half.rend() - 1; ++it)
            points.push_back(c + lk + Point{-it->x * rx, it->y * ry});
        b.marking("mask", smooth_closed(points, 0.8), husky_mask(f), head);
        return;
    }
    if (mustelid(f)) {  // a ferret's face: a pale muzzle and brows, a dark mask across the eyes
        const Rgb pale = mix(f.head, {250, 240, 222}, 0.7);
        // Each layer covers part of the one before: the pale face first, the dark band over it,
        // then the muzzle pale again. Another order would hide the band or cut the muzzle.
        b.marking("face-pale", ellipse(c + lk + Point{0, ry * 0.18}, rx * 0.9, ry * 0.7), pale, head);
        b.marking("mask", ellipse(c + lk + Point{0, ry * 0.06}, rx * 0.78, ry * 0.27), darker(f.head, 0.35), head);
        b.marking("muzzle", ellipse(c + lk * 1.1 + Point{0, ry * 0.5}, rx * 0.36, ry * 0.26), pale, head);
        return;
    }
    // The muzzle's colour: cheeks and chin (a cat's, a rabbit's), or a points mask.
    if (f.pattern == Pattern::points) {
        // Tested before the muzzle's own shape, so a pointed coat gets the large mask and not
        // both.
        b.marking("mask", ellipse(c + lk + Point{0, ry * 0.32}, rx * 0.55, ry * 0.52), f.muzzle_colour, head);
    } else if (f.muzzle_colour != f.head &&
               (f.muzzle == Muzzle::flat || f.plan == Plan::cat || f.plan == Plan::rabbit || f.plan == Plan::rodent)) {
        const Point m = c + lk * 1.1 + Point{0, ry * 0.46};
        b.marking(
            "muzzle",
            smooth_closed({m + Point{-rx * 0.42, ry * 0.02}, m + Point{-rx * 0.22, -ry * 0.2}, m + Point{0, -ry * 0.12},
                           m + Point{rx * 0.22, -ry * 0.2}, m + Point{rx * 0.42, ry * 0.02},
                           m + Point{rx * 0.2, ry * 0.5}, m + Point{-rx * 0.2, ry * 0.5}}),
            f.muzzle_colour, head);
    }
    // Without a muzzle colour of its own the blaze would have the head's colour and not show. Its
    // top starts above the crown, at 1.05 radii, so it runs right to the edge.
    if ((f.pattern == Pattern::bicolour || f.pattern == Pattern::tuxedo) && f.muzzle_colour != f.head) {
        // A blaze up the middle of the face.
        b.marking("blaze",
                  smooth_closed({c + lk + Point{0, -ry * 1.05}, c + lk + Point{rx * 0.1, -ry * 0.5},
                                 c + lk * 1.1 + Point{rx * 0.16, ry * 0.2}, c + lk * 1.1 + Point{-rx * 0.16, ry * 0.2},
                                 c + lk + Point{-rx * 0.1, -ry * 0.5}},
                                0.8),
                  f.muzzle_colour, head);
    }
    switch (f.pattern) {
        case Pattern::tabby: {
            // The forehead's M and two stripes on each cheek.
            for (int i = -1; i <= 1; ++i) {
                // i runs from -1 to 1, so the names end in 0 to 2. The middle stripe is straight,
                // and the outer two lean inwards as they come down.
                const Point top = c + lk * 0.5 + Point{i * rx * 0.2, -ry * 0.98};
                b.marking("stripe-head-" + std::to_string(i + 1),
                          tube({top, top + Point{-i * rx * 0.03, ry * 0.2}, top + Point{-i * rx * 0.05, ry * 0.38}},
                               {rx * 0.055, rx * 0.035}),
                          f.stripe, head);
            }
            for (int side = 0; side < 2; ++side) {
                const double s = side ? 1 : -1;
                for (int k = 0; k < 2; ++k) {
                    // The stripes start outside the head, at 1.05 radii, so that they run in from
                    // its edge without a gap.
                    const Point from = c + Point{s * rx * 1.05, ry * (0.08 + 0.2 * k)};
                    b.marking(std::string("stripe-cheek-") + (side ? "right-" : "left-") + std::to_string(k),
                              tube({from, from + Point{-s * rx * 0.28, ry * 0.03}}, {rx * 0.05, rx * 0.025}), f.stripe,
                              head);
                }
            }
            break;
        }
        case Pattern::spots:
            // The spots sit at fixed places on the skull and do not shift with the look, unlike
            // the markings of the face.
            b.marking("spot-head-0", ellipse(c + Point{-rx * 0.55, -ry * 0.55}, rx * 0.1, ry * 0.09), f.stripe, head);
            b.marking("spot-head-1", ellipse(c + Point{rx * 0.35, -ry * 0.75}, rx * 0.08, ry * 0.08), f.stripe, head);
            b.marking("spot-head-2", ellipse(c + Point{rx * 0.8, ry * 0.1}, rx * 0.09, ry * 0.08), f.stripe, head);
            break;
        case Pattern::calico:
            // The patches extend past the head's outline, and as markings they end at its edge.
            // Third and second colour go to different sides, which keeps the coat uneven.
            b.marking("patch-head-0", ellipse(c + Point{-rx * 0.7, -ry * 0.6}, rx * 0.55, ry * 0.48, -0.4), f.third,
                      head);
            b.marking("patch-head-1", ellipse(c + Point{rx * 0.75, -ry * 0.45}, rx * 0.38, ry * 0.4, 0.3), f.second,
                      head);
            break;
        default:
            break;
    }
}

// Breeds whose upright ears are big for their head: a Chihuahua's, a Boston terrier's bat ears, a corgi's.
bool bat_eared(const Figure& f) {
    // Consulted just for dogs with pointed ears, so a word here has no effect on a breed whose
    // ears are of another type.
    return std::ranges::any_of(std::array{"chihuahua", "boston", "french bull", "frenchie", "corgi", "pembroke"},
                               [&](const char* word) { return contains(f.traits->species, word); });
}

void ear_pair(Builder& b, const Figure& f, Point c, double rx, double ry, const Face& face, int group, bool front) {
    // draw_head calls this twice, before and after the head. Upright types are drawn in the first
    // call and hanging ones in the second, so each ear appears once; this line sends back the call
    // that doesn't apply.
    const bool behind = f.ears == Ears::pointed || f.ears == Ears::round || f.ears == Ears::long_upright;
    if (behind == front || f.ears == Ears::none) return;
    for (int side = 0; side < 2; ++side) {
        const double s = side ? 1 : -1;
        const std::string name = side ? "ear-right" : "ear-left";
        // The left ear's shape in head units, mirrored for the right.
        const auto at = [&](double x, double y) { return Point{c.x + s * x * rx, c.y + y * ry}; };
        // The far ear of a turned head sits a little lower and narrower.
        const double turn = face.look * s;
        // Stays at its default unless the ears are down. The ear, its inside and its spot all go
        // through this one transform, so they move together.
        Affine droop;
        // Types that leave `inner` empty show no inside: floppy, folded and lop ears.
        Path ear, inner;
        switch (f.ears) {
            case Ears::pointed: {
                if (f.plan == Plan::dog && bat_eared(f)) {  // big, wide and flaring out to the sides
                    ear = rounded_triangle(at(1.04, -0.02), at(1.3 + turn * 0.06, -1.5), at(0.3, -0.9), 0.7);
                    inner = rounded_triangle(at(0.94, -0.2), at(1.2 + turn * 0.06, -1.32), at(0.46, -0.84), 0.7);
                } else if (f.plan == Plan::dog) {  // broad, set wide and tipped outwards
                    ear = rounded_triangle(at(1.02, -0.12), at(1.0 + turn * 0.06, -1.5), at(0.28, -0.93), 0.5);
                    inner = rounded_triangle(at(0.9, -0.3), at(0.94 + turn * 0.06, -1.3), at(0.44, -0.86), 0.5);
                } else {
                    ear = rounded_triangle(at(0.95, -0.3), at(0.8 + turn * 0.06, -1.45), at(0.2, -0.93), 0.35);
                    inner = rounded_triangle(at(0.8, -0.45), at(0.76 + turn * 0.06, -1.25), at(0.36, -0.86), 0.4);
                }
                // Turns about a point near the ear's base, within the head, so the ear folds down
                // and stays attached. The angle is about 43 degrees, mirrored by `s`.
                if (face.ears_down) droop = rotate(s * 0.75, at(0.6, -0.7));
                break;
            }
            case Ears::round:
                ear = ellipse(at(0.72, -0.78), rx * 0.3, rx * 0.28);
                inner = ellipse(at(0.72, -0.76), rx * 0.17, rx * 0.15);
                if (face.ears_down) droop = rotate(s * 0.35, at(0.6, -0.6));
                break;
            case Ears::long_upright:
                ear = ellipse(at(0.34, -1.42), rx * 0.2, ry * 0.62, s * 0.1);
                inner = ellipse(at(0.34, -1.38), rx * 0.1, ry * 0.48, s * 0.1);
                // About 83 degrees, which lays a rabbit's ears nearly flat to the sides.
                if (face.ears_down) droop = rotate(s * 1.45, at(0.3, -0.85));
                break;
            case Ears::floppy:
                // Curly ears leave the case early with their own droop, a plain shift downwards.
                if (f.fur == Fur::curly) {  // a poodle's ear: a hanging bunch of curls
                    ear = furry_ellipse(at(0.9, -0.1), rx * 0.26, ry * 0.62, -pi, pi, 9, rx * 0.07, true);
                    if (face.ears_down) droop = translate(0, ry * 0.08);
                    break;
                }
                ear = smooth_closed({at(0.5, -0.95), at(0.88, -0.88), at(1.12, -0.45), at(1.2, 0.15), at(1.08, 0.6),
                                     at(0.9, 0.68), at(0.78, 0.3), at(0.68, -0.3), at(0.56, -0.72)});
                // The ear is moved down first and then turned about the fixed point; the other
                // order would give a different place.
                if (face.ears_down) droop = translate(0, ry * 0.08).then(rotate(-s * 0.12, at(0.6, -0.85)));
                break;
            case Ears::folded:
                // A cat's folded ears leave here without a droop, so lowered ears look the same on
                // it.
                if (f.plan == Plan::cat) {  // a fold: small ears tipped forward flat on the crown
                    ear = rounded_triangle(at(0.92, -0.45), at(0.86, -1.0), at(0.36, -0.93), 0.7);
                    break;
                }
                ear = smooth_closed({at(0.45, -0.92), at(0.9, -0.8), at(1.08, -0.42), at(1.0, -0.05), at(0.84, -0.12),
                                     at(0.7, -0.45), at(0.52, -0.7)});
                if (face.ears_down) droop = rotate(-s * 0.15, at(0.6, -0.85));
                break;
            case Ears::lop:
                ear = tube({at(0.45, -0.85), at(0.95, -0.5), at(1.08, 0.2), at(1.0, 0.75)},
                           {rx * 0.16, rx * 0.22, rx * 0.25});
                if (face.ears_down) droop = rotate(-s * 0.1, at(0.5, -0.85));
                break;
            case Ears::none:
                break;
        }
        // Ears behind the head share its group; those in front get group 0 instead.
        const int part = b.fill(name, transform(ear, droop), f.ears_colour, Material::fur, behind ? group : 0);
        // An inside of the ear's own colour would not show and is left out.
        if (!inner.points.empty() && f.inner_ear != f.ears_colour) {
            b.marking(name + "-inner", transform(inner, droop), f.inner_ear, part, Material::skin);
        }
        if (f.pattern == Pattern::spots && f.plan == Plan::dog && f.ears == Ears::floppy) {  // a spotted ear flap
            b.marking(name + "-spot", transform(ellipse(at(0.92, 0.05), rx * 0.1, ry * 0.11), droop), f.stripe, part);
        }
    }
}

}  // namespace

// A snout the colour of the face still reads as a snout with a lighter tint.
Rgb muzzle_tint(const Figure& f) {
    // Below a luma of 90 the head's colour is lightened; above it, it is mixed with a warm white.
    // Either way the snout differs from the face around it.
    if (f.muzzle_colour != f.head) return f.muzzle_colour;
    return luma(f.head) < 90 ? lighter(f.head, 0.24) : mix(f.head, {255, 250, 240}, 0.35);
}

// Draws the upright ears, the topknot, the head, the snout, the hanging ears, the face and the
// headwear in this order, each over the ones before. `scale` affects just the head's radii, and
// what follows derives its size from those.
void draw_head(Builder& b, const Figure& f, Point c, const Face& face, double scale, double tilt) {
    // Remembers where the head's parts begin, so the tilt at the end turns them and not the body
    // drawn before.
    const int first = b.count();
    const double rx = f.head_rx * scale, ry = f.head_ry * scale;
    const int group = b.group();
    ear_pair(b, f, c, rx, ry, face, group, false);
    // Both topknots are filled before the head, which hides their lower part.
    if (f.fur == Fur::curly && f.plan == Plan::dog) {  // a poodle's topknot
        b.fill("topknot", furry_ellipse(c + Point{0, -ry * 0.92}, rx * 0.5, ry * 0.36, -pi, pi, 9, rx * 0.08, true),
               f.head, Material::fur, group);
    }
    if (f.plan == Plan::dog && f.fur != Fur::short_ && contains(f.traits->species, "shih")) {
        // A shih tzu's topknot: the crown's long hair gathered up in a tuft.
        const Point tuft = c + Point{0, -ry * 1.12};
        b.fill("topknot", teardrop(tuft, rx * 0.2, c + Point{0, -ry * 0.7}), f.head, Material::fur, group);
        b.fill("topknot-band", ellipse(tuft + Point{0, ry * 0.2}, rx * 0.13, ry * 0.06), darker(f.head, 0.3),
               Material::cloth, group);
    }
    const int head = b.fill("head", head_shape(f, c, rx, ry), f.head, Material::fur, group);
    // Must follow the head's fill, whose index the markings need. A shelled animal keeps a plain
    // head.
    if (!f.shell) head_markings(b, f, head, c, rx, ry, face.look);
    // A dog's or a bear's muzzle stands out from the face.
    if (f.plan == Plan::dog || (f.plan == Plan::bear && f.muzzle != Muzzle::flat)) {
        // A flat-faced dog (a pug, a Boston) still has a short, wide snout.
        const bool long_ = f.muzzle == Muzzle::long_, flat = f.muzzle == Muzzle::flat;
        // The snout shifts by 0.2 of the radius where the eyes shift by 0.17, so it seems to stand
        // out further when the head turns.
        const Point m = c + Point{face.look * rx * 0.2, ry * (long_ ? 0.5 : flat ? 0.46 : 0.48)};
        // A long snout is the widest and deepest. A flat one is nearly as wide but the shallowest:
        // for radii of 50 and 42 it is 21 to each side and about 10.9 up and down.
        const double mw = rx * (long_ ? 0.44 : flat ? 0.42 : 0.38), mh = ry * (long_ ? 0.38 : flat ? 0.26 : 0.3);
        b.fill("muzzle",
               smooth_closed({m + Point{0, -mh}, m + Point{mw * 0.8, -mh * 0.75}, m + Point{mw, mh * 0.1},
                              m + Point{mw * 0.6, mh * 0.85}, m + Point{0, mh}, m + Point{-mw * 0.6, mh * 0.85},
                              m + Point{-mw, mh * 0.1}, m + Point{-mw * 0.8, -mh * 0.75}}),
               sled_dog(f) ? husky_mask(f) : muzzle_tint(f));
    }
    // Hanging ears come after the snout and the markings, so they fall over the cheeks.
    ear_pair(b, f, c, rx, ry, face, group, true);
    draw_face(b, f, c, rx, ry, face, head);
    draw_headwear(b, f, c, rx, ry, face.look);
    // Turns all that has been added since `first`, hat and glasses included, about the head's
    // centre. Anything to be tilted must be drawn before this line.
    if (tilt != 0) b.transform_from(first, rotate(tilt, c));
}

// Called twice with the same chin point: with `behind_head` true before the head is drawn, for the
// bands around the neck, and false after it, for what hangs in front. Leaving out one call loses
// half of the neckwear.
void draw_neckwear(Builder& b, const Figure& f, Point chin, double w, bool behind_head) {
    const Accessory* collar = accessory(f, AccessoryKind::collar);
    const Accessory* bell = accessory(f, AccessoryKind::bell);
    const Accessory* scarf = accessory(f, AccessoryKind::scarf);
    const Accessory* bandana = accessory(f, AccessoryKind::bandana);
    const Accessory* bow = accessory(f, AccessoryKind::bow);
    const Accessory* sweater = accessory(f, AccessoryKind::sweater);
    if (behind_head) {
        // Independent of the tests below, so a bandana can be worn together with a scarf or a
        // collar.
        if (bandana) {
            b.fill("bandana",
                   rounded_triangle(chin + Point{-w * 1.05, -6}, chin + Point{0, w * 1.0}, chin + Point{w * 1.05, -6},
                                    0.3),
                   bandana->colour, Material::cloth);
        }
        if (sweater && f.plan != Plan::person) {
            b.fill("sweater-neck", tube({chin + Point{-w, -7}, chin + Point{0, 3}, chin + Point{w, -7}}, {7.5}),
                   darker(sweater->colour, 0.1), Material::cloth);
        }
        if (scarf) {
            // The loose end hangs down the chest, above the ground however low the chin is.
            const double hang = std::clamp(ground - 12 - chin.y, 6.0, 34.0);
            // With the chin 60 above the ground the end would be 48 long and is cut to 34; at 30
            // it is 18; with the chin almost on the ground it stays at 6.
            b.fill("scarf-end", capsule(chin + Point{w * 0.45, 2}, chin + Point{w * 0.7, hang}, 7, 8), scarf->colour,
                   Material::cloth);
            b.fill("scarf", tube({chin + Point{-w * 1.05, -6}, chin + Point{0, 4}, chin + Point{w * 1.05, -6}}, {8}),
                   scarf->colour, Material::cloth);
        } else if (collar || bell) {
            // A bell without a collar still needs a band to hang from, so it gets a red one.
            const Rgb colour = collar ? collar->colour : Rgb{214, 38, 56};
            const int band =
                b.fill("collar", tube({chin + Point{-w, -6}, chin + Point{0, 2.5}, chin + Point{w, -6}}, {4.8}), colour,
                       Material::cloth);
            if (collar && collar->sparkly) {  // gems along the band
                for (int i = 0; i < 4; ++i) {
                    // The gems sit at -0.75, -0.25, 0.25 and 0.75 of the half-width. The height
                    // formula follows the band's curve through its three points: 2.5 in the middle
                    // and 2.5 - 8.5 = -6 at the ends.
                    const double t = -0.75 + 0.5 * i;
                    const Point at = chin + Point{t * w, 2.5 - 8.5 * t * t};
                    b.marking("collar-gem-" + std::to_string(i), sparkle(at, 7), lighter(colour, 0.7), band,
                              Material::metal);
                }
            }
        }
        return;
    }
    // A collar brings a gold bell even if none was asked for, unless a scarf covers it. A bell of
    // its own is drawn with a scarf too.
    if (bell || (collar && !scarf)) {
        const Rgb colour = bell ? bell->colour : Rgb{255, 206, 66};
        const Point at = chin + Point{0, 9};
        const int part = b.fill("bell", ellipse(at, 6.5, 6.5), colour, Material::metal);
        b.marking("bell-slot", capsule(at + Point{-3, 2.2}, at + Point{3, 2.2}, 1.2, 1.2), darker(colour, 0.45), part,
                  Material::metal);
    }
    if (const Accessory* tie = accessory(f, AccessoryKind::tie); tie && f.plan != Plan::person) {
        const Point k = chin + Point{0, 2};
        b.fill("tie-knot", ellipse(k, 4, 3.5), darker(tie->colour, 0.1), Material::cloth);
        b.fill("tie",
               smooth_closed({k + Point{-3, 2}, k + Point{3, 2}, k + Point{6, 16}, k + Point{0, 22}, k + Point{-6, 16}},
                             0.5),
               tie->colour, Material::cloth);
    }
    // The bow sits at the throat only if no other neckwear takes that place. bow_on_head in
    // draw_headwear tests the opposite, so a bow can't be drawn in both places; keep the two lists
    // of kinds equal.
    if (bow && (collar || bell || scarf || bandana) == false) {
        const Point k = chin + Point{0, 3};
        b.fill("bow-left", teardrop(k + Point{-11, 0}, 7.5, k), bow->colour, Material::cloth);
        b.fill("bow-right", teardrop(k + Point{11, 0}, 7.5, k), bow->colour, Material::cloth);
        b.fill("bow-knot", ellipse(k, 4.2, 4.2), darker(bow->colour, 0.12), Material::cloth);
    }
}

// Follows the head's centre and radii, so it fits any plan; bird_head calls it directly and
// draw_head after the face.
void draw_headwear(Builder& b, const Figure& f, Point c, double rx, double ry, double look) {
    const double lk = look * rx * 0.17;
    if (const Accessory* glasses = accessory(f, AccessoryKind::glasses)) {
        // The same distance from the middle as the eyes of most plans, and a radius of 0.24
        // against the eyes' 0.15 or 0.17, so the rims go around them.
        const double gap = rx * 0.4, r = rx * 0.24;
        for (int side = 0; side < 2; ++side) {
            Path rim = ellipse(c + Point{(side ? gap : -gap) + lk, ry * 0.06}, r, r * 0.92);
            // The rim is drawn as a line, and line() gets open paths elsewhere too, so the flag is
            // cleared first.
            rim.closed = false;
            b.line(side ? "glasses-right" : "glasses-left", rim, glasses->colour, 3.2, Material::metal);
        }
        // Runs between the rims' inner edges, from -0.16 to +0.16 of the head's radius.
        b.line("glasses-bridge",
               smooth_open({c + Point{-gap + r + lk, ry * 0.02}, c + Point{lk, -ry * 0.04},
                            c + Point{gap - r + lk, ry * 0.02}}),
               glasses->colour, 3.2, Material::metal);
    }
    const Accessory* hat = accessory(f, AccessoryKind::hat);
    if (hat) {
        const Point top = c + Point{lk * 0.3, -ry * 0.82};
        // The crown comes first, so the brim covers its lower edge and the pompom sits on its top.
        b.fill("hat",
               smooth_closed({top + Point{-rx * 0.52, ry * 0.12}, top + Point{-rx * 0.44, -ry * 0.3},
                              top + Point{0, -ry * 0.48}, top + Point{rx * 0.44, -ry * 0.3},
                              top + Point{rx * 0.52, ry * 0.12}}),
               hat->colour, Material::cloth);
        b.fill("hat-brim",
               capsule(top + Point{-rx * 0.56, ry * 0.1}, top + Point{rx * 0.56, ry * 0.1}, ry * 0.1, ry * 0.1),
               darker(hat->colour, 0.15), Material::cloth);
        b.fill("hat-pompom", ellipse(top + Point{0, -ry * 0.5}, rx * 0.12, rx * 0.12), lighter(hat->colour, 0.6),
               Material::cloth);
    }
    const Accessory* flower = accessory(f, AccessoryKind::flower);
    const Accessory* bow = accessory(f, AccessoryKind::bow);
    // True when the throat is already taken by a collar, bell, scarf or bandana, in which case the
    // bow moves up to the ear.
    const bool bow_on_head = bow && (accessory(f, AccessoryKind::collar) || accessory(f, AccessoryKind::bell) ||
                                     accessory(f, AccessoryKind::scarf) || accessory(f, AccessoryKind::bandana));
    // A flower takes the bow's place beside the ear, so with both, a displaced bow is not drawn; a
    // hat rules it out as well.
    if (flower && f.plan != Plan::person) {
        const Point at = c + Point{rx * 0.62, -ry * 0.72};
        for (int i = 0; i < 5; ++i) {
            // Five petals 72 degrees apart, the first pointing straight up, each turned along its
            // own direction.
            const double a = -pi / 2 + i * 2 * pi / 5;
            b.fill("flower-petal-" + std::to_string(i), ellipse(polar(at, 7, 7, a), 6, 4.2, a), flower->colour,
                   Material::cloth);
        }
        b.fill("flower-centre", ellipse(at, 4.5, 4.5), {250, 200, 60}, Material::cloth);
    } else if (bow_on_head && !hat) {
        const Point k = c + Point{rx * 0.55, -ry * 0.78};
        b.fill("bow-left", teardrop(k + Point{-10, -3}, 7, k), bow->colour, Material::cloth);
        b.fill("bow-right", teardrop(k + Point{10, 3}, 7, k), bow->colour, Material::cloth);
        b.fill("bow-knot", ellipse(k, 4, 4), darker(bow->colour, 0.12), Material::cloth);
    }
}

// Clothes are markings on the body part, so shapes wider than the body end at its outline. The
// part must already be filled, and whatever should lie over the cloth has to be drawn afterwards.
void draw_clothes(Builder& b, const Figure& f, int body_part, Point c, double rx, double ry) {
    const Accessory* top = accessory(f, AccessoryKind::sweater);
    // A sweater wins over a jacket, so at most one garment is drawn.
    if (!top) top = accessory(f, AccessoryKind::jacket);
    if (!top) return;
    b.marking(top->kind == AccessoryKind::sweater ? "sweater" : "jacket",
              ellipse(c + Point{0, -ry * 0.35}, rx * 1.3, ry * 1.05), top->colour, body_part, Material::cloth);
    // The cloth's lower edge is at 0.7 of the radius below the centre. In the middle the hem band
    // spans roughly 0.59 to 0.77 and so covers that edge.
    const double hem = c.y + ry * 0.62;
    b.marking(
        "clothes-hem",
        tube({{c.x - rx * 1.2, hem - ry * 0.1}, {c.x, hem + ry * 0.06}, {c.x + rx * 1.2, hem - ry * 0.1}}, {ry * 0.09}),
        darker(top->colour, 0.18), body_part, Material::cloth);
    if (top->kind == AccessoryKind::sweater) {
        // Steps from -1 to 1, so there are two ribs, whose names end in 0 and 2.
        for (int i = -1; i <= 1; i += 2) {
            b.marking("sweater-rib-" + std::to_string(i + 1),
                      tube({{c.x + i * rx * 0.35, c.y - ry * 0.9}, {c.x + i * rx * 0.38, hem - ry * 0.1}}, {1.6}),
                      darker(top->colour, 0.12), body_part, Material::cloth);
        }
    } else {
        b.marking("jacket-zip", tube({{c.x, c.y - ry * 1.2}, {c.x, hem}}, {1.6}), darker(top->colour, 0.35), body_part,
                  Material::cloth);
    }
}

// Fits the parts from `first` on under a pivot near the top of the cell and swings them about it.
// It must run after the last part of the animal is added, since later ones would stay where they
// were drawn.
void hang(Builder& b, int first, int frame) {
    Bounds all;
    // Only the top and bottom are gathered, because the fit is vertical.
    for (std::size_t i = static_cast<std::size_t>(first); i < b.scene().parts.size(); ++i) {
        const Bounds p = bounds(b.scene().parts[i].path);
        all.top = std::min(all.top, p.top), all.bottom = std::max(all.bottom, p.bottom);
    }
    const Point pivot{centre_x, 14};
    // Brings the highest point to 4 below the pivot.
    Affine by = translate(0, pivot.y + 4 - all.top);
    // The height includes those 4 units, so it is measured from the pivot. Scaling about the pivot
    // by room / height then puts the lowest point exactly 12 above the ground. A figure that
    // already fits is never enlarged.
    const double room = ground - 12 - pivot.y, height = all.bottom - all.top + 4;
    if (height > room) by = by.then(scale_about(room / height, room / height, pivot));
    const double swing = std::array{0.0, 0.1, 0.0, -0.1}[static_cast<std::size_t>(frame) % 4];
    // Shift and shrink come first and the swing last, so the finished figure turns about the pivot
    // by up to 0.1 radians, about 6 degrees, to each side.
    b.transform_from(first, by.then(rotate(swing, pivot)));
}

// ---- Effects ----

void hearts(Builder& b, int frame) {
    // Sizes are as listed in the table; hearts are enlarged when drawn, sparkles are not.
    struct Bit {
        bool heart;
        double x, y, size;
    };
    static const std::vector<std::vector<Bit>> frames = {
        {{true, 30, 80, 14}},
        {{true, 30, 66, 15}, {false, 164, 56, 16}},
        {{true, 28, 48, 22}, {false, 164, 34, 22}},
        {{true, 28, 36, 24}, {true, 168, 70, 14}, {false, 168, 24, 15}},
        {{true, 28, 26, 24}, {true, 168, 54, 15}},
        {{true, 26, 22, 14}, {true, 164, 36, 22}, {false, 34, 62, 15}},
    };
    // The six frames repeat, so any frame number from 0 up is accepted.
    const auto& bits = frames[static_cast<std::size_t>(frame) % frames.size()];
    for (std::size_t i = 0; i < bits.size(); ++i) {
        const Bit& bit = bits[i];
        if (bit.heart) {
            // A third larger than the sparkles' sizes: a heart without a sticker's border reads at desktop size only
            // as big as this. It keeps clear of the cell's edges.
            const double size = bit.size * 1.35, reach = size * 0.6 + 12;
            // `reach` keeps a heart off the left, right and top edges. A size of 24 becomes 32.4
            // with a reach of 31.44, so the heart listed at (28, 26) is drawn at (31.44, 31.44).
            const Point at{std::clamp(bit.x, reach, sheet_layout::cell_width - reach), std::max(bit.y, reach)};
            b.effect("heart-" + std::to_string(i), heart(at, size), {255, 92, 138});
        } else {
            b.effect("sparkle-" + std::to_string(i), sparkle({bit.x, bit.y}, bit.size), {255, 210, 63});
        }
    }
}

void zzz(Builder& b, Point from, int frame) {
    struct Z {
        double dx, dy, size;
    };
    // Each row is a whole frame, with offsets from `from`: the letters rise and grow while a
    // second one follows. The first row is empty, so the cycle starts with none.
    static const std::vector<std::vector<Z>> frames = {
        {},
        {{0, 0, 15}},
        {{4, -14, 16}},
        {{8, -28, 18}, {-4, 2, 14}},
        {{12, -46, 24}, {0, -12, 16}},
        {{14, -62, 26}, {4, -26, 17}},
    };
    const auto& zs = frames[static_cast<std::size_t>(frame) % frames.size()];
    for (std::size_t i = 0; i < zs.size(); ++i) {
        const double half = zs[i].size / 2;
        // Keeps a letter's right edge within 180 and its top at 12 or lower. One of size 26 has
        // its centre at x 167 at most and y 25 at least.
        const Point at{std::min(from.x + zs[i].dx, 180 - half), std::max(from.y + zs[i].dy, 12 + half)};
        b.effect("z-" + std::to_string(i), letter_z(at, zs[i].size), {120, 140, 230});
    }
}

// Each eye gets a short stream at its outer corner and one falling drop. The points are the eyes'
// centres and `eye_rx` sets how far out the tears run.
void tears(Builder& b, Point left, Point right, double eye_rx, int frame) {
    const Rgb tear{140, 214, 255};
    for (int side = 0; side < 2; ++side) {
        const Point eye = side ? right : left;
        const double s = side ? 1 : -1;
        const Point from = eye + Point{s * eye_rx * 0.5, 4};
        // The stream alternates between 16 and 21 long from frame to frame, which makes it seem to
        // flow.
        const double run = 16 + (frame % 2) * 5;
        b.effect(side ? "tear-stream-right" : "tear-stream-left",
                 tube({from, from + Point{s * 2, run * 0.5}, from + Point{s * 3, run}}, {2.6, 3.6}), tear, false);
        // A drop falling beside each cheek, the two half a cycle apart.
        const int step = side ? (frame + 4) % 8 : frame % 8;
        const double fall = std::max(0.0, ground - 16 - (eye.y + 10));  // from the cheek down to the ground
        // Steps 0 to 7 divided by 7 cover the whole way: the drop starts 10 below the eye and ends
        // 16 above the ground, or stays put if there is no room. For an eye radius of 8 it falls
        // 31.6 to the side, clear of the cheek.
        const Point drop = eye + Point{s * (eye_rx * 3.2 + 6), 10 + step * fall / 7};
        b.effect(side ? "tear-drop-right" : "tear-drop-left", teardrop(drop, 5, drop + Point{0, -11}), tear);
    }
}

// `left` and `right` are the centres of the two clouds, and `s` mirrors them.
void dust(Builder& b, double left, double right, double size) {
    const Rgb puff{246, 242, 236};
    for (int side = 0; side < 2; ++side) {
        const double x = side ? right : left, s = side ? 1 : -1;
        const std::string name = side ? "dust-right-" : "dust-left-";
        // The centre is raised by the puff's own vertical radius, so it rests on the ground, as
        // does the next one, set further out.
        b.effect(name + "0", ellipse({x, ground - size * 0.55}, size * 0.7, size * 0.55), puff);
        b.effect(name + "1", ellipse({x + s * size * 0.85, ground - size * 0.4}, size * 0.5, size * 0.4), puff);
        // This puff floats further in: for a size of 10 its centre is 9 up and its underside 5.5
        // above the ground.
        b.effect(name + "2", ellipse({x - s * size * 0.6, ground - size * 0.9}, size * 0.4, size * 0.35), puff);
    }
}

}  // namespace kivro::service::maker::rig
