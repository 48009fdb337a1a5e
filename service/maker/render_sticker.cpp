// The sticker style, flat with bold outlines: flat fills with one band of shade, a bold ink line around the pet and
// thinner ones where its parts overlap, and a white die-cut border around the whole pet. Effects are little stickers
// of their own.
#include <algorithm>
#include <cmath>

#include "maker/render_cairo.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker::drawing {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

constexpr double outer_ink = 3.0;  // the ink line around the pet, outside its shape, in sheet pixels
constexpr double inner_ink = 2.0;  // the ink line a part draws over the parts behind it
constexpr double border = 5.0;     // the white border outside the ink
// The sticker is drawn a little smaller, about a point high in the cell: its ink and border reach further out than
// the room the rig keeps around the pet, and the bottom of its border, under the feet, stands where the other
// styles' feet do, a few pixels above the cell's bottom.
constexpr double fit = 0.965;
constexpr double border_bottom = 204.5;  // where the border under feet on the scene's ground line ends
constexpr double effect_ink = 2.0;       // an effect's own sticker: a thinner ink line and border
constexpr double effect_border = 3.0;
constexpr Colour ink{0.15, 0.11, 0.14};
constexpr Colour white{1, 1, 1};

// The pet (effects left out) grown by `grow` pixels: every unclipped shape filled and stroked, every line stroked
// wider.
void silhouette(cairo_t* cr, const Scene& scene, double grow) {
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const Part& part : scene.parts) {
        if (is_effect(part) || part.clip >= 0 || !(is_shape(part) || is_line(part))) continue;
        trace(cr, part.path);
        if (is_shape(part)) {
            cairo_fill_preserve(cr);
            cairo_set_line_width(cr, 2 * grow);
            cairo_stroke(cr);
        } else {
            cairo_set_line_width(cr, std::max(inner_ink, part.line_width) + 2 * grow);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
}

// One band of shade along the bottom and far side of a part, the shape of the part it is painted on moved up and
// back: flat, as a cel painter shades.
void shade_band(cairo_t* cr, const Scene& scene, int index, Colour colour) {
    const int root = root_of(scene, index);
    const Bounds box = bounds_of(cr, scene.parts[root].path);
    if (std::min(box.width(), box.height()) < 9) return;
    const double dx = std::clamp(box.width() * 0.07, 1.5, 5.0), dy = std::clamp(box.height() * 0.13, 2.0, 8.0);
    cairo_save(cr);
    clip_to_parents(cr, scene, index);
    trace(cr, scene.parts[index].path);
    cairo_clip(cr);
    trace_moved(cr, scene.parts[root].path, -dx, -dy);
    cairo_rectangle(cr, -1, -1, cell_width + 2, cell_height + 2);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, shade(colour, 0.16));
    cairo_fill(cr);
    cairo_restore(cr);
}

// A round white catch-light high on the side of the light, and a small one across from it.
void catch_light(cairo_t* cr, const Bounds& eye, double size) {
    const double r = std::min(eye.width(), eye.height()) * size;
    set_source(cr, white);
    cairo_new_path(cr);
    cairo_arc(cr, eye.x0 + eye.width() * 0.34, eye.y0 + eye.height() * 0.32, r, 0, 2 * M_PI);
    cairo_fill(cr);
    if (r >= 2) {
        cairo_arc(cr, eye.x0 + eye.width() * 0.68, eye.y0 + eye.height() * 0.7, r * 0.45, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

void draw_effect(cairo_t* cr, const Part& part) {
    const Colour colour = colour_of(part.colour);
    cairo_save(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double width = is_shape(part) ? 0 : std::max(2.0, part.line_width);
    const auto stroke = [&](double extra, Colour c) {
        trace(cr, part.path);
        set_source(cr, c);
        if (is_shape(part)) cairo_fill_preserve(cr);
        cairo_set_line_width(cr, width + 2 * extra);
        cairo_stroke(cr);
    };
    stroke(effect_ink + effect_border, white);
    stroke(effect_ink, ink);
    trace(cr, part.path);
    set_source(cr, colour);
    if (is_shape(part)) {
        cairo_fill(cr);
        const Bounds box = bounds_of(cr, part.path);
        cairo_arc(cr, box.x0 + box.width() * 0.3, box.y0 + box.height() * 0.3,
                  std::min(box.width(), box.height()) * 0.12, 0, 2 * M_PI);
        set_source(cr, white, 0.85);
        cairo_fill(cr);
    } else {
        cairo_set_line_width(cr, width);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

}  // namespace

cv::Mat render_sticker(const Scene& scene) {
    Canvas canvas(cell_width, cell_height);
    cairo_t* cr = canvas.cr();

    // The point that stays put: the ground line goes to `border_bottom` less the ink and border.
    const double ground = scene.ground_y > 0 ? scene.ground_y : cell_height - 7.0;
    const double still = (border_bottom - outer_ink - border - fit * ground) / (1 - fit);
    cairo_translate(cr, cell_width / 2.0, still);
    cairo_scale(cr, fit, fit);
    cairo_translate(cr, -cell_width / 2.0, -still);
    set_source(cr, white);
    silhouette(cr, scene, outer_ink + border);
    set_source(cr, ink);
    silhouette(cr, scene, outer_ink);

    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (int i = 0; i < static_cast<int>(scene.parts.size()); ++i) {
        const Part& part = scene.parts[i];
        if (is_effect(part)) {
            draw_effect(cr, part);
            continue;
        }
        const Colour colour = coat_colour(cr, part, 0.2);
        if (is_line(part)) {
            cairo_save(cr);
            clip_to_parents(cr, scene, i);
            trace(cr, part.path);
            cairo_set_line_width(cr, std::max(inner_ink, part.line_width));
            set_source(cr, colour);
            cairo_stroke(cr);
            cairo_restore(cr);
            continue;
        }
        if (!is_shape(part)) continue;
        if (part.outlined && part.clip < 0) stroke_outline(cr, scene, i, 2 * inner_ink, ink);
        set_source(cr, colour);
        fill_part(cr, scene, i);
        switch (part.material) {
            case Material::skin:
                if (part.clip < 0 && luma(colour) < 0.35) {  // a dark nose shines
                    const Bounds box = bounds_of(cr, part.path);
                    cairo_save(cr);
                    clip_to_part(cr, scene, i);
                    catch_light(cr, box, 0.14);
                    cairo_restore(cr);
                    break;
                }
                [[fallthrough]];
            case Material::fur:
            case Material::cloth:
                shade_band(cr, scene, i, colour);
                if (part.material == Material::fur && part.outlined && part.clip < 0 && dark(colour)) {
                    rim_light(cr, scene, i, colour, 2.5, 0.4);
                }
                break;
            case Material::eye: {
                // A cartoon iris: lighter in its lower part, as if lit through.
                const Bounds box = bounds_of(cr, part.path);
                cairo_save(cr);
                clip_to_part(cr, scene, i);
                trace_moved(cr, part.path, 0, -box.height() * 0.38);
                cairo_rectangle(cr, -1, -1, cell_width + 2, cell_height + 2);
                cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
                set_source(cr, light(colour, luma(colour) < 0.3 ? 0.3 : 0.22));
                cairo_fill(cr);
                cairo_restore(cr);
                break;
            }
            case Material::pupil:
            case Material::metal: {
                const Bounds box = bounds_of(cr, part.path);
                cairo_save(cr);
                clip_to_part(cr, scene, i);
                catch_light(cr, box, part.material == Material::pupil ? 0.22 : 0.16);
                cairo_restore(cr);
                break;
            }
            default:
                break;
        }
    }
    return to_bgra(canvas.surface());
}

}  // namespace kivro::service::maker::drawing
