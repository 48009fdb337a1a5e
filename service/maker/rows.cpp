#include "maker/rows.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "maker/layout.h"
#include "maker/paint.h"

namespace kivro::service::maker {

namespace {

// Sheet pixels between the feet and the cell's bottom edge.
constexpr float ground_gap = 8;

// How the drawing is moved in one frame. Lengths are sheet pixels; angles degrees, positive turning the top
// towards the right.
struct Pose {
    float dx = 0, dy = 0;  // the feet's offset from their resting place (dy < 0 lifts)
    float sx = 1, sy = 1;  // stretch about the feet
    float angle = 0;       // about the pivot
    float pivot = 0;       // the pivot's height as a share of the drawing's (0 feet, 1 top)
    float head = 0;        // the upper part alone, about the neck
    float legs = 0;        // the lower part sheared: the feet move by this share of its height
    float tuck = 1;        // the body below the neck pressed down to this share of its height (the head rides on it)
    float haunch = 0;      // and widened at the feet by this share, less towards the neck: sitting on its haunches
    EyeState eyes = EyeState::open;
    float darken = 0;      // 0-1
    float blue = 0;        // 0-1, a tint towards tear blue
    bool grounded = true;  // stands on the ground: a shadow beneath
    float fit = 1;         // shrink about the pivot, set when the frame would not fit its cell
};

// Where the parts of a frame ended up, in sheet pixels of the cell.
struct Placed {
    cv::Rect2f box;                   // the drawing's bounding box
    std::array<cv::Point2f, 2> eyes;  // eye centres
    cv::Point2f feet;
    float width = 0, height = 0;  // the drawing's unmoved size
    float eye_radius = 0;
    int index = 0;  // frame number in the row
};

// A turn by a fixed angle, its cosine and sine worked out once (a frame turns every one of its pixels).
struct Turn {
    explicit Turn(float degrees)
        : c(std::cos(degrees * std::numbers::pi_v<float> / 180)),
          s(std::sin(degrees * std::numbers::pi_v<float> / 180)) {}
    cv::Point2f operator()(cv::Point2f point) const { return {point.x * c - point.y * s, point.x * s + point.y * c}; }
    cv::Point2f back(cv::Point2f point) const { return {point.x * c + point.y * s, -point.x * s + point.y * c}; }
    float c, s;
};

float smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The geometry of a pose for one look, in look pixels: maps points of the base to the cell and back.
class Rig {
public:
    Rig(const Look& look, const Pose& pose) : m_look(look), m_pose(pose), m_turn(pose.angle), m_tilt(pose.head) {
        const float unit = static_cast<float>(look.unit);
        // Pixel art moves by whole art pixels: a shift of half of one would make nearest-neighbour sampling drop
        // and double rows of the drawing.
        const auto step = [&](float sheet_pixels) {
            return look.pixel ? std::round(sheet_pixels / unit) : sheet_pixels / unit;
        };
        m_feet = cv::Point2f(cell_width / unit / 2, (cell_height - ground_gap) / unit) +
                 cv::Point2f(step(pose.dx), step(pose.dy));
        m_neck = look.height * 0.55f;
        m_blend = look.height * 0.12f;
        m_legs = look.height * 0.3f;
        m_pivot = cv::Point2f(0, -pose.pivot * look.height * pose.sy);
    }

    cv::Point2f to_cell(cv::Point2f base) const {
        cv::Point2f q = base - m_look.feet;
        const float height = -q.y;
        if (m_pose.head != 0) {
            const cv::Point2f neck(0, -m_neck);
            const cv::Point2f tilted = m_tilt(q - neck) + neck;
            q += (tilted - q) * smoothstep(m_neck - m_blend, m_neck + m_blend, height);
        }
        if (height < m_legs) q.x += m_pose.legs * (m_legs - height);
        q = tucked(q);
        q = {q.x * m_pose.sx, q.y * m_pose.sy};
        q = m_turn((q - m_pivot) * m_pose.fit) + m_pivot;
        return m_feet + q;
    }

    cv::Point2f to_base(cv::Point2f cell) const {
        cv::Point2f q = cell - m_feet;
        q = m_turn.back(q - m_pivot) * (1 / m_pose.fit) + m_pivot;
        q = {q.x / m_pose.sx, q.y / m_pose.sy};
        q = untucked(q);
        const float height = -q.y;
        if (height < m_legs) q.x -= m_pose.legs * (m_legs - height);
        if (m_pose.head != 0) {
            const cv::Point2f neck(0, -m_neck);
            const cv::Point2f untilted = m_tilt.back(q - neck) + neck;
            q += (untilted - q) * smoothstep(m_neck - m_blend, m_neck + m_blend, height);
        }
        return m_look.feet + q;
    }

    cv::Point2f pivot_in_cell() const { return m_feet + m_pivot; }
    cv::Point2f feet_in_cell() const { return m_feet; }

private:
    // Below the neck, heights shrink to `tuck` of themselves and widths grow towards the feet; above it the drawing
    // only moves down. Relative to the feet, in look pixels.
    cv::Point2f tucked(cv::Point2f q) const {
        if (m_pose.tuck == 1 && m_pose.haunch == 0) return q;
        const float height = -q.y;
        if (height >= m_neck) return {q.x, q.y + m_neck * (1 - m_pose.tuck)};
        const float low = 1 - std::max(0.0f, height) / m_neck;
        return {q.x * (1 + m_pose.haunch * low), q.y * m_pose.tuck};
    }
    cv::Point2f untucked(cv::Point2f q) const {
        if (m_pose.tuck == 1 && m_pose.haunch == 0) return q;
        const float height = -q.y;
        if (height >= m_neck * m_pose.tuck) return {q.x, q.y - m_neck * (1 - m_pose.tuck)};
        const float base_height = height / m_pose.tuck;
        const float low = 1 - std::max(0.0f, base_height) / m_neck;
        return {q.x / (1 + m_pose.haunch * low), q.y / m_pose.tuck};
    }

    const Look& m_look;
    const Pose& m_pose;
    cv::Point2f m_feet;
    Turn m_turn, m_tilt;
    float m_neck, m_blend, m_legs;
    cv::Point2f m_pivot;
};

// The drawing alone in a pose, on a cell of look pixels.
cv::Mat posed(const Look& look, const Pose& pose) {
    const int width = cell_width / look.unit, height = cell_height / look.unit;
    const Rig rig(look, pose);
    cv::Mat map_x(height, width, CV_32F), map_y(height, width, CV_32F);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixel centres: the base's pixel (i, j) covers [i, i + 1).
            const cv::Point2f source = rig.to_base({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
            map_x.at<float>(y, x) = source.x - 0.5f;
            map_y.at<float>(y, x) = source.y - 0.5f;
        }
    }
    cv::Mat out;
    cv::remap(look.bases[static_cast<std::size_t>(pose.eyes)], out, map_x, map_y,
              look.pixel ? cv::INTER_NEAREST : cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    if (pose.darken > 0 || pose.blue > 0) {
        const cv::Vec3f tear(255, 214, 140);  // BGR
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < out.cols; ++x) {
                cv::Vec4b& p = out.at<cv::Vec4b>(y, x);
                if (p[3] == 0) continue;
                const float a = p[3] / 255.0f;
                for (int c = 0; c < 3; ++c) {
                    const float v = p[c] * (1 - pose.darken) * (1 - pose.blue) + tear[c] * a * pose.blue;
                    p[c] = cv::saturate_cast<uint8_t>(v);
                }
            }
        }
    }
    if (look.pixel) {
        // The outline goes round the moved silhouette, one art pixel wide, as the default pet's does.
        cv::Mat alpha;
        cv::extractChannel(out, alpha, 3);
        cv::Mat near;
        cv::dilate(alpha > 0, near, cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3)));
        const cv::Vec4b ink(static_cast<uint8_t>(look.ink[0]), static_cast<uint8_t>(look.ink[1]),
                            static_cast<uint8_t>(look.ink[2]), 255);
        out.setTo(ink, near & (alpha == 0));
    }
    return out;
}

// ---- effects ----------------------------------------------------------------------------------------------------

// Pixel-art effects, the default pet's own sprites.
constexpr std::array<std::string_view, 5> heart_big = {"hh.hh", "hwhhh", "hhhhh", ".hhh.", "..h.."};
constexpr std::array<std::string_view, 3> heart_small = {"h.h", "hhh", ".h."};
constexpr std::array<std::string_view, 5> sparkle_big = {"..y..", "..y..", "yywyy", "..y..", "..y.."};
constexpr std::array<std::string_view, 3> sparkle_small = {".y.", "ywy", ".y."};
constexpr std::array<std::string_view, 7> z_big = {"zzzzzz", "zzzzzz", "...zz.", "..zz..",
                                                   ".zz...", "zzzzzz", "zzzzzz"};
constexpr std::array<std::string_view, 5> z_small = {"zzzzz", "...zz", "..zz.", ".zz..", "zzzzz"};
constexpr std::array<std::string_view, 5> tear = {".b.", ".b.", "bbb", "wbB", ".B."};
constexpr std::array<std::string_view, 3> dust_big = {".uu.", "uuuu", "UUUU"};
constexpr std::array<std::string_view, 2> dust_small = {".u.", "uuu"};
constexpr std::array<std::string_view, 3> drop_small = {".b.", "bbb", ".b."};
// A raised paw with its toes marked, and a small one resting on the ground, seen from the front.
constexpr std::array<std::string_view, 5> paw_sprite = {".ppp.", "pkpkp", "ppppp", "ppppp", ".ppp."};

// A front paw resting on the ground for a drawing `width` sheet pixels wide, in art pixels: an odd number of them
// across (a fifth of the drawing, 5 at least) and three fifths of that high, its corners rounded off and two toes
// marked up from its lower edge.
std::vector<std::string> resting_paw(float width) {
    const int across = std::max(5, static_cast<int>(std::lround(width * 0.2f / 8)) * 2 + 1);
    const int high = std::max(3, static_cast<int>(std::lround(static_cast<float>(across) * 0.6f)));
    std::vector<std::string> rows(static_cast<std::size_t>(high), std::string(static_cast<std::size_t>(across), 'p'));
    rows.front().front() = rows.front().back() = rows.back().front() = rows.back().back() = '.';
    const int middle = across / 2, apart = std::max(1, across / 4);
    for (int row = std::max(1, high - 2); row < high; ++row) {
        rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(middle - apart)] = 'k';
        rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(middle + apart)] = 'k';
    }
    return rows;
}
constexpr std::string_view sprite_keys = "hwyzbBuUpk";

// BGR colours of the effects (the default pet's palette).
const cv::Scalar heart_colour(138, 92, 255);
const cv::Scalar sparkle_colour(63, 210, 255);
const cv::Scalar letter_colour(230, 140, 120);
const cv::Scalar tear_colour(255, 214, 140);
const cv::Scalar tear_deep(230, 150, 70);
const cv::Scalar dust_colour(236, 240, 244);
const cv::Scalar white_colour(255, 255, 255);

// Draws effects on a frame in its look's manner: sprites on the art grid, or outlined shapes at sheet scale.
// Positions and sizes are sheet pixels; effects are kept clear of the cell's edges.
class Effects {
public:
    Effects(cv::Mat& canvas, const Look& look) : m_canvas(canvas), m_look(look) {
        const cv::Vec4b paw = premultiplied_colour(look.paw, 1.0);
        m_colours = {premultiplied_colour(heart_colour, 1.0),
                     premultiplied_colour(white_colour, 1.0),
                     premultiplied_colour(sparkle_colour, 1.0),
                     premultiplied_colour(letter_colour, 1.0),
                     premultiplied_colour(tear_colour, 1.0),
                     premultiplied_colour(tear_deep, 1.0),
                     premultiplied_colour(white_colour, 0.8),
                     premultiplied_colour(cv::Scalar(190, 204, 214), 0.86),
                     paw,
                     premultiplied_colour(look.ink, 1.0)};
        m_ink = premultiplied_colour(look.ink, 1.0);
    }

    void heart(cv::Point2f at, bool big) {
        if (m_look.pixel) return sprite(big ? std::span<const std::string_view>(heart_big) : heart_small, at, true);
        shape(at, big ? 22 : 14, heart_colour, 1.0, [](cv::Mat& c, cv::Point2f p, float s) { heart_shape(c, p, s); });
    }
    void sparkle(cv::Point2f at, bool big) {
        if (m_look.pixel) return sprite(big ? std::span<const std::string_view>(sparkle_big) : sparkle_small, at, true);
        shape(at, big ? 22 : 14, sparkle_colour, 1.0,
              [](cv::Mat& c, cv::Point2f p, float s) { sparkle_shape(c, p, s); });
    }
    void letter(cv::Point2f at, bool big, float opacity) {
        if (m_look.pixel) return sprite(big ? std::span<const std::string_view>(z_big) : z_small, at, true);
        shape(at, big ? 20 : 13, letter_colour, opacity, [](cv::Mat& c, cv::Point2f p, float s) { z_shape(c, p, s); });
    }
    void drop(cv::Point2f at, float size = 13) {
        if (m_look.pixel) return sprite(size > 10 ? std::span<const std::string_view>(tear) : drop_small, at, true);
        shape(at, size, tear_colour, 1.0, [](cv::Mat& c, cv::Point2f p, float s) { drop_shape(c, p, s); });
    }
    void dust(cv::Point2f at, bool big) {
        if (m_look.pixel) return sprite(big ? std::span<const std::string_view>(dust_big) : dust_small, at, true);
        shape(at, big ? 18.0f : 11.0f, dust_colour, 0.95f,
              [](cv::Mat& c, cv::Point2f p, float s) { puff_shape(c, p, s); });
    }
    // A tear running down from an eye, `length` sheet pixels.
    void stream(cv::Point2f from, float length, float width) {
        if (m_look.pixel) {
            const int x = static_cast<int>(from.x / 4), y0 = static_cast<int>(from.y / 4);
            for (int y = y0; y < y0 + std::max(1, static_cast<int>(length / 4)); ++y) put(x, y, m_colours[4]);
            return;
        }
        cv::Mat coverage = blank_coverage(m_canvas.size());
        const std::array<cv::Point2f, 3> path = {from, from + cv::Point2f(width * 0.2f, length * 0.5f),
                                                 from + cv::Point2f(0, length)};
        stroke(coverage, path, width);
        paint(m_canvas, coverage, tear_colour, 0.9);
    }
    // Short strokes: speed lines and motion arcs.
    void lines(const std::vector<std::vector<cv::Point2f>>& strokes) { lines(strokes, m_colours[7], 1); }

    void lines(std::vector<std::vector<cv::Point2f>> strokes, const cv::Vec4b& pixel_colour, int thickness) {
        const float reach = cell_margin + 3;
        for (auto& line : strokes) {
            for (cv::Point2f& point : line) {
                point.x = std::clamp(point.x, reach, cell_width - reach);
                point.y = std::clamp(point.y, reach, cell_height - reach);
            }
        }
        if (m_look.pixel) {
            for (const auto& line : strokes) {
                for (std::size_t i = 1; i < line.size(); ++i) {
                    const cv::Point2f a = line[i - 1] / 4, b = line[i] / 4;
                    const int steps = static_cast<int>(std::max(std::abs(b.x - a.x), std::abs(b.y - a.y))) + 1;
                    for (int k = 0; k <= steps; ++k) {
                        const cv::Point2f p = a + (b - a) * (static_cast<float>(k) / static_cast<float>(steps));
                        for (int t = 0; t < thickness; ++t) {
                            put(static_cast<int>(p.x) + t, static_cast<int>(p.y), pixel_colour);
                        }
                    }
                }
            }
            return;
        }
        cv::Mat coverage = blank_coverage(m_canvas.size());
        for (const auto& line : strokes) stroke(coverage, line, 2.5f);
        paint(m_canvas, coverage, m_look.ink, 0.55);
    }
    // A raised paw on an arm that reaches out from `shoulder` (inside the drawing's edge), for waving: a limb that
    // narrows from the shoulder to a round mitten with its toes marked, in the subject's colour and outline.
    void paw(cv::Point2f shoulder, cv::Point2f at, float size, float degrees) {
        if (m_look.pixel) {
            const cv::Point2f hand = clamped(at, size + 8);
            limb_on_grid(shoulder / 4, hand, 3);
            return sprite(paw_sprite, hand * 4, true);
        }
        cv::Mat coverage = blank_coverage(m_canvas.size());
        const cv::Point2f hand = clamped(at, size * 1.2f);
        const cv::Point2f along = hand - shoulder;
        const float length = std::max(1.0f, static_cast<float>(cv::norm(along)));
        const cv::Point2f across(-along.y / length, along.x / length);
        const std::array<cv::Point2f, 4> limb = {shoulder + across * (size * 0.4f), hand + across * (size * 0.3f),
                                                 hand - across * (size * 0.3f), shoulder - across * (size * 0.4f)};
        polygon(coverage, limb);
        oval(coverage, shoulder, cv::Size2f(size * 0.4f, size * 0.4f));
        oval(coverage, hand, cv::Size2f(size * 0.46f, size * 0.52f), degrees);
        paint_outlined(m_canvas, coverage, m_look.paw, m_look.ink, 2);
        // Toes: short lines down from the mitten's tip, turned with it.
        const Turn turn(degrees);
        cv::Mat toes = blank_coverage(m_canvas.size());
        for (const float x : {-0.17f, 0.17f}) {
            const std::array<cv::Point2f, 2> line = {hand + turn(cv::Point2f(x * size, -0.5f * size)),
                                                     hand + turn(cv::Point2f(x * size, -0.2f * size))};
            stroke(toes, line, std::max(1.5f, size * 0.08f));
        }
        paint(m_canvas, toes, m_look.ink, 0.85);
        gloss(hand + turn(cv::Point2f(-0.18f * size, -0.22f * size)), size * 0.12f);
    }

    // Front paws resting together on the ground at the feet, for sitting.
    void front_paws(const Placed& at) {
        const float size = std::clamp(at.width * 0.13f, 11.0f, 18.0f);
        for (const float side : {-1.0f, 1.0f}) {
            const cv::Point2f resting(at.feet.x + side * size * 0.62f, at.feet.y - size * 0.4f);
            if (m_look.pixel) {
                // A fifth of the drawing's width each, as the default pet's, and an art pixel of outline between
                // the two; resting on the ground.
                const std::vector<std::string> rows = resting_paw(at.width);
                const std::vector<std::string_view> views(rows.begin(), rows.end());
                const float across = static_cast<float>(rows[0].size()) * 2 + 6;
                sprite(views, {at.feet.x + side * across, at.feet.y - static_cast<float>(rows.size()) * 2}, true);
                continue;
            }
            const cv::Point2f centre = clamped(resting, size);
            cv::Mat coverage = blank_coverage(m_canvas.size());
            oval(coverage, centre, cv::Size2f(size * 0.5f, size * 0.36f));
            paint_outlined(m_canvas, coverage, m_look.paw, m_look.ink, 2);
            cv::Mat toes = blank_coverage(m_canvas.size());
            for (const float x : {-0.16f, 0.16f}) {
                const std::array<cv::Point2f, 2> line = {centre + cv::Point2f(x * size, -0.34f * size),
                                                         centre + cv::Point2f(x * size, -0.1f * size)};
                stroke(toes, line, std::max(1.5f, size * 0.08f));
            }
            paint(m_canvas, toes, m_look.ink, 0.85);
            gloss(centre + cv::Point2f(-0.2f * size, -0.14f * size), size * 0.1f);
        }
    }

private:
    static cv::Vec4b premultiplied_colour(const cv::Scalar& bgr, double alpha) {
        return {cv::saturate_cast<uint8_t>(bgr[0] * alpha), cv::saturate_cast<uint8_t>(bgr[1] * alpha),
                cv::saturate_cast<uint8_t>(bgr[2] * alpha), cv::saturate_cast<uint8_t>(255 * alpha)};
    }

    // A toy's paws shine like the rest of it.
    void gloss(cv::Point2f at, float radius) {
        if (m_look.style != "toy3d") return;
        cv::Mat spot = blank_coverage(m_canvas.size());
        oval(spot, at, cv::Size2f(radius * 1.3f, radius), -30);
        paint(m_canvas, spot, white_colour, 0.8);
    }

    // An arm on the art grid from `from` to `to` (art pixels), `width` pixels thick inside an outline of ink.
    void limb_on_grid(cv::Point2f from, cv::Point2f to, int width) {
        const int steps = static_cast<int>(std::max(std::abs(to.x - from.x), std::abs(to.y - from.y))) + 1;
        for (const bool inner : {false, true}) {
            const int reach = inner ? width / 2 : width / 2 + 1;
            const int low = inner ? -(width - 1) / 2 : -(width - 1) / 2 - 1;
            for (int k = 0; k <= steps; ++k) {
                const cv::Point2f p = from + (to - from) * (static_cast<float>(k) / static_cast<float>(steps));
                for (int dy = low; dy <= reach; ++dy) {
                    for (int dx = low; dx <= reach; ++dx) {
                        put(static_cast<int>(std::floor(p.x)) + dx, static_cast<int>(std::floor(p.y)) + dy,
                            inner ? m_colours[8] : m_colours[9]);
                    }
                }
            }
        }
    }

    void put(int x, int y, const cv::Vec4b& colour) {
        const int m = (cell_margin + 3) / 4;
        if (x >= m && y >= m && x < m_canvas.cols - m && y < m_canvas.rows - m) m_canvas.at<cv::Vec4b>(y, x) = colour;
    }

    // The centre moved so that a shape `size` across stays clear of the edges.
    cv::Point2f clamped(cv::Point2f at, float size) const {
        const float unit = static_cast<float>(m_look.unit);
        const float reach = size / 2 + cell_margin + 2;
        return {std::clamp(at.x, reach, cell_width - reach) / unit,
                std::clamp(at.y, reach, cell_height - reach) / unit};
    }

    void sprite(std::span<const std::string_view> rows, cv::Point2f at, bool outline) {
        int width = 0;
        for (const std::string_view row : rows) width = std::max(width, static_cast<int>(row.size()));
        const int height = static_cast<int>(rows.size());
        const cv::Point2f centre = clamped(at, static_cast<float>(std::max(width, height) + 2) * 4);
        stamp(m_canvas, rows, static_cast<int>(std::lround(centre.x - static_cast<float>(width) / 2)),
              static_cast<int>(std::lround(centre.y - static_cast<float>(height) / 2)), sprite_keys, m_colours, outline,
              m_ink);
    }

    template <typename Draw>
    void shape(cv::Point2f at, float size, const cv::Scalar& colour, float opacity, Draw draw) {
        cv::Mat coverage = blank_coverage(m_canvas.size());
        draw(coverage, clamped(at, size + 4), size);
        cv::Mat ring;
        cv::dilate(coverage, ring, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
        paint(m_canvas, ring, m_look.ink, opacity);
        paint(m_canvas, coverage, colour, opacity);
    }

    cv::Mat& m_canvas;
    const Look& m_look;
    std::array<cv::Vec4b, 10> m_colours;
    cv::Vec4b m_ink;
};

// ---- frames -----------------------------------------------------------------------------------------------------

using Decorate = std::function<void(Effects&, const Placed&)>;

struct Frame {
    Pose pose;
    Decorate decorate;
};

// A soft shadow on the ground under the feet, smaller the higher the drawing is lifted.
void shadow(cv::Mat& cell, const Look& look, const Pose& pose) {
    const float lift = std::max(0.0f, -pose.dy);
    const float width = look.width * static_cast<float>(look.unit) * pose.sx * 0.36f * (1 - std::min(lift, 20.0f) / 40);
    cv::Mat coverage = blank_coverage(cell.size());
    const cv::Point2f centre(cell_width / 2.0f + pose.dx, cell_height - ground_gap + 1);
    oval(coverage, centre, cv::Size2f(width, 5));
    cv::GaussianBlur(coverage, coverage, cv::Size(), 2.0);
    coverage.rowRange(cell_height - cell_margin, cell_height).setTo(0);  // its blur stays off the cell's edge
    paint(cell, coverage, cv::Scalar(40, 30, 30), 0.22);
}

bool fits(const cv::Mat& alpha, int margin) {
    const cv::Rect box = cv::boundingRect(alpha);
    return box.empty() || (box.x >= margin && box.y >= margin && box.br().x <= alpha.cols - margin &&
                           box.br().y <= alpha.rows - margin);
}

// The drawing in `pose`, fitted into its cell with room to spare: lifted when a corner dips below the cell (a tilt
// about the feet), shrunk about its pivot when it is too big.
cv::Mat fitted(const Look& look, Pose& pose) {
    const int margin = look.pixel ? (cell_margin + look.unit - 1) / look.unit : cell_margin;
    // One step towards fitting `box` (look pixels) inside the margin: moved off an edge while the opposite one has
    // room (a tilt that dips below the cell lifts the drawing), else shrunk about the pivot as much as the worst
    // edge needs.
    const auto adjust = [&](const cv::Rect& box, int width, int height) {
        const float unit = static_cast<float>(look.unit);
        const int over_top = margin - box.y, over_bottom = box.br().y - (height - margin);
        const int over_left = margin - box.x, over_right = box.br().x - (width - margin);
        if (over_bottom > 0 && -over_top >= over_bottom) {
            pose.dy -= static_cast<float>(over_bottom) * unit;
            return;
        }
        if (over_top > 0 && -over_bottom >= over_top) {
            pose.dy += static_cast<float>(over_top) * unit;
            return;
        }
        if (over_left > 0 && -over_right >= over_left) {
            pose.dx += static_cast<float>(over_left) * unit;
            return;
        }
        if (over_right > 0 && -over_left >= over_right) {
            pose.dx -= static_cast<float>(over_right) * unit;
            return;
        }
        const cv::Point2f pivot = Rig(look, pose).pivot_in_cell();
        float shrink = 1;
        const auto limit = [&](float room, float reach) {
            if (reach > 0.5f) shrink = std::min(shrink, std::clamp(room / reach, 0.3f, 1.0f));
        };
        if (over_left > 0) limit(pivot.x - static_cast<float>(margin), pivot.x - static_cast<float>(box.x));
        if (over_top > 0) limit(pivot.y - static_cast<float>(margin), pivot.y - static_cast<float>(box.y));
        if (over_right > 0) {
            limit(static_cast<float>(width - margin) - pivot.x, static_cast<float>(box.br().x) - pivot.x);
        }
        if (over_bottom > 0) {
            limit(static_cast<float>(height - margin) - pivot.y, static_cast<float>(box.br().y) - pivot.y);
        }
        pose.fit *= std::min(shrink, 0.99f) * 0.98f;
    };
    // Fitted first on the silhouette's hull, which is cheap to move, then checked on the drawn frame.
    const int width = cell_width / look.unit, height = cell_height / look.unit;
    const int outline = look.pixel ? 1 : 0;
    for (int attempt = 0; attempt < 12 && !look.hull.empty(); ++attempt) {
        const Rig rig(look, pose);
        std::vector<cv::Point2f> moved;
        moved.reserve(look.hull.size());
        for (const cv::Point2f& point : look.hull) moved.push_back(rig.to_cell(point));
        const cv::Rect2f bounds = cv::boundingRect(moved);
        const cv::Rect box(cv::Point(static_cast<int>(std::floor(bounds.x)) - outline - 1,
                                     static_cast<int>(std::floor(bounds.y)) - outline - 1),
                           cv::Point(static_cast<int>(std::ceil(bounds.br().x)) + outline + 1,
                                     static_cast<int>(std::ceil(bounds.br().y)) + outline + 1));
        if (box.x >= margin && box.y >= margin && box.br().x <= width - margin && box.br().y <= height - margin) break;
        adjust(box, width, height);
    }
    cv::Mat drawing;
    for (int attempt = 0; attempt < 8; ++attempt) {
        drawing = posed(look, pose);
        cv::Mat alpha;
        cv::extractChannel(drawing, alpha, 3);
        if (fits(alpha, margin)) return drawing;
        adjust(cv::boundingRect(alpha), alpha.cols, alpha.rows);
    }
    return drawing;
}

cv::Mat draw_frame(const Look& look, Frame frame, int index) {
    cv::Mat drawing = fitted(look, frame.pose);
    const float unit = static_cast<float>(look.unit);
    cv::Mat canvas(drawing.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!look.pixel && look.shadow && frame.pose.grounded) shadow(canvas, look, frame.pose);
    lay_over(canvas, drawing);

    cv::Mat alpha;
    cv::extractChannel(drawing, alpha, 3);
    const Rig rig(look, frame.pose);
    Placed placed;
    const cv::Rect box = cv::boundingRect(alpha);
    placed.box = cv::Rect2f(static_cast<float>(box.x) * unit, static_cast<float>(box.y) * unit,
                            static_cast<float>(box.width) * unit, static_cast<float>(box.height) * unit);
    placed.eyes = {rig.to_cell(look.eyes[0]) * unit, rig.to_cell(look.eyes[1]) * unit};
    placed.feet = rig.feet_in_cell() * unit;
    placed.width = look.width * unit;
    placed.height = look.height * unit;
    placed.eye_radius = look.eye_radius * unit;
    placed.index = index;
    if (frame.decorate) {
        // Effects go on a layer of their own, cut back from the margin wherever a stroke reached into it; the
        // drawing itself was fitted.
        cv::Mat layer(canvas.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
        Effects effects(layer, look);
        frame.decorate(effects, placed);
        const int margin = (cell_margin + look.unit - 1) / look.unit;
        layer.rowRange(0, margin).setTo(cv::Scalar::all(0));
        layer.rowRange(layer.rows - margin, layer.rows).setTo(cv::Scalar::all(0));
        layer.colRange(0, margin).setTo(cv::Scalar::all(0));
        layer.colRange(layer.cols - margin, layer.cols).setTo(cv::Scalar::all(0));
        lay_over(canvas, layer);
    }
    if (!look.pixel) return canvas;
    cv::Mat cell;
    cv::resize(canvas, cell, cv::Size(cell_width, cell_height), 0, 0, cv::INTER_NEAREST);
    return cell;
}

// ---- the rows ---------------------------------------------------------------------------------------------------

std::vector<Frame> idle_frames() {
    constexpr std::array<float, 6> breathe = {0, 0, 0, 0.6f, 1, 0.35f};
    constexpr std::array<EyeState, 6> eyes = {EyeState::open, EyeState::half, EyeState::closed,
                                              EyeState::open, EyeState::open, EyeState::open};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 6; ++i) {
        Pose pose;
        pose.sy = 1 + 0.035f * breathe[i];
        pose.sx = 1 - 0.012f * breathe[i];
        pose.eyes = eyes[i];
        frames.push_back({pose, {}});
    }
    return frames;
}

std::vector<Frame> walk_frames() {
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) {
        const float phase = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / 8;
        Pose pose;
        pose.dy = -4 * std::abs(std::sin(phase));
        pose.angle = 4 + 1.5f * std::sin(phase * 2);
        pose.legs = 0.2f * std::sin(phase);
        pose.sy = 1 - 0.03f * std::cos(2 * phase);
        pose.sx = 1 + 0.02f * std::cos(2 * phase);
        pose.head = -2 * std::sin(phase);
        Decorate decorate;
        if (i == 0 || i == 4) {
            decorate = [](Effects& effects, const Placed& at) { effects.dust({at.box.x + 4, at.feet.y - 6}, false); };
        }
        frames.push_back({pose, decorate});
    }
    return frames;
}

std::vector<Frame> dragged_frames(const Look& look) {
    constexpr std::array<float, 4> swing = {0, 7, 0, -7};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 4; ++i) {
        Pose pose;
        pose.sy = 1.06f;
        pose.sx = 0.96f;
        pose.pivot = 1;
        pose.angle = swing[i];
        pose.legs = -swing[i] / 7 * 0.18f;
        pose.grounded = false;
        // Held up by its top, 14 sheet pixels below the cell's edge.
        const float height = look.height * static_cast<float>(look.unit) * pose.sy;
        pose.dy = 14 + height - (cell_height - ground_gap);
        const float bob = i % 2 == 0 ? 0.0f : 3.0f;
        frames.push_back(
            {pose, [bob](Effects& effects, const Placed& at) {
                 effects.drop({at.box.br().x - at.width * 0.08f + 6, at.box.y + at.height * 0.18f + bob}, 11);
             }});
    }
    return frames;
}

std::vector<Frame> fall_frames() {
    std::vector<Frame> frames;
    for (int i = 0; i < 2; ++i) {
        Pose pose;
        pose.sy = 1.08f;
        pose.sx = 0.95f;
        pose.dy = -6;
        pose.angle = i == 0 ? -5.0f : 5.0f;
        pose.grounded = false;
        const float shift = i == 0 ? 0.0f : 5.0f;
        frames.push_back({pose, [shift](Effects& effects, const Placed& at) {
                              std::vector<std::vector<cv::Point2f>> strokes;
                              for (const float share : {0.25f, 0.5f, 0.75f}) {
                                  const float x = at.box.x + at.box.width * share;
                                  const float top = at.box.y - 4 - shift - (share == 0.5f ? 6.0f : 0.0f);
                                  strokes.push_back({{x, top - 14}, {x, top}});
                              }
                              effects.lines(strokes);
                          }});
    }
    Pose landing;
    landing.sy = 0.8f;
    landing.sx = 1.16f;
    landing.eyes = EyeState::squeeze;
    frames.push_back({landing, [](Effects& effects, const Placed& at) {
                          effects.dust({at.box.x - 4, at.feet.y - 7}, true);
                          effects.dust({at.box.br().x + 4, at.feet.y - 7}, true);
                      }});
    Pose rebound;
    rebound.sy = 1.05f;
    rebound.sx = 0.97f;
    rebound.dy = -3;
    frames.push_back({rebound, [](Effects& effects, const Placed& at) {
                          effects.dust({at.box.x - 8, at.feet.y - 12}, false);
                          effects.dust({at.box.br().x + 8, at.feet.y - 12}, false);
                      }});
    frames.push_back({Pose{}, {}});  // at rest: the first frame of idle
    return frames;
}

// Sat down: the body pressed low and wide on its haunches under a head that keeps its size, front paws together
// at the feet, the head tilting and the eyes half shut in contentment.
std::vector<Frame> sit_frames() {
    constexpr std::array<float, 6> tilt = {0, 2.5f, 5, 5, 2.5f, 0};
    constexpr std::array<float, 6> breathe = {0, 0, 1, 1, 0, 0};
    constexpr std::array<EyeState, 6> eyes = {EyeState::open, EyeState::half,   EyeState::half,
                                              EyeState::half, EyeState::closed, EyeState::open};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 6; ++i) {
        Pose pose;
        pose.tuck = 0.66f + 0.02f * breathe[i];
        pose.haunch = 0.16f;
        pose.sy = 0.97f;
        pose.sx = 1.02f;
        pose.head = tilt[i];
        pose.eyes = eyes[i];
        frames.push_back({pose, [](Effects& effects, const Placed& at) { effects.front_paws(at); }});
    }
    return frames;
}

std::vector<Frame> sleep_frames() {
    constexpr std::array<float, 6> breathe = {0, 0.5f, 1, 1, 0.5f, 0};
    struct Letter {
        float x, y;  // offset from the first letter's place, sheet pixels
        bool big;
    };
    const std::array<std::vector<Letter>, 6> letters = {{
        {},
        {{0, 0, false}},
        {{4, -10, false}},
        {{8, -20, false}, {0, 0, false}},
        {{12, -32, true}, {4, -10, false}},
        {{14, -44, true}, {8, -20, false}},
    }};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 6; ++i) {
        Pose pose;
        pose.sy = 0.8f + 0.025f * breathe[i];
        pose.sx = 1.1f;
        pose.head = 5;
        pose.darken = 0.1f;
        pose.eyes = EyeState::closed;
        std::vector<Letter> these = letters[i];
        frames.push_back({pose, [these](Effects& effects, const Placed& at) {
                              const cv::Point2f start(at.box.br().x - at.box.width * 0.15f, at.box.y - 2);
                              for (const Letter& letter : these) {
                                  const float risen = std::min(1.0f, -letter.y / 44);
                                  effects.letter(start + cv::Point2f(letter.x, letter.y), letter.big,
                                                 1 - 0.45f * risen);
                              }
                          }});
    }
    return frames;
}

std::vector<Frame> wave_frames() {
    constexpr std::array<float, 4> tilt = {-6, 6, -6, 0};
    constexpr std::array<float, 4> hop = {0, -2, 0, -2};
    constexpr std::array<float, 4> paw_angle = {-25, 20, -25, 0};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 4; ++i) {
        Pose pose;
        pose.angle = tilt[i];
        pose.dy = hop[i];
        pose.eyes = i == 3 ? EyeState::happy : EyeState::open;
        const float degrees = paw_angle[i];
        const bool moving = i < 3;
        frames.push_back(
            {pose, [degrees, moving](Effects& effects, const Placed& at) {
                 const float size = std::clamp(at.width * 0.16f, 14.0f, 24.0f);
                 const float lean = degrees * 0.35f;
                 const cv::Point2f paw(at.box.br().x - size * 0.2f + lean,
                                       at.box.y + at.box.height * 0.3f - std::abs(lean) * 0.3f);
                 const cv::Point2f shoulder(at.box.br().x - at.width * 0.12f, at.box.y + at.box.height * 0.55f);
                 effects.paw(shoulder, paw, size, degrees);
                 if (moving) {
                     std::vector<std::vector<cv::Point2f>> arcs;
                     for (const float r : {size * 1.6f, size * 2.2f}) {
                         std::vector<cv::Point2f> arc;
                         bool inside = true;
                         for (int k = 0; k <= 6; ++k) {
                             const float a = (-70 + 50 * static_cast<float>(k) / 6) * std::numbers::pi_v<float> / 180;
                             arc.emplace_back(paw.x + r * std::cos(a) * 0.7f, paw.y + r * std::sin(a));
                             inside = inside && arc.back().x < cell_width - cell_margin - 4 &&
                                      arc.back().y > cell_margin + 4;
                         }
                         if (inside) arcs.push_back(arc);  // an arc squeezed against the edge reads as a stray line
                     }
                     effects.lines(arcs);
                 }
             }});
    }
    return frames;
}

std::vector<Frame> happy_frames() {
    constexpr std::array<float, 6> hop = {0, -10, -16, -10, 0, 0};
    constexpr std::array<float, 6> stretch = {-1, 0.7f, 0.2f, 0, -1, 0};
    struct Bit {
        int side;  // -1 left of the drawing, 1 right
        float up;  // height above the drawing's top as a share of its height (negative: below the top)
        bool heart;
        bool big;
    };
    const std::array<std::vector<Bit>, 6> bits = {{
        {{-1, -0.45f, true, false}},
        {{-1, -0.35f, true, false}, {1, -0.25f, false, false}},
        {{-1, -0.2f, true, true}, {1, -0.1f, false, true}},
        {{-1, -0.1f, true, true}, {1, -0.3f, true, false}, {1, 0.05f, false, false}},
        {{-1, 0.0f, true, true}, {1, -0.2f, true, false}},
        {{-1, 0.05f, true, false}, {1, -0.1f, true, true}, {-1, -0.3f, false, false}},
    }};
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < 6; ++i) {
        Pose pose;
        pose.dy = hop[i];
        pose.sy = 1 + 0.08f * stretch[i];
        pose.sx = 1 - 0.06f * stretch[i];
        pose.eyes = EyeState::happy;
        std::vector<Bit> these = bits[i];
        frames.push_back({pose, [these](Effects& effects, const Placed& at) {
                              for (const Bit& bit : these) {
                                  const float x = bit.side < 0 ? at.box.x - 6 : at.box.br().x + 6;
                                  const float y = at.box.y - bit.up * at.height + 10;
                                  if (bit.heart)
                                      effects.heart({x, y}, bit.big);
                                  else
                                      effects.sparkle({x, y}, bit.big);
                              }
                          }});
    }
    return frames;
}

std::vector<Frame> cry_frames() {
    std::vector<Frame> frames;
    for (int i = 0; i < 8; ++i) {
        Pose pose;
        pose.sy = 0.95f - 0.012f * static_cast<float>(i % 2);
        pose.sx = 1.02f;
        pose.dx = i % 2 == 0 ? -1.0f : 1.0f;
        pose.head = 3;
        pose.eyes = EyeState::sad;
        pose.blue = 0.08f;
        frames.push_back(
            {pose, [i](Effects& effects, const Placed& at) {
                 const float r = std::max(at.eye_radius, 4.0f);
                 for (std::size_t side = 0; side < 2; ++side) {
                     const float outward = side == 0 ? -1.0f : 1.0f;
                     const cv::Point2f eye = at.eyes[side];
                     effects.stream(eye + cv::Point2f(outward * r * 0.6f, r * 0.6f),
                                    r * 1.6f + 4 + static_cast<float>(i % 2) * 4, std::max(2.5f, r * 0.45f));
                     const int step = (i + (side == 0 ? 0 : 4)) % 8;
                     effects.drop(eye + cv::Point2f(outward * (r * 2.4f + 8), r * 2 + static_cast<float>(step) * 6));
                 }
             }});
    }
    return frames;
}

std::vector<Frame> frames_of(const Look& look, const std::string& name) {
    if (name == "idle") return idle_frames();
    if (name == "walk-right" || name == "walk-left") return walk_frames();
    if (name == "dragged") return dragged_frames(look);
    if (name == "fall") return fall_frames();
    if (name == "sit") return sit_frames();
    if (name == "sleep") return sleep_frames();
    if (name == "wave") return wave_frames();
    if (name == "happy") return happy_frames();
    if (name == "cry") return cry_frames();
    return {};
}

}  // namespace

const std::vector<Animation>& animations() {
    static const std::vector<Animation> list = {
        {"idle", 0, {280, 110, 110, 140, 140, 320}, "default"},
        {"walk-right", 1, {120, 120, 120, 120, 120, 120, 120, 220}, "wandering right"},
        {"walk-left", 2, {120, 120, 120, 120, 120, 120, 120, 220}, "wandering left"},
        {"dragged", 3, {140, 140, 140, 140}, "user picks the pet up"},
        {"fall", 4, {100, 100, 120, 140, 240}, "user drops the pet"},
        {"sit", 5, {200, 200, 200, 200, 200, 400}, "random while idle"},
        {"sleep", 6, {300, 300, 300, 300, 300, 500}, "no activity for a few minutes"},
        {"wave", 7, {140, 140, 140, 280}, "click / tap"},
        {"happy", 8, {120, 120, 120, 120, 120, 240}, "petting / hover"},
        {"cry", 9, {140, 140, 140, 140, 140, 140, 140, 240}, "ignored too long / rough drag"},
    };
    return list;
}

std::vector<cv::Mat> draw_animation(const Look& look, const Animation& animation) {
    std::vector<cv::Mat> cells;
    const std::vector<Frame> frames = frames_of(look, animation.name);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::Mat cell = draw_frame(look, frames[i], static_cast<int>(i));
        // Walking left is walking right in a mirror, effects and all.
        if (animation.name == "walk-left") cv::flip(cell, cell, 1);
        cells.push_back(cell);
    }
    return cells;
}

}  // namespace kivro::service::maker
