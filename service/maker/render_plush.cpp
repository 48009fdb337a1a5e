// The plush style, a soft stuffed toy: every piece of fabric shaded soft and darker towards its edges, stitched
// seams just inside the pieces and down the middle of the head and body, a felt texture woven from the part's own
// name (the same in every frame), embroidered eyes and lines, a fuzzy edge of fibres and soft shadows where pieces
// lie on one another.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "maker/render_cairo.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker::drawing {

namespace {

constexpr int felt_tile = 48;       // the felt texture repeats every this many pixels
constexpr double seam_inset = 3.2;  // how far inside a piece its seam runs
constexpr Colour dark{0.12, 0.07, 0.10};

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// A felt tile: fine fibres and coarse clumps of light and dark, from the seed alone.
Surface felt(uint32_t seed) {
    Surface tile(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, felt_tile, felt_tile), &cairo_surface_destroy);
    unsigned char* data = cairo_image_surface_get_data(tile.get());
    const int stride = cairo_image_surface_get_stride(tile.get());
    const auto coarse = [&](int x, int y) {
        // Value noise on a 4-pixel lattice that wraps at the tile's edge, smoothly interpolated.
        constexpr int cell = 4, cells = felt_tile / cell;
        const int gx = x / cell, gy = y / cell;
        const double fx = (x % cell + 0.5) / cell, fy = (y % cell + 0.5) / cell;
        const auto at = [&](int i, int j) { return noise_at(seed ^ 0x9e3779b9u, i % cells, j % cells); };
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const double top = at(gx, gy) + (at(gx + 1, gy) - at(gx, gy)) * sx;
        const double bottom = at(gx, gy + 1) + (at(gx + 1, gy + 1) - at(gx, gy + 1)) * sx;
        return top + (bottom - top) * sy;
    };
    for (int y = 0; y < felt_tile; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < felt_tile; ++x) {
            const double v = 0.4 * noise_at(seed, x, y) + 0.6 * coarse(x, y) - 0.5;  // -0.5 .. 0.5
            const double alpha = std::min(1.0, std::abs(v) * 0.24);
            const uint32_t a = static_cast<uint32_t>(std::lround(alpha * 255));
            const uint32_t c = v > 0 ? a : 0;  // premultiplied white, or black
            row[x] = (a << 24) | (c << 16) | (c << 8) | c;
        }
    }
    cairo_surface_mark_dirty(tile.get());
    return tile;
}

// Fibres standing out of a piece's edge, each a short stroke along the outward normal with its own length and
// tilt from the seed.
void fuzz(cairo_t* cr, const Part& part, Colour colour, double alpha) {
    trace(cr, part.path);
    cairo_path_t* flat = cairo_copy_path_flat(cr);
    cairo_new_path(cr);
    std::vector<Point> edge;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t& data = flat->data[i];
        if (data.header.type == CAIRO_PATH_MOVE_TO || data.header.type == CAIRO_PATH_LINE_TO) {
            edge.push_back({flat->data[i + 1].point.x, flat->data[i + 1].point.y});
        }
    }
    cairo_path_destroy(flat);
    if (edge.size() < 3) return;
    double area = 0;
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const Point& a = edge[i];
        const Point& b = edge[(i + 1) % edge.size()];
        area += a.x * b.y - b.x * a.y;
    }
    const double outward = area > 0 ? 1 : -1;  // which side of the direction of travel is outside
    const uint32_t seed = seed_of(part.name);
    constexpr double spacing = 1.6;
    double carried = 0;
    int fibre = 0;
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const Point& a = edge[i];
        const Point& b = edge[(i + 1) % edge.size()];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length < 1e-6) continue;
        const double tx = (b.x - a.x) / length, ty = (b.y - a.y) / length;
        for (double along = carried; along < length; along += spacing, ++fibre) {
            const double n1 = noise_at(seed, fibre, 1), n2 = noise_at(seed, fibre, 2);
            const double tilt = (n1 - 0.5) * 1.0;
            const double nx = outward * ty, ny = -outward * tx;
            const double dx = nx * std::cos(tilt) - ny * std::sin(tilt);
            const double dy = nx * std::sin(tilt) + ny * std::cos(tilt);
            const double reach = 0.3 + 0.9 * n2;
            const double x = a.x + tx * along, y = a.y + ty * along;
            cairo_move_to(cr, x - dx * 0.8, y - dy * 0.8);
            cairo_line_to(cr, x + dx * reach, y + dy * reach);
        }
        carried = std::fmod(carried - length, spacing);
        if (carried < 0) carried += spacing;
    }
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 0.9);
    set_source(cr, colour, alpha);
    cairo_stroke(cr);
    cairo_restore(cr);
}

// The fibres along a piece's edge and how strongly they show: darker on a light coat, catching the light on a dark
// one, so the edge shows on any desktop.
std::pair<Colour, double> fuzz_colour(Colour coat) {
    const double l = luma(coat);
    if (l > 0.75) return {shade(coat, 0.48), 0.8};
    if (l < 0.32) return {mix(light(coat, 0.5), Colour{0.62, 0.68, 0.82}, 0.25), 0.85};
    return {shade(coat, 0.05), 0.6};
}

class Plush {
public:
    Plush(const Scene& scene, cairo_t* cr) : scene_(scene), cr_(cr) {}

    void draw() {
        for (int i = 0; i < static_cast<int>(scene_.parts.size()); ++i) {
            const Part& part = scene_.parts[i];
            if (is_line(part)) {
                thread_line(i);
            } else if (!is_shape(part)) {
                continue;
            } else if (is_effect(part)) {
                piece(i, true);
            } else {
                piece(i, false);
            }
        }
        halo();
    }

private:
    // A dark toy gets a pale glow of fibres around its whole outline, so it shows on a dark desktop: every piece's
    // edge is stroked behind what is drawn, so only the outside of the silhouette shows it.
    void halo() {
        const auto body = std::ranges::find_if(scene_.parts, [](const Part& p) { return p.name == "body"; });
        if (body == scene_.parts.end() || luma(colour_of(body->colour)) >= 0.3) return;
        const Colour glow = mix(light(colour_of(body->colour), 0.6), Colour{0.66, 0.72, 0.86}, 0.35);
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_DEST_OVER);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        std::vector<cairo_path_t*> edges;
        for (const Part& part : scene_.parts) {
            if (!is_shape(part) || is_effect(part) || part.clip >= 0 || !part.outlined) continue;
            trace(cr_, part.path);
            edges.push_back(cairo_copy_path(cr_));
        }
        for (const auto& [width, alpha] : {std::pair{7.0, 0.22}, std::pair{3.6, 0.62}}) {
            cairo_new_path(cr_);
            for (const cairo_path_t* edge : edges) cairo_append_path(cr_, edge);
            cairo_set_line_width(cr_, width);
            set_source(cr_, glow, alpha);
            cairo_stroke(cr_);
        }
        for (cairo_path_t* edge : edges) cairo_path_destroy(edge);
        cairo_restore(cr_);
    }

    const Bounds& box_of(int index) {
        auto [found, inserted] = boxes_.try_emplace(index);
        if (inserted) found->second = bounds_of(cr_, scene_.parts[index].path);
        return found->second;
    }

    cairo_surface_t* felt_of(int root) {
        const uint32_t seed = seed_of(scene_.parts[root].name);
        auto found = felts_.find(seed);
        if (found == felts_.end()) found = felts_.emplace(seed, felt(seed)).first;
        return found->second.get();
    }

    // Soft shadows a piece casts on what it lies on, kept to what is already drawn.
    void contact_shadow(int index) {
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_ATOP);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        for (const auto& [width, alpha] : {std::pair{6.5, 0.11}, std::pair{2.5, 0.15}}) {
            trace(cr_, scene_.parts[index].path);
            cairo_set_line_width(cr_, width);
            set_source(cr_, dark, alpha);
            cairo_stroke(cr_);
        }
        cairo_restore(cr_);
    }

    void piece(int index, bool effect) {
        const Part& part = scene_.parts[index];
        const int root = root_of(scene_, index);
        const Bounds& box = box_of(root);
        // Black felt is a deep charcoal: its shading and seams still show.
        const Colour colour = part.material == Material::skin ? colour_of(part.colour) : coat_colour(cr_, part, 0.2);
        const bool top = part.clip < 0;
        const bool eye = part.material == Material::eye || part.material == Material::pupil;

        if (top && (part.outlined || effect)) contact_shadow(index);
        // White felt gets a soft grey edge under its fibres, so it stands out on a light desktop.
        if (top && part.outlined && !effect && luma(colour) > 0.75) {
            stroke_outline(cr_, scene_, index, 2.6, shade(colour, 0.42), 0.6);
        }
        if (top && part.material == Material::fur && part.outlined) {
            const auto [fibres, alpha] = fuzz_colour(colour);
            fuzz(cr_, part, fibres, alpha);
        }
        paint_inside(cr_, scene_, index, box_of(index), [&] {
            set_source(cr_, colour);
            cairo_paint(cr_);
            if (eye) {
                embroidered_eye(index, colour);
                return;
            }
            soft_shading(root, box, colour);
            cairo_set_source_surface(cr_, felt_of(root), std::round(box.x0), std::round(box.y0));
            cairo_pattern_set_extend(cairo_get_source(cr_), CAIRO_EXTEND_REPEAT);
            // Light fibres show most on a dark coat: they are kept fainter there.
            cairo_paint_with_alpha(cr_, part.material == Material::metal ? 0.3 : 0.25 + 0.75 * luma(colour));
            if (top && (part.outlined || effect) && std::min(box.width(), box.height()) >= 10) {
                seams(index, box, colour);
            }
            if (top && part.material == Material::fur && part.outlined && drawing::dark(colour)) {
                rim_light(cr_, scene_, index, colour, 3, 0.3);
            }
        });
    }

    // Lighter where the stuffing bulges towards the light, darker as the fabric turns away at the edges.
    void soft_shading(int root, const Bounds& box, Colour colour) {
        cairo_pattern_t* bulge = elliptical_gradient(box.cx() - box.width() * 0.12, box.cy() - box.height() * 0.2,
                                                     box.width() * 0.75, box.height() * 0.75);
        const Colour lit = light(colour, 0.5), shaded = shade(colour, 0.5);
        cairo_pattern_add_color_stop_rgba(bulge, 0.0, lit.r, lit.g, lit.b, 0.28);
        cairo_pattern_add_color_stop_rgba(bulge, 0.45, lit.r, lit.g, lit.b, 0.0);
        cairo_pattern_add_color_stop_rgba(bulge, 0.75, shaded.r, shaded.g, shaded.b, 0.12);
        cairo_pattern_add_color_stop_rgba(bulge, 1.0, shaded.r, shaded.g, shaded.b, 0.4);
        cairo_set_source(cr_, bulge);
        cairo_paint(cr_);
        cairo_pattern_destroy(bulge);
        // The edge of the piece it is painted on, darkened softly inwards.
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        for (const auto& [width, alpha] : {std::pair{8.0, 0.1}, std::pair{3.0, 0.13}}) {
            trace(cr_, scene_.parts[root].path);
            cairo_set_line_width(cr_, width);
            set_source(cr_, shaded, alpha);
            cairo_stroke(cr_);
        }
    }

    // A seam: the groove where two pieces of fabric are sewn together, and the stitches of light thread across it.
    void seam(Colour colour) {
        cairo_path_t* path = cairo_copy_path(cr_);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr_, 1.6);
        set_source(cr_, shade(colour, 0.5), 0.3);
        cairo_stroke(cr_);
        cairo_append_path(cr_, path);
        cairo_path_destroy(path);
        constexpr double dashes[] = {1.8, 2.4};
        cairo_set_dash(cr_, dashes, 2, 0);
        cairo_set_line_width(cr_, 1.0);
        set_source(cr_, light(colour, 0.45), 0.6);
        cairo_stroke(cr_);
        cairo_set_dash(cr_, nullptr, 0, 0);
    }

    void seams(int index, const Bounds& box, Colour colour) {
        const Part& part = scene_.parts[index];
        const double sx = std::max(0.0, (box.width() - 2 * seam_inset) / box.width());
        const double sy = std::max(0.0, (box.height() - 2 * seam_inset) / box.height());
        trace_scaled(cr_, part.path, box.cx(), box.cy(), sx, sy);
        seam(colour);
        // The seam that joins the two halves of the head and of the body.
        if (part.name == "head") {
            cairo_move_to(cr_, box.cx(), box.y0 + 2);
            cairo_line_to(cr_, box.cx(), box.y0 + box.height() * 0.28);
            seam(colour);
        } else if (part.name == "body") {
            if (box.width() > box.height() * 1.2) {
                cairo_move_to(cr_, box.x0 + box.width() * 0.2, box.cy() + box.height() * 0.05);
                cairo_line_to(cr_, box.x1 - box.width() * 0.2, box.cy() + box.height() * 0.05);
            } else {
                cairo_move_to(cr_, box.cx(), box.y0 + box.height() * 0.25);
                cairo_line_to(cr_, box.cx(), box.y1 - box.height() * 0.12);
            }
            seam(colour);
        }
    }

    // Satin stitches across the eye, a thread of light across them and a white stitch for the catch-light.
    void embroidered_eye(int index, Colour colour) {
        const Bounds& box = box_of(index);
        const double size = std::min(box.width(), box.height());
        cairo_set_line_width(cr_, 0.8);
        set_source(cr_, light(colour, 0.3), 0.45);
        for (double x = box.x0 - box.height(); x < box.x1; x += 1.8) {
            cairo_move_to(cr_, x, box.y1);
            cairo_line_to(cr_, x + box.height() * 0.7, box.y0);
        }
        cairo_stroke(cr_);
        cairo_set_line_width(cr_, std::max(1.2, size * 0.16));
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        set_source(cr_, dark, 0.35);
        trace(cr_, scene_.parts[index].path);
        cairo_stroke(cr_);
        if (scene_.parts[index].material == Material::pupil && size >= 4) {
            set_source(cr_, Colour{1, 1, 1}, 0.95);
            cairo_set_line_width(cr_, std::max(1.3, size * 0.18));
            cairo_move_to(cr_, box.x0 + box.width() * 0.3, box.y0 + box.height() * 0.26);
            cairo_line_to(cr_, box.x0 + box.width() * 0.42, box.y0 + box.height() * 0.36);
            cairo_stroke(cr_);
        }
    }

    // Lines sewn in back-stitch: a thread with small gaps, a lighter strand along it (effects in one piece).
    void thread_line(int index) {
        const Part& part = scene_.parts[index];
        const Colour colour = colour_of(part.colour);
        const double width = std::max(1.6, part.line_width);
        cairo_save(cr_);
        clip_to_parents(cr_, scene_, index);
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        const double dashes[] = {width * 1.9, width * 0.7};
        if (!is_effect(part)) cairo_set_dash(cr_, dashes, 2, 0);
        trace(cr_, part.path);
        cairo_set_line_width(cr_, width);
        set_source(cr_, colour);
        cairo_stroke(cr_);
        trace(cr_, part.path);
        cairo_set_line_width(cr_, width * 0.35);
        set_source(cr_, light(colour, 0.35), 0.5);
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }

    const Scene& scene_;
    cairo_t* cr_;
    std::map<int, Bounds> boxes_;
    std::map<uint32_t, Surface> felts_;
};

}  // namespace

cv::Mat render_plush(const Scene& scene) {
    Canvas canvas(sheet_layout::cell_width, sheet_layout::cell_height);
    Plush(scene, canvas.cr()).draw();
    return to_bgra(canvas.surface());
}

}  // namespace kivro::service::maker::drawing
