// Four-legged furry pets: cat, dog, rabbit, small rodent, bear. One rig with the plan's proportions, its ears,
// muzzle, fur, tail and coat, posed from the front (standing, sitting), from the side (walking), lying curled and
// hanging by the scruff.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>

#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

// Selects where body_markings puts chest, stripes and spots. Sitting and hanging pets use `front`
// as well; `lying` shares the stripe and spot layouts of `side` and differs only in the chest
// patch.
enum class View { front, side, lying };

// The body's outline; a body resting on the ground (`grounded`) keeps a smooth bottom so it sits on the line.
Path body_shape(const Figure& f, Point c, double rx, double ry, bool grounded = false) {
    const bool curly = f.fur == Fur::curly;
    // Fur under a body close to the ground (short legs) would reach into it.
    if (ground - (c.y + ry) < 14) grounded = true;
    // With y growing downward, the arc from 0.86 pi to 2.14 pi runs over the top (1.5 pi) and
    // leaves out the stretch around 0.5 pi, straight down, which is the smooth bottom. Short fur
    // skips this branch and ends as the plain ellipse, grounded or not.
    if (grounded && f.fur != Fur::short_) {
        return furry_ellipse(c, rx, ry, 0.86 * pi, 2.14 * pi, curly ? 11 : 10, curly ? 5.5 : 5, curly);
    }
    if (curly) return furry_ellipse(c, rx, ry, 0.62 * pi, 2.38 * pi, 13, std::max(5.0, rx * 0.15), true);
    // Here the arc covers just the lower half, so a long or fluffy coat hangs in locks under the
    // belly while the back stays smooth.
    if (f.fur == Fur::fluffy || f.fur == Fur::long_) {
        return furry_ellipse(c, rx, ry, 0.04 * pi, 0.96 * pi, 7, f.fur == Fur::fluffy ? 7 : 5.5, false);
    }
    return ellipse(c, rx, ry);
}

// A curly coat's curls: little C-shaped locks a shade darker over the part, each turned its own way.
void curls(Builder& b, const std::string& name, int part, Rgb colour, Point c, double rx, double ry, bool front) {
    static constexpr std::array<std::array<double, 2>, 9> front_at{{{-0.5, -0.45},
                                                                    {0.1, -0.6},
                                                                    {0.55, -0.2},
                                                                    {-0.15, -0.05},
                                                                    {-0.62, 0.25},
                                                                    {0.35, 0.35},
                                                                    {-0.2, 0.6},
                                                                    {0.7, 0.55},
                                                                    {0.05, 0.3}}};
    static constexpr std::array<std::array<double, 2>, 9> side_at{{{-0.7, -0.35},
                                                                   {-0.3, -0.6},
                                                                   {0.15, -0.55},
                                                                   {0.55, -0.3},
                                                                   {-0.5, 0.1},
                                                                   {-0.05, -0.1},
                                                                   {0.35, 0.15},
                                                                   {-0.2, 0.45},
                                                                   {0.7, 0.3}}};
    // The curl size follows the part's smaller radius within limits: 30 gives 5.1, while 15 would
    // give 2.55 and is raised to 3.2, and 50 would give 8.5 and is cut to 6.
    const double r = std::clamp(std::min(rx, ry) * 0.17, 3.2, 6.0);
    const Rgb shade = darker(colour, 0.16);
    const auto& at = front ? front_at : side_at;
    for (std::size_t i = 0; i < at.size(); ++i) {
        const Point p = c + Point{at[i][0] * rx, at[i][1] * ry};
        // Every curl starts 0.9 radians further round than the one before. Its five points are
        // 1.15 radians apart, 4.6 in all, which is less than a full turn and so leaves the C open.
        // Both depend on the index alone, so the curls keep their shape from frame to frame.
        const double turn = 0.9 * static_cast<double>(i);
        std::vector<Point> spine;
        for (int k = 0; k <= 4; ++k) {
            const double a = turn + 0.6 + k * 1.15;
            spine.push_back(p + Point{std::cos(a) * r, std::sin(a) * r});
        }
        b.marking(name + "-curl-" + std::to_string(i), tube(spine, {r * 0.2, r * 0.3, r * 0.2}), shade, part);
    }
}

// Adds the coat's details to an already filled body: curls first, then the chest, then the pattern
// over both. `body` is the index that Builder::fill returned, and each marking is clipped to that
// part, so the shapes here may run past the outline. `c`, `rx` and `ry` must describe the same
// body, since every position is a share of them.
void body_markings(Builder& b, const Figure& f, int body, Point c, double rx, double ry, View view) {
    if (f.fur == Fur::curly) curls(b, "body", body, f.body, c, rx * 0.95, ry * 0.9, view == View::front);
    // A sled dog whose chest has the body's colour takes its mask colour there instead. For other
    // pets equal colours mean there is no chest patch to draw.
    const Rgb chest = sled_dog(f) && f.chest == f.body ? husky_mask(f) : f.chest;
    if (chest != f.body) {
        switch (view) {
            case View::front:
                b.marking("chest", ellipse(c + Point{0, -ry * 0.12}, rx * 0.52, ry * 0.98), chest, body);
                break;
            case View::side:
                b.marking("chest", ellipse(c + Point{rx * 0.5, ry * 0.55}, rx * 0.62, ry * 0.62, -0.15), chest, body);
                break;
            case View::lying:
                b.marking("chest", ellipse(c + Point{rx * 0.45, ry * 0.55}, rx * 0.5, ry * 0.55), chest, body);
                break;
        }
    }
    switch (f.pattern) {
        case Pattern::tabby:
            if (view == View::front) {
                for (int side = 0; side < 2; ++side) {
                    const double s = side ? 1 : -1;
                    for (int k = 0; k < 3; ++k) {
                        // Stripes start at 1.05 rx, just outside the outline, so the clip cuts
                        // them flush with the edge instead of showing a round end. The three
                        // heights are -0.35, -0.03 and 0.29 of ry, measured from the centre.
                        const Point from = c + Point{s * rx * 1.05, ry * (-0.35 + 0.32 * k)};
                        b.marking(std::string("stripe-body-") + (side ? "right-" : "left-") + std::to_string(k),
                                  tube({from, from + Point{-s * rx * 0.22, ry * 0.05},
                                        from + Point{-s * rx * 0.4, ry * 0.12}},
                                       {rx * 0.09, rx * 0.04}),
                                  f.stripe, body);
                    }
                }
            } else {
                for (int k = 0; k < 4; ++k) {
                    // Four stripes hang from above the back, at -0.62, -0.26, 0.1 and 0.46 of rx.
                    // Each starts 1.08 ry above the centre and ends 0.3 ry above it, so the belly
                    // stays plain.
                    const Point from = c + Point{rx * (-0.62 + 0.36 * k), -ry * 1.08};
                    b.marking("stripe-body-" + std::to_string(k),
                              tube({from, from + Point{-rx * 0.03, ry * 0.4}, from + Point{-rx * 0.08, ry * 0.78}},
                                   {rx * 0.075, rx * 0.035}),
                              f.stripe, body);
                }
            }
            break;
        case Pattern::spots: {
            static constexpr std::array<std::array<double, 3>, 7> front{{{-0.55, -0.25, 0.14},
                                                                         {0.52, 0.08, 0.12},
                                                                         {-0.35, 0.45, 0.11},
                                                                         {0.3, -0.55, 0.1},
                                                                         {0.78, -0.4, 0.09},
                                                                         {-0.82, 0.2, 0.09},
                                                                         {0.2, 0.62, 0.08}}};
            static constexpr std::array<std::array<double, 3>, 7> side{{{-0.5, -0.45, 0.12},
                                                                        {-0.1, -0.68, 0.1},
                                                                        {0.3, -0.35, 0.12},
                                                                        {-0.72, 0.1, 0.1},
                                                                        {0.02, 0.05, 0.09},
                                                                        {0.6, -0.62, 0.08},
                                                                        {-0.35, 0.45, 0.08}}};
            // Each row holds x as a share of rx, y as a share of ry, and a size. The size is
            // scaled by rx on both axes, which keeps spots nearly round on a long body: 0.14 at rx
            // 40 gives radii of 6.16 and 5.6. The tilt grows with the index so that neighbours
            // differ.
            const auto& spots = view == View::front ? front : side;
            for (std::size_t i = 0; i < spots.size(); ++i) {
                b.marking("spot-body-" + std::to_string(i),
                          ellipse(c + Point{spots[i][0] * rx, spots[i][1] * ry}, spots[i][2] * rx * 1.1,
                                  spots[i][2] * rx, 0.3 * static_cast<double>(i)),
                          f.stripe, body);
            }
            break;
        }
        case Pattern::calico:
            b.marking("patch-body-0", ellipse(c + Point{-rx * 0.6, -ry * 0.35}, rx * 0.55, ry * 0.55, 0.4), f.third,
                      body);
            b.marking("patch-body-1", ellipse(c + Point{rx * 0.55, ry * 0.15}, rx * 0.42, ry * 0.55, -0.3), f.second,
                      body);
            break;
        // The remaining patterns add nothing to the body; points, for example, show on the tail
        // tip in draw_tail.
        default:
            break;
    }
}

// A leg seen from the front or hanging: a capsule from `top` to a paw whose bottom is at `bottom`.
void front_leg(Builder& b, const Figure& f, const std::string& name, Point top, Point bottom, double r) {
    // The paw's centre is raised by its own half-height so that its lowest edge lands on `bottom`.
    // With r = 10 the paw is 8 half-high and centred 8 above `bottom`; the leg's last circle is
    // centred 11 above it and so ends 1 short of the line.
    const double pry = r * 0.8, prx = r * 1.16;
    const Point paw_c = bottom + Point{0, -pry};
    const int group = b.group();
    // The leg's round end stays inside the paw, so the paw is what touches the ground.
    const int leg =
        b.fill("leg-" + name, capsule(top, paw_c + Point{0, pry - r - 1}, r, r), f.legs, Material::fur, group);
    if (f.pattern == Pattern::tabby) {
        const Point mid = lerp(top, paw_c, 0.72);
        b.marking("stripe-leg-" + name, ellipse(mid, r * 1.1, r * 0.28), f.stripe, leg);
    } else if (f.pattern == Pattern::spots) {  // a spot or two down the leg, set apart left and right
        // The side is read from the end of the part's name, so callers must keep names that finish
        // in "left" for left legs, or both legs get the same spot layout.
        const double s = name.ends_with("left") ? -1 : 1;
        b.marking("spot-leg-" + name + "-0",
                  ellipse(lerp(top, paw_c, 0.45) + Point{s * r * 0.35, 0}, r * 0.42, r * 0.38), f.stripe, leg);
        b.marking("spot-leg-" + name + "-1", ellipse(lerp(top, paw_c, 0.8) + Point{-s * r * 0.3, 0}, r * 0.3, r * 0.28),
                  f.stripe, leg);
    }
    if (f.fur == Fur::curly && f.plan == Plan::dog) {  // a poodle's curls down to the paw, in a bunch above it
        b.fill("cuff-" + name,
               furry_ellipse(paw_c + Point{0, -pry * 1.5}, r * 1.3, r * 1.05, -pi, pi, 7, r * 0.2, true), f.legs,
               Material::fur, group);
    }
    b.fill("paw-" + name, ellipse(paw_c, prx, pry), f.paws, Material::fur, group);
    for (int k = -1; k <= 1; k += 2) {
        const Point toe = paw_c + Point{k * prx * 0.3, pry * 0.15};
        b.line("toe-" + name + (k < 0 ? "-0" : "-1"), smooth_open({toe, toe + Point{0, pry * 0.75}}),
               darker(f.paws, 0.4), std::max(1.6, r * 0.17));
    }
}

// A leg seen from the side: hip, knee, and a paw whose bottom touches `foot`.
void side_leg(Builder& b, const Figure& f, const std::string& name, Point hip, Point foot, double bend, bool far) {
    const double r = f.leg_r;
    const double pry = r * 0.78, prx = r * 1.3;
    const Point paw_c = foot + Point{r * 0.3, -pry};
    const Point knee = lerp(hip, paw_c, 0.5) + Point{bend, 0};
    const int group = b.group();
    const Rgb colour = far ? f.far_legs : f.legs;
    // Keeps the leg's end inside the paw: with r = 10 the ankle lies 2.9 above the paw's centre,
    // and its end radius of 9.2 reaches 6.3 below that centre, 1.5 short of the paw's underside.
    const Point ankle = paw_c + Point{0, pry - r * 0.92 - 1.5};
    const int leg = b.fill("leg-" + name, tube({hip, knee, ankle}, {r * 1.08, r * 0.92}), colour, Material::fur, group);
    if (f.pattern == Pattern::tabby) {
        b.marking("stripe-leg-" + name, ellipse(lerp(knee, paw_c, 0.4), r * 1.1, r * 0.3), f.stripe, leg);
    } else if (f.pattern == Pattern::spots) {
        b.marking("spot-leg-" + name, ellipse(lerp(hip, knee, 0.7) + Point{r * 0.2, 0}, r * 0.4, r * 0.36), f.stripe,
                  leg);
    }
    if (f.fur == Fur::curly && f.plan == Plan::dog) {  // a poodle's curls down to the paw, in a bunch above it
        Point at = lerp(knee, paw_c, 0.62);
        // The cuff is 1.05 r half-high, so a centre at least 1.5 r above the foot leaves 0.45 r
        // for its locks, even when the leg is lifted or short.
        at.y = std::min(at.y, foot.y - r * 1.5);  // clear of the ground
        b.fill("cuff-" + name, furry_ellipse(at, r * 1.3, r * 1.05, -pi, pi, 7, r * 0.2, true), colour, Material::fur,
               group);
    }
    b.fill("paw-" + name, ellipse(paw_c, prx, pry), far ? darker(f.paws, 0.12) : f.paws, Material::fur, group);
}

// The tail's spine and radii, drawn to the right of and up from its root (mirror with `dir` -1). `sway` bends the
// tip; `low` lays it along the ground (sitting) with the tip lifting by `sway`.
void draw_tail(Builder& b, const Figure& f, Point root, double dir, double sway, bool low) {
    // Spine points are offsets from the root, and `dir` flips x alone, so one set of numbers
    // serves a tail on either side.
    const auto at = [&](double x, double y) { return Point{root.x + dir * x, root.y + y}; };
    // Scales the thickness with the legs: a leg radius of 9 gives 1, and 12 would give 1.33 but
    // stops at 1.25. The spine's length does not scale.
    const double k = std::min(f.leg_r / 9, 1.25);
    switch (f.tail) {
        case Tail::none:
            return;
        case Tail::stub: {
            // The factor never goes below 1 here, so thin-legged pets keep a stub of full size.
            const double r = (f.plan == Plan::rabbit ? 12 : 8.5) * std::max(1.0, k);
            const Point c = at(r * 0.55, low ? -r * 0.6 : -r * 0.4);
            b.fill("tail",
                   f.plan == Plan::rabbit || f.fur != Fur::short_ ? furry_ellipse(c, r, r, -pi, pi, 8, r * 0.14, true)
                                                                  : ellipse(c, r, r * 0.9),
                   f.tail_colour);
            return;
        }
        case Tail::curled: {
            const double up = low ? -12 : 0;  // a sitting pet's curl stays close to its side
            const std::vector<Point> spine = {at(0, up),      at(14, up - 12), at(16, up - 30),
                                              at(4, up - 40), at(-6, up - 32), at(0, up - 24)};
            b.fill("tail", tube(spine, {8.5 * k, 10 * k, 8.5 * k, 6 * k}), f.tail_colour);
            return;
        }
        case Tail::bushy:
        case Tail::long_: {
            const bool bushy = f.tail == Tail::bushy || f.fur == Fur::fluffy;
            std::vector<Point> spine;
            if (low) {
                // Along the ground, its underside on the line.
                const double lie = ground - (bushy ? 12.5 : 7) * k - 3.5 - root.y;
                spine = {at(0, lie), at(18, lie), at(34, lie), at(42, lie - 8 - sway * 5),
                         at(42 - sway * 3, lie - 16 - sway * 8)};
            } else {
                spine = {at(0, 0), at(16, -3), at(25, -18), at(25 + sway * 4, -36), at(20 + sway * 6, -46)};
            }
            std::vector<double> radii = bushy ? std::vector<double>{8 * k, 12.5 * k, 12 * k, 6.5 * k}
                                              : std::vector<double>{7 * k, 6.2 * k, 5.4 * k};
            if (f.plan == Plan::dog && !bushy) radii = {8 * k, 6 * k, 3.8 * k};
            const int tail = b.fill("tail", tube(spine, radii), f.tail_colour);
            // The tip's colour is settled in order: the traits' own choice, then a tabby's stripe
            // colour, then the ear colour of a points coat. A tip equal to the tail's colour is
            // skipped, as it would not show. The circle drawn for it is clipped to the tail and so
            // colours its end only.
            std::optional<Rgb> tip = f.traits->parts.tail_tip;
            if (!tip && f.pattern == Pattern::tabby) tip = f.stripe;
            if (!tip && f.pattern == Pattern::points) tip = f.ears_colour;
            if (tip && *tip != f.tail_colour) {
                b.marking("tail-tip", ellipse(spine.back(), 12 * k, 12 * k), *tip, tail);
            }
            return;
        }
    }
}

// Gives the room the ears need above the head, as a share of the head's half-height. dangle uses
// it to set the head low enough in the cell: a half-height of 30 with pointed ears puts the centre
// at 15 + 45 = 60, which leaves 15 for the ears between the skull's top at 30 and the 15 kept
// free.
double ear_extent(const Figure& f) {
    switch (f.ears) {
        case Ears::pointed:
            return 0.5;
        case Ears::long_upright:
            return 1.05;
        case Ears::round:
            return 0.12;
        default:
            return 0.04;
    }
}

double neck_width(const Figure& f, double body_rx) {
    // The narrower of the two decides, so neckwear never spreads wider than the body: a head of 40
    // over a body of 30 gives 22, over a body of 20 it gives 18.
    return std::min(f.head_rx * 0.55, body_rx * 0.9);
}

// How far a dog's long coat hangs below its body, as a share of the legs' length: a silky toy breed's coat falls
// nearly to its paws, a retriever's or a collie's feathers a little way; 0 for a coat that does not hang.
double coat_drape(const Figure& f) {
    if (f.plan != Plan::dog || (f.fur != Fur::long_ && f.fur != Fur::fluffy)) return 0;
    if (silky_coat(f)) return 0.78;  // long or, as its people say, fluffy
    // A fluffy coat gets past the first test only for the sake of silky breeds; if the dog is not
    // one of them, it ends here with 0. Callers draw no hanging coat at 0.
    return f.fur == Fur::long_ ? 0.4 : 0;
}

// The hanging coat: from across the body at `top` down to a hem of pointed locks at `hem`, `x0`..`x1` wide at the
// top and `h0`..`h1` at the hem.
Path coat_skirt(double x0, double x1, double top, double h0, double h1, double hem, double lock) {
    // The lock count follows the hem's width, three at the least: a hem of 80 with locks of 8
    // gives 6.25, rounded to 6, each 13.3 wide. `h1` must be greater than `h0` and `lock` above
    // zero, as both end up as divisors.
    const int locks = std::max(3, static_cast<int>(std::round((h1 - h0) / (lock * 1.6))));
    const double w = (h1 - h0) / locks;
    std::vector<Point> points = {{x0, top}, {h0, hem - lock * 0.8}};
    // The hem rounds up a little towards its ends, as the hair hangs longest in the middle.
    const auto rise = [&](double x) { return lock * 0.9 * std::pow(std::abs(2 * (x - h0) / (h1 - h0) - 1), 2); };
    for (int i = 0; i < locks; ++i) {
        const double tip = h0 + (i + 0.5) * w, notch = h0 + (i + 1) * w;
        points.push_back({tip, hem - rise(tip) + (i % 2 ? lock * 0.35 : lock * 0.6)});
        // Tips and notches must go in from left to right, since the points form one closed
        // outline: down the left side, along the hem, up the right. The last lock has no notch
        // after it because the right corner follows at once.
        if (i + 1 < locks) points.push_back({notch, hem - rise(notch) - lock * 0.45});
    }
    points.push_back({h1, hem - lock * 0.8});
    points.push_back({x1, top});
    points.push_back({(x0 + x1) / 2, top - lock * 0.3});
    return smooth_closed(points, 0.6);
}

// Draws the hanging coat over the legs' tops, the chest's colour down its front when the chest has its own.
void draw_coat(Builder& b, const Figure& f, double x0, double x1, double top, double h0, double h1, double hem,
               std::optional<double> chest_x) {
    const double lock = std::clamp(f.leg_r * 0.8, 4.5, 9.0);
    // With a lock of 8 the hem stops 16.8 above the ground. The longest tips hang 0.6 of a lock,
    // or 4.8, below the hem, so 12 stay free for the paws.
    hem = std::min(hem, ground - 12 - lock * 0.6);  // the paws show under its longest locks
    // On short legs the raised hem can come close to the coat's top or pass it. Less than 6 of
    // height would give a squashed or inverted outline, so no coat is drawn.
    if (hem <= top + 6) return;
    const int coat = b.fill("coat", coat_skirt(x0, x1, top, h0, h1, hem, lock), f.body);
    if (chest_x && f.chest != f.body) {
        const double half = (x1 - x0) * 0.22;
        b.marking("coat-chest",
                  smooth_closed({{*chest_x - half, top - 4},
                                 {*chest_x + half, top - 4},
                                 {*chest_x + half * 1.2, hem + lock},
                                 {*chest_x - half * 1.2, hem + lock}},
                                0.5),
                  f.chest, coat);
    }
}

// One standing pose. `tuck` pulls the paws up towards a body that stays in place, while `lift`
// moves the finished drawing as a whole. `flail` swaps the planted legs for kicking ones, and
// `flail_phase`, 0 or 1, says which side is raised.
struct Stand {
    Face face;
    double breathe = 0, head_dy = 0, sway = 0, lift = 0, tuck = 0;
    bool flail = false;
    int flail_phase = 0;
};

// Standing on all fours, facing the viewer. Returns the head's centre.
Point stand_front(Builder& b, const Figure& f, const Stand& s) {
    // Remembers where this drawing begins, so the lift at the end moves these parts and leaves
    // earlier ones in the builder alone.
    const int first = b.count();
    const double cx = centre_x, g = ground - s.tuck;
    const double rx = f.body_rx, ry = f.body_ry * (1 + 0.03 * s.breathe);
    // The body overlaps the tops of the legs by a tenth of its half-height: with a leg of 20 and a
    // body of 30 the centre is 47 above the ground and the underside 17. A full breath raises the
    // centre by 1 and the head by 2.5, so the head visibly follows.
    const Point c{cx, ground - f.leg - f.body_ry * 0.9 - s.breathe};
    const Point head{cx, c.y - f.body_ry * 0.42 - f.head_ry + s.head_dy - s.breathe * 1.5};
    draw_tail(b, f, {cx + rx * 0.7, c.y + ry * 0.45}, 1, s.sway, false);
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        const std::string name = side ? "hind-right" : "hind-left";
        if (s.flail) {
            // The leg on the side equal to flail_phase ends 6 higher than the other, and the front
            // paws below follow the same side, so the kick alternates with the phase.
            front_leg(b, f, name, {cx + sd * rx * 0.5, c.y + ry * 0.3},
                      {cx + sd * (rx * 0.95 + s.flail_phase * 3), ground - 2 - (side == s.flail_phase ? 6 : 0)},
                      f.leg_r * 1.05);
            continue;
        }
        // Seen from the front, a hind leg is just a rounded haunch resting on the ground line. A
        // leg radius of 9 and a length of 20 make it 15.3 half-high. A differing paw colour is a
        // marking centred on that line, of which only the upper half falls inside the haunch.
        const double hr = f.leg_r * 1.3 + f.leg * 0.18, hx = f.leg_r * 1.55;
        const Point thigh{cx + sd * rx * 0.8, g - hr};
        const int group = b.group();
        const int leg = b.fill("leg-" + name, ellipse(thigh, hx, hr), f.legs, Material::fur, group);
        if (f.paws != f.legs) {
            b.marking("paw-" + name, ellipse({thigh.x, g}, hx * 1.05, hr * 0.62), f.paws, leg);
        }
    }
    // Planted front legs go in before the body, which then covers their upper ends. Flailing ones
    // are added after the body and its clothes, as they reach up in front.
    if (!s.flail) {
        for (int side = 0; side < 2; ++side) {
            const double x = cx + (side ? 1 : -1) * rx * 0.4;
            front_leg(b, f, side ? "front-right" : "front-left", {x, c.y}, {x, g}, f.leg_r);
        }
    }
    const int body = b.fill("body", body_shape(f, c, rx, ry), f.body);
    body_markings(b, f, body, c, rx, ry, View::front);
    if (const double drape = coat_drape(f); drape > 0 && !s.flail) {
        draw_coat(b, f, cx - rx * 0.98, cx + rx * 0.98, c.y + ry * 0.1, cx - rx * 1.08, cx + rx * 1.08,
                  c.y + ry + drape * (g - c.y - ry), cx);
    }
    draw_clothes(b, f, body, c, rx, ry);
    if (s.flail) {
        for (int side = 0; side < 2; ++side) {
            const double sd = side ? 1 : -1;
            const bool high = (side == 0) == (s.flail_phase == 0);
            front_leg(b, f, side ? "front-right" : "front-left", {cx + sd * rx * 0.55, c.y - ry * 0.4},
                      {cx + sd * std::min(rx + 30, 64.0), head.y + (high ? -8 : 14)}, f.leg_r * 0.95);
        }
    }
    const Point chin = head + Point{0, f.head_ry * 0.97};
    // Neckwear is drawn in two passes, one before the head and thus behind it, one after and in
    // front. Both need the same chin and width, or the halves would not meet.
    draw_neckwear(b, f, chin, neck_width(f, rx), true);
    draw_head(b, f, head, s.face);
    draw_neckwear(b, f, chin, neck_width(f, rx), false);
    if (s.lift != 0) b.transform_from(first, translate(0, -s.lift));
    return head + Point{0, -s.lift};
}

// One sitting pose. `paw` is a position in the cell, not an offset from the shoulder, and is read
// only when `wave` is set.
struct Sit {
    Face face;
    double breathe = 0, head_dy = 0;
    int tail_pose = 0;
    bool wave = false;
    Point paw;  // the raised paw's centre when waving
};

Point sit_front(Builder& b, const Figure& f, const Sit& s) {
    const double cx = centre_x, g = ground;
    // A ferret sits up tall and narrow, like a sentry.
    const bool tall = mustelid(f);
    const double rx = f.body_rx * (tall ? 0.84 : 1.02), ry = f.body_ry * (tall ? 1.65 : 1.45) * (1 + 0.02 * s.breathe);
    // Placing the centre one half-height above the ground keeps the bottom still while breathing
    // stretches the body upwards. The head's centre lies 0.3 of its half-height above the body's
    // top, so the rest of its lower half overlaps the chest and hides the join.
    const Point c{cx, g - ry};
    const Point head{cx, g - 2 * ry - f.head_ry * 0.3 + s.head_dy - s.breathe};
    draw_tail(b, f, {cx + rx * 0.55, g - 10}, 1, s.tail_pose, true);
    const double hr = f.body_ry * 0.66;
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        b.fill(side ? "leg-hind-right" : "leg-hind-left", ellipse({cx + sd * rx * 0.72, g - hr}, hr * 1.12, hr),
               f.legs);
    }
    const auto pear = [&](Point at, double w, double h) {
        const std::vector<Point> half = {{0, -1},      {0.52, -0.9}, {0.84, -0.45}, {1.0, 0.15},
                                         {0.95, 0.62}, {0.68, 0.93}, {0, 1}};
        std::vector<Point> pts;
        for (const Point& p : half) pts.push_back({at.x + p.x * w, at.y + p.y * h});
        // Mirrors the right half, going back up from the bottom. The first and last points lie on
        // the axis and are left out so they do not occur twice, which makes 7 + 5 = 12 points.
        // Stopping at 1 also keeps the unsigned index from wrapping.
        for (std::size_t i = half.size() - 2; i >= 1; --i) pts.push_back({at.x - half[i].x * w, at.y + half[i].y * h});
        if (f.fur != Fur::short_) return body_shape(f, at, w * 0.97, h, true);
        return smooth_closed(pts);
    };
    const int body = b.fill("body", pear(c, rx, ry), f.body);
    // Moving the centre up by 0.1 and shrinking the height to 0.9 keeps the top edge of the
    // markings' area at the body's top while its lower edge rises to 0.8. The clothes below do the
    // same with 0.2 and 0.8.
    body_markings(b, f, body, c + Point{0, -ry * 0.1}, rx, ry * 0.9, View::front);
    draw_clothes(b, f, body, c + Point{0, -ry * 0.2}, rx, ry * 0.8);
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        const double pr = f.leg_r * 0.72;
        b.fill(side ? "paw-hind-right" : "paw-hind-left", ellipse({cx + sd * rx * 0.98, g - pr}, f.leg_r * 1.3, pr),
               f.paws);
    }
    for (int side = 0; side < 2; ++side) {
        // The waving leg is left out here and drawn after the head, so the raised paw is not
        // covered by the cheek.
        if (s.wave && side == 1) continue;
        const double x = cx + (side ? 1 : -1) * rx * 0.3;
        front_leg(b, f, side ? "front-right" : "front-left", {x, c.y - ry * 0.3}, {x, g}, f.leg_r);
    }
    if (const double drape = coat_drape(f); drape > 0) {  // the coat falls over the chest and the front legs
        const double half = rx * 0.3 + f.leg_r * 1.5;
        // The hem is a share of the way from the coat's top to the ground: a drape of 0.4 gives
        // 0.52 and 0.78 gives about 0.73. draw_coat still caps it above the paws.
        draw_coat(b, f, cx - half * 0.85, cx + half * 0.85, c.y - ry * 0.45, cx - half, cx + half,
                  c.y - ry * 0.45 + (g - c.y + ry * 0.45) * (0.3 + 0.55 * drape), cx);
    }
    const Point chin = head + Point{0, f.head_ry * 0.97};
    draw_neckwear(b, f, chin, neck_width(f, rx), true);
    draw_head(b, f, head, s.face);
    draw_neckwear(b, f, chin, neck_width(f, rx), false);
    if (s.wave) {
        const Point shoulder{cx + rx * 0.5, c.y - ry * 0.45};
        const double r = f.leg_r * 0.95;
        const int group = b.group();
        // Upper arm out to the side, forearm up to the paw.
        const Point elbow = lerp(shoulder, s.paw, 0.5) + Point{r * 1.3, r * 0.6};
        b.fill("leg-front-right", tube({shoulder, elbow, s.paw}, {r, r * 0.95}), f.legs, Material::fur, group);
        const int paw = b.fill("paw-front-right", ellipse(s.paw, r * 1.22, r * 1.18), f.paws, Material::fur, group);
        b.marking("pad-front-right", ellipse(s.paw + Point{0, r * 0.2}, r * 0.55, r * 0.45), f.inner_ear, paw,
                  Material::skin);
    }
    return head;
}

Point walk_side(Builder& b, const Figure& f, int frame) {
    // Eight frames make one full cycle, so frame 8 would equal frame 0 and the loop closes. The
    // squared sine lifts the body twice per cycle, highest at frames 2 and 6 and back at rest at 0
    // and 4.
    const double ph = 2 * pi * frame / 8;
    const double bob = -(f.plan == Plan::rabbit ? 6.5 : 3.5) * std::sin(ph) * std::sin(ph);  // a bunny bounces
    const double rx = f.body_rx * f.side_stretch, ry = f.body_ry * 0.88;
    // The body stands 14 left of the centre to make room for the head, which sits well forward on
    // the right.
    const Point c{centre_x - 14, ground - f.leg - ry * 0.85 + bob};
    const double front = c.x + rx * 0.55, hind = c.x - rx * 0.58, hip_y = c.y + ry * 0.15;
    const double stride = 6 + f.leg * 0.3 + rx * 0.05, lift = 5 + f.leg * 0.22;
    // From 0 to pi the foot slides back along the ground, from front to rear; from pi to 2 pi the
    // sine is negative, so it swings forward in the air. `bend` is nonzero over the same half, so
    // a knee bends only while its foot is up.
    const auto foot = [&](double hx, double phase) {
        const double a = ph + phase;
        return Point{hx + stride * std::cos(a), ground - std::max(0.0, -std::sin(a)) * lift};
    };
    const auto bend = [&](double phase, double k) { return std::max(0.0, -std::sin(ph + phase)) * k; };
    draw_tail(b, f, {c.x - rx * 0.85, c.y - ry * 0.3}, -1, std::sin(ph), false);
    // Far legs are drawn before the body and near legs after it. Phases pair the legs diagonally:
    // near front with far hind at 0, far front with near hind at pi, so one pair carries while the
    // other swings.
    side_leg(b, f, "front-far", {front - 3, hip_y}, foot(front - 3, pi), -bend(pi, 6), true);
    side_leg(b, f, "hind-far", {hind + 3, hip_y}, foot(hind + 3, 0), bend(0, 5), true);
    const int body = b.fill("body", body_shape(f, c, rx, ry), f.body);
    body_markings(b, f, body, c, rx, ry, View::side);
    draw_clothes(b, f, body, c + Point{rx * 0.1, 0}, rx * 0.9, ry);
    side_leg(b, f, "front-near", {front + 3, hip_y}, foot(front + 3, 0), -bend(0, 6), false);
    side_leg(b, f, "hind-near", {hind - 3, hip_y}, foot(hind - 3, pi), bend(pi, 5), false);
    if (const double drape = coat_drape(f); drape > 0) {
        // Shorter in the walk, so the legs show stepping under it.
        draw_coat(b, f, c.x - rx * 0.88, c.x + rx * 0.84, c.y + ry * 0.2, c.x - rx * 0.98, c.x + rx * 0.9,
                  c.y + ry + drape * 0.55 * (ground - c.y - ry), std::nullopt);
    }
    // c.y already holds the bob, so adding 0.4 of it again makes the head move 1.4 times as far as
    // the body.
    const Point head{c.x + rx * 0.74, c.y - ry * 0.7 - f.head_ry * 0.85 + bob * 0.4};
    const Point chin = head + Point{f.head_rx * 0.1, f.head_ry * 0.95};
    draw_neckwear(b, f, chin, neck_width(f, f.body_rx) * 0.85, true);
    Face face;
    face.look = 0.55;
    draw_head(b, f, head, face);
    draw_neckwear(b, f, chin, neck_width(f, f.body_rx) * 0.85, false);
    return head;
}

Point sleep_curled(Builder& b, const Figure& f, int frame) {
    // The breath starts and ends at 0, so the loop joins without a jump. Only the height changes,
    // and the centre is set from it, so the body swells upwards while its underside stays on the
    // ground.
    static constexpr std::array<double, 6> breath{0, 0.5, 1, 1, 0.5, 0};
    const double br = breath[static_cast<std::size_t>(frame) % breath.size()];
    const double rx = std::min(f.body_rx * 1.55, 62.0), ry = f.body_ry * 0.95 * (1 + 0.045 * br);
    const Point c{centre_x - 14, ground - ry};
    // The kind of tail decides its layer: a curled one goes behind the body, while a long or bushy
    // one is drawn after it and wraps along its front.
    if (f.tail == Tail::curled) draw_tail(b, f, {c.x - rx * 0.7, c.y - ry * 0.5}, 1, 0, false);
    const int body = b.fill("body", body_shape(f, c, rx, ry, true), f.body);
    body_markings(b, f, body, c, rx, ry, View::lying);
    draw_clothes(b, f, body, c + Point{rx * 0.2, 0}, rx * 0.8, ry);
    const double k = std::min(f.leg_r / 9, 1.25);
    if (f.tail == Tail::long_ || f.tail == Tail::bushy) {
        const bool bushy = f.tail == Tail::bushy || f.fur == Fur::fluffy;
        // The spine is raised by the tail's thickness plus 1.5, so with k = 1 a bushy tail runs
        // 11.5 above the ground and its underside stays clear of the line.
        const double low = ground - (bushy ? 10 : 6.5) * k - 1.5;
        b.fill(
            "tail",
            tube({{c.x - rx * 0.92, c.y + ry * 0.1},
                  {c.x - rx * 0.6, low},
                  {c.x + rx * 0.05, low},
                  {c.x + rx * 0.38, low - 3 * k}},
                 bushy ? std::vector<double>{8 * k, 10 * k, 9 * k, 6 * k} : std::vector<double>{6.5 * k, 6 * k, 5 * k}),
            f.tail_colour);
    } else if (f.tail == Tail::stub) {
        draw_tail(b, f, {c.x - rx * 0.95, c.y + ry * 0.1}, -1, 0, false);
    }
    const double pr = f.leg_r * 0.7;
    b.fill("paw-front-left", ellipse({c.x + rx * 0.5, ground - pr}, f.leg_r * 1.25, pr), f.paws);
    b.fill("paw-front-right", ellipse({c.x + rx * 0.86, ground - pr}, f.leg_r * 1.25, pr), f.paws);
    const double scale = 0.9;
    const Point head{c.x + rx * 0.7, ground - 6 - f.head_ry * scale * 0.95};
    Face face;
    face.eyes = Eyes::closed;
    face.mouth = Mouth::flat;
    face.blush = true;
    // Marks the head's first part: the loop below measures only what draw_head added, and only
    // that is lifted, leaving body and paws where they lie.
    const int first = b.count();
    draw_head(b, f, head, face, scale, 0.07);
    // Fluffy cheeks or lop ears that would reach into the ground lift the head a little.
    double lowest = 0;
    for (std::size_t i = static_cast<std::size_t>(first); i < b.scene().parts.size(); ++i) {
        lowest = std::max(lowest, bounds(b.scene().parts[i].path).bottom);
    }
    // A lowest point 3 below the ground gives a rise of 4, which puts it 1 above the line. Bounds
    // are taken from whole paths, so a marking counts even where its part would clip it.
    const double rise = std::max(0.0, lowest - (ground - 1));
    if (rise > 0) b.transform_from(first, translate(0, -rise));
    return head + Point{0, -rise};
}

void dangle(Builder& b, const Figure& f, int frame) {
    static constexpr std::array<double, 4> trail{0, -1, 0, 1};  // paws and tail trail the swing
    const double lag = trail[static_cast<std::size_t>(frame) % 4];
    const double cx = centre_x;
    // A hanging pet is laid out from the top down: ears and head first, then the body under the
    // head, overlapping it by 0.28 of the head's half-height. Nothing here refers to the ground.
    const Point head{cx, 15 + f.head_ry * (1 + ear_extent(f))};
    const double rx = f.body_rx * 0.85, ry = f.body_ry * 1.02;
    const Point c{cx, head.y + f.head_ry * 0.72 + ry};
    if (f.tail == Tail::long_ || f.tail == Tail::bushy) {
        const bool bushy = f.tail == Tail::bushy || f.fur == Fur::fluffy;
        const double k = std::min(f.leg_r / 9, 1.25);
        b.fill("tail",
               tube({{cx + 4, c.y + ry * 0.6}, {cx + 8, c.y + ry + 8}, {cx + 4 + lag * 6, c.y + ry + 18}},
                    bushy ? std::vector<double>{8 * k, 11 * k, 6 * k} : std::vector<double>{6.5 * k, 5.5 * k}),
               f.tail_colour);
    }
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        // The lag moves only the free ends, by 3 for front paws, 4 for hind paws and 6 for the
        // tail tip, while their roots stay on the body.
        front_leg(b, f, side ? "hind-right" : "hind-left", {cx + sd * rx * 0.5, c.y + ry * 0.5},
                  {cx + sd * rx * 0.56 + lag * 4, c.y + ry + f.leg * 0.5 + 6}, f.leg_r * 1.05);
    }
    const int body = b.fill("body", body_shape(f, c, rx, ry), f.body);
    body_markings(b, f, body, c, rx, ry, View::front);
    draw_clothes(b, f, body, c, rx, ry);
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        front_leg(b, f, side ? "front-right" : "front-left", {cx + sd * rx * 0.6, c.y - ry * 0.45},
                  {cx + sd * rx * 0.78 + lag * 3, c.y + ry * 0.4}, f.leg_r * 0.95);
    }
    const Point chin = head + Point{0, f.head_ry * 0.97};
    draw_neckwear(b, f, chin, neck_width(f, rx), true);
    const double top = head.y - f.head_ry;
    // The pinch of skin goes in before the head, so just the peak shows, 7 above the skull's top.
    b.fill("scruff", rounded_triangle({cx - 11, top + 10}, {cx, top - 7}, {cx + 11, top + 10}, 0.5), f.head);
    Face face;
    face.mouth = Mouth::o;
    draw_head(b, f, head, face);
    draw_neckwear(b, f, chin, neck_width(f, rx), false);
    // The swing is applied from part 0 once everything is drawn; a part added after this call
    // would not take part in it.
    hang(b, 0, frame);
}

}  // namespace

// Draws the figure in the pose's stance and returns the head's centre and half-sizes, after any
// lift the stance applied. Pose fields that a stance does not use are ignored: the walk, for
// instance, takes only the frame.
Drawn draw_animal(Builder& b, const Figure& f, const Pose& p) {
    const Drawn head{{}, f.head_rx, f.head_ry};
    switch (p.stance) {
        case Stance::stand: {
            Stand s;
            s.face = p.face, s.breathe = p.breathe, s.head_dy = p.head_dy, s.sway = p.sway, s.lift = p.lift;
            s.tuck = p.tuck, s.flail = p.flail, s.flail_phase = p.frame % 2;
            return {stand_front(b, f, s), head.rx, head.ry};
        }
        case Stance::sit: {
            Sit s;
            s.face = p.face, s.breathe = p.breathe, s.head_dy = p.head_dy, s.tail_pose = p.tail_pose;
            // A negative `wave` means no waving; zero and up is the step of the wave, wrapped to
            // the four offsets below. Steps 0 and 2 are the same raised position, so the paw
            // returns there between its two outward swings.
            if (p.wave >= 0) {
                s.wave = true;
                const double hy = ground - 2 * f.body_ry * 1.45 - f.head_ry * 0.3;
                const double hx = centre_x + f.head_rx * 0.98;
                static constexpr std::array<std::array<double, 2>, 4> steps{{{-2, -10}, {10, 6}, {-2, -10}, {7, -2}}};
                const auto& step = steps[static_cast<std::size_t>(p.wave) % 4];
                s.paw = {hx + step[0], hy + step[1]};
            }
            return {sit_front(b, f, s), head.rx, head.ry};
        }
        case Stance::walk:
            return {walk_side(b, f, p.frame), head.rx, head.ry};
        case Stance::sleep:
            // The 0.9 repeats the `scale` in sleep_curled and must change with it, or the reported
            // head size will not match the one drawn.
            return {sleep_curled(b, f, p.frame), head.rx * 0.9, head.ry * 0.9};
        case Stance::dangle:
            dangle(b, f, p.frame);
            // dangle returns no head position, so a fixed point near the top of the cell stands
            // for it, whatever the pet's size.
            return {{centre_x, 40}, head.rx, head.ry};
    }
    // Reached only by a stance outside the five above: nothing is drawn, and the head keeps its
    // default centre.
    return head;
}

}  // namespace kivro::service::maker::rig
