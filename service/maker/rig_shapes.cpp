/*
 * Builds cubic Bézier outlines from a few points and collects them as the parts of a scene. A
 * path's points are one start followed by groups of three, two handles and an end, so the helpers
 * that append a segment rely on the last point already being its start. Smoothed, round and
 * straight outlines go through those helpers, and transforms map the same point lists. The builder
 * wraps finished paths in parts; the indexes it hands out serve later markings and transforms, so
 * parts must keep their order.
 */
#include "maker/rig_shapes.h"

#include <algorithm>
#include <cmath>

namespace kivro::service::maker::rig {

double length(Point a) {
    return std::hypot(a.x, a.y);
}

// Two coincident points have no direction; answering (1, 0) keeps the normals built from it
// finite, as in tube when spine points repeat.
Point unit(Point a) {
    const double l = length(a);
    return l > 1e-9 ? a * (1 / l) : Point{1, 0};
}

Point polar(Point centre, double rx, double ry, double angle) {
    return {centre.x + rx * std::cos(angle), centre.y + ry * std::sin(angle)};
}

// The matrix product with `n` on the left, so order matters: a shift of 10 then doubling gives e =
// 2 * 10 + 0 = 20, while doubling first gives 10.
Affine Affine::then(const Affine& n) const {
    return {n.a * a + n.b * c, n.a * b + n.b * d,       n.c * a + n.d * c,
            n.c * b + n.d * d, n.a * e + n.b * f + n.e, n.c * e + n.d * f + n.f};
}

// Square root of the area factor, made positive because a mirror's determinant is -1. A squash of
// 1.12 by 0.86 gives sqrt(0.9632), about 0.98.
double Affine::scale() const {
    return std::sqrt(std::abs(a * d - b * c));
}

Affine translate(double dx, double dy) {
    return {1, 0, 0, 1, dx, dy};
}

Affine rotate(double angle, Point centre) {
    const double c = std::cos(angle), s = std::sin(angle);
    return translate(-centre.x, -centre.y).then({c, -s, s, c, 0, 0}).then(translate(centre.x, centre.y));
}

Affine scale_about(double sx, double sy, Point centre) {
    return translate(-centre.x, -centre.y).then({sx, 0, 0, sy, 0, 0}).then(translate(centre.x, centre.y));
}

Affine mirror_x(double axis) {
    return {-1, 0, 0, 1, 2 * axis, 0};
}

Path transform(const Path& path, const Affine& by) {
    Path out{{}, path.closed};
    out.points.reserve(path.points.size());
    for (const Point& p : path.points) out.points.push_back(by(p));
    return out;
}

namespace {

// Appends the segment from p1, already in `out`, to p2. The outer points only set the slopes,
// which adjoining segments share, so joints stay smooth. At tension 1, p0 (0, 0), p1 (6, 0) and p2
// (12, 6) put the first handle at (6, 0) + (12, 6) / 6 = (8, 1).
void catmull_rom(Path& out, Point p0, Point p1, Point p2, Point p3, double tension) {
    const double k = tension / 6;
    out.points.push_back(p1 + (p2 - p0) * k);
    out.points.push_back(p2 - (p3 - p1) * k);
    out.points.push_back(p2);
}

// The cubic of the ellipse arc from `t0` to `t1` (at most a quarter turn), appended without its start.
void ellipse_arc(Path& out, Point c, double rx, double ry, double t0, double t1) {
    // The handle length that makes a cubic follow the arc: a quarter turn gives 4/3 * tan(pi/8),
    // about 0.5523. The radii come in through the derivatives d0 and d1.
    const double h = 4.0 / 3.0 * std::tan((t1 - t0) / 4);
    const Point p0 = polar(c, rx, ry, t0), p1 = polar(c, rx, ry, t1);
    const Point d0{-rx * std::sin(t0), ry * std::cos(t0)}, d1{-rx * std::sin(t1), ry * std::cos(t1)};
    out.points.push_back(p0 + d0 * h);
    out.points.push_back(p1 - d1 * h);
    out.points.push_back(p1);
}

// Handles at the thirds keep the side straight in the same three-point form as the curves. `out`
// must not be empty.
void straight(Path& out, Point to) {
    const Point from = out.points.back();
    out.points.push_back(lerp(from, to, 1.0 / 3));
    out.points.push_back(lerp(from, to, 2.0 / 3));
    out.points.push_back(to);
}

}  // namespace

Path smooth_closed(const std::vector<Point>& p, double tension) {
    Path out;
    const std::size_t n = p.size();
    if (n < 3) return polygon(p);
    out.points.push_back(p[0]);
    for (std::size_t i = 0; i < n; ++i) {
        // Adding n before subtracting 1 keeps the unsigned index from wrapping at i = 0. The last
        // round ends on p[0], so n points give 1 + 3n path points.
        catmull_rom(out, p[(i + n - 1) % n], p[i], p[(i + 1) % n], p[(i + 2) % n], tension);
    }
    return out;
}

Path smooth_open(const std::vector<Point>& p, double tension) {
    Path out{{}, false};
    const std::size_t n = p.size();
    if (n == 0) return out;
    out.points.push_back(p[0]);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // The ends lack an outer neighbour, so one is mirrored through the end point. At tension 1
        // the first handle then lies a third of the way to p[1] and two points give a straight
        // stroke.
        const Point p0 = i == 0 ? p[0] - (p[1] - p[0]) : p[i - 1];
        const Point p3 = i + 2 < n ? p[i + 2] : p[i + 1] + (p[i + 1] - p[i]);
        catmull_rom(out, p0, p[i], p[i + 1], p3, tension);
    }
    return out;
}

Path polygon(const std::vector<Point>& p) {
    Path out;
    if (p.empty()) return out;
    out.points.push_back(p[0]);
    for (std::size_t i = 1; i <= p.size(); ++i) straight(out, p[i % p.size()]);
    return out;
}

Path ellipse(Point centre, double rx, double ry, double angle) {
    Path out;
    out.points.push_back(polar(centre, rx, ry, 0));
    for (int q = 0; q < 4; ++q) ellipse_arc(out, centre, rx, ry, q * pi / 2, (q + 1) * pi / 2);
    return angle == 0 ? out : transform(out, rotate(angle, centre));
}

// Offsets each spine sample to both sides by the local radius, then joins left side, end cap,
// reversed right side and start cap into one smoothed loop. Needs at least one spine point and one
// radius.
Path tube(const std::vector<Point>& spine_in, const std::vector<double>& radii) {
    // The spine, sampled along its smooth curve.
    std::vector<Point> spine;
    if (spine_in.size() == 2) {
        for (int i = 0; i <= 4; ++i) spine.push_back(lerp(spine_in[0], spine_in[1], i / 4.0));
    } else {
        const Path curve = smooth_open(spine_in, 1.0);
        spine.push_back(curve.points[0]);
        for (std::size_t s = 1; s + 2 < curve.points.size(); s += 3) {
            const Point a = curve.points[s - 1], b = curve.points[s], c = curve.points[s + 1], d = curve.points[s + 2];
            for (int i = 1; i <= 3; ++i) {
                const double t = i / 3.0, u = 1 - t;
                spine.push_back(a * (u * u * u) + b * (3 * u * u * t) + c * (3 * u * t * t) + d * (t * t * t));
            }
        }
    }
    std::vector<double> along{0};
    for (std::size_t i = 1; i < spine.size(); ++i) along.push_back(along.back() + length(spine[i] - spine[i - 1]));
    const double total = std::max(along.back(), 1e-6);
    const auto radius = [&](double t) {
        if (radii.size() == 1) return radii[0];
        // Radii are spread by length travelled, not by sample: {4, 8, 6} at t = 0.75 gives x =
        // 1.5, i = 1 and 8 - 2 * 0.5 = 7. Capping i lets t = 1 reach the last radius without
        // reading past it.
        const double x = std::clamp(t, 0.0, 1.0) * static_cast<double>(radii.size() - 1);
        const std::size_t i = std::min(static_cast<std::size_t>(x), radii.size() - 2);
        return radii[i] + (radii[i + 1] - radii[i]) * (x - static_cast<double>(i));
    };
    const std::size_t n = spine.size();
    std::vector<Point> left, right;
    std::vector<Point> dirs;
    for (std::size_t i = 0; i < n; ++i) {
        const Point d = unit(spine[std::min(i + 1, n - 1)] - spine[i == 0 ? 0 : i - 1]);
        dirs.push_back(d);
        const double r = radius(along[i] / total);
        left.push_back(spine[i] + normal(d) * r);
        right.push_back(spine[i] - normal(d) * r);
    }
    std::vector<Point> outline(left.begin(), left.end());
    // Adds points at 45, 90 and 135 degrees; 0 and 180 are side points already in the outline.
    // Reversing `d` for the start cap also flips the normal, so that cap runs from right to left.
    const auto cap = [&](Point centre, Point d, double r) {
        for (int k = 1; k <= 3; ++k) {
            const double a = k * pi / 4;
            outline.push_back(centre + normal(d) * (r * std::cos(a)) + d * (r * std::sin(a)));
        }
    };
    cap(spine.back(), dirs.back(), radius(1));
    outline.insert(outline.end(), right.rbegin(), right.rend());
    cap(spine.front(), dirs.front() * -1, radius(0));
    return smooth_closed(outline, 1.0);
}

// Handles of length k round the bulb, while those next to the tip lean to opposite sides and leave
// a corner. With r = 10 and a tip 20 away they sit 7 back and 3.5 aside.
Path teardrop(Point centre, double r, Point tip) {
    const Point d = unit(tip - centre);
    const Point n = normal(d);
    const double k = 0.5522847498 * r;
    Path out;
    // From the tip round the bulb and back.
    out.points.push_back(tip);
    const Point side_a = centre + n * r, back = centre - d * r, side_b = centre - n * r;
    const double reach = length(tip - centre);
    out.points.push_back(tip - d * (reach * 0.35) + n * (r * 0.35));
    out.points.push_back(side_a + d * k);
    out.points.push_back(side_a);
    out.points.push_back(side_a - d * k);
    out.points.push_back(back + n * k);
    out.points.push_back(back);
    out.points.push_back(back - n * k);
    out.points.push_back(side_b - d * k);
    out.points.push_back(side_b);
    out.points.push_back(side_b + d * k);
    out.points.push_back(tip - d * (reach * 0.35) - n * (r * 0.35));
    out.points.push_back(tip);
    return out;
}

Path rounded_triangle(Point a, Point tip, Point b, double round) {
    const std::vector<Point> corners{a, tip, b};
    const Point centroid = (a + tip + b) * (1.0 / 3);
    Path out;
    const auto cut = [&](int i, int j, double frac) { return lerp(corners[i], corners[j], frac); };
    // Each corner cuts at most 45% of a side, so two cuts on one side never meet; the lower bound
    // keeps a corner from collapsing to a point at `round` 0.
    const double r = std::clamp(round, 0.02, 1.0) * 0.45;
    // Start half-way along the base.
    out.points.push_back(lerp(b, a, 0.5));
    for (int i = 0; i < 3; ++i) {
        const int prev = (i + 2) % 3, next = (i + 1) % 3;
        const Point in = cut(i, prev, r), outp = cut(i, next, r);
        // A side bowed slightly outwards, then the round corner.
        const Point from = out.points.back();
        // Points away from the centroid. Shifting both handles by 8% of the length bows the middle
        // by three quarters of that, 6%.
        const Point bow = unit(lerp(from, in, 0.5) - centroid) * (length(in - from) * 0.08);
        out.points.push_back(lerp(from, in, 1.0 / 3) + bow);
        out.points.push_back(lerp(from, in, 2.0 / 3) + bow);
        out.points.push_back(in);
        out.points.push_back(lerp(in, corners[i], 0.6));
        out.points.push_back(lerp(outp, corners[i], 0.6));
        out.points.push_back(outp);
    }
    const Point from = out.points.back(), end = lerp(b, a, 0.5);
    const Point bow = unit(lerp(from, end, 0.5) - centroid) * (length(end - from) * 0.08);
    out.points.push_back(lerp(from, end, 1.0 / 3) + bow);
    out.points.push_back(lerp(from, end, 2.0 / 3) + bow);
    out.points.push_back(end);
    return out;
}

Path furry_ellipse(Point c, double rx, double ry, double from, double to, int bumps, double depth, bool curly) {
    Path out;
    const double span = to - from;
    out.points.push_back(polar(c, rx, ry, from));
    const auto outward = [&](double t) { return unit({std::cos(t) / rx, std::sin(t) / ry}); };
    for (int i = 0; i < bumps; ++i) {
        const double ta = from + span * i / bumps, tb = from + span * (i + 1) / bumps;
        const Point pa = polar(c, rx, ry, ta), pb = polar(c, rx, ry, tb);
        if (curly) {
            // A cubic with both handles pushed out rises only three quarters as far, so 1.33
            // brings the crest to about `depth`.
            const Point o = outward((ta + tb) / 2) * (depth * 1.33);
            out.points.push_back(pa + o + (pa - pb) * 0.12);
            out.points.push_back(pb + o + (pb - pa) * 0.12);
            out.points.push_back(pb);
        } else {
            // The tip sits 72% of the way along its wave, so tufts lean towards `to`.
            const double tt = ta + (tb - ta) * 0.72;
            const Point tip = polar(c, rx, ry, tt) + outward(tt) * depth;
            out.points.push_back(pa + outward(ta) * (depth * 0.8));
            out.points.push_back(tip + (pa - tip) * 0.2);
            out.points.push_back(tip);
            out.points.push_back(tip + (pb - tip) * 0.35);
            out.points.push_back(pb + outward(tb) * (depth * 0.1));
            out.points.push_back(pb);
        }
    }
    // The smooth rest of the rim, in arcs of at most a quarter turn.
    const double rest = 2 * pi - span;
    // A remainder of pi takes two arcs. At least one is added, so fur all the way round ends in a
    // zero-length arc.
    const int arcs = std::max(1, static_cast<int>(std::ceil(rest / (pi / 2))));
    for (int i = 0; i < arcs; ++i) {
        ellipse_arc(out, c, rx, ry, to + rest * i / arcs, to + rest * (i + 1) / arcs);
    }
    return out;
}

Path heart(Point c, double s) {
    const auto p = [&](double x, double y) { return Point{c.x + x * s, c.y + y * s}; };
    return {{p(0, -0.25), p(0, -0.5), p(-0.5, -0.55), p(-0.5, -0.2), p(-0.5, 0.1), p(-0.15, 0.3), p(0, 0.5),
             p(0.15, 0.3), p(0.5, 0.1), p(0.5, -0.2), p(0.5, -0.55), p(0, -0.5), p(0, -0.25)},
            true};
}

Path sparkle(Point c, double s) {
    const auto p = [&](double x, double y) { return Point{c.x + x * s * 0.5, c.y + y * s * 0.5}; };
    return {{p(0, -1), p(0.1, -0.25), p(0.25, -0.1), p(1, 0), p(0.25, 0.1), p(0.1, 0.25), p(0, 1), p(-0.1, 0.25),
             p(-0.25, 0.1), p(-1, 0), p(-0.25, -0.1), p(-0.1, -0.25), p(0, -1)},
            true};
}

Path letter_z(Point c, double s) {
    const auto p = [&](double x, double y) { return Point{c.x + x * s, c.y + y * s}; };
    return polygon({p(-0.45, -0.5), p(0.45, -0.5), p(0.45, -0.3), p(-0.1, 0.3), p(0.45, 0.3), p(0.45, 0.5),
                    p(-0.45, 0.5), p(-0.45, 0.3), p(0.1, -0.3), p(-0.45, -0.3)});
}

// An empty path returns the inverted start values, which change nothing when merged by min and
// max. Handles count too, so the box may exceed the curve.
Bounds bounds(const Path& path) {
    Bounds b;
    for (const Point& p : path.points) {
        b.left = std::min(b.left, p.x);
        b.right = std::max(b.right, p.x);
        b.top = std::min(b.top, p.y);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

// Group 0 asks for a fresh group; numbering starts at 1, so the two cannot be confused.
int Builder::fill(const std::string& name, Path path, Rgb colour, Material material, int group) {
    Part part;
    part.name = name;
    part.path = std::move(path);
    part.colour = colour;
    part.material = material;
    part.group = group ? group : this->group();
    scene_.parts.push_back(std::move(part));
    return count() - 1;
}

// `inside` must index a part already added, because its group is read here and shared.
int Builder::marking(const std::string& name, Path path, Rgb colour, int inside, Material material) {
    Part part;
    part.name = name;
    part.path = std::move(path);
    part.colour = colour;
    part.material = material;
    part.clip = inside;
    part.outlined = false;
    part.group = scene_.parts[static_cast<std::size_t>(inside)].group;
    scene_.parts.push_back(std::move(part));
    return count() - 1;
}

int Builder::line(const std::string& name, Path path, Rgb colour, double width, Material material) {
    Part part;
    part.name = name;
    part.path = std::move(path);
    part.path.closed = false;
    part.colour = colour;
    part.material = material;
    part.line_width = width;
    part.outlined = false;
    part.group = group();
    scene_.parts.push_back(std::move(part));
    return count() - 1;
}

int Builder::effect(const std::string& name, Path path, Rgb colour, bool outlined) {
    Part part;
    part.name = name;
    part.path = std::move(path);
    part.colour = colour;
    part.material = Material::effect;
    // Only a closed effect can be outlined; an open one ignores `outlined` and gets a line width
    // of 3.
    part.outlined = outlined && part.path.closed;
    part.line_width = part.path.closed ? 0 : 3;
    part.group = group();
    scene_.parts.push_back(std::move(part));
    return count() - 1;
}

// Poses note count() before drawing and pass it here, so earlier parts stay put. Line widths
// follow the mean scale, as a stroke has just one width.
void Builder::transform_from(int from, const Affine& by) {
    const double k = by.scale();
    for (std::size_t i = static_cast<std::size_t>(from); i < scene_.parts.size(); ++i) {
        Part& part = scene_.parts[i];
        part.path = transform(part.path, by);
        part.line_width *= k;
    }
}

// Rounds, then clamps, so a `t` outside 0 to 1 saturates instead of wrapping: 200 towards 100 at
// 0.25 gives 175.
Rgb mix(Rgb a, Rgb b, double t) {
    const auto m = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::clamp(std::lround(x + (y - x) * t), 0L, 255L));
    };
    return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b)};
}

Rgb darker(Rgb c, double amount) {
    return mix(c, {0, 0, 0}, amount);
}
Rgb lighter(Rgb c, double amount) {
    return mix(c, {255, 255, 255}, amount);
}
double luma(Rgb c) {
    return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}
// Weighs the three channels equally, running from 0 to about 441.7 for black against white.
double distance(Rgb a, Rgb b) {
    return std::sqrt((a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b) * 1.0);
}

}  // namespace kivro::service::maker::rig
