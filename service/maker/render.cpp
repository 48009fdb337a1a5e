/*
 * Hands a scene to the chosen style for drawing, and holds the cairo, colour and noise helpers in
 * `drawing`. `render` first empties the path of each part that cannot be drawn, then returns the
 * picture from the style's `draw`. A part names the part it is painted inside by index, and the
 * clipping and the drawability check follow that chain through `parent_of`. Tracing replaces the
 * context's current path; clipping narrows its clip until the caller restores it.
 */
#include "maker/render.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "maker/render_cairo.h"
#include "maker/styles.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker {

namespace drawing {

// The destructor does not run when a constructor throws, so both handles are released by hand on
// failure. `surface_` has to be declared before `cr_`, which is created from it.
Canvas::Canvas(int width, int height, cairo_format_t format)
    : surface_(cairo_image_surface_create(format, width, height)), cr_(cairo_create(surface_)) {
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS || cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        throw std::bad_alloc();
    }
}

Canvas::~Canvas() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

Colour colour_of(Rgb rgb) {
    return {rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0};
}

Rgb rgb_of(Colour colour) {
    const auto channel = [](double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

Colour mix(Colour a, Colour b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour scaled(Colour colour, double factor) {
    return {std::min(1.0, colour.r * factor), std::min(1.0, colour.g * factor), std::min(1.0, colour.b * factor)};
}

double luma(Colour colour) {
    return 0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b;
}

// Darkens, then tints towards violet by a quarter of `amount`: at 0.4, white drops to 0.6 and
// moves 10% of the way, giving about (0.56, 0.55, 0.58).
Colour shade(Colour colour, double amount) {
    return mix(scaled(colour, 1 - amount), Colour{0.22, 0.12, 0.36}, amount * 0.25);
}

Colour light(Colour colour, double amount) {
    return mix(colour, Colour{1.0, 0.97, 0.86}, amount);
}

// Luma is linear in the channels, so this mix lands on `least` itself. That holds for a `least` up
// to the grey's luma, about 0.47: black with 0.2 is mixed 0.2 / 0.47, about 42%, of the way.
Colour lifted(Colour colour, double least) {
    constexpr Colour grey{0.46, 0.46, 0.56};
    const double l = luma(colour);
    if (l >= least) return colour;
    return mix(colour, grey, (least - l) / (luma(grey) - l));
}

bool lifts(const Part& part, double area) {
    const bool coat =
        part.material == Material::fur || part.material == Material::skin || part.material == Material::cloth;
    return coat && !part.name.starts_with("hair") && area >= 700;
}

// Measures the part only when its colour is too dark. Measuring clears the context's current path,
// so call this before tracing.
Colour coat_colour(cairo_t* cr, const Part& part, double least) {
    const Colour colour = colour_of(part.colour);
    if (luma(colour) >= least) return colour;
    const Bounds box = bounds_of(cr, part.path);
    return lifts(part, box.width() * box.height()) ? lifted(colour, least) : colour;
}

bool dark(Colour colour) {
    return luma(colour) < 0.27;
}

// Lights a crescent along the upper left edge: the box minus the part moved right and down, cut to
// the part itself. At width 4, a part 11 across is skipped and one 12 across is lit.
void rim_light(cairo_t* cr, const Scene& scene, int index, Colour colour, double width, double strength) {
    const Part& part = scene.parts[index];
    const Bounds box = bounds_of(cr, part.path);
    if (std::min(box.width(), box.height()) < 3 * width) return;
    cairo_save(cr);
    clip_to_part(cr, scene, index);
    trace_moved(cr, part.path, width * 0.7, width);
    cairo_rectangle(cr, box.x0 - 2, box.y0 - 2, box.width() + 4, box.height() + 4);
    // Set after the clipping, because `cairo_clip` also goes by the current fill rule.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, mix(colour, Colour{0.62, 0.68, 0.82}, strength));
    cairo_fill(cr);
    cairo_restore(cr);
}

void set_source(cairo_t* cr, Colour colour, double alpha) {
    cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, alpha);
}

namespace {

// A start point, then three points per cubic curve: 7 points make 2 curves, and an incomplete last
// triple is ignored. The old path is dropped first, so an empty path leaves nothing to draw.
template <typename Map>
void trace_mapped(cairo_t* cr, const Path& path, Map map) {
    cairo_new_path(cr);
    if (path.points.empty()) return;
    const Point start = map(path.points[0]);
    cairo_move_to(cr, start.x, start.y);
    for (std::size_t i = 1; i + 2 < path.points.size(); i += 3) {
        const Point a = map(path.points[i]), b = map(path.points[i + 1]), c = map(path.points[i + 2]);
        cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
    }
    if (path.closed) cairo_close_path(cr);
}

}  // namespace

void trace(cairo_t* cr, const Path& path) {
    trace_mapped(cr, path, [](Point p) { return p; });
}

void trace_moved(cairo_t* cr, const Path& path, double dx, double dy) {
    trace_mapped(cr, path, [&](Point p) { return Point{p.x + dx, p.y + dy}; });
}

void trace_scaled(cairo_t* cr, const Path& path, double cx, double cy, double sx, double sy) {
    trace_mapped(cr, path, [&](Point p) { return Point{cx + (p.x - cx) * sx, cy + (p.y - cy) * sy}; });
}

namespace {

// A path with at least one segment, every point a number within reach of the cell (a point far out or not a
// number would overflow the rasterisers' fixed-point coordinates).
bool drawable(const Path& path) {
    constexpr double reach = 10000;
    return path.points.size() >= 4 && std::ranges::all_of(path.points, [](const Point& p) {
               return std::isfinite(p.x) && std::isfinite(p.y) && std::abs(p.x) < reach && std::abs(p.y) < reach;
           });
}

}  // namespace

// Requiring an earlier index makes each walk up the parents end: part 3 with clip 3 or 5 counts as
// unclipped.
int parent_of(const Scene& scene, int index) {
    const int clip = scene.parts[index].clip;
    return clip >= 0 && clip < index ? clip : -1;
}

// Each clip intersects the ones before it, so only the area common to all parents remains.
// `cairo_clip` uses up the path, so the part's own must be traced afterwards.
void clip_to_parents(cairo_t* cr, const Scene& scene, int index) {
    for (int parent = parent_of(scene, index); parent >= 0; parent = parent_of(scene, parent)) {
        trace(cr, scene.parts[parent].path);
        cairo_clip(cr);
    }
}

int root_of(const Scene& scene, int index) {
    while (parent_of(scene, index) >= 0) index = parent_of(scene, index);
    return index;
}

// Discards the context's current path. The box covers the path alone, without any stroke width.
Bounds bounds_of(cairo_t* cr, const Path& path) {
    trace(cr, path);
    Bounds bounds;
    cairo_path_extents(cr, &bounds.x0, &bounds.y0, &bounds.x1, &bounds.y1);
    cairo_new_path(cr);
    return bounds;
}

bool is_line(const Part& part) {
    return !part.path.closed && drawable(part.path);
}

bool is_shape(const Part& part) {
    return part.path.closed && drawable(part.path);
}

bool is_effect(const Part& part) {
    return part.material == Material::effect;
}

std::vector<int> earlier_in_group(const Scene& scene, int index) {
    std::vector<int> earlier;
    const Part& part = scene.parts[index];
    for (int i = 0; i < index; ++i) {
        const Part& other = scene.parts[i];
        if (other.group == part.group && other.outlined && is_shape(other) && !is_effect(other) &&
            parent_of(scene, i) < 0) {
            earlier.push_back(i);
        }
    }
    return earlier;
}

// Strokes the part, then erases the stroke wherever an earlier outlined shape of its group lies,
// so overlapping shapes share one outline: the line of part 5 vanishes inside part 2.
void stroke_outline(cairo_t* cr, const Scene& scene, int index, double width, Colour colour, double alpha) {
    const std::vector<int> earlier = earlier_in_group(scene, index);
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, width);
    if (!earlier.empty()) {
        // The layer that keeps the stroke off the group only needs to be as big as the stroke.
        const Bounds extents = bounds_of(cr, scene.parts[index].path);
        cairo_rectangle(cr, extents.x0 - width, extents.y0 - width, extents.width() + 2 * width,
                        extents.height() + 2 * width);
        cairo_clip(cr);
        // Erasing needs its own layer; on the canvas it would remove the picture already there.
        // Popping the group brings back the earlier operator, so the layer is then painted
        // normally.
        cairo_push_group(cr);
    }
    trace(cr, scene.parts[index].path);
    set_source(cr, colour, alpha);
    cairo_stroke(cr);
    if (!earlier.empty()) {
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        for (const int other : earlier) {
            trace(cr, scene.parts[other].path);
            cairo_fill(cr);
        }
        cairo_pop_group_to_source(cr);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

void fill_part(cairo_t* cr, const Scene& scene, int index) {
    cairo_save(cr);
    clip_to_parents(cr, scene, index);
    trace(cr, scene.parts[index].path);
    cairo_fill(cr);
    cairo_restore(cr);
}

// Leaves the narrowed clip in place, so callers wrap it in save and restore, as `rim_light` does.
void clip_to_part(cairo_t* cr, const Scene& scene, int index) {
    clip_to_parents(cr, scene, index);
    trace(cr, scene.parts[index].path);
    cairo_clip(cr);
}

// A pattern matrix maps drawing space to pattern space, hence the inversion: with `cx` 50 and `rx`
// 20, x = 70 lands on 1, the gradient's end. The 0.5 floor is there because a zero scale cannot be
// inverted. The caller adds the colour stops and destroys the pattern.
cairo_pattern_t* elliptical_gradient(double cx, double cy, double rx, double ry) {
    cairo_pattern_t* pattern = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
    cairo_matrix_t matrix;
    cairo_matrix_init_translate(&matrix, cx, cy);
    cairo_matrix_scale(&matrix, std::max(rx, 0.5), std::max(ry, 0.5));
    cairo_matrix_invert(&matrix);
    cairo_pattern_set_matrix(pattern, &matrix);
    return pattern;
}

// FNV-1a, so a name gives the same seed in every run, which `std::hash` does not promise. The cast
// keeps bytes above 127 from being sign-extended.
uint32_t seed_of(std::string_view name) {
    uint32_t hash = 2166136261u;
    for (const char c : name) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Depends only on its arguments; the low 24 bits give a value from 0 to 1, both included.
double noise_at(uint32_t seed, int x, int y) {
    uint32_t h = seed ^ (static_cast<uint32_t>(x) * 374761393u) ^ (static_cast<uint32_t>(y) * 668265263u);
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return (h & 0xffffff) / static_cast<double>(0xffffff);
}

// Needs an ARGB32 surface. The result is a copy with straight alpha that no longer depends on the
// surface.
cv::Mat to_bgra(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    cv::Mat out(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        // ARGB32 is one native-endian 32-bit word per pixel, colour premultiplied by alpha.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto* target = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = row[x];
            const uint32_t a = pixel >> 24;
            if (a == 0) {
                target[x] = {0, 0, 0, 0};
                continue;
            }
            // Undoes the premultiplying, with half of alpha added to round: 64 at alpha 128 gives
            // (16320 + 64) / 128 = 128.
            const auto straight = [a](uint32_t premultiplied) {
                return static_cast<uint8_t>(std::min<uint32_t>(255, (premultiplied * 255 + a / 2) / a));
            };
            target[x] = {straight(pixel & 0xff), straight((pixel >> 8) & 0xff), straight((pixel >> 16) & 0xff),
                         static_cast<uint8_t>(a)};
        }
    }
    return out;
}

}  // namespace drawing

namespace {

// Whether the part can be drawn: its own path and that of every part it is painted inside.
bool drawn(const Scene& scene, int index) {
    for (; index >= 0; index = drawing::parent_of(scene, index)) {
        const Part& part = scene.parts[index];
        if (!drawing::is_shape(part) && !drawing::is_line(part)) return false;
    }
    return true;
}

cv::Mat render_drawable(const Scene& scene, std::string_view style) {
    const Style* found = find_style(style);
    return found ? found->draw(scene) : cv::Mat();
}

}  // namespace

cv::Mat render(const Scene& scene, std::string_view style) {
    const int count = static_cast<int>(scene.parts.size());
    int first_undrawn = 0;
    while (first_undrawn < count && drawn(scene, first_undrawn)) ++first_undrawn;
    if (first_undrawn == count) return render_drawable(scene, style);
    // Parts that cannot be drawn keep their place (clips point at parts by index) with nothing in them.
    Scene drawable = scene;
    // With a broken path in part 2 and part 4 clipped to it, both are emptied, while a sound,
    // unclipped part 3 is kept.
    for (int i = first_undrawn; i < count; ++i) {
        if (!drawn(scene, i)) drawable.parts[i].path.points.clear();
    }
    return render_drawable(drawable, style);
}

}  // namespace kivro::service::maker
