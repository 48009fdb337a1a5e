// A person as a chibi figure: a big head with hair, a small body in a shirt or the jacket they wear, arms with
// hands, trousers and shoes; holding a flower when they say so.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

// What the drawing functions need from the traits, gathered once per call by person_of. hrx and
// hry have no defaults and must be set before anything is drawn; flower is a borrowed pointer,
// null when there is none.
struct Person {
    Rgb skin, hair, top, shirt, trousers{60, 70, 104}, shoes{72, 50, 42}, blanket;
    bool jacket = false;
    const Accessory* flower = nullptr;
    double hrx, hry;
};

Person person_of(const Figure& f) {
    Person d;
    d.skin = f.traits->skin;
    d.hair = f.traits->hair;
    // A jacket wins over a sweater when both are worn, and it alone sets the flag that makes torso
    // draw an open front. With neither, the top is a plain blue.
    if (const Accessory* jacket = accessory(f, AccessoryKind::jacket)) {
        d.top = jacket->colour, d.jacket = true;
    } else if (const Accessory* sweater = accessory(f, AccessoryKind::sweater)) {
        d.top = sweater->colour;
    } else {
        d.top = {88, 146, 206};
    }
    d.shirt = {250, 248, 244};
    d.blanket = mix(d.top, {255, 255, 255}, 0.45);
    d.flower = accessory(f, AccessoryKind::flower);
    d.hrx = f.head_rx, d.hry = f.head_ry;
    return d;
}

// The shared face drawing takes its colours from a Figure, so the person's skin tones are put into
// a copy. The nose is a darker skin colour, to show against the face.
Figure with_skin(const Figure& f, const Person& d) {
    Figure g = f;
    g.head = d.skin;
    g.muzzle_colour = d.skin;
    g.nose = darker(d.skin, 0.18);
    g.ink = {70, 40, 38};
    g.blush = {255, 150, 150};
    return g;
}

// Draws from back to front: back hair, ears, face, fringe, headwear. The half sizes come from d,
// not from f, which lets sleep pass a smaller head.
void head(Builder& b, const Figure& f, const Person& d, Point c, const Face& face, double tilt = 0) {
    const int first = b.count();
    // The sideways shift of a turned head, in pixels: look 0.55 with rx 50 gives about 4.7. Nose,
    // mouth and parting move by a little more than this and the back hair moves the other way,
    // which makes the head look round.
    const double rx = d.hrx, ry = d.hry, lk = face.look * rx * 0.17;
    const int group = b.group();
    const Hairstyle style = f.traits->hairstyle;
    const auto mirrored = [&](const std::vector<Point>& half, double dx) {
        // The right half (top to bottom middle) in head units, mirrored to the left.
        std::vector<Point> points;
        for (const Point& p : half) points.push_back(c + Point{dx + p.x * rx, p.y * ry});
        // Both end points lie on the middle line and are skipped, so they don't appear twice:
        // eight points become 14. The half needs at least two points, because size() - 2 is
        // unsigned and would wrap around.
        for (std::size_t i = half.size() - 2; i >= 1; --i)
            points.push_back(c + Point{dx - half[i].x * rx, half[i].y * ry});
        return points;
    };
    switch (style) {
        case Hairstyle::short_:
            b.fill("hair-back", ellipse(c + Point{-lk * 0.4, -ry * 0.06}, rx * 1.08, ry * 1.04), d.hair);
            break;
        case Hairstyle::long_:  // down past the chin to the shoulders, open in the middle for the neck
            b.fill("hair-back",
                   smooth_closed(mirrored({{0, -1.06},
                                           {0.75, -0.95},
                                           {1.12, -0.3},
                                           {1.15, 0.55},
                                           {1.12, 1.38},
                                           {0.74, 1.48},
                                           {0.56, 0.95},
                                           {0, 0.93}},
                                          -lk * 0.4),
                                 0.85),
                   d.hair);
            break;
        case Hairstyle::curly:
            b.fill("hair-back",
                   furry_ellipse(c + Point{-lk * 0.4, -ry * 0.1}, rx * 1.2, ry * 1.08, -pi, pi, 14, rx * 0.09, true),
                   d.hair);
            break;
    }
    for (int side = 0; side < 2; ++side) {
        const double s = side ? 1 : -1;
        // Centred just inside the edge of the face and drawn before it, so the head covers the
        // inner part of each ear.
        b.fill(side ? "ear-right" : "ear-left", ellipse(c + Point{s * rx * 0.96, ry * 0.12}, rx * 0.14, ry * 0.17),
               d.skin, Material::skin, group);
    }
    const int face_part =
        b.fill("head",
               smooth_closed({c + Point{0, -ry}, c + Point{rx * 0.7, -ry * 0.84}, c + Point{rx, -ry * 0.2},
                              c + Point{rx * 0.92, ry * 0.45}, c + Point{rx * 0.55, ry * 0.88}, c + Point{0, ry},
                              c + Point{-rx * 0.55, ry * 0.88}, c + Point{-rx * 0.92, ry * 0.45},
                              c + Point{-rx, -ry * 0.2}, c + Point{-rx * 0.7, -ry * 0.84}}),
               d.skin, Material::skin, group);
    Figure g = with_skin(f, d);
    // The face is centred 0.1 ry below the head's centre with 0.9 of its height. stand and sit
    // return the same values, so a change here has to be made there too.
    draw_eyes(b, g, c + Point{0, ry * 0.1}, rx, ry * 0.9, face, face_part);
    b.fill("nose", ellipse(c + Point{lk * 1.2, ry * 0.36}, rx * 0.05, ry * 0.035), g.nose, Material::skin);
    draw_mouth(b, g, c + Point{lk * 1.1, ry * 0.48}, rx, ry, face.mouth);
    // The fringe: the crown with three locks over the forehead, parted to the side the head turns to; curls make
    // a crown of curls, long hair falls down both cheeks.
    const double part = lk * 1.5;
    if (style == Hairstyle::curly) {
        b.fill("hair",
               furry_ellipse(c + Point{lk * 0.3, -ry * 0.64}, rx * 1.04, ry * 0.5, 0.04 * pi, 0.96 * pi, 7, rx * 0.1,
                             true),
               d.hair);
    } else if (style == Hairstyle::long_) {
        b.fill(
            "hair",
            smooth_closed(
                {c + Point{-rx * 1.1, ry * 0.85}, c + Point{-rx * 1.08, -ry * 0.62}, c + Point{-rx * 0.55, -ry * 1.1},
                 c + Point{rx * 0.55, -ry * 1.1}, c + Point{rx * 1.08, -ry * 0.62}, c + Point{rx * 1.1, ry * 0.85},
                 c + Point{rx * 0.9, ry * 0.55}, c + Point{rx * 0.8, -ry * 0.3}, c + Point{rx * 0.4, -ry * 0.5},
                 c + Point{part + rx * 0.08, -ry * 0.36}, c + Point{part - rx * 0.2, -ry * 0.6},
                 c + Point{part - rx * 0.45, -ry * 0.32}, c + Point{-rx * 0.7, -ry * 0.42},
                 c + Point{-rx * 0.82, -ry * 0.1}, c + Point{-rx * 0.9, ry * 0.55}},
                0.75),
            d.hair);
    } else {
        b.fill("hair",
               smooth_closed(
                   {c + Point{-rx * 1.04, ry * 0.1}, c + Point{-rx * 1.06, -ry * 0.62},
                    c + Point{-rx * 0.55, -ry * 1.1}, c + Point{rx * 0.55, -ry * 1.1}, c + Point{rx * 1.06, -ry * 0.62},
                    c + Point{rx * 1.04, ry * 0.1}, c + Point{rx * 0.86, -ry * 0.3}, c + Point{rx * 0.6, -ry * 0.34},
                    c + Point{rx * 0.4, -ry * 0.5}, c + Point{part + rx * 0.08, -ry * 0.36},
                    c + Point{part - rx * 0.2, -ry * 0.6}, c + Point{part - rx * 0.45, -ry * 0.32},
                    c + Point{-rx * 0.7, -ry * 0.42}, c + Point{-rx * 0.88, -ry * 0.18}},
                   0.75),
               d.hair);
    }
    // Added after the fringe so that hats and glasses sit on top of the hair.
    draw_headwear(b, g, c + Point{0, ry * 0.1}, rx, ry, face.look);
    // Turns every part added since first around the head's own centre, so c still marks the face
    // afterwards.
    if (tilt != 0) b.transform_from(first, rotate(tilt, c));
}

// Draws nothing without a flower, so callers needn't check. The bloom is 38 px above the hand and
// the stem starts 2 px below the hand's centre.
void flower(Builder& b, const Person& d, Point hand) {
    if (!d.flower) return;
    const Point top = hand + Point{5, -38};
    b.line("flower-stem", smooth_open({hand + Point{0, 2}, hand + Point{3, -18}, top}), {70, 150, 60}, 3.4);
    b.fill("flower-leaf", teardrop(hand + Point{4, -16}, 4, hand + Point{15, -22}), {86, 170, 70});
    for (int i = 0; i < 10; ++i) {
        // Ten petals, 36 degrees apart. The same angle places each petal and turns its long side
        // outwards.
        const double a = i * pi / 5;
        b.fill("flower-petal-" + std::to_string(i), ellipse(polar(top, 10, 10, a), 6.5, 3.4, a), d.flower->colour,
               Material::cloth);
    }
    // Drawn last to cover the petals' inner ends, which begin 3.5 px from the middle, inside this
    // radius of 6.5.
    b.fill("flower-centre", ellipse(top, 6.5, 6.5), {122, 76, 34}, Material::cloth);
}

// The hand comes after the sleeve so that it covers the cuff, and both share a group.
void arm(Builder& b, const Person& d, const std::string& name, Point shoulder, Point hand, Rgb sleeve) {
    const int group = b.group();
    b.fill("arm-" + name, capsule(shoulder, hand, 7.5, 6.5), sleeve, Material::cloth, group);
    b.fill("hand-" + name, ellipse(hand, 7, 7), d.skin, Material::skin, group);
}

// A leg from `hip` to a shoe resting on `foot` (its lowest point), the toe `ahead` (+1 right, 0 at the viewer).
void leg(Builder& b, const Person& d, const std::string& name, Point hip, Point foot, double ahead, bool far) {
    const int group = b.group();
    const Rgb trousers = far ? darker(d.trousers, 0.15) : d.trousers;
    // The trouser leg ends 9 px above the sole and the shoe is 11 px tall, so the shoe overlaps it
    // and no gap shows.
    b.fill("leg-" + name, capsule(hip, foot + Point{0, -9}, 8.5, 7.5), trousers, Material::cloth, group);
    b.fill("foot-" + name, ellipse(foot + Point{ahead * 4, -5.5}, ahead == 0 ? 10 : 12, 5.5),
           far ? darker(d.shoes, 0.15) : d.shoes, Material::cloth, group);
}

// neck is the middle of the top edge, w the half width and h the height down to the hem. The top
// edge is 0.7 w to each side, the same width the callers standing and sitting give the neckwear.
int torso(Builder& b, const Figure& f, const Person& d, Point neck, double w, double h) {
    const int body =
        b.fill("body",
               smooth_closed({neck + Point{-w * 0.7, 0}, neck + Point{w * 0.7, 0}, neck + Point{w, h * 0.3},
                              neck + Point{w * 1.02, h * 0.92}, neck + Point{0, h}, neck + Point{-w * 1.02, h * 0.92},
                              neck + Point{-w, h * 0.3}},
                             0.8),
               d.top, Material::cloth);
    if (d.jacket) {
        b.marking(
            "shirt",
            smooth_closed({neck + Point{-w * 0.32, -2}, neck + Point{w * 0.32, -2}, neck + Point{0, h * 0.6}}, 0.3),
            d.shirt, body, Material::cloth);
        // Starts at 0.58 h, just above the tip of the shirt's V at 0.6 h, so that the two join,
        // and runs on past the hem.
        b.marking("jacket-edge", tube({neck + Point{0, h * 0.58}, neck + Point{0, h * 1.05}}, {1.6}),
                  darker(d.top, 0.3), body, Material::cloth);
    }
    // Comes after the shirt so that it lies over it; its point at 0.56 h stays just inside the V.
    if (const Accessory* tie = accessory(f, AccessoryKind::tie)) {
        b.marking("tie",
                  smooth_closed({neck + Point{-3, 0}, neck + Point{3, 0}, neck + Point{5, h * 0.45},
                                 neck + Point{0, h * 0.56}, neck + Point{-5, h * 0.45}},
                                0.4),
                  tie->colour, body, Material::cloth);
    }
    return body;
}

// The parts of a Pose that an upright figure needs, filled in by draw_person. phase is 0 or 1 and
// picks the side whose hand and foot are higher in a fall or a dangle.
struct Stand {
    double lift = 0, tuck = 0, breathe = 0, head_dy = 0;
    bool flail = false, arms_up = false, dangle = false;
    int phase = 0;
};

Drawn stand(Builder& b, const Figure& f, const Person& d, const Face& face, const Stand& s) {
    const int first = b.count();
    // Heights are stacked up from the ground. With leg 20 and body_ry 28 the hip is at 183, h is
    // 38 and the neck is at 151, so the hem at 189 covers the tops of the legs, which start at
    // 179.
    const double hip = ground - f.leg, w = f.body_rx, h = f.body_ry + 10;
    const Point neck{centre_x, hip - h + 6 - s.breathe};
    // The chin reaches 0.18 hry below the neck line, so no gap opens between head and shirt.
    // breathe counts twice here, once through neck.y, so the head rises twice as far as the
    // shoulders.
    const Point c{centre_x, neck.y - d.hry * 0.82 + s.head_dy - s.breathe};
    for (int side = 0; side < 2; ++side) {
        const double x = centre_x + (side ? 10 : -10);
        // A tuck raises the foot while the hip stays, which shortens the leg. The two cases below
        // replace this point altogether and so ignore the tuck; flail comes last and wins.
        Point foot{x + (side ? 2 : -2), ground - s.tuck};
        if (s.dangle) foot = {x + (side ? 4 : -4), hip + f.leg * 0.9 - (side == s.phase ? 6 : 0)};
        if (s.flail) foot = {x + (side ? 12 : -12), ground - (side == s.phase ? 6 : 0)};
        leg(b, d, side ? "right" : "left", {x, hip - 4}, foot, 0, false);
    }
    torso(b, f, d, neck, w, h);
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        const Point shoulder{centre_x + sd * w * 0.82, neck.y + 8};
        // At rest the hand hangs beside the hip. Each case below replaces the whole point, and
        // unlike the feet, here dangle has the last word.
        Point hand{centre_x + sd * (w + 8), neck.y + h * 0.8};
        if (s.arms_up) hand = {centre_x + sd * (w + 26), neck.y - 22};
        if (s.flail) hand = {centre_x + sd * (w + 28), neck.y + (side == s.phase ? -30 : -4)};
        if (s.dangle) hand = {centre_x + sd * (w + 6), neck.y + h * 0.85 + (side == s.phase ? -4 : 2)};
        arm(b, d, side ? "right" : "left", shoulder, hand, d.top);
        if (side == 1) flower(b, d, hand);
    }
    draw_neckwear(b, f, c + Point{0, d.hry * 0.95}, w * 0.7, true);
    head(b, f, d, c, face);
    draw_neckwear(b, f, c + Point{0, d.hry * 0.95}, w * 0.7, false);
    // The figure is built standing on the ground and then raised in one piece, so nothing above
    // has to know about the hop except the returned face, which subtracts the same lift.
    if (s.lift != 0) b.transform_from(first, translate(0, -s.lift));
    return {c + Point{0, d.hry * 0.1 - s.lift}, d.hrx, d.hry * 0.9};
}

Drawn walk(Builder& b, const Figure& f, const Person& d, int frame) {
    const double ph = 2 * pi * frame / 8;
    // The squared sine lifts the body twice per eight frames, by 3 px at frames 2 and 6, when one
    // foot passes the other. It goes into the hip but not into the feet, so the standing foot
    // stays on the ground.
    const double bob = -3 * std::sin(ph) * std::sin(ph);
    const double hip = ground - f.leg + bob, w = f.body_rx * 0.85, h = f.body_ry + 10;
    // The neck is 2 px behind the centre line and the head 2 px in front, so the walker leans
    // forward a little.
    const Point neck{centre_x - 2, hip - h + 6};
    const Point c{centre_x + 2, neck.y - d.hry * 0.82};
    const double stride = 13, lift = 8;
    // The foot slides back along the ground in the first half of its cycle and swings forward,
    // raised, in the second. At frame 0 the near foot is furthest forward at x = 107 and the far
    // one furthest back at 81.
    const auto foot = [&](double phase) {
        const double a = ph + phase;
        return Point{centre_x - 2 + stride * std::cos(a), ground - std::max(0.0, -std::sin(a)) * lift};
    };
    // The minus sign sets each arm against the leg of its own side: at frame 0 the near hand is 11
    // px behind the neck while the near foot is 13 px ahead.
    const auto swing = [&](double phase) { return Point{neck.x - 11 * std::cos(ph + phase), neck.y + h * 0.8}; };
    // Far arm and legs go first and the near arm after the torso, so that the body hides what is
    // behind it.
    arm(b, d, "far", {neck.x + 2, neck.y + 8}, swing(pi), darker(d.top, 0.12));
    leg(b, d, "far", {centre_x - 2, hip - 4}, foot(pi), 1, true);
    leg(b, d, "near", {centre_x - 2, hip - 4}, foot(0), 1, false);
    torso(b, f, d, neck, w, h);
    const Point hand = swing(0);
    arm(b, d, "near", {neck.x - 2, neck.y + 8}, hand, d.top);
    flower(b, d, hand);
    draw_neckwear(b, f, c + Point{d.hrx * 0.08, d.hry * 0.95}, w * 0.7, true);
    // The walk has a face of its own, turned to the right, the way the feet go; the pose's face
    // isn't passed in.
    Face face;
    face.look = 0.55;
    head(b, f, d, c + Point{0, bob * 0.3}, face);
    return {c, d.hrx, d.hry};
}

Drawn sit(Builder& b, const Figure& f, const Person& d, const Face& face, const Pose& p) {
    const double w = f.body_rx, h = f.body_ry + 8;
    const double seat = ground - 12;
    const Point neck{centre_x, seat - h - p.breathe};
    const Point c{centre_x, neck.y - d.hry * 0.82 + p.head_dy - p.breathe};
    // Legs crossed in front: thighs out to the knees, shins back in to the shoes.
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        const int group = b.group();
        // Each shin ends 6 px past the centre line and its shoe sits 10 px past it, so the legs
        // cross. The right leg is drawn second and lies on top.
        b.fill(side ? "leg-right" : "leg-left",
               tube({{centre_x + sd * 8, seat - 4}, {centre_x + sd * 36, ground - 12}, {centre_x - sd * 6, ground - 9}},
                    {10, 9, 8.5}),
               d.trousers, Material::cloth, group);
        b.fill(side ? "foot-right" : "foot-left", ellipse({centre_x - sd * 10, ground - 6}, 9, 6), d.shoes,
               Material::cloth, group);
    }
    torso(b, f, d, neck, w, h);
    for (int side = 0; side < 2; ++side) {
        const double sd = side ? 1 : -1;
        const Point shoulder{centre_x + sd * w * 0.82, neck.y + 8};
        Point hand{centre_x + sd * (w + 10), seat - 8};
        const bool waving = p.wave >= 0 && side == 1;
        if (waving) {
            // Offsets from a point 10 px inside the body's right edge, at neck height. With w 34,
            // step 0 puts the hand at x = 96 + 34 + 30 - 10 = 150, 44 px above the neck. Steps 0
            // and 2 are the same high point, with two different dips between them.
            static constexpr std::array<std::array<double, 2>, 4> steps{{{30, -44}, {42, -26}, {30, -44}, {40, -32}}};
            const auto& step = steps[static_cast<std::size_t>(p.wave) % 4];
            hand = {centre_x + w + step[0] - 10, neck.y + step[1]};
        }
        arm(b, d, side ? "right" : "left", shoulder, hand, d.top);
        // The right hand holds the flower unless it is waving; then the flower moves to the left
        // one.
        if (side == (p.wave >= 0 ? 0 : 1)) flower(b, d, hand);
    }
    draw_neckwear(b, f, c + Point{0, d.hry * 0.95}, w * 0.7, true);
    head(b, f, d, c, face);
    draw_neckwear(b, f, c + Point{0, d.hry * 0.95}, w * 0.7, false);
    return {c + Point{0, d.hry * 0.1}, d.hrx, d.hry * 0.9};
}

// A shape resting on the ground: a smooth top through `points` (from one end on the ground to the other) and a
// flat bottom.
Path on_ground(const std::vector<Point>& points) {
    Path path = smooth_open(points, 0.9);
    // Copies, not references: the push_back calls below may reallocate the points and leave
    // references dangling. points must not be empty, as its first and last points are read.
    const Point from = path.points.back(), to = path.points.front();
    // The path is made of cubic curves, so a straight edge takes two control points, at one and
    // two thirds of the way, and then the end point.
    path.points.push_back(lerp(from, to, 1.0 / 3));
    path.points.push_back(lerp(from, to, 2.0 / 3));
    path.points.push_back(to);
    path.closed = true;
    return path;
}

// Asleep on the ground under a blanket, the head on a pillow.
Drawn sleep(Builder& b, const Figure& f, const Person& d, const Face& face, int frame) {
    const double breath = std::array{0.0, 0.5, 1.0, 1.0, 0.5, 0.0}[static_cast<std::size_t>(frame) % 6];
    const double scale = 0.86;
    // The head lies 34 px right of the centre line, leaving the left side for the body under the
    // blanket. With hry 42 its lowest point is about 10 px above the ground before the tilt, in
    // front of the pillow.
    const Point c{centre_x + 34, ground - 14 - d.hry * scale * 0.9};
    b.fill("pillow",
           on_ground({{c.x + 38, ground},
                      {c.x + 44, ground - 22},
                      {c.x + 2, ground - 28},
                      {c.x - 40, ground - 22},
                      {c.x - 34, ground}}),
           {246, 246, 250}, Material::cloth);
    // head reads its size from the Person, so the shrinking is done on a copy, which also supplies
    // the returned half sizes.
    Person p = d;
    p.hrx *= scale, p.hry *= scale;
    head(b, f, p, c, face, 0.22);
    // Breathing moves the blanket's top by 2 px; its ends stay on the ground and the head doesn't
    // move.
    const double top = ground - 40 - breath * 2;
    // No torso or legs are drawn; the blanket's outline stands in for them. It is added after the
    // head, so it covers whatever of the head it overlaps.
    const int blanket = b.fill(
        "blanket",
        on_ground({{c.x - 2, ground}, {c.x - 6, top + 12}, {92, top - 2}, {40, top}, {14, top + 14}, {18, ground}}),
        p.blanket, Material::cloth);
    b.marking("blanket-hem", tube({{c.x - 16, top + 6}, {c.x - 12, ground - 12}, {c.x - 10, ground + 2}}, {4}),
              darker(p.blanket, 0.12), blanket, Material::cloth);
    return {c, p.hrx, p.hry};
}

}  // namespace

Drawn draw_person(Builder& b, const Figure& f, const Pose& p) {
    const Person d = person_of(f);
    Stand s;
    s.breathe = p.breathe, s.head_dy = p.head_dy, s.lift = p.lift, s.tuck = p.tuck, s.flail = p.flail;
    s.phase = p.frame % 2;
    // A lift without flailing is a hop, with both arms thrown up; in a fall, the flailing arms
    // take over.
    s.arms_up = p.lift > 0 && !p.flail;
    switch (p.stance) {
        case Stance::stand:
            return stand(b, f, d, p.face, s);
        case Stance::walk:
            return walk(b, f, d, p.frame);
        case Stance::sit:
            return sit(b, f, d, p.face, p);
        case Stance::sleep:
            return sleep(b, f, d, p.face, p.frame);
        case Stance::dangle: {
            s.dangle = true;
            // Taken before stand draws, so hang moves the whole figure. The face point is then
            // fixed, because the one stand returned belongs to the position before hanging.
            const int first = b.count();
            const Drawn drawn = stand(b, f, d, p.face, s);
            hang(b, first, p.frame);
            return {{centre_x, 60}, drawn.rx, drawn.ry};
        }
    }
    // Every listed stance returns inside the switch; this covers a value outside the enum, so the
    // function returns a result on each path.
    return stand(b, f, d, p.face, s);
}

}  // namespace kivro::service::maker::rig
