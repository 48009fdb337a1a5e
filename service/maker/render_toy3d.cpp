// The toy3d style, a glossy vinyl figure: strong shading from a light above and to the left, a specular highlight
// on every rounded piece (big on the head and body), a cool rim light along the bottom and back edges, glossy eyes
// with big catch-lights and a thin dark line around each piece.
#include <algorithm>
#include <cmath>
#include <map>

#include "maker/render_cairo.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker::drawing {

namespace {

constexpr Colour white{1, 1, 1};
constexpr Colour rim{0.86, 0.93, 1.0};
constexpr double outline = 1.3;  // the thin line outside each piece, in sheet pixels

class Vinyl {
public:
    Vinyl(const Scene& scene, cairo_t* cr) : scene_(scene), cr_(cr) {
        any_pupil_ = std::ranges::any_of(scene.parts, [](const Part& p) { return p.material == Material::pupil; });
    }

    void draw() {
        cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
        for (int i = 0; i < static_cast<int>(scene_.parts.size()); ++i) {
            const Part& part = scene_.parts[i];
            if (is_line(part)) {
                line(i);
            } else if (is_shape(part)) {
                piece(i);
            }
        }
    }

private:
    const Bounds& box_of(int index) {
        auto [found, inserted] = boxes_.try_emplace(index);
        if (inserted) found->second = bounds_of(cr_, scene_.parts[index].path);
        return found->second;
    }

    void piece(int index) {
        const Part& part = scene_.parts[index];
        const int root = root_of(scene_, index);
        const Bounds& box = box_of(root);
        const Colour colour = colour_of(part.colour);
        const bool effect = is_effect(part);
        if (part.clip < 0 && (part.outlined || effect)) {
            ambient_occlusion(index);
            // A dark piece's line is a cool grey, as light catches the edge of black vinyl: it shows on a dark desktop.
            const Colour line = dark(colour) ? mix(colour, Colour{0.5, 0.55, 0.68}, 0.55) : shade(colour, 0.62);
            stroke_outline(cr_, scene_, index, 2 * outline, line);
        }
        paint_inside(cr_, scene_, index, box_of(index), [&] {
            set_source(cr_, colour);
            cairo_paint(cr_);
            switch (part.material) {
                case Material::eye:
                    glossy_eye(index, colour, !any_pupil_);
                    break;
                case Material::pupil:
                    glossy_eye(index, colour, true);
                    break;
                case Material::ink:
                    break;
                default:
                    shading(box, colour, part.material == Material::metal ? 1.35 : 1.0);
                    rim_light(index, root, box);
                    specular(box, part.material);
                    break;
            }
        });
    }

    // A soft darkening where a piece meets what lies behind it, kept to what is already drawn.
    void ambient_occlusion(int index) {
        cairo_save(cr_);
        cairo_set_operator(cr_, CAIRO_OPERATOR_ATOP);
        for (const auto& [width, alpha] : {std::pair{8.0, 0.06}, std::pair{4.5, 0.08}}) {
            trace(cr_, scene_.parts[index].path);
            cairo_set_line_width(cr_, width);
            cairo_set_source_rgba(cr_, 0.05, 0.03, 0.08, alpha);
            cairo_stroke(cr_);
        }
        cairo_restore(cr_);
    }

    // The piece as a rounded solid: a broad lit area up towards the light, falling off into a deep core shadow.
    void shading(const Bounds& box, Colour colour, double strength) {
        cairo_pattern_t* form = elliptical_gradient(box.cx() - box.width() * 0.22, box.cy() - box.height() * 0.28,
                                                    box.width() * 0.92, box.height() * 0.92);
        const Colour lit = light(colour, 0.55), core = shade(colour, luma(colour) < 0.25 ? 0.5 : 0.6);
        const auto stop = [&](double at, Colour c, double alpha) {
            cairo_pattern_add_color_stop_rgba(form, at, c.r, c.g, c.b, std::min(1.0, alpha * strength));
        };
        stop(0.0, lit, 0.55);
        stop(0.3, lit, 0.16);
        stop(0.5, colour, 0.0);
        stop(0.78, core, 0.45);
        stop(1.0, core, 0.8);
        cairo_set_source(cr_, form);
        cairo_paint(cr_);
        cairo_pattern_destroy(form);
    }

    // Cool light caught along the bottom edge of the piece it is painted on, fading up its sides.
    void rim_light(int index, int root, const Bounds& box) {
        if (std::min(box.width(), box.height()) < 7) return;
        cairo_push_group(cr_);
        trace(cr_, scene_.parts[root].path);
        cairo_set_line_width(cr_, std::clamp(std::min(box.width(), box.height()) * 0.12, 2.0, 5.0));
        set_source(cr_, rim);
        cairo_stroke(cr_);
        cairo_pop_group_to_source(cr_);
        const double back = scene_.facing_left ? 1 : -1;  // the rim leans to the back, away from the way it faces
        cairo_pattern_t* fade = cairo_pattern_create_linear(box.cx(), box.y1, box.cx() + back * box.width() * 0.2,
                                                            box.cy() - box.height() * 0.1);
        const double strength = scene_.parts[index].material == Material::metal ? 0.85 : 0.65;
        cairo_pattern_add_color_stop_rgba(fade, 0.0, 0, 0, 0, strength);
        cairo_pattern_add_color_stop_rgba(fade, 0.5, 0, 0, 0, strength * 0.4);
        cairo_pattern_add_color_stop_rgba(fade, 1.0, 0, 0, 0, 0);
        cairo_mask(cr_, fade);
        cairo_pattern_destroy(fade);
    }

    // The light source seen in the vinyl: a soft blob with a sharp core high on the lit side.
    void specular(const Bounds& box, Material material) {
        const double size = std::min(box.width(), box.height());
        if (size < 6) return;
        const bool big = size >= 28;
        const double cx = box.x0 + box.width() * 0.32, cy = box.y0 + box.height() * 0.22;
        const double rx = box.width() * (big ? 0.17 : 0.14), ry = box.height() * (big ? 0.1 : 0.09);
        const double strength = material == Material::metal ? 1.0 : big ? 0.85 : 0.55;
        cairo_pattern_t* blob = elliptical_gradient(cx, cy, rx, ry);
        cairo_pattern_add_color_stop_rgba(blob, 0.0, 1, 1, 1, strength);
        cairo_pattern_add_color_stop_rgba(blob, 0.45, 1, 1, 1, strength * 0.55);
        cairo_pattern_add_color_stop_rgba(blob, 1.0, 1, 1, 1, 0);
        cairo_set_source(cr_, blob);
        cairo_paint(cr_);
        cairo_pattern_destroy(blob);
        if (big) {
            cairo_new_path(cr_);
            cairo_arc(cr_, box.x0 + box.width() * 0.2, box.y0 + box.height() * 0.3, size * 0.035, 0, 2 * M_PI);
            set_source(cr_, white, 0.9);
            cairo_fill(cr_);
        }
    }

    // A lens: darker at the top, glowing at the bottom, with a big catch-light and a small one.
    void glossy_eye(int index, Colour colour, bool catch_lights) {
        const Bounds& box = box_of(index);
        cairo_pattern_t* lens = cairo_pattern_create_linear(0, box.y0, 0, box.y1);
        const Colour top = shade(colour, 0.5), bottom = light(colour, 0.35);
        cairo_pattern_add_color_stop_rgba(lens, 0.0, top.r, top.g, top.b, 0.85);
        cairo_pattern_add_color_stop_rgba(lens, 0.55, colour.r, colour.g, colour.b, 0.0);
        cairo_pattern_add_color_stop_rgba(lens, 1.0, bottom.r, bottom.g, bottom.b, 0.7);
        cairo_set_source(cr_, lens);
        cairo_paint(cr_);
        cairo_pattern_destroy(lens);
        const double size = std::min(box.width(), box.height());
        if (!catch_lights || size < 3) return;
        set_source(cr_, white, 0.97);
        cairo_new_path(cr_);
        cairo_save(cr_);
        cairo_translate(cr_, box.x0 + box.width() * 0.36, box.y0 + box.height() * 0.32);
        cairo_scale(cr_, box.width() * 0.24, box.height() * 0.2);
        cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
        cairo_restore(cr_);
        cairo_fill(cr_);
        cairo_arc(cr_, box.x0 + box.width() * 0.66, box.y0 + box.height() * 0.68, size * 0.09, 0, 2 * M_PI);
        set_source(cr_, white, 0.8);
        cairo_fill(cr_);
    }

    void line(int index) {
        const Part& part = scene_.parts[index];
        cairo_save(cr_);
        clip_to_parents(cr_, scene_, index);
        trace(cr_, part.path);
        cairo_set_line_width(cr_, std::max(1.5, part.line_width));
        set_source(cr_, colour_of(part.colour));
        cairo_stroke(cr_);
        if (is_effect(part)) {
            trace(cr_, part.path);
            cairo_set_line_width(cr_, std::max(1.5, part.line_width) * 0.35);
            set_source(cr_, white, 0.6);
            cairo_stroke(cr_);
        }
        cairo_restore(cr_);
    }

    const Scene& scene_;
    cairo_t* cr_;
    bool any_pupil_ = false;
    std::map<int, Bounds> boxes_;
};

}  // namespace

cv::Mat render_toy3d(const Scene& scene) {
    Canvas canvas(sheet_layout::cell_width, sheet_layout::cell_height);
    Vinyl(scene, canvas.cr()).draw();
    return to_bgra(canvas.surface());
}

}  // namespace kivro::service::maker::drawing
