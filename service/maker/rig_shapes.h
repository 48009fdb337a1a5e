// The rig's shape toolkit: smooth closed and open Bézier outlines built from a few points (ellipses, tapered
// tubes, rounded triangles, scalloped fur), affine transforms of them, and the scene builder the plans draw with.
// All lengths are in cell pixels.
#pragma once

#include <string>
#include <vector>

#include "maker/scene.h"

namespace kivro::service::maker::rig {

inline constexpr double pi = 3.14159265358979323846;

inline Point operator+(Point a, Point b) {
    return {a.x + b.x, a.y + b.y};
}
inline Point operator-(Point a, Point b) {
    return {a.x - b.x, a.y - b.y};
}
inline Point operator*(Point a, double k) {
    return {a.x * k, a.y * k};
}
inline Point lerp(Point a, Point b, double t) {
    return a + (b - a) * t;
}
double length(Point a);
Point unit(Point a);
inline Point normal(Point direction) {
    return {-direction.y, direction.x};
}
Point polar(Point centre, double rx, double ry, double angle);  // angle 0 to the right, growing clockwise (y down)

// x' = a x + b y + e, y' = c x + d y + f.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    Point operator()(Point p) const { return {a * p.x + b * p.y + e, c * p.x + d * p.y + f}; }
    Affine then(const Affine& next) const;  // this first, then next
    double scale() const;                   // the mean linear scale, for line widths
};
Affine translate(double dx, double dy);
Affine rotate(double angle, Point centre);  // radians, clockwise on screen
Affine scale_about(double sx, double sy, Point centre);
Affine mirror_x(double axis);

Path transform(const Path& path, const Affine& by);

// Closed: a smooth loop through the points (Catmull-Rom, `tension` 1 is the classic curve, lower is tighter).
Path smooth_closed(const std::vector<Point>& points, double tension = 1.0);
// Open: a smooth stroke through the points.
Path smooth_open(const std::vector<Point>& points, double tension = 1.0);
Path polygon(const std::vector<Point>& points);  // straight sides
Path ellipse(Point centre, double rx, double ry, double angle = 0);
// A stroke's outline along a smooth spine with round caps; the radius runs through `radii` spread evenly along it.
Path tube(const std::vector<Point>& spine, const std::vector<double>& radii);
inline Path capsule(Point a, Point b, double ra, double rb) {
    return tube({a, b}, {ra, rb});
}
// A drop: round at `centre` with radius `r`, pointed at `tip`.
Path teardrop(Point centre, double r, Point tip);
// A rounded triangle (ears): `tip` and the two base corners, `round` 0 (sharp) to 1 (very round).
Path rounded_triangle(Point base_a, Point tip, Point base_b, double round);
// An ellipse whose rim between angles `from` and `to` (radians, clockwise from the right) is fur: `bumps` waves
// of `depth` pixels outward; `curly` makes round scallops, else soft tufts swept along the rim.
Path furry_ellipse(Point centre, double rx, double ry, double from, double to, int bumps, double depth, bool curly);
// A heart of width `size`, its top dip at `centre` + (0, -size/4).
Path heart(Point centre, double size);
// A four-pointed sparkle.
Path sparkle(Point centre, double size);
// A "Z" letter as a closed outline, `size` tall.
Path letter_z(Point centre, double size);

struct Bounds {
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
};
Bounds bounds(const Path& path);  // of the control polygon: a Bézier lies inside it

// The scene under construction: parts appended back to front, each with its own outline group unless joined.
class Builder {
public:
    explicit Builder(Scene& scene) : scene_(scene) {}
    // A new outline group; parts added with it outline as one shape.
    int group() { return next_group_++; }
    int fill(const std::string& name, Path path, Rgb colour, Material material = Material::fur, int group = 0);
    // A marking painted inside an earlier part (by index), not outlined.
    int marking(const std::string& name, Path path, Rgb colour, int inside, Material material = Material::fur);
    // An open ink stroke.
    int line(const std::string& name, Path path, Rgb colour, double width, Material material = Material::ink);
    // An effect drawn over the pet.
    int effect(const std::string& name, Path path, Rgb colour, bool outlined = true);
    int count() const { return static_cast<int>(scene_.parts.size()); }
    Scene& scene() { return scene_; }
    // Applies `by` to the parts from index `from` on (a pose's lift, squash or swing).
    void transform_from(int from, const Affine& by);

private:
    Scene& scene_;
    int next_group_ = 1;
};

// Colour helpers.
Rgb mix(Rgb a, Rgb b, double t);  // t = 0 is a
Rgb darker(Rgb c, double amount);
Rgb lighter(Rgb c, double amount);
double luma(Rgb c);  // 0..255
double distance(Rgb a, Rgb b);

}  // namespace kivro::service::maker::rig
