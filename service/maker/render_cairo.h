// What the four renderers share: a Cairo canvas of one cell, tracing the scene's paths, following clips, colours
// as Cairo takes them, and the cell back out as straight-alpha BGRA.
#pragma once

#include <cairo.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "maker/scene.h"

namespace kivro::service::maker::drawing {

// An ARGB32 image surface of `width` × `height` with its context; each render owns one, so renders never share
// state between threads.
class Canvas {
public:
    Canvas(int width, int height, cairo_format_t format = CAIRO_FORMAT_ARGB32);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    cairo_t* cr() const { return cr_; }
    cairo_surface_t* surface() const { return surface_; }

private:
    cairo_surface_t* surface_;
    cairo_t* cr_;
};

// Colour channels in 0..1, as Cairo takes them.
struct Colour {
    double r = 0, g = 0, b = 0;
};

Colour colour_of(Rgb rgb);
Rgb rgb_of(Colour colour);
Colour mix(Colour a, Colour b, double t);  // t = 0 gives a, 1 gives b
Colour scaled(Colour colour, double factor);
double luma(Colour colour);
// A darker shade that drifts towards a cool purple and a lighter one towards a warm cream, as painters shade.
Colour shade(Colour colour, double amount);
Colour light(Colour colour, double amount);
// A coat too dark to show its shading and inner lines lifted towards a cool grey until its luma is `least`, as
// cartoons draw a black cat in a deep blue-grey under black ink.
Colour lifted(Colour colour, double least);
// Whether a part is a large piece of coat (fur, skin or cloth, not hair) `area` square sheet pixels big: the only
// parts a renderer lifts. Hair, a nose, stripes and patches keep their own dark.
bool lifts(const Part& part, double area);
// The colour a coat part is painted: `lifted` to `least` when `lifts`, its own otherwise.
Colour coat_colour(cairo_t* cr, const Part& part, double least);
// Whether the part is dark enough to need `rim_light` to show its shape.
bool dark(Colour colour);
// A dark coat's edge catching the light: a crescent `width` wide along the top and the light's (left) side of the
// part, inside it, in a cool light `strength` of the way from `colour` to a pale blue-grey. The shape of a black pet
// then shows on a dark desktop while its coat stays black.
void rim_light(cairo_t* cr, const Scene& scene, int index, Colour colour, double width, double strength);
void set_source(cairo_t* cr, Colour colour, double alpha = 1);

// The part's path as Cairo's current path (closed paths closed), replacing any current path.
void trace(cairo_t* cr, const Path& path);
// The path moved by (dx, dy), or scaled by (sx, sy) about (cx, cy): for crescents of shade and inset seams.
void trace_moved(cairo_t* cr, const Path& path, double dx, double dy);
void trace_scaled(cairo_t* cr, const Path& path, double cx, double cy, double sx, double sy);

// The part this part is painted inside, or -1. A clip that does not point at an earlier part is ignored: a part
// can only be painted inside what is under it.
int parent_of(const Scene& scene, int index);

// Clips to every part this part is painted inside (its clip, that part's clip, and so on). Call between save and
// restore.
void clip_to_parents(cairo_t* cr, const Scene& scene, int index);

// The part a part is painted inside at the end of its clip chain (itself when unclipped): its shape frames the
// shading of everything painted in it, so markings shade with the body they lie on.
int root_of(const Scene& scene, int index);

struct Bounds {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (y0 + y1) / 2; }
};
// The extents of a path's filled shape.
Bounds bounds_of(cairo_t* cr, const Path& path);

// A part whose path has no segment, or a point that is not a number or is far outside the cell, is neither: it is
// not drawn, nor is anything painted inside it (`render` empties such parts before a renderer sees them).
bool is_line(const Part& part);   // an open path, stroked
bool is_shape(const Part& part);  // a closed path, filled
bool is_effect(const Part& part);

// The parts with the same outline group drawn before `index` that are outlined: the stroke around a part is kept
// off them, so a group reads as one outlined shape.
std::vector<int> earlier_in_group(const Scene& scene, int index);

// Strokes the part's path `width` wide (round joins) except over the earlier parts of its outline group; drawn
// before the part's fill, the half outside the part shows as its outline.
void stroke_outline(cairo_t* cr, const Scene& scene, int index, double width, Colour colour, double alpha = 1);

// Fills the part (inside its parents) with the current source.
void fill_part(cairo_t* cr, const Scene& scene, int index);
// Clips to the part and its parents. Call between save and restore.
void clip_to_part(cairo_t* cr, const Scene& scene, int index);

// Paints the part from the layers `draw` paints: they go unclipped onto one layer the size of the part's extents,
// laid down through the part's shape (and its parents') in one clipped composite, which is much cheaper than
// clipping every layer to the shape.
template <typename Draw>
void paint_inside(cairo_t* cr, const Scene& scene, int index, const Bounds& extents, Draw&& draw) {
    cairo_save(cr);
    cairo_rectangle(cr, std::floor(extents.x0) - 1, std::floor(extents.y0) - 1, std::ceil(extents.width()) + 3,
                    std::ceil(extents.height()) + 3);
    cairo_clip(cr);
    cairo_push_group(cr);
    draw();
    cairo_pop_group_to_source(cr);
    clip_to_parents(cr, scene, index);
    trace(cr, scene.parts[index].path);
    cairo_fill(cr);
    cairo_restore(cr);
}

// A radial gradient stretched to the ellipse of radii (rx, ry) about (cx, cy): offset 1 lies on the ellipse.
// The caller adds the stops and destroys it.
cairo_pattern_t* elliptical_gradient(double cx, double cy, double rx, double ry);

// A hash of a part's name (FNV-1a), to seed textures that stay the same in every frame.
uint32_t seed_of(std::string_view name);
// A hash of a seed and a position, in 0..1.
double noise_at(uint32_t seed, int x, int y);

// The canvas as a CV_8UC4 BGRA cell with straight alpha; pixels with no coverage are exactly (0, 0, 0, 0).
cv::Mat to_bgra(cairo_surface_t* surface);

cv::Mat render_pixel(const Scene& scene);
cv::Mat render_sticker(const Scene& scene);
cv::Mat render_plush(const Scene& scene);
cv::Mat render_toy3d(const Scene& scene);

}  // namespace kivro::service::maker::drawing
