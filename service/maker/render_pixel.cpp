// The pixel style, a crisp retro sprite: the scene drawn at a quarter of its size on a 48 × 52 art grid without
// antialiasing, every outlined part its own layer with a one-pixel outline (so lines show where parts overlap), each
// colour in three steps (lit, base, shaded) from a light above, then every art pixel blown up to a 4 × 4 block.
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "maker/render_cairo.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker::drawing {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

constexpr int art_scale = 4;
constexpr int art_width = cell_width / art_scale;
constexpr int art_height = cell_height / art_scale;
static_assert(art_width * art_scale == cell_width && art_height * art_scale == cell_height);

// The outline every part of the pet shares, a warm near-black, and a deeper one around dark parts.
constexpr Colour ink{0.19, 0.12, 0.11};
constexpr Colour dark_ink{0.05, 0.04, 0.08};

// Which art pixels a part covers.
class Mask {
public:
    Mask() : on_(art_width * art_height, 0) {}
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < art_width && y < art_height && on_[y * art_width + x] != 0;
    }
    void set(int x, int y, bool value = true) {
        if (x >= 0 && y >= 0 && x < art_width && y < art_height) on_[y * art_width + x] = value ? 1 : 0;
    }
    bool empty() const {
        return std::ranges::none_of(on_, [](uint8_t v) { return v != 0; });
    }
    int count() const {
        return static_cast<int>(std::ranges::count_if(on_, [](uint8_t v) { return v != 0; }));
    }
    void keep_inside(const Mask& other) {
        for (std::size_t i = 0; i < on_.size(); ++i) on_[i] = on_[i] && other.on_[i];
    }
    void add(const Mask& other) {
        for (std::size_t i = 0; i < on_.size(); ++i) on_[i] = on_[i] || other.on_[i];
    }
    // The smallest box around the set pixels, inclusive; nothing when empty.
    std::optional<cv::Rect> box() const {
        int x0 = art_width, y0 = art_height, x1 = -1, y1 = -1;
        for (int y = 0; y < art_height; ++y) {
            for (int x = 0; x < art_width; ++x) {
                if (!at(x, y)) continue;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
        if (x1 < 0) return std::nullopt;
        return cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    }

private:
    std::vector<uint8_t> on_;
};

// Rasterises parts onto the art grid: filled shapes through Cairo with antialiasing off (a pixel is in when its
// centre is), lines as connected one-pixel polylines.
class Rasteriser {
public:
    // `lift`: how far the scene is moved up onto the grid, in sheet pixels.
    explicit Rasteriser(double lift) : canvas_(art_width, art_height, CAIRO_FORMAT_A8), lift_(lift) {
        cairo_set_antialias(canvas_.cr(), CAIRO_ANTIALIAS_NONE);
        cairo_set_fill_rule(canvas_.cr(), CAIRO_FILL_RULE_WINDING);
    }

    Mask shape(const Path& path) {
        cairo_t* cr = canvas_.cr();
        cairo_save(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_save(cr);
        cairo_scale(cr, 1.0 / art_scale, 1.0 / art_scale);
        cairo_translate(cr, 0, -lift_);
        trace(cr, path);
        cairo_set_source_rgba(cr, 0, 0, 0, 1);
        cairo_fill(cr);
        cairo_restore(cr);
        cairo_surface_flush(canvas_.surface());
        const unsigned char* data = cairo_image_surface_get_data(canvas_.surface());
        const int stride = cairo_image_surface_get_stride(canvas_.surface());
        Mask mask;
        for (int y = 0; y < art_height; ++y) {
            for (int x = 0; x < art_width; ++x) mask.set(x, y, data[y * stride + x] != 0);
        }
        if (mask.empty()) {
            // A part smaller than an art pixel still shows as one, where its middle is.
            const Bounds bounds = bounds_of(cr, path);
            mask.set(static_cast<int>(std::floor(bounds.cx() / art_scale)),
                     static_cast<int>(std::floor((bounds.cy() - lift_) / art_scale)));
        }
        return mask;
    }

    Mask line(const Path& path, int thickness) {
        cairo_t* cr = canvas_.cr();
        trace(cr, path);
        cairo_path_t* flat = cairo_copy_path_flat(cr);
        cairo_new_path(cr);
        // Art pixel i spans [i, i + 1) on the grid and OpenCV puts whole coordinates at pixel centres; a sixteenth
        // of a pixel keeps the line where the path is.
        constexpr int shift = 4;
        const auto fixed = [](double sheet) {
            return static_cast<int>(std::lround((sheet / art_scale - 0.5) * (1 << shift)));
        };
        std::vector<std::vector<cv::Point>> strokes;
        for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
            const cairo_path_data_t& data = flat->data[i];
            if (data.header.type == CAIRO_PATH_MOVE_TO) strokes.emplace_back();
            if ((data.header.type == CAIRO_PATH_MOVE_TO || data.header.type == CAIRO_PATH_LINE_TO) &&
                !strokes.empty()) {
                strokes.back().emplace_back(fixed(flat->data[i + 1].point.x), fixed(flat->data[i + 1].point.y - lift_));
            }
        }
        cairo_path_destroy(flat);
        cv::Mat drawn(art_height, art_width, CV_8U, cv::Scalar(0));
        for (const auto& stroke : strokes) {
            if (stroke.size() == 1) {
                cv::circle(drawn, stroke[0], 0, 255, thickness, cv::LINE_8, shift);
            } else if (!stroke.empty()) {
                cv::polylines(drawn, stroke, false, 255, thickness, cv::LINE_8, shift);
            }
        }
        Mask mask;
        for (int y = 0; y < art_height; ++y) {
            for (int x = 0; x < art_width; ++x) mask.set(x, y, drawn.at<uint8_t>(y, x) != 0);
        }
        return mask;
    }

private:
    Canvas canvas_;
    double lift_ = 0;
};

// Hearts, Z's and sparkles drawn by hand at the sizes a pet's effects come in: shapes this small only read with
// their notch, point, strokes or rays placed pixel by pixel.
struct Stamps {
    std::string_view prefix;                           // of the effect's name
    std::vector<std::vector<std::string_view>> sizes;  // smallest first
};
const std::vector<Stamps> stamps = {
    {"heart",
     {{".X.X.", "XXXXX", "XXXXX", ".XXX.", "..X.."},
      {".XX.XX.", "XXXXXXX", "XXXXXXX", ".XXXXX.", "..XXX..", "...X..."},
      {".XXX.XXX.", "XXXXXXXXX", "XXXXXXXXX", "XXXXXXXXX", ".XXXXXXX.", "..XXXXX..", "...XXX...", "....X...."}}},
    {"z-",
     {{"XXXX", "..X.", ".X..", "XXXX"},
      {"XXXXX", "...X.", "..X..", ".X...", "XXXXX"},
      {"XXXXXX", "XXXXXX", "...XX.", "..XX..", ".XX...", "XXXXXX", "XXXXXX"},
      {"XXXXXXXX", "XXXXXXXX", ".....XX.", "....XX..", "...XX...", "..XX....", "XXXXXXXX", "XXXXXXXX"}}},
    {"sparkle",
     {{"..X..", ".XXX.", "XXXXX", ".XXX.", "..X.."},
      {"...X...", "...X...", "..XXX..", "XXXXXXX", "..XXX..", "...X...", "...X..."},
      {"....X....", "....X....", "...XXX...", "..XXXXX..", "XXXXXXXXX", "..XXXXX..", "...XXX...", "....X....",
       "....X...."}}},
};

// The largest hand-drawn stamp of the effect's kind that fits the drawn shape, centred on it; the drawn shape when
// there is none.
Mask stamped(const Part& part, const Mask& drawn) {
    const auto kind = std::ranges::find_if(stamps, [&](const Stamps& s) { return part.name.starts_with(s.prefix); });
    const std::optional<cv::Rect> box = drawn.box();
    if (kind == stamps.end() || !box) return drawn;
    const auto* stamp = &kind->sizes.front();
    for (const auto& candidate : kind->sizes) {
        if (static_cast<int>(candidate.front().size()) <= box->width + 1) stamp = &candidate;
    }
    const int width = static_cast<int>(stamp->front().size()), height = static_cast<int>(stamp->size());
    // A stamp larger than the shape drawn stays, with its outline, clear of the cell's margin.
    const int x0 = std::clamp(box->x + (box->width - width + 1) / 2, 2, std::max(2, art_width - 2 - width));
    const int y0 = std::clamp(box->y + (box->height - height + 1) / 2, 2, std::max(2, art_height - 2 - height));
    Mask mask;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) mask.set(x0 + x, y0 + y, (*stamp)[y][x] == 'X');
    }
    return mask;
}

// A band one or two pixels thin (a collar, a scarf's edge): an outline on both sides would leave none of it.
bool thin(const Mask& mask) {
    int inner = 0, all = 0;
    for (int y = 0; y < art_height; ++y) {
        for (int x = 0; x < art_width; ++x) {
            if (!mask.at(x, y)) continue;
            ++all;
            if (mask.at(x - 1, y) && mask.at(x + 1, y) && mask.at(x, y - 1) && mask.at(x, y + 1)) ++inner;
        }
    }
    return inner * 10 < all * 3;
}

enum class Tone { lit, base, shaded };

bool shades(Material material) {
    return material == Material::fur || material == Material::skin || material == Material::cloth ||
           material == Material::metal || material == Material::effect;
}

// The step of a pixel of a part painted inside `root`: a one-pixel rim of light along the top edge on the light's
// side, shade along the bottom edge, the lowest part and the far side low down, as a round body lit from above and
// to the left.
Tone tone_at(const Mask& root, const cv::Rect& box, int x, int y) {
    if (box.height < 3) return Tone::base;
    const double rx = std::max(1.0, box.width / 2.0), ry = std::max(1.0, box.height / 2.0);
    const double nx = (x + 0.5 - (box.x + box.width / 2.0)) / rx;
    const double ny = (y + 0.5 - (box.y + box.height / 2.0)) / ry;
    if (!root.at(x, y + 1)) return Tone::shaded;
    if (box.height >= 6 && (ny > 0.74 || (nx > 0.82 && ny > 0.1) || (!root.at(x + 1, y) && ny > -0.3))) {
        return Tone::shaded;
    }
    if (box.height >= 5 && nx < 0.35 && ny < -0.3 && !root.at(x, y - 1)) return Tone::lit;
    return Tone::base;
}

// The coat's colours on a coarse grid of levels, so near-equal ones (the head and body sampled a shade apart) come
// out as one, each in its three steps. The grid is the same for every frame, so a colour rounds the same way in
// all of them whatever else the frame shows: the palette stays small and the same across the sheet.
class Palette {
public:
    static Colour base(Rgb rgb) {
        const auto level = [](uint8_t v) { return static_cast<uint8_t>(std::min(255, (v + 4) / 8 * 8)); };
        return colour_of(Rgb{level(rgb.r), level(rgb.g), level(rgb.b)});
    }

    static Colour step(Colour colour, Tone tone) {
        switch (tone) {
            case Tone::lit:
                return light(colour, 0.28);
            case Tone::shaded: {
                // Dark coats need a deeper step to show; white ones a shallow one, or they turn grey.
                const double l = luma(colour);
                return shade(colour, l < 0.2 ? 0.35 : l > 0.85 ? 0.11 : 0.2);
            }
            case Tone::base:
                break;
        }
        return colour;
    }
};

// The path grown by `factor` about the middle of its control points' box.
Path enlarged(const Path& path, double factor) {
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Point& p : path.points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    Path out = path;
    for (Point& p : out.points) p = {cx + (p.x - cx) * factor, cy + (p.y - cy) * factor};
    return out;
}

}  // namespace

cv::Mat render_pixel(const Scene& scene) {
    const int count = static_cast<int>(scene.parts.size());
    // The scene is moved up to stand on `art_ground`: feet there fill the art row ending at 200 and their outline the
    // row under it, the lowest the grid has clear of the cell's margin.
    constexpr double art_ground = 201;
    Rasteriser rasteriser(std::max(0.0, scene.ground_y - art_ground));
    std::vector<Mask> masks(count);
    int nose = -1;  // the face's nose drawn so far
    for (int i = 0; i < count; ++i) {
        const Part& part = scene.parts[i];
        if (is_shape(part) && (part.material == Material::eye || part.material == Material::pupil)) {
            // Eyes are what a sprite's face is read by: drawn larger on the grid, so each keeps its iris, pupil and
            // catch-light.
            masks[i] = rasteriser.shape(enlarged(part.path, 1.6));
        } else if (is_shape(part)) {
            masks[i] = rasteriser.shape(part.path);
            if (is_effect(part)) masks[i] = stamped(part, masks[i]);
        } else if (is_line(part)) {
            const int thickness =
                is_effect(part) ? std::max(1, static_cast<int>(std::lround(part.line_width / art_scale))) : 1;
            masks[i] = rasteriser.line(part.path, thickness);
            // A line of a few pixels (a toe) is a detail finer than the grid: it would read as a stain.
            if (!is_effect(part) && masks[i].count() <= 3) masks[i] = Mask();
        }
        // The mouth keeps a row of the muzzle between it and the nose: on the grid the two would merge into one
        // dark patch. A dark eye's light rim is a finer detail than the grid: it would read as a ring.
        if (nose >= 0 &&
            (part.name.starts_with("mouth") || part.name.starts_with("tongue-out") || part.name.starts_with("teeth"))) {
            for (int y = 0; y < art_height; ++y) {
                for (int x = 0; x < art_width; ++x) {
                    if (masks[nose].at(x, y) || masks[nose].at(x, y - 1)) masks[i].set(x, y, false);
                }
            }
        }
        if (part.name.starts_with("eye-rim")) masks[i] = Mask();
        if (part.name == "nose" && is_shape(part)) nose = i;
        if (part.clip >= 0 && part.clip < i) masks[i].keep_inside(masks[part.clip]);
    }

    // Art pixels as straight-alpha BGRA, drawn back to front.
    cv::Mat art(art_height, art_width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    // The base colour of the part each pixel was drawn for (none: empty or outline), for the lines drawn over it.
    std::vector<std::optional<Colour>> under(art_width * art_height);
    const auto put = [&](int x, int y, Colour colour, std::optional<Colour> base) {
        if (x < 0 || y < 0 || x >= art_width || y >= art_height) return;
        const Rgb rgb = rgb_of(colour);
        art.at<cv::Vec4b>(y, x) = {rgb.b, rgb.g, rgb.r, 255};
        under[y * art_width + x] = base;
    };

    std::map<int, Mask> groups;  // outline group → the outlined pixels drawn in it so far
    std::map<int, std::optional<cv::Rect>> boxes;
    const bool any_pupil =
        std::ranges::any_of(scene.parts, [](const Part& part) { return part.material == Material::pupil; });
    for (int i = 0; i < count; ++i) {
        const Part& part = scene.parts[i];
        Mask& mask = masks[i];
        const bool effect = is_effect(part);
        // A large piece of a dark coat is drawn a step lighter, so its shading shows; hair and small dark features
        // keep their own dark.
        const bool lift = !effect && lifts(part, mask.count() * art_scale * art_scale);
        const Colour colour = effect ? colour_of(part.colour)
                              : lift ? lifted(Palette::base(part.colour), 0.2)
                                     : Palette::base(part.colour);

        // Eyes, features of a few pixels (a nose) and thin bands (a collar) stay clear of the outline, which would
        // swallow them; a thin band grows a pixel down over what it lies on, as the outline of what lies over it
        // (the chin over a collar) takes a row.
        const bool worn =
            part.material == Material::cloth || part.material == Material::metal || part.material == Material::skin;
        const bool band = worn && is_shape(part) && part.clip < 0 && part.name != "nose" && thin(mask);
        if (band) {
            for (int y = art_height - 2; y >= 0; --y) {
                for (int x = 0; x < art_width; ++x) {
                    if (mask.at(x, y) && !mask.at(x, y + 1) && art.at<cv::Vec4b>(y + 1, x)[3] != 0) mask.set(x, y + 1);
                }
            }
        }
        const bool feature =
            part.material == Material::eye || part.material == Material::pupil || mask.count() < 8 || band;
        const bool outlined = is_shape(part) && (effect || (part.outlined && part.clip < 0 && !feature));
        if (outlined) {
            const Mask* drawn = nullptr;
            if (!effect) drawn = &groups[part.group];
            // A dark coat's silhouette is outlined a few steps lighter than the coat, as pixel artists outline a
            // black sprite: it shows on a dark desktop and the coat still reads black on a light one.
            const Colour edge = effect         ? shade(colour, 0.55)
                                : dark(colour) ? mix(colour, Colour{0.55, 0.58, 0.72}, 0.5)
                                               : ink;
            // Where the outline falls on another part it is a line of that part's own darkest step (ink on dark
            // coats): the silhouette stays crisp in ink while the face and the limbs in front read calmer.
            const auto edge_at = [&](int x, int y) {
                const bool inside = x >= 0 && y >= 0 && x < art_width && y < art_height;
                const std::optional<Colour> base = inside ? under[y * art_width + x] : std::nullopt;
                if (effect || !base) return edge;
                return luma(*base) < 0.3 ? dark_ink : shade(*base, 0.55);
            };
            for (int y = -1; y <= art_height; ++y) {
                for (int x = -1; x <= art_width; ++x) {
                    if (mask.at(x, y) || (drawn && drawn->at(x, y))) continue;
                    if (mask.at(x - 1, y) || mask.at(x + 1, y) || mask.at(x, y - 1) || mask.at(x, y + 1)) {
                        put(x, y, edge_at(x, y), std::nullopt);
                    }
                }
            }
            if (!effect) groups[part.group].add(mask);
        }

        const int root = root_of(scene, i);
        auto [found, inserted] = boxes.try_emplace(root);
        if (inserted) found->second = masks[root].box();
        const std::optional<cv::Rect>& box = found->second;
        const bool shaded = is_shape(part) && shades(part.material) && box;
        for (int y = 0; y < art_height; ++y) {
            for (int x = 0; x < art_width; ++x) {
                if (!mask.at(x, y)) continue;
                put(x, y, shaded ? Palette::step(colour, tone_at(masks[root], *box, x, y)) : colour, colour);
            }
        }

        // An open eye catches the light in one white pixel up towards the light, a dark nose in one lit pixel.
        const bool eye = part.material == Material::pupil || (!any_pupil && part.material == Material::eye);
        const bool nose = part.material == Material::skin && part.clip < 0 && luma(colour) < 0.35;
        if ((eye || nose) && is_shape(part) && mask.count() >= (eye ? 4 : 6)) {
            const cv::Rect spot = *mask.box();
            const double tx = spot.x + spot.width * 0.3, ty = spot.y + spot.height * 0.3;
            int best_x = -1, best_y = -1;
            double best = 1e9;
            for (int y = spot.y; y < spot.y + spot.height; ++y) {
                for (int x = spot.x; x < spot.x + spot.width; ++x) {
                    const double d = (x + 0.5 - tx) * (x + 0.5 - tx) + (y + 0.5 - ty) * (y + 0.5 - ty);
                    if (mask.at(x, y) && d < best) {
                        best = d;
                        best_x = x;
                        best_y = y;
                    }
                }
            }
            put(best_x, best_y, eye ? Colour{1, 1, 1} : light(colour, 0.45), colour);
        }
    }

    cv::Mat cell;
    cv::resize(art, cell, cv::Size(cell_width, cell_height), 0, 0, cv::INTER_NEAREST);
    return cell;
}

}  // namespace kivro::service::maker::drawing
