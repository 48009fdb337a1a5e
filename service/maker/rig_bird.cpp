// Birds: a round body and head, a beak (a parrot's hook, a duck's flat bill, a small songbird's point), wings that
// fold at the sides and flap, thin legs with toes or webbed feet, and tail feathers (a macaw's long ones).
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "maker/rig_parts.h"

namespace kivro::service::maker::rig {

namespace {

// Besides choosing the outline in beak(), this value changes other parts: bill also brings webbed
// feet, a neck ring when head and body colours differ, and a steeper tail tip, and hook also
// brings the pale patches around the eyes. Giving a species another beak therefore changes more
// than its beak.
enum class Beak { hook, bill, point };
// Set by the second chain in bird_of, independently of Beak, and read by bird_head to add a comb
// and wattle, ear tufts and facial discs, or a face in the chest's colour.
enum class Kind { other, fowl, penguin, owl };

// The search is a case-sensitive substring match, so "parrot" also matches "parrots", and a short
// word matches inside longer ones. Keep that in mind when adding words.
bool named(const Figure& f, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (f.traits->species.find(word) != std::string::npos) return true;
    }
    return false;
}

// The sizes have no initial values, so a Bird is ready for drawing only once bird_of has filled
// them.
struct Bird {
    Beak beak = Beak::point;
    Kind kind = Kind::other;
    bool long_tail = false;
    Rgb beak_colour{250, 186, 64}, legs{236, 150, 72}, wings;
    double rx, ry, hrx, hry, leg;
};

// Two chains run one after the other: the first picks the beak family, the second the kind, and it
// may overwrite what the first chose. A species found in neither keeps the pointed beak and the
// default colours; a puffin passes the first chain unmatched and then gets the penguin kind with
// an orange beak.
Bird bird_of(const Figure& f) {
    Bird d;
    if (named(f, {"duck", "mallard", "drake", "goose", "swan"})) {
        d.beak = Beak::bill, d.beak_colour = {246, 176, 44}, d.legs = {246, 146, 48};
    } else if (named(f, {"macaw", "parrot", "cockatoo", "budgie", "parakeet", "cockatiel", "lovebird", "conure"})) {
        d.beak = Beak::hook, d.beak_colour = {64, 62, 70}, d.legs = {128, 124, 132};
        // These three get long tails whatever the traits say; the other parrots need the long tail
        // trait.
        d.long_tail = named(f, {"macaw", "parakeet", "budgie"}) || f.tail == Tail::long_;
    } else {
        // Here both are required: the trait alone leaves an ordinary small bird with the short
        // fan.
        d.long_tail = f.tail == Tail::long_ && named(f, {"magpie", "pheasant", "peacock"});
    }
    if (named(f, {"hen", "chicken", "chook", "rooster", "cockerel", "bantam", "pullet"})) {
        d.kind = Kind::fowl, d.beak_colour = {246, 190, 60}, d.legs = {240, 184, 70};
    } else if (named(f, {"penguin"})) {
        d.kind = Kind::penguin, d.beak_colour = {52, 48, 56}, d.legs = {240, 140, 60};
    } else if (named(f, {"puffin"})) {
        d.kind = Kind::penguin, d.beak_colour = {240, 120, 50}, d.legs = {240, 130, 60};
    } else if (named(f, {"owl"})) {
        d.kind = Kind::owl, d.beak = Beak::hook, d.beak_colour = {200, 170, 110}, d.legs = {200, 170, 110};
    }
    d.wings = darker(f.body, 0.12);
    d.rx = f.body_rx, d.ry = f.body_ry, d.hrx = f.head_rx, d.hry = f.head_ry, d.leg = f.leg;
    return d;
}

// A wing hanging from `shoulder` (a teardrop whose tip points down and out), raised by `angle` radians.
void wing(Builder& b, const Bird& d, const std::string& name, Point shoulder, double side, double angle) {
    // With y growing downwards, the resting tip lies one body radius below the shoulder and a
    // quarter of the body's width outwards.
    const Point tip = shoulder + Point{side * d.rx * 0.25, d.ry * 1.0};
    Path path = teardrop(shoulder + Point{0, d.ry * 0.2}, d.rx * 0.34, tip);
    // The angle's sign follows the side, so one positive value raises both wings outwards. At 0.05
    // a wing hangs about 3 degrees off its rest; past pi/2, as with 2.2 (about 126 degrees), the
    // tip is above the shoulder.
    b.fill(name, transform(path, rotate(-side * angle, shoulder)), d.wings);
}

// Later fills lie over earlier ones, so from the front the open mouth comes first, then the lower
// beak, then the upper one over both. The side view draws a single piece and ignores `look` and
// `open`.
void beak(Builder& b, const Figure& f, const Bird& d, Point c, double rx, double ry, double look, bool open,
          bool side_view) {
    const Point at = c + Point{look * rx * 0.2, ry * 0.3};
    const Rgb colour = d.beak_colour;
    // The root sits at 0.78 of the head's radius, inside its outline, and each shape starts 2 to 4
    // units further back, which leaves no gap at the face. The bill then reaches about 1.34 radii
    // from the head's centre, the hook 1.16 and the point 1.12.
    if (side_view) {
        // In profile at the front of the face, pointing right.
        const Point root = c + Point{rx * 0.78, ry * 0.18};
        switch (d.beak) {
            case Beak::bill:
                b.fill("beak",
                       smooth_closed({root + Point{-4, -ry * 0.16}, root + Point{rx * 0.5, -ry * 0.06},
                                      root + Point{rx * 0.56, ry * 0.06}, root + Point{-2, ry * 0.14}},
                                     0.8),
                       colour, Material::skin);
                break;
            case Beak::hook:
                b.fill("beak",
                       smooth_closed({root + Point{-4, -ry * 0.22}, root + Point{rx * 0.3, -ry * 0.2},
                                      root + Point{rx * 0.38, ry * 0.12}, root + Point{rx * 0.26, ry * 0.28},
                                      root + Point{rx * 0.12, ry * 0.1}, root + Point{-2, ry * 0.18}},
                                     0.8),
                       colour, Material::skin);
                break;
            case Beak::point:
                b.fill("beak",
                       rounded_triangle(root + Point{-2, -ry * 0.14}, root + Point{rx * 0.34, ry * 0.02},
                                        root + Point{-2, ry * 0.14}, 0.3),
                       colour, Material::skin);
                break;
        }
        return;
    }
    // The bill and the hook open by dropping the lower beak by this amount, 4 units for a head
    // radius of 40. The point instead shortens its upper half by half of it.
    const double gape = open ? ry * 0.1 : 0;
    if (open) b.fill("mouth-open", ellipse(at + Point{0, ry * 0.1}, rx * 0.16, ry * 0.12), f.mouth, Material::skin);
    switch (d.beak) {
        case Beak::bill:
            b.fill("beak-lower",
                   capsule(at + Point{-rx * 0.2, ry * 0.08 + gape}, at + Point{rx * 0.2, ry * 0.08 + gape}, ry * 0.08,
                           ry * 0.08),
                   darker(colour, 0.08), Material::skin);
            b.fill("beak",
                   smooth_closed(
                       {at + Point{-rx * 0.3, -ry * 0.02}, at + Point{0, -ry * 0.08}, at + Point{rx * 0.3, -ry * 0.02},
                        at + Point{rx * 0.26, ry * 0.1}, at + Point{0, ry * 0.13}, at + Point{-rx * 0.26, ry * 0.1}},
                       0.9),
                   colour, Material::skin);
            break;
        case Beak::hook:
            b.fill("beak-lower", ellipse(at + Point{0, ry * 0.16 + gape}, rx * 0.1, ry * 0.08), darker(colour, 0.2),
                   Material::skin);
            b.fill("beak",
                   smooth_closed(
                       {at + Point{-rx * 0.15, -ry * 0.06}, at + Point{rx * 0.15, -ry * 0.06},
                        at + Point{rx * 0.12, ry * 0.14}, at + Point{0, ry * 0.3}, at + Point{-rx * 0.12, ry * 0.14}},
                       0.85),
                   colour, Material::skin);
            break;
        case Beak::point:
            // A closed point is one triangle, so the lower half exists only while open. Its tip is
            // at 0.26 of the head's radius and the raised upper tip at 0.13, which leaves the gap
            // between them.
            if (open) {
                b.fill("beak-lower",
                       rounded_triangle(at + Point{-rx * 0.1, ry * 0.1}, at + Point{0, ry * 0.26},
                                        at + Point{rx * 0.1, ry * 0.1}, 0.4),
                       darker(colour, 0.1), Material::skin);
            }
            b.fill("beak",
                   rounded_triangle(at + Point{-rx * 0.13, -ry * 0.02}, at + Point{0, ry * 0.18 - gape * 0.5},
                                    at + Point{rx * 0.13, -ry * 0.02}, 0.4),
                   colour, Material::skin);
            break;
    }
}

// The order of fills sets the depth: comb and tufts go before the head, which hides their roots,
// and the beak, wattle and headwear go on top. Markings need the index that the head's fill
// returns, so they can't move above it.
void bird_head(Builder& b, const Figure& f, const Bird& d, Point c, const Face& face, bool side_view) {
    const double rx = d.hrx, ry = d.hry;
    // The same 0.17 shift that draw_eyes uses, so patches, discs and face follow the eyes when the
    // head turns. Change one and the other must follow.
    const double lk = face.look * rx * 0.17;
    const Rgb red{226, 48, 52};
    if (d.kind == Kind::fowl) {  // the comb, behind the crown
        b.fill("comb", furry_ellipse(c + Point{lk * 0.5, -ry * 0.98}, rx * 0.3, ry * 0.2, -pi, 0, 3, ry * 0.1, true),
               red, Material::skin);
    }
    if (d.kind == Kind::owl) {  // ear tufts
        for (int side = 0; side < 2; ++side) {
            const double s = side ? 1 : -1;
            b.fill(side ? "tuft-right" : "tuft-left",
                   rounded_triangle(c + Point{s * rx * 0.85, -ry * 0.45}, c + Point{s * rx * 0.82, -ry * 1.18},
                                    c + Point{s * rx * 0.35, -ry * 0.85}, 0.3),
                   darker(f.head, 0.1));
        }
    }
    const int head =
        b.fill("head",
               smooth_closed({c + Point{0, -ry}, c + Point{rx * 0.75, -ry * 0.7}, c + Point{rx, 0.05 * ry},
                              c + Point{rx * 0.72, ry * 0.75}, c + Point{0, ry}, c + Point{-rx * 0.72, ry * 0.75},
                              c + Point{-rx, 0.05 * ry}, c + Point{-rx * 0.75, -ry * 0.7}}),
               f.head);
    // An owl has a hook too and gets these patches, but its larger facial discs are painted later
    // and cover them. Swapping the two blocks would show the white patches on owls.
    if (d.beak == Beak::hook) {  // a parrot's bare white face around the eyes
        for (int i = 0; i < 2; ++i) {
            const double x = (i ? 0.42 : -0.42) * rx + face.look * rx * 0.17;
            b.marking(i ? "face-patch-right" : "face-patch-left", ellipse(c + Point{x, ry * 0.1}, rx * 0.3, ry * 0.32),
                      {250, 248, 246}, head, Material::skin);
        }
    }
    if (f.pattern == Pattern::spots || f.pattern == Pattern::tabby) {
        b.marking("crown", ellipse(c + Point{0, -ry * 0.95}, rx * 0.5, ry * 0.25), f.stripe, head);
    }
    if (d.kind == Kind::owl) {  // the pale facial disc around both eyes
        for (int i = 0; i < 2; ++i) {
            const double x = (i ? 0.4 : -0.4) * rx + lk;
            b.marking(i ? "disc-right" : "disc-left", ellipse(c + Point{x, ry * 0.05}, rx * 0.42, ry * 0.44),
                      mix(f.head, {250, 240, 220}, 0.55), head);
        }
    }
    // A face in the head's own colour would not show, so it is skipped when the chest has that
    // colour.
    if (d.kind == Kind::penguin && f.chest != f.head) {  // a white face below a dark cap
        b.marking("face", ellipse(c + Point{lk, ry * 0.35}, rx * 0.8, ry * 0.62), f.chest, head);
    }
    Face eyes = face;
    // Birds call draw_eyes directly instead of draw_face, since the beak takes the place of the
    // nose and mouth. The face's mouth therefore matters here just for whether the beak is open.
    draw_eyes(b, f, c + Point{0, -ry * 0.04}, rx, ry * 0.95, eyes, head);
    const bool open =
        face.mouth == Mouth::open || face.mouth == Mouth::grin || face.mouth == Mouth::wail || face.mouth == Mouth::o;
    beak(b, f, d, c, rx, ry, face.look, open, side_view);
    if (d.kind == Kind::fowl) {  // the wattle under the beak
        const Point at = side_view ? c + Point{rx * 0.8, ry * 0.42} : c + Point{lk * 1.2, ry * 0.62};
        b.fill("wattle", teardrop(at + Point{0, ry * 0.1}, rx * 0.07, at + Point{0, -ry * 0.08}), red, Material::skin);
    }
    draw_headwear(b, f, c, rx, ry, face.look);
}

// The outline is widest a little below the middle and runs from c.y - ry to c.y + ry, which lets
// callers seat the body on the ground by its radius.
Path body_egg(Point c, double rx, double ry) {
    return smooth_closed({c + Point{0, -ry}, c + Point{rx * 0.8, -ry * 0.62}, c + Point{rx, ry * 0.1},
                          c + Point{rx * 0.72, ry * 0.78}, c + Point{0, ry}, c + Point{-rx * 0.72, ry * 0.78},
                          c + Point{-rx, ry * 0.1}, c + Point{-rx * 0.8, -ry * 0.62}});
}

// A leg from `hip` to a foot resting on `foot` (its lowest point), toes or a webbed foot pointing `ahead` (+1 right,
// 0 at the viewer).
void bird_leg(Builder& b, const Bird& d, const std::string& name, Point hip, Point foot, double ahead, Rgb colour) {
    // Bird legs have this fixed thickness; the figure's leg_r plays no part in them.
    const double r = 3.4;
    const int group = b.group();
    // The lower end stops 4.4 above the ground point, so with its radius of 3.4 the leg ends 1
    // unit higher than the foot's underside and never pokes out below it.
    b.fill("leg-" + name, capsule(hip, foot + Point{0, -r - 1}, r, r), colour, Material::skin, group);
    if (d.beak == Beak::bill) {
        // The centre is raised by exactly the foot's half-height, 4.5, so its underside lies on
        // `foot`. The plain toes below do the same with 3.5.
        const Point toe = foot + Point{ahead * 7, -4.5};
        b.fill("foot-" + name, ellipse(toe, ahead == 0 ? 11 : 12, 4.5), colour, Material::skin, group);
        return;
    }
    // Toes spread on the ground: two forward and one back seen from the side, three across from the front.
    const Path toes =
        ahead == 0 ? ellipse(foot + Point{0, -3.5}, 10, 3.5) : ellipse(foot + Point{ahead * 3, -3.5}, 11, 3.5);
    b.fill("foot-" + name, toes, colour, Material::skin, group);
}

// `root` is where the tail joins the body and `dir` mirrors it, +1 to the right and -1 to the
// left. Callers draw it before the body, which then covers the join.
void bird_tail(Builder& b, const Figure& f, const Bird& d, Point root, double dir, double sway, bool side) {
    if (f.tail == Tail::none) return;
    const Rgb colour = f.tail_colour;
    if (d.long_tail) {
        const auto at = [&](double x, double y) { return root + Point{dir * x, y}; };
        // A long tail ends at least 8 above the ground and is at most 70 long. With a body radius
        // of 42 and legs of 22, a standing bird's root is about 41 above the ground, so the reach
        // is about 33; sitting lowers it to about 19.
        const double reach = std::min(ground - 8 - root.y, 70.0);
        if (side) {
            b.fill("tail", tube({at(0, 0), at(20, 12), at(38, reach * 0.55 + sway * 2), at(48, reach)}, {9, 7, 2.5}),
                   colour);
        } else {
            b.fill("tail-back", tube({at(-4, 0), at(14, reach * 0.5), at(22 + sway * 2, reach)}, {7, 5, 2.5}),
                   darker(colour, 0.1));
            b.fill("tail", tube({at(4, 0), at(26, reach * 0.5), at(38 + sway * 3, reach - 4)}, {8, 6, 2.5}), colour);
        }
        return;
    }
    // A short fan of feathers tipped up.
    const Point tip = root + Point{dir * (d.rx * 0.5), -d.ry * (d.beak == Beak::bill ? 0.5 : 0.15) - sway * 2};
    // With a body radius of 42 a duck's tip rises 21 above the root and the others' about 6,
    // before the sway is added.
    b.fill("tail", teardrop(root, d.rx * 0.22, tip), colour);
}

// One frame's offsets for stand(). The defaults are a bird at rest on its legs with its wings all
// but folded.
struct Stand {
    // `lift` moves the finished bird up, `tuck` raises just the feet, and a positive `head_dy`
    // lowers the head.
    double lift = 0, tuck = 0, breathe = 0, head_dy = 0;
    double wing_left = 0.05, wing_right = 0.05;
    bool sit = false, dangle = false;
    double sway = 0;
};

// Used for each stance but walking. It draws from back to front and returns the head's final place
// and radii, with the lift already counted in.
Drawn stand(Builder& b, const Figure& f, const Bird& d, const Face& face, const Stand& s) {
    const int first = b.count();
    const double ry = d.ry * (1 + 0.025 * s.breathe);
    // Standing, the body's underside reaches 0.2 of its radius below the top of the legs, so they
    // join without a gap: with radius 42 and legs of 22 the centre is 55.6 above the ground.
    // Sitting, the centre is one radius up, so the underside stays on the ground while breathing
    // changes the radius.
    const Point c{centre_x, s.sit ? ground - ry : ground - d.leg - ry * 0.8};
    const Point head{centre_x, c.y - ry * 0.72 - d.hry * 0.5 + s.head_dy - s.breathe};
    bird_tail(b, f, d, {centre_x + d.rx * 0.55, c.y + ry * 0.35}, 1, s.sway, false);
    if (!s.sit) {
        for (int side = 0; side < 2; ++side) {
            const double x = centre_x + (side ? 12 : -12);
            // Dangling feet hang from the body, 0.8 of a leg below it and splayed by 3, instead of
            // being placed from the ground. The hips lie inside the body, which is drawn next and
            // hides them.
            const double foot = s.dangle ? c.y + ry + d.leg * 0.8 : ground - s.tuck;
            bird_leg(b, d, side ? "right" : "left", {x, c.y + ry * 0.6}, {x + (s.dangle ? (side ? 3 : -3) : 0), foot},
                     0, d.legs);
        }
    }
    const int body = b.fill("body", body_egg(c, d.rx, ry), f.body);
    if (f.chest != f.body) b.marking("chest", ellipse(c + Point{0, ry * 0.2}, d.rx * 0.64, ry * 0.76), f.chest, body);
    // Clothes go over the chest marking but before the wings, so the wings lie on top of a
    // sweater.
    draw_clothes(b, f, body, c, d.rx, ry);
    if (d.beak == Beak::bill && f.head != f.body) {  // a drake's white neck ring
        b.marking("neck-ring", ellipse(c + Point{0, -ry * 0.62}, d.rx * 0.7, 4), {250, 250, 248}, body);
    }
    wing(b, d, "wing-left", c + Point{-d.rx * 0.8, -ry * 0.25}, -1, s.wing_left);
    wing(b, d, "wing-right", c + Point{d.rx * 0.8, -ry * 0.25}, 1, s.wing_right);
    // Neckwear takes two calls around the head with the same chin point: this one draws the bands
    // that the head partly covers, the later one what hangs in front.
    draw_neckwear(b, f, head + Point{0, d.hry * 0.95}, d.rx * 0.55, true);
    bird_head(b, f, d, head, face, false);
    draw_neckwear(b, f, head + Point{0, d.hry * 0.95}, d.rx * 0.55, false);
    // This has to follow the last part, because it moves what has been added since `first`. The
    // head point is not a part, so the return value subtracts the lift itself.
    if (s.lift != 0) b.transform_from(first, translate(0, -s.lift));
    return {head + Point{0, -s.lift}, d.hrx, d.hry};
}

// A profile facing right in an eight-frame cycle. It gets only the frame number, so the pose's
// face, breathing and wing settings have no effect here.
Drawn walk(Builder& b, const Figure& f, const Bird& d, int frame) {
    const double ph = 2 * pi * frame / 8;
    // The body rises twice a cycle, by 3 at frames 2 and 6, when one foot is planted under it and
    // the other swings past.
    const double bob = -3 * std::sin(ph) * std::sin(ph);
    const double rx = d.rx * 1.15, ry = d.ry * 0.86;
    const Point c{centre_x - 10, ground - d.leg - ry * 0.75 + bob};
    const double stride = 9, lift = 7;
    // In the first half of its phase a foot stays on the ground and slides from 9 ahead to 9
    // behind; in the second half it swings forward, up to 7 high. The near foot is ahead at frame
    // 0, behind at frame 4 and highest at frame 6; the far one runs half a cycle apart.
    const auto foot = [&](double phase) {
        const double a = ph + phase;
        return Point{c.x + 4 + stride * std::cos(a), ground - std::max(0.0, -std::sin(a)) * lift};
    };
    // The far leg goes before the body and the near one after it, which with the darker colour
    // gives the depth.
    bird_leg(b, d, "far", {c.x + 2, c.y + ry * 0.6}, foot(pi), 1, darker(d.legs, 0.15));
    bird_tail(b, f, d, {c.x - rx * 0.75, c.y - ry * 0.05}, -1, std::sin(ph), true);
    const int body = b.fill("body", body_egg(c, rx, ry), f.body);
    if (f.chest != f.body) {
        b.marking("chest", ellipse(c + Point{rx * 0.45, ry * 0.3}, rx * 0.55, ry * 0.7), f.chest, body);
    }
    draw_clothes(b, f, body, c, rx, ry);
    bird_leg(b, d, "near", {c.x + 6, c.y + ry * 0.6}, foot(0), 1, d.legs);
    // c.y already contains the bob, so adding half of it again makes the head move one and a half
    // times as far as the body.
    const Point head{c.x + rx * 0.55, c.y - ry * 0.62 - d.hry * 0.55 + bob * 0.5 + std::sin(ph * 2) * 1.5};
    if (d.beak == Beak::bill && f.head != f.body) {
        b.marking("neck-ring", ellipse(head + Point{0, d.hry * 0.95}, d.hrx * 0.6, 4), {250, 250, 248}, body);
    }
    // The folded wing on the near side, tip towards the tail.
    b.fill("wing-right", teardrop(c + Point{rx * 0.2, -ry * 0.15}, ry * 0.42, c + Point{-rx * 0.85, ry * 0.25}),
           d.wings);
    draw_neckwear(b, f, head + Point{d.hrx * 0.1, d.hry * 0.95}, d.rx * 0.5, true);
    Face face;
    face.look = 0.6;
    bird_head(b, f, d, head, face, true);
    draw_neckwear(b, f, head + Point{d.hrx * 0.1, d.hry * 0.95}, d.rx * 0.5, false);
    return {head, d.hrx, d.hry};
}

}  // namespace

// Pose values are copied into a Stand, the stance then overrides some of them, and stand() draws
// the result. Later assignments win, so the order of the wing settings below matters.
Drawn draw_bird(Builder& b, const Figure& f, const Pose& p) {
    const Bird d = bird_of(f);
    Stand s;
    s.breathe = p.breathe, s.head_dy = p.head_dy, s.lift = p.lift, s.tuck = p.tuck, s.sway = p.sway;
    const bool odd = p.frame % 2 == 1;
    if (p.flail) s.wing_left = s.wing_right = odd ? 2.2 : 1.2;
    if (p.lift > 0 && !p.flail) s.wing_left = s.wing_right = odd ? 1.9 : 1.4;  // a happy flutter
    switch (p.stance) {
        case Stance::stand:
            return stand(b, f, d, p.face, s);
        case Stance::walk:
            return walk(b, f, d, p.frame);
        case Stance::sit:
            s.sit = true;
            // A negative wave means no wave. The values repeat every four frames and replace any
            // flutter of the right wing.
            if (p.wave >= 0) s.wing_right = std::array{2.3, 1.7, 2.3, 1.9}[static_cast<std::size_t>(p.wave) % 4];
            // Coming after the wave, this lowers both wings even if one was waving.
            if (p.face.ears_down) s.wing_left = s.wing_right = -0.08;  // drooping
            return stand(b, f, d, p.face, s);
        case Stance::sleep: {
            s.sit = true;
            s.head_dy = 8 + p.breathe;
            // Sleep has its own six-frame breathing for the body, while the pose's breathing moves
            // just the head, set a line earlier.
            s.breathe = std::array{0.0, 0.5, 1.0, 1.0, 0.5, 0.0}[static_cast<std::size_t>(p.frame) % 6];
            return stand(b, f, d, p.face, s);
        }
        case Stance::dangle: {
            s.dangle = true;
            s.wing_left = s.wing_right = odd ? 1.8 : 0.9;
            // The pose is const, so the face is copied to widen its eyes.
            Face face = p.face;
            face.eyes = Eyes::wide;
            // Taken before drawing, so that hang() moves the whole bird and nothing added earlier.
            const int first = b.count();
            const Drawn drawn = stand(b, f, d, face, s);
            hang(b, first, p.frame);
            // hang() has since moved, perhaps shrunk, and swung the parts, so the head position
            // from stand() no longer holds and a fixed point is returned.
            return {{centre_x, 60}, drawn.rx, drawn.ry};
        }
    }
    return stand(b, f, d, p.face, s);
}

}  // namespace kivro::service::maker::rig
