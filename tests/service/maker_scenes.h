// Posed scenes drawn by hand for the renderers' tests: Bézier shapes a rig would make (ellipses, round-capped
// tubes, polygons, a heart) and a cat built from them.
#pragma once

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>
#include <vector>

#include "maker/scene.h"

namespace kivro::service::testing {

using maker::Material;
using maker::Part;
using maker::Path;
using maker::Point;
using maker::Rgb;
using maker::Scene;

// Four cubics with this control distance stay within about 0.03% of a true circle, so an ellipse
// needs no more pieces.
constexpr double kappa = 0.5522847498;  // control distance of a quarter circle of radius 1

// Four cubic quarters sharing their end points: 1 + 4 * 3 = 13 points, the last repeating the
// first. `angle` is in radians and turns the shape about its own centre.
inline Path ellipse(double cx, double cy, double rx, double ry, double angle = 0) {
    const double c = std::cos(angle), s = std::sin(angle);
    const auto at = [&](double x, double y) { return Point{cx + x * c - y * s, cy + x * s + y * c}; };
    return {{at(rx, 0), at(rx, kappa * ry), at(kappa * rx, ry), at(0, ry), at(-kappa * rx, ry), at(-rx, kappa * ry),
             at(-rx, 0), at(-rx, -kappa * ry), at(-kappa * rx, -ry), at(0, -ry), at(kappa * rx, -ry),
             at(rx, -kappa * ry), at(rx, 0)},
            true};
}

// Straight segments through the points: closed (a polygon) or open (a polyline).
inline Path straight(const std::vector<Point>& points, bool closed) {
    // Reads the first point unconditionally, so the list must not be empty.
    Path path{{points[0]}, closed};
    const auto segment = [&](Point a, Point b) {
        // Control points at one and two thirds make the cubic trace the exact line: from (0, 0) to
        // (9, 3) they are (3, 1) and (6, 2).
        path.points.push_back({a.x + (b.x - a.x) / 3, a.y + (b.y - a.y) / 3});
        path.points.push_back({a.x + 2 * (b.x - a.x) / 3, a.y + 2 * (b.y - a.y) / 3});
        path.points.push_back(b);
    };
    // An open path of n points ends up with 1 + 3(n - 1) points and a closed one with 1 + 3n, so a
    // triangle gives 10, with its start repeated at the end.
    for (std::size_t i = 1; i < points.size(); ++i) segment(points[i - 1], points[i]);
    if (closed) segment(points.back(), points[0]);
    return path;
}

// The outline of a round-capped stroke `radius` wide along the points, as a polygon.
inline Path tube(const std::vector<Point>& spine, double radius) {
    // `radius` is half the full width: 7 gives a tube 14 across.
    std::vector<Point> left, right;
    for (std::size_t i = 0; i < spine.size(); ++i) {
        // An inner point takes its direction from its two neighbours, an end point from its only
        // one. These two points must differ, since the normal is divided by their distance; a
        // spine therefore needs at least two points.
        const Point a = spine[i == 0 ? 0 : i - 1], b = spine[i + 1 < spine.size() ? i + 1 : i];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const double nx = -(b.y - a.y) / length, ny = (b.x - a.x) / length;
        left.push_back({spine[i].x + nx * radius, spine[i].y + ny * radius});
        right.push_back({spine[i].x - nx * radius, spine[i].y - ny * radius});
    }
    // Adds the seven points strictly between the two sides, 22.5 degrees apart. The angle must
    // decrease: the left side lies at +90 degrees from the spine's direction, so the sweep passes
    // through the direction itself and bulges outwards at the far end.
    const auto cap = [&](Point centre, Point from, std::vector<Point>& out) {
        const double start = std::atan2(from.y - centre.y, from.x - centre.x);
        for (int k = 1; k < 8; ++k) {
            const double angle = start - k * std::numbers::pi / 8;
            out.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)});
        }
    };
    // One continuous loop: left side forwards, end cap, right side backwards, start cap. Another
    // order would make the outline cross itself. A two-point spine gives 2 + 7 + 2 + 7 = 18
    // corners.
    std::vector<Point> outline = left;
    cap(spine.back(), left.back(), outline);
    outline.insert(outline.end(), right.rbegin(), right.rend());
    cap(spine.front(), right.front(), outline);
    return straight(outline, true);
}

// Starts at the bottom tip, with y growing downwards, and runs up the left side, through the notch
// and down the right. `size` is the full width; with 20 at (40, 42), the tip is (40, 52) and the
// notch (40, 37.5).
inline Path heart(double cx, double cy, double size) {
    const double s = size / 2;
    return {{{cx, cy + s},
             {cx - s * 0.2, cy + s * 0.6},
             {cx - s, cy + s * 0.1},
             {cx - s, cy - s * 0.35},
             {cx - s, cy - s * 0.9},
             {cx - s * 0.2, cy - s},
             {cx, cy - s * 0.45},
             {cx + s * 0.2, cy - s},
             {cx + s, cy - s * 0.9},
             {cx + s, cy - s * 0.35},
             {cx + s, cy + s * 0.1},
             {cx + s * 0.2, cy + s * 0.6},
             {cx, cy + s}},
            true};
}

// A ginger tabby standing side-on and facing right, with a white chest and paws, a collar with a bell, a heart, a
// sparkle and a Z. Groups: each limb, the body, each ear and the head with its muzzle are outlined shapes of their
// own.
inline Scene cat(bool eyes_closed = false) {
    const Rgb ginger{238, 150, 70}, ginger_dark{214, 124, 52}, stripe{186, 94, 40}, white{252, 246, 236},
        pink{244, 150, 168}, ink{60, 34, 30};
    // The legs hold their own y values and must move with this one: the far ones end at 193 + 9 =
    // 202, the near ones at 192.5 + 9.5 = 202.
    const double ground = 202;
    Scene scene;
    scene.ground_y = ground;
    std::vector<Part>& parts = scene.parts;
    // Returns the new part's index, which later parts store to refer to it. Parts are only
    // appended, so an index stays valid, whereas a reference could dangle when the vector grows.
    const auto add = [&](Part part) {
        parts.push_back(std::move(part));
        return static_cast<int>(parts.size()) - 1;
    };
    add({"tail", tube({{56, 150}, {36, 136}, {28, 112}, {34, 90}}, 7), ginger, Material::fur, 0, -1, true, 1});
    add({"leg-back-far", tube({{66, 158}, {62, 193}}, 9), ginger_dark, Material::fur, 0, -1, true, 2});
    add({"leg-front-far", tube({{118, 158}, {122, 193}}, 9), ginger_dark, Material::fur, 0, -1, true, 3});
    const int body = add({"body", ellipse(94, 150, 46, 28), ginger, Material::fur, 0, -1, true, 4});
    // Centres at x = 70, 88 and 106. The stripes reach up to about y = 110, beyond the body's top
    // edge at 122, and carry the body's index and group.
    for (int i = 0; i < 3; ++i) {
        add({"stripe-" + std::to_string(i), ellipse(70 + 18 * i, 124, 4, 14, 0.2), stripe, Material::fur, 0, body,
             false, 4});
    }
    add({"chest", ellipse(128, 162, 18, 20), white, Material::fur, 0, body, false, 4});
    // Both tuples must have the same type for the list to be deduced, hence 78.0 and 108.0 rather
    // than one integer.
    for (const auto& [name, x, group] :
         {std::tuple{"leg-back-near", 78.0, 5}, std::tuple{"leg-front-near", 108.0, 6}}) {
        const int leg = add({name, tube({{x, 160}, {x - 2, 192.5}}, 9.5), ginger, Material::fur, 0, -1, true, group});
        add({std::string(name) + "-paw", ellipse(x - 2, 196, 12, 7), white, Material::fur, 0, leg, false, group});
    }
    // The inner triangle refers to the outer one by index, so the outer must be added first.
    const auto ear = [&](const std::string& name, double x, int group) {
        const int outer = add({name, straight({{x - 14, 84}, {x - 4, 50}, {x + 14, 78}}, true), ginger, Material::fur,
                               0, -1, true, group});
        add({name + "-inner", straight({{x - 8, 82}, {x - 4, 60}, {x + 7, 78}}, true), pink, Material::skin, 0, outer,
             false, group});
    };
    ear("ear-far", 116, 7);
    const int head = add({"head", ellipse(136, 100, 36, 32), ginger, Material::fur, 0, -1, true, 8});
    add({"head-stripe", ellipse(136, 70, 5, 12), stripe, Material::fur, 0, head, false, 8});
    ear("ear-near", 152, 9);
    // Shares the head's group but, unlike the head stripe, does not refer to the head by index.
    add({"muzzle", ellipse(150, 116, 18, 12), white, Material::fur, 0, -1, true, 8});
    add({"nose", ellipse(158, 108, 5, 3.5), pink, Material::skin, 0, -1, false, 8});
    // Closed eyes add two parts where open ones add four, so the mouth and everything after it sit
    // two indices lower. Both eyes use the same names, so a name does not identify one part.
    if (eyes_closed) {
        for (const double x : {126.0, 156.0}) {
            // The middle point is lower than the ends, so the lid sags. Open paths like this one
            // carry a nonzero fifth value; the closed shapes all have 0.
            add({"eye-closed", straight({{x - 6, 96}, {x, 100}, {x + 6, 96}}, false), ink, Material::ink, 3, -1, false,
                 8});
        }
        scene.eyes_closed = true;
    } else {
        for (const double x : {126.0, 156.0}) {
            add({"eye", ellipse(x, 96, 7, 9), Rgb{120, 170, 60}, Material::eye, 0, -1, false, 8});
            add({"pupil", ellipse(x + 1, 97, 4.5, 7), Rgb{30, 22, 30}, Material::pupil, 0, -1, false, 8});
        }
    }
    add({"mouth", straight({{150, 120}, {156, 124}, {162, 120}}, false), ink, Material::ink, 2.5, -1, false, 8});
    add({"whisker", straight({{166, 114}, {184, 110}}, false), ink, Material::ink, 1.5, -1, false, 8});
    add({"collar", tube({{112, 124}, {142, 134}}, 4), Rgb{214, 40, 58}, Material::cloth, 0, -1, true, 10});
    add({"bell", ellipse(134, 140, 5, 5), Rgb{252, 208, 60}, Material::metal, 0, -1, true, 11});
    add({"heart", heart(40, 42, 20), Rgb{255, 92, 138}, Material::effect, 0, -1, false, 20});
    // Eight corners around (70, 30), alternating tips 12 away with inner corners offset by 3 in x
    // and y.
    add({"sparkle", straight({{70, 18}, {73, 27}, {82, 30}, {73, 33}, {70, 42}, {67, 33}, {58, 30}, {67, 27}}, true),
         Rgb{255, 230, 120}, Material::effect, 0, -1, false, 21});
    add({"z", straight({{160, 20}, {176, 20}, {160, 38}, {176, 38}}, false), Rgb{120, 140, 230}, Material::effect, 4,
         -1, false, 22});
    return scene;
}

}  // namespace kivro::service::testing
