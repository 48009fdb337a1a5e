#include "maker/style.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "maker/paint.h"

namespace kivro::service::maker {

namespace {

// The default pet's outline colour (RGB 52, 30, 24), as BGR.
const cv::Scalar default_ink(24, 30, 52);
const cv::Scalar white(255, 255, 255);

// The drawing's box inside a 192 × 208 cell, in sheet pixels: room is left for hops, tilts, letters and hearts.
constexpr float smooth_box_width = 140;
constexpr float smooth_box_height = 142;
// Smooth styles are drawn at twice the sheet's scale and shrunk, so their borders and strokes come out smooth.
constexpr int hi = 2;
// Room around the subject in the hi-scale canvas for borders, outlines and soft edges.
constexpr int smooth_pad = 24;

// Pixel art: the default pet's 48 × 52 art grid, on which it stands about 38 art pixels tall.
constexpr float art_box_width = 38;
constexpr float art_box_height = 39;
constexpr int art_pad = 3;

// Seeds of the fixed random sequences (k-means starts, fabric noise), so a photo always gives the same pet.
constexpr uint64_t kmeans_seed = 0x5EED0F0C0102ULL;
constexpr uint64_t fabric_seed = 0xFAB21CULL;

struct Canvas {
    cv::Mat colour;  // CV_8UC3; outside the subject filled with nearby subject colours
    cv::Mat alpha;   // CV_8UC1
    std::array<cv::Point2f, 2> eyes;
    float eye_radius = 0;     // the photo's own eyes when found, else the drawn-on ones
    bool eyes_found = false;  // the photo shows eyes there: lids cover them when they close
    bool eyes_drawn = false;  // eyes are drawn on: none were found, or the photo's would be specks at sheet scale
};

// Found eyes smaller than this radius on the finished sheet (a person's eyes, in a face a few dozen pixels wide)
// would be specks at 140 pixels a cell: cartoon eyes are drawn over them.
constexpr float least_eye_radius = 3.0f;

float smoothstep(float edge0, float edge1, float x) {
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Fills the colour of every pixel outside the subject with the colours of the subject nearby (a push-pull
// pyramid), so that filters and shrinking never pull the photo's background into the subject's edge.
void fill_background(cv::Mat& colour, const cv::Mat& alpha) {
    cv::Mat weight;
    cv::Mat(alpha >= 200).convertTo(weight, CV_32F, 1.0 / 255);
    if (cv::countNonZero(weight) == 0) return;
    cv::Mat colour_f;
    colour.convertTo(colour_f, CV_32FC3);
    std::vector<cv::Mat> colours, weights;
    cv::Mat weight3;
    cv::merge(std::vector<cv::Mat>{weight, weight, weight}, weight3);
    colours.push_back(colour_f.mul(weight3));
    weights.push_back(weight);
    while (std::min(colours.back().cols, colours.back().rows) > 2) {
        const cv::Size half((colours.back().cols + 1) / 2, (colours.back().rows + 1) / 2);
        cv::Mat c, w;
        cv::resize(colours.back(), c, half, 0, 0, cv::INTER_AREA);
        cv::resize(weights.back(), w, half, 0, 0, cv::INTER_AREA);
        colours.push_back(c);
        weights.push_back(w);
    }
    // The coarsest level: the mean colour where anything was seen.
    cv::Mat filled;
    {
        cv::Mat w3, w = cv::max(weights.back(), 1e-6);
        cv::merge(std::vector<cv::Mat>{w, w, w}, w3);
        cv::divide(colours.back(), w3, filled);
    }
    for (std::size_t level = colours.size() - 1; level-- > 0;) {
        cv::Mat up;
        cv::resize(filled, up, colours[level].size(), 0, 0, cv::INTER_LINEAR);
        cv::Mat w = cv::min(weights[level], 1.0f), rest, rest3;
        cv::subtract(cv::Scalar(1.0), w, rest);
        cv::merge(std::vector<cv::Mat>{rest, rest, rest}, rest3);
        cv::Mat w3;
        cv::merge(std::vector<cv::Mat>{w, w, w}, w3);
        cv::Mat known;
        cv::divide(colours[level], cv::max(w3, 1e-6), known);
        filled = known.mul(w3) + up.mul(rest3);
    }
    filled.convertTo(colour, CV_8UC3);
}

// The subject cropped out of the photo and scaled to fit a box of `box_width` × `box_height`, with `pad` pixels
// of room on every side; `sheet_per_pixel` sheet pixels to one of the canvas.
Canvas prepare(const Photo& photo, const Cutout& cutout, const Eyes& eyes, float box_width, float box_height, int pad,
               float sheet_per_pixel) {
    const cv::Rect box = cutout.box;
    const double scale =
        std::min(box_width / static_cast<float>(box.width), box_height / static_cast<float>(box.height));
    const cv::Size size(std::max(1, static_cast<int>(std::lround(box.width * scale))),
                        std::max(1, static_cast<int>(std::lround(box.height * scale))));
    const int interpolation = scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC;
    Canvas canvas;
    cv::resize(photo.bgr(box), canvas.colour, size, 0, 0, interpolation);
    cv::resize(cutout.mask(box), canvas.alpha, size, 0, 0, interpolation);
    cv::copyMakeBorder(canvas.colour, canvas.colour, pad, pad, pad, pad, cv::BORDER_REPLICATE);
    cv::copyMakeBorder(canvas.alpha, canvas.alpha, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0));
    const float sx = static_cast<float>(size.width) / static_cast<float>(box.width);
    const float sy = static_cast<float>(size.height) / static_cast<float>(box.height);
    const auto place = [&](cv::Point2f point) {
        return cv::Point2f((point.x - static_cast<float>(box.x)) * sx + static_cast<float>(pad),
                           (point.y - static_cast<float>(box.y)) * sy + static_cast<float>(pad));
    };
    canvas.eyes = {place(eyes.left), place(eyes.right)};
    canvas.eye_radius = eyes.radius * static_cast<float>(scale);
    canvas.eyes_found = eyes.found;
    canvas.eyes_drawn = !eyes.found || canvas.eye_radius * sheet_per_pixel < least_eye_radius;
    fill_background(canvas.colour, canvas.alpha);
    return canvas;
}

// Saturation and contrast, in Lab: a and b scaled about grey, L about its middle.
cv::Mat livelier(const cv::Mat& bgr, double saturation, double contrast, double lift = 0) {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    channels[0].convertTo(channels[0], CV_8U, contrast, 128 * (1 - contrast) + lift);
    channels[1].convertTo(channels[1], CV_8U, saturation, 128 * (1 - saturation));
    channels[2].convertTo(channels[2], CV_8U, saturation, 128 * (1 - saturation));
    cv::merge(channels, lab);
    cv::Mat out;
    cv::cvtColor(lab, out, cv::COLOR_Lab2BGR);
    return out;
}

// At most `count` colours, found by k-means (in Lab) over the subject's pixels, every pixel mapped to the nearest.
// With `smoothing`, a median filter then removes specks and the result is mapped again, so it stays flat.
cv::Mat quantized(const cv::Mat& bgr, const cv::Mat& alpha, int count, int smoothing = 0) {
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
    std::vector<cv::Vec3f> samples;
    const int step = std::max(1, static_cast<int>(std::sqrt(cv::countNonZero(alpha >= 128) / 4000.0)));
    for (int y = 0; y < lab.rows; y += step) {
        for (int x = 0; x < lab.cols; x += step) {
            if (alpha.at<uint8_t>(y, x) < 128) continue;
            const cv::Vec3b p = lab.at<cv::Vec3b>(y, x);
            samples.emplace_back(p[0], p[1], p[2]);
        }
    }
    if (static_cast<int>(samples.size()) <= count) return bgr.clone();
    cv::Mat labels, centres;
    cv::theRNG().state = kmeans_seed;
    cv::kmeans(cv::Mat(samples).reshape(1), count, labels,
               cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 16, 0.5), 1, cv::KMEANS_PP_CENTERS,
               centres);
    const auto map_to_centres = [&](const cv::Mat& source_lab) {
        cv::Mat out(source_lab.size(), CV_8UC3);
        for (int y = 0; y < source_lab.rows; ++y) {
            for (int x = 0; x < source_lab.cols; ++x) {
                const cv::Vec3b p = source_lab.at<cv::Vec3b>(y, x);
                int best = 0;
                float best_distance = 1e30f;
                for (int k = 0; k < centres.rows; ++k) {
                    const float* c = centres.ptr<float>(k);
                    const float d0 = p[0] - c[0], d1 = p[1] - c[1], d2 = p[2] - c[2];
                    const float distance = d0 * d0 + d1 * d1 + d2 * d2;
                    if (distance < best_distance) best_distance = distance, best = k;
                }
                const float* c = centres.ptr<float>(best);
                out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(c[0]), cv::saturate_cast<uint8_t>(c[1]),
                                                    cv::saturate_cast<uint8_t>(c[2]));
            }
        }
        return out;
    };
    cv::Mat flat = map_to_centres(lab);
    if (smoothing > 1) {
        cv::medianBlur(flat, flat, smoothing | 1);
        flat = map_to_centres(flat);
    }
    cv::Mat out;
    cv::cvtColor(flat, out, cv::COLOR_Lab2BGR);
    return out;
}

cv::Scalar mean_colour(const cv::Mat& bgr, const cv::Mat& alpha) {
    const cv::Mat inside = alpha >= 128;
    return cv::countNonZero(inside) > 0 ? cv::mean(bgr, inside) : cv::Scalar(120, 160, 220);
}

double luminance(const cv::Scalar& bgr) {
    return 0.114 * bgr[0] + 0.587 * bgr[1] + 0.299 * bgr[2];
}

// The colour of an eye's lid when it closes: the median over the skin just below the eye (above it are brows and
// hair, which would make a closed eye look like a dark patch), on the subject.
cv::Scalar lid_colour(const cv::Mat& bgr, const cv::Mat& alpha, cv::Point2f eye, float radius) {
    std::array<std::vector<uint8_t>, 3> seen;
    const int reach = static_cast<int>(std::ceil(radius * 2.4f));
    for (int y = static_cast<int>(eye.y) - reach; y <= static_cast<int>(eye.y) + reach; ++y) {
        for (int x = static_cast<int>(eye.x) - reach; x <= static_cast<int>(eye.x) + reach; ++x) {
            if (x < 0 || y < 0 || x >= bgr.cols || y >= bgr.rows || alpha.at<uint8_t>(y, x) < 128) continue;
            const float d = std::hypot(static_cast<float>(x) - eye.x, static_cast<float>(y) - eye.y);
            if (d < radius * 1.4f || d > radius * 2.4f || static_cast<float>(y) < eye.y + radius * 0.6f) continue;
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            for (int c = 0; c < 3; ++c) seen[static_cast<std::size_t>(c)].push_back(p[c]);
        }
    }
    if (seen[0].empty()) return mean_colour(bgr, alpha);
    cv::Scalar out;
    for (int c = 0; c < 3; ++c) {
        auto& values = seen[static_cast<std::size_t>(c)];
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        out[c] = values[values.size() / 2];
    }
    return out;
}

// A paw in the subject's colour, lightened when that is so dark that the paw would be lost in its own outline
// (a dark red cup's paws on its dark saucer).
cv::Scalar readable_paw(const cv::Scalar& colour) {
    const double lightness = luminance(colour);
    if (lightness >= 90) return colour;
    const double towards_white = std::min(0.45, (90 - lightness) / 120);
    return colour * (1 - towards_white) + cv::Scalar::all(255 * towards_white);
}

cv::Vec3d lab_of(const cv::Scalar& bgr) {
    cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(bgr[0] / 255, bgr[1] / 255, bgr[2] / 255));
    cv::cvtColor(pixel, pixel, cv::COLOR_BGR2Lab);
    const cv::Vec3f lab = pixel.at<cv::Vec3f>(0, 0);
    return {lab[0], lab[1], lab[2]};
}

cv::Scalar bgr_of(const cv::Vec3d& lab) {
    cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(lab[0], lab[1], lab[2]));
    cv::cvtColor(pixel, pixel, cv::COLOR_Lab2BGR);
    const cv::Vec3f bgr = pixel.at<cv::Vec3f>(0, 0);
    return {std::clamp(bgr[0] * 255.0, 0.0, 255.0), std::clamp(bgr[1] * 255.0, 0.0, 255.0),
            std::clamp(bgr[2] * 255.0, 0.0, 255.0)};
}

// Lightness (L*, 0-100) a paw keeps from the body it rests on, so the sitting pet's front paws read as paws and not
// as more of a saucer or a chest of the same colour.
constexpr double paw_lightness_gap = 38;
// The least lightness of pixel art's paws where they are lighter than the body.
constexpr double pixel_paw_lightness = 80;

// The paw colour `colour`, or when its lightness is too close to `body`'s (the drawing where the sitting paws rest)
// a tone of it moved away from the body's: lighter where there is room above the body (cream paws read as paws on
// most coats), else darker, and a little less colourful. A lighter paw is at least `lightest` (pixel art's paws are
// a few art pixels across, and only a cream tone inside their dark outline reads as paws on a dark body).
cv::Scalar paw_against(const cv::Scalar& colour, const cv::Scalar& body, double lightest = 0) {
    cv::Vec3d paw = lab_of(colour);
    const double under = lab_of(body)[0];
    const double lighter = std::max(under + paw_lightness_gap, lightest), darker = under - paw_lightness_gap;
    const bool room_above = lighter <= 97 || darker < 8;
    if (std::abs(paw[0] - under) >= paw_lightness_gap && (!room_above || paw[0] < under || paw[0] >= lighter)) {
        return colour;
    }
    paw[0] = room_above ? std::min(lighter, 97.0) : darker;
    paw[1] *= 0.7;
    paw[2] *= 0.7;
    return bgr_of(paw);
}

// The colour of the drawing where sitting front paws rest: the median of its opaque pixels a little above its
// feet, within the paws' reach either side of its middle. `look` has its bases measured; sizes in sheet pixels.
cv::Scalar colour_at_feet(const Look& look) {
    const cv::Mat& base = look.bases[static_cast<std::size_t>(EyeState::open)];
    const float unit = static_cast<float>(look.unit);
    const cv::Rect band =
        cv::Rect(
            cv::Point(static_cast<int>(look.feet.x - 24 / unit), static_cast<int>(look.feet.y - 18 / unit)),
            cv::Point(static_cast<int>(look.feet.x + 24 / unit) + 1, static_cast<int>(look.feet.y - 2 / unit) + 1)) &
        cv::Rect(0, 0, base.cols, base.rows);
    std::array<std::vector<uint8_t>, 3> seen;
    for (int y = band.y; y < band.br().y; ++y) {
        for (int x = band.x; x < band.br().x; ++x) {
            const cv::Vec4b p = base.at<cv::Vec4b>(y, x);
            if (p[3] < 250) continue;
            for (std::size_t c = 0; c < 3; ++c) seen[c].push_back(p[static_cast<int>(c)]);
        }
    }
    if (seen[0].empty()) return look.main;
    cv::Scalar out;
    for (std::size_t c = 0; c < 3; ++c) {
        std::nth_element(seen[c].begin(), seen[c].begin() + static_cast<std::ptrdiff_t>(seen[c].size() / 2),
                         seen[c].end());
        out[static_cast<int>(c)] = seen[c][seen[c].size() / 2];
    }
    return out;
}

// ---- smooth styles: eyes ------------------------------------------------------------------------------------------

std::vector<cv::Point2f> arc(cv::Point2f centre, float rx, float ry, double from_degrees, double to_degrees) {
    std::vector<cv::Point2f> points;
    for (int i = 0; i <= 16; ++i) {
        const double angle = (from_degrees + (to_degrees - from_degrees) * i / 16) * std::numbers::pi / 180;
        points.emplace_back(centre.x + rx * static_cast<float>(std::cos(angle)),
                            centre.y + ry * static_cast<float>(std::sin(angle)));
    }
    return points;
}

// Drawn-on eyes over a face whose own are too small to read: this share of the space between the eyes, about what
// a person's iris is to it, so they sit on that face as a cartoon's would rather than stare out of it.
constexpr float face_eye_share = 0.15f;

// The radius of drawn-on eyes at hi scale: big enough to read at 140 pixels a cell, never so big that the pair
// runs together; on a face, in proportion with it.
float drawn_eye_radius(const Canvas& canvas) {
    const float apart = static_cast<float>(cv::norm(canvas.eyes[1] - canvas.eyes[0]));
    if (canvas.eyes_found) return std::max(apart * face_eye_share, 3.2f * hi);
    return std::min(std::max(canvas.eye_radius, 5.0f * hi), std::max(3.0f * hi, apart * 0.3f));
}

// Draws one eye state on the hi-scale colour. Found eyes of a readable size keep the photo's own when open; every
// other state covers them with the lid colour first. Placed eyes, and found ones too small to read, are drawn on in
// every state (over the photo's, which the lids hide when they close).
void draw_eyes(cv::Mat& colour, const cv::Mat& alpha, const Canvas& canvas, EyeState state, const cv::Scalar& ink,
               bool blush) {
    // Lines of closed and squeezed eyes: as wide as the drawn eye, on a face no wider.
    const float r = canvas.eyes_drawn
                        ? std::max(drawn_eye_radius(canvas) * 0.85f, (canvas.eyes_found ? 3.0f : 4.0f) * hi)
                        : std::max(canvas.eye_radius, 1.5f * hi);
    if (canvas.eyes_found && state != EyeState::open) {
        // The photo's own eyes go under lids of the skin's colour.
        const float own = canvas.eyes_drawn ? std::max(canvas.eye_radius * 1.4f, 1.5f * hi) : r;
        const float lid_r = canvas.eyes_drawn ? std::max(own, r * 0.8f) : r;
        cv::Mat covered = blank_coverage(colour.size());
        for (const cv::Point2f& eye : canvas.eyes) {
            oval(covered, eye, cv::Size2f(lid_r * 1.3f, lid_r * 1.2f));
        }
        cv::Mat lids = colour.clone();
        for (const cv::Point2f& eye : canvas.eyes) {
            const cv::Scalar lid = lid_colour(colour, alpha, eye, lid_r);
            cv::Mat one = blank_coverage(colour.size());
            oval(one, eye, cv::Size2f(lid_r * 1.3f, lid_r * 1.2f));
            lids.setTo(lid, one);
        }
        // Soft-edged lids, so the skin around does not show a ring.
        cv::Mat soft;
        cv::GaussianBlur(covered, soft, cv::Size(), lid_r * 0.3);
        cv::Mat soft_f, soft3;
        soft.convertTo(soft_f, CV_32F, 1.0 / 255);
        if (state == EyeState::half) {
            // The lower half of the eye stays open.
            for (const cv::Point2f& eye : canvas.eyes) {
                const int below = std::clamp(static_cast<int>(eye.y), 0, soft_f.rows);
                const int x0 = std::clamp(static_cast<int>(eye.x - r * 1.6f), 0, soft_f.cols);
                const int x1 = std::clamp(static_cast<int>(eye.x + r * 1.6f), 0, soft_f.cols);
                const int y1 = std::clamp(static_cast<int>(eye.y + r * 1.6f), 0, soft_f.rows);
                if (x1 > x0 && y1 > below) soft_f(cv::Rect(x0, below, x1 - x0, y1 - below)).setTo(0);
            }
        }
        cv::merge(std::vector<cv::Mat>{soft_f, soft_f, soft_f}, soft3);
        cv::Mat base_f, lids_f;
        colour.convertTo(base_f, CV_32FC3);
        lids.convertTo(lids_f, CV_32FC3);
        cv::Mat mixed = base_f.mul(cv::Scalar::all(1.0) - soft3) + lids_f.mul(soft3);
        mixed.convertTo(colour, CV_8UC3);
    }

    cv::Mat marks = blank_coverage(colour.size());
    const float width = std::clamp(r * 0.4f, 1.2f * hi, 3.0f * hi);
    for (std::size_t side = 0; side < 2; ++side) {
        const cv::Point2f eye = canvas.eyes[side];
        const float mirror = side == 0 ? 1.0f : -1.0f;
        switch (state) {
            case EyeState::open:
                break;
            case EyeState::half:
                stroke(marks, arc(eye, r * 1.05f, r * 0.25f, 180, 360), width);
                break;
            case EyeState::closed:
                stroke(marks, arc(eye, r, r * 0.6f, 0, 180), width);
                break;
            case EyeState::happy:
            case EyeState::sad:
                stroke(marks, arc({eye.x, eye.y + r * 0.3f}, r, r * 0.7f, 180, 360), width);
                break;
            case EyeState::squeeze: {
                const std::array<cv::Point2f, 3> chevron = {cv::Point2f(eye.x - mirror * r, eye.y - r * 0.75f),
                                                            cv::Point2f(eye.x + mirror * r * 0.7f, eye.y),
                                                            cv::Point2f(eye.x - mirror * r, eye.y + r * 0.75f)};
                stroke(marks, chevron, width);
                break;
            }
        }
    }
    // Colour on the uint8 canvas: paint needs four channels, so go through BGRA.
    cv::Mat bgra;
    cv::cvtColor(colour, bgra, cv::COLOR_BGR2BGRA);
    if (canvas.eyes_drawn && (state == EyeState::open)) {
        // Drawn-on eyes: dark ovals with a white glint.
        const float er = drawn_eye_radius(canvas);
        cv::Mat dark = blank_coverage(colour.size()), glint = blank_coverage(colour.size());
        // Over a face, a smaller glint: a big one on a small eye makes it stare.
        const float shine = canvas.eyes_found ? 0.25f : 0.35f;
        for (const cv::Point2f& eye : canvas.eyes) {
            oval(dark, eye, cv::Size2f(er * 0.85f, er * 1.05f));
            oval(glint, eye + cv::Point2f(-er * 0.3f, -er * 0.4f), cv::Size2f(er * shine, er * shine));
        }
        paint(bgra, dark, cv::Scalar(40, 26, 40));
        paint(bgra, glint, white);
    }
    paint(bgra, marks, ink);
    if (blush) {
        cv::Mat cheeks = blank_coverage(colour.size());
        for (std::size_t side = 0; side < 2; ++side) {
            const float outward = side == 0 ? -1.0f : 1.0f;
            const cv::Point2f eye = canvas.eyes[side];
            oval(cheeks, eye + cv::Point2f(outward * r * 0.5f, r * 1.7f), cv::Size2f(r * 0.8f, r * 0.45f));
        }
        cv::Mat inside;
        cv::bitwise_and(cheeks, alpha, inside);
        paint(bgra, inside, cv::Scalar(150, 150, 255), 0.55);
    }
    cv::cvtColor(bgra, colour, cv::COLOR_BGRA2BGR);
}

// ---- smooth styles: finishing -----------------------------------------------------------------------------------

// What a style lays on and around the coloured subject: its silhouette, a brightness multiplier and an added
// white (shading, stitches, gloss), and the bands drawn beneath it (a sticker's ink and white border).
struct Finish {
    cv::Mat alpha;        // CV_8UC1
    cv::Mat shade;        // CV_32F, multiplies the colour; empty for none
    cv::Mat light;        // CV_32F, 0-1 of white added; empty for none
    cv::Mat under_ink;    // CV_8UC1 coverage, or empty
    cv::Mat under_white;  // CV_8UC1 coverage, or empty
    cv::Scalar ink;
};

cv::Mat smooth_silhouette(const cv::Mat& alpha, double sigma) {
    cv::Mat soft;
    cv::GaussianBlur(alpha, soft, cv::Size(), sigma);
    return soft >= 128;
}

cv::Mat grown(const cv::Mat& mask, int radius) {
    cv::Mat out;
    cv::dilate(mask, out, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(radius * 2 + 1, radius * 2 + 1)));
    return out;
}

cv::Mat distance_inside(const cv::Mat& mask) {
    cv::Mat distance;
    cv::distanceTransform(mask, distance, cv::DIST_L2, 5);
    return distance;
}

// A soft edge for a hard silhouette: the shrink to sheet scale anti-aliases it further.
cv::Mat softened(const cv::Mat& hard) {
    cv::Mat soft;
    cv::GaussianBlur(hard, soft, cv::Size(), 0.8);
    return soft;
}

Finish sticker_finish(const cv::Mat& alpha) {
    Finish finish;
    const cv::Mat body = smooth_silhouette(alpha, 2.0);
    finish.alpha = softened(body);
    const cv::Mat white_band = smooth_silhouette(grown(body, 6 * hi), 2.5);
    finish.under_white = softened(white_band);
    finish.under_ink = softened(grown(white_band, 2 * hi));
    finish.ink = default_ink;
    return finish;
}

// Dashes along a closed outline: `on` pixels drawn, `off` skipped, `width` wide.
cv::Mat dashes_along(const cv::Mat& mask, float on, float off, float width) {
    cv::Mat coverage = blank_coverage(mask.size());
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    for (const auto& contour : contours) {
        if (contour.size() < 24) continue;
        // Smooth the pixel path a little, so the dashes run straight.
        std::vector<cv::Point2f> path;
        const int n = static_cast<int>(contour.size());
        for (int i = 0; i < n; ++i) {
            cv::Point2f sum(0, 0);
            for (int k = -3; k <= 3; ++k) sum += cv::Point2f(contour[static_cast<std::size_t>((i + k + n) % n)]);
            path.push_back(sum * (1.0f / 7));
        }
        float along = 0;
        std::vector<cv::Point2f> dash;
        for (int i = 0; i <= n; ++i) {
            const cv::Point2f point = path[static_cast<std::size_t>(i % n)];
            if (i > 0) along += static_cast<float>(cv::norm(point - path[static_cast<std::size_t>(i - 1)]));
            const bool drawing = std::fmod(along, on + off) < on;
            if (drawing) {
                dash.push_back(point);
            } else if (!dash.empty()) {
                if (dash.size() > 1) stroke(coverage, dash, width);
                dash.clear();
            }
        }
        if (dash.size() > 1) stroke(coverage, dash, width);
    }
    return coverage;
}

Finish plush_finish(const cv::Mat& alpha, const cv::Scalar& main) {
    Finish finish;
    // A stuffed toy's silhouette: gaps closed and corners rounded.
    cv::Mat body;
    cv::morphologyEx(alpha >= 128, body, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9 * hi + 1, 9 * hi + 1)));
    body = smooth_silhouette(body, 4.0 * hi);
    finish.alpha = softened(body);
    const cv::Rect box = cv::boundingRect(body);
    const cv::Mat distance = distance_inside(body);
    const float puff = std::max(6.0f, 0.12f * static_cast<float>(std::min(box.width, box.height)));

    cv::Mat noise(body.size(), CV_32F);
    cv::RNG fabric(fabric_seed);
    fabric.fill(noise, cv::RNG::NORMAL, 0.0, 1.0);
    cv::GaussianBlur(noise, noise, cv::Size(), 0.7 * hi);

    const cv::Mat stitches = dashes_along((body >= 128) & (distance >= 4.5f * hi), 4.0f * hi, 3.0f * hi, 1.5f * hi);
    const bool dark = luminance(main) < 80;
    finish.shade = cv::Mat(body.size(), CV_32F);
    finish.light = cv::Mat(body.size(), CV_32F, cv::Scalar(0));
    for (int y = 0; y < body.rows; ++y) {
        const float down = box.height > 0 ? static_cast<float>(y - box.y) / static_cast<float>(box.height) : 0;
        for (int x = 0; x < body.cols; ++x) {
            const float d = distance.at<float>(y, x);
            float shade = 0.74f + 0.26f * smoothstep(0, puff, d);          // rounded, stuffed edge
            shade *= 1.07f - 0.12f * std::clamp(down, 0.0f, 1.0f);         // lit from above
            shade *= 1.0f + 0.07f * noise.at<float>(y, x);                 // felt
            shade *= 1.0f - 0.35f * (1.0f - smoothstep(0, 2.0f * hi, d));  // seam at the edge
            const float stitch = stitches.at<uint8_t>(y, x) / 255.0f;
            if (dark)
                finish.light.at<float>(y, x) = 0.45f * stitch;
            else
                shade *= 1.0f - 0.6f * stitch;
            finish.shade.at<float>(y, x) = shade;
        }
    }
    finish.ink = main * 0.3;
    return finish;
}

Finish toy_finish(const cv::Mat& alpha, const cv::Scalar& main, const Canvas& canvas) {
    Finish finish;
    const cv::Mat body = smooth_silhouette(alpha, 2.5 * hi);
    finish.alpha = softened(body);
    const cv::Rect box = cv::boundingRect(body);
    const cv::Mat distance = distance_inside(body);
    // The rounded rim is a bevel of fixed width, so narrow parts (a neck, a tail) are not all edge.
    const float bulge = std::clamp(0.07f * static_cast<float>(std::min(box.width, box.height)), 6.0f * hi, 12.0f * hi);

    // A height field like a moulded vinyl shell, lit from the upper left: a rim that rises round the edge, on a
    // body that domes gently towards its middle (a flat top reads as a slab, not a figure).
    double deepest = 1;
    cv::minMaxLoc(distance, nullptr, &deepest);
    const float depth = static_cast<float>(std::max(deepest, 1.0));
    cv::Mat height(body.size(), CV_32F);
    for (int y = 0; y < body.rows; ++y) {
        for (int x = 0; x < body.cols; ++x) {
            const float d = distance.at<float>(y, x);
            const float t = std::min(d, bulge) / bulge;
            const float inward = d / depth;
            height.at<float>(y, x) =
                0.6f * std::sqrt(std::max(0.0f, 1.0f - (1 - t) * (1 - t))) +
                0.4f * std::sqrt(std::max(0.0f, 1.0f - (1 - inward) * (1 - inward))) * depth / bulge * 0.25f;
        }
    }
    cv::GaussianBlur(height, height, cv::Size(), bulge * 0.12);
    cv::Mat gx, gy;
    cv::Sobel(height, gx, CV_32F, 1, 0, 3, 1.0 / 8);
    cv::Sobel(height, gy, CV_32F, 0, 1, 3, 1.0 / 8);
    const cv::Vec3f light = cv::normalize(cv::Vec3f(-0.5f, -0.7f, 0.75f));
    const cv::Vec3f halfway = cv::normalize(light + cv::Vec3f(0, 0, 1));

    // The gloss: a bright oval highlight with a small second glint below it, where the light falls on the shell.
    // Never over an eye or a face (a glint across it would wash it out): the first of a few places on the upper
    // body, then the shoulders, that is clear of the face and well inside the outline takes it.
    const float eye_keep = std::max(canvas.eye_radius, 5.0f * hi) * 2.2f;
    const float size = static_cast<float>(std::min(box.width, box.height));
    const cv::Size2f glint(size * 0.085f, size * 0.05f);
    const cv::Point2f face = (canvas.eyes[0] + canvas.eyes[1]) * 0.5f;
    const float face_keep =
        canvas.eyes_found ? static_cast<float>(cv::norm(canvas.eyes[1] - canvas.eyes[0])) * 1.3f : 0;
    cv::Mat gloss = blank_coverage(body.size());
    for (const cv::Point2f share : {cv::Point2f(0.3f, 0.22f), cv::Point2f(0.5f, 0.14f), cv::Point2f(0.7f, 0.24f),
                                    cv::Point2f(0.22f, 0.68f), cv::Point2f(0.78f, 0.68f)}) {
        const cv::Point2f at(static_cast<float>(box.x) + static_cast<float>(box.width) * share.x,
                             static_cast<float>(box.y) + static_cast<float>(box.height) * share.y);
        const cv::Point inside(std::clamp(static_cast<int>(at.x), 0, body.cols - 1),
                               std::clamp(static_cast<int>(at.y), 0, body.rows - 1));
        bool clear = distance.at<float>(inside) > glint.width && cv::norm(at - face) > face_keep + glint.width;
        for (const cv::Point2f& eye : canvas.eyes) {
            clear = clear && cv::norm(at - eye) > eye_keep + glint.width;
        }
        if (!clear) continue;
        oval(gloss, at, glint, -35);
        oval(gloss, at + cv::Point2f(glint.width * 1.25f, glint.height * 1.6f), glint * 0.3f, -35);
        break;
    }
    cv::GaussianBlur(gloss, gloss, cv::Size(), std::max(1.5, box.width * 0.012));
    for (const cv::Point2f& eye : canvas.eyes) {
        cv::circle(gloss, eye, static_cast<int>(eye_keep), cv::Scalar(0), cv::FILLED);
    }

    finish.shade = cv::Mat(body.size(), CV_32F);
    finish.light = cv::Mat(body.size(), CV_32F);
    for (int y = 0; y < body.rows; ++y) {
        for (int x = 0; x < body.cols; ++x) {
            const cv::Vec3f normal =
                cv::normalize(cv::Vec3f(-gx.at<float>(y, x) * bulge * 0.9f, -gy.at<float>(y, x) * bulge * 0.9f, 1.0f));
            const float diffuse = std::max(0.0f, normal.dot(light));
            const float specular = std::pow(std::max(0.0f, normal.dot(halfway)), 24.0f);
            const float d = distance.at<float>(y, x);
            // Surfaces square to the viewer keep their colour; those turned from the light darken towards 0.4.
            float shade = 0.4f + 0.9f * diffuse;
            // A crisp edge, as moulded plastic has: a thin darker line rather than a black band.
            shade *= 0.62f + 0.38f * smoothstep(0.4f * hi, 1.8f * hi, d);
            finish.shade.at<float>(y, x) = shade;
            const float spot = gloss.at<uint8_t>(y, x) / 255.0f;
            finish.light.at<float>(y, x) = std::min(1.0f, 0.9f * specular + 0.85f * spot);
        }
    }
    finish.ink = main * 0.25;
    return finish;
}

Finish cropped(const Finish& finish, const cv::Rect& area) {
    const auto part = [&](const cv::Mat& whole) { return whole.empty() ? cv::Mat() : cv::Mat(whole(area)); };
    return {part(finish.alpha),     part(finish.shade),       part(finish.light),
            part(finish.under_ink), part(finish.under_white), finish.ink};
}

// The finished drawing at hi scale, premultiplied BGRA.
cv::Mat finished(const Finish& finish, const cv::Mat& colour) {
    cv::Mat out(colour.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    if (!finish.under_ink.empty()) paint(out, finish.under_ink, default_ink);
    if (!finish.under_white.empty()) paint(out, finish.under_white, white);
    cv::Mat lit;
    colour.convertTo(lit, CV_32FC3);
    if (!finish.shade.empty()) {
        cv::Mat shade3;
        cv::merge(std::vector<cv::Mat>{finish.shade, finish.shade, finish.shade}, shade3);
        lit = lit.mul(shade3);
    }
    if (!finish.light.empty()) {
        cv::Mat light3;
        cv::merge(std::vector<cv::Mat>{finish.light, finish.light, finish.light}, light3);
        lit = lit.mul(cv::Scalar::all(1.0) - light3) + light3 * 255.0;
    }
    cv::Mat lit8, layer;
    lit.convertTo(lit8, CV_8UC3);
    std::vector<cv::Mat> split;
    cv::split(lit8, split);
    split.push_back(finish.alpha);
    cv::merge(split, layer);
    lay_over(out, premultiplied(layer));
    return out;
}

// The drawing's feet and size, from its silhouette in the base.
void measure(Look& look) {
    cv::Mat alpha;
    cv::extractChannel(look.bases[0], alpha, 3);
    const cv::Rect box = cv::boundingRect(alpha >= 64);
    look.feet = cv::Point2f(static_cast<float>(box.x) + static_cast<float>(box.width) / 2,
                            static_cast<float>(box.y + box.height));
    look.width = static_cast<float>(box.width);
    look.height = static_cast<float>(box.height);
    std::vector<cv::Point> points;
    cv::findNonZero(alpha > 0, points);
    std::vector<cv::Point> hull;
    if (!points.empty()) cv::convexHull(points, hull);
    look.hull.clear();
    // Pixel corners, not centres: the hull bounds every pixel the drawing covers.
    for (const cv::Point& point : hull) {
        for (const cv::Point2f corner : {cv::Point2f(0, 0), cv::Point2f(1, 0), cv::Point2f(0, 1), cv::Point2f(1, 1)}) {
            look.hull.push_back(cv::Point2f(point) + corner);
        }
    }
}

Look draw_smooth(const Photo& photo, const Cutout& cutout, const Eyes& eyes, const std::string& style) {
    Canvas canvas =
        prepare(photo, cutout, eyes, smooth_box_width * hi, smooth_box_height * hi, smooth_pad * hi, 1.0f / hi);
    cv::Mat colour;
    Finish finish;
    const cv::Scalar main = mean_colour(canvas.colour, canvas.alpha);
    if (style == "sticker") {
        cv::Mat smoothed, again;
        cv::bilateralFilter(canvas.colour, smoothed, 9, 40, 6);
        cv::bilateralFilter(smoothed, again, 9, 40, 6);
        colour = quantized(livelier(again, 1.25, 1.08), canvas.alpha, 8, 5);
        finish = sticker_finish(canvas.alpha);
    } else if (style == "plush") {
        cv::Mat smoothed;
        cv::edgePreservingFilter(canvas.colour, smoothed, cv::RECURS_FILTER, 40, 0.35f);
        colour = livelier(smoothed, 1.1, 0.95, 6);
        finish = plush_finish(canvas.alpha, main);
    } else {
        cv::Mat smoothed;
        cv::edgePreservingFilter(canvas.colour, smoothed, cv::RECURS_FILTER, 60, 0.4f);
        // Vinyl: bright and flat, so the shading and gloss carry the shape; saturated, but not so much that a
        // brown animal turns into a dark brown block, and with colours enough to keep its markings.
        colour = quantized(livelier(smoothed, 1.25, 1.05, 12), canvas.alpha, 12, 3);
        finish = toy_finish(canvas.alpha, main, canvas);
    }

    Look look;
    look.style = style;
    look.ink = finish.ink;
    look.main = mean_colour(colour, canvas.alpha);
    look.paw = readable_paw(
        canvas.eyes_found ? lid_colour(colour, canvas.alpha, canvas.eyes[0], std::max(canvas.eye_radius, 2.0f * hi))
                          : look.main);
    look.shadow = true;
    // The open eyes over the whole drawing; every other eye state redraws only the area round the eyes (finishing
    // works pixel by pixel, so the patch matches its surroundings exactly).
    cv::Mat drawn = colour.clone();
    draw_eyes(drawn, canvas.alpha, canvas, EyeState::open, finish.ink, false);
    const cv::Mat open = finished(finish, drawn);
    const float reach = std::max(canvas.eye_radius, 5.0f * hi) * 3.5f;
    const cv::Rect around =
        cv::Rect(cv::Point(static_cast<int>(std::min(canvas.eyes[0].x, canvas.eyes[1].x) - reach) & ~1,
                           static_cast<int>(std::min(canvas.eyes[0].y, canvas.eyes[1].y) - reach) & ~1),
                 cv::Point(static_cast<int>(std::max(canvas.eyes[0].x, canvas.eyes[1].x) + reach),
                           static_cast<int>(std::max(canvas.eyes[0].y, canvas.eyes[1].y) + reach))) &
        cv::Rect(0, 0, colour.cols, colour.rows);
    Canvas local = canvas;
    local.eyes = {canvas.eyes[0] - cv::Point2f(around.tl()), canvas.eyes[1] - cv::Point2f(around.tl())};
    for (std::size_t state = 0; state < eye_state_count; ++state) {
        cv::Mat base = open;
        if (state != static_cast<std::size_t>(EyeState::open) && !around.empty()) {
            cv::Mat patch = colour(around).clone();
            draw_eyes(patch, canvas.alpha(around), local, static_cast<EyeState>(state), finish.ink,
                      static_cast<EyeState>(state) == EyeState::happy);
            base = open.clone();
            finished(cropped(finish, around), patch).copyTo(base(around));
        }
        cv::resize(base, look.bases[state], cv::Size(base.cols / hi, base.rows / hi), 0, 0, cv::INTER_AREA);
    }
    look.eyes = {canvas.eyes[0] * (1.0f / hi), canvas.eyes[1] * (1.0f / hi)};
    look.eye_radius = (canvas.eyes_drawn ? drawn_eye_radius(canvas) : std::max(canvas.eye_radius, 2.0f * hi)) / hi;
    measure(look);
    look.paw = paw_against(look.paw, colour_at_feet(look));
    return look;
}

// ---- pixel art --------------------------------------------------------------------------------------------------

// Eye sprites by size, as the default pet draws them: 'e' eye, 'w' glint, 'm' line; '.' is the lid.
struct EyeSprites {
    std::array<std::vector<std::string_view>, eye_state_count> left;  // the right eye is the mirror
};

const EyeSprites& eye_sprites(int size) {
    static const EyeSprites large = {{{
        {".eee.", "wweee", "wweee", "eeeee", ".eee."},  // open
        {".....", ".....", ".eee.", "wweee", ".eee."},  // half
        {".....", ".....", "m...m", ".mmm.", "....."},  // closed
        {".....", ".mmm.", "m...m", ".....", "....."},  // happy
        {"m....", ".mm..", "...mm", ".mm..", "m...."},  // squeeze
        {".....", ".mmm.", "m...m", ".....", "....."},  // sad
    }}};
    static const EyeSprites medium = {{{
        {"eee", "wee", "eee"},
        {"...", "mmm", "eee"},
        {"...", "m.m", ".m."},
        {".m.", "m.m", "..."},
        {"m..", ".mm", "m.."},
        {".m.", "m.m", "..."},
    }}};
    static const EyeSprites small = {{{
        {"we", "ee"},
        {"..", "ee"},
        {"..", "mm"},
        {"mm", ".."},
        {"m.", ".m"},
        {"mm", ".."},
    }}};
    // A face only a few art pixels wide: an eye is one pixel, a line when closed.
    static const EyeSprites tiny = {{{{"e"}, {"m"}, {"m"}, {"m"}, {"m"}, {"m"}}}};
    return size >= 5 ? large : size >= 3 ? medium : size >= 2 ? small : tiny;
}

std::vector<std::string_view> mirrored(const std::vector<std::string_view>& rows, std::vector<std::string>& storage) {
    storage.clear();
    for (const std::string_view row : rows) storage.emplace_back(row.rbegin(), row.rend());
    return {storage.begin(), storage.end()};
}

cv::Vec4b opaque(const cv::Scalar& bgr) {
    return {cv::saturate_cast<uint8_t>(bgr[0]), cv::saturate_cast<uint8_t>(bgr[1]), cv::saturate_cast<uint8_t>(bgr[2]),
            255};
}

Look draw_pixel(const Photo& photo, const Cutout& cutout, const Eyes& eyes) {
    Canvas canvas = prepare(photo, cutout, eyes, art_box_width, art_box_height, art_pad, 4.0f);
    cv::Mat solid = canvas.alpha >= 110;
    // Specks of a pixel or two off the body read as dirt on the grid.
    {
        cv::Mat labels, stats, centroids;
        const int count = cv::connectedComponentsWithStats(solid, labels, stats, centroids, 4, CV_32S);
        for (int label = 1; label < count; ++label) {
            if (stats.at<int>(label, cv::CC_STAT_AREA) < 4) solid.setTo(0, labels == label);
        }
    }
    const cv::Mat colour = quantized(livelier(canvas.colour, 1.15, 1.15, 8), solid, 14);

    Look look;
    look.style = "pixel";
    look.unit = 4;
    look.pixel = true;
    look.ink = default_ink;
    look.main = mean_colour(colour, solid);
    look.paw = readable_paw(
        canvas.eyes_found ? lid_colour(colour, solid, canvas.eyes[0], std::max(1.5f, canvas.eye_radius)) : look.main);
    look.eyes = canvas.eyes;
    look.eye_radius = std::max(1.0f, canvas.eye_radius);

    cv::Mat base(colour.size(), CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int y = 0; y < base.rows; ++y) {
        for (int x = 0; x < base.cols; ++x) {
            if (!solid.at<uint8_t>(y, x)) continue;
            const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
            base.at<cv::Vec4b>(y, x) = {c[0], c[1], c[2], 255};
        }
    }

    // Eyes are drawn on as sprites sized to the eye; their colours stand out from the lid (golden on dark fur).
    // At least the two-pixel sprite (three when the face has room) when the eyes are apart enough: a person's eyes
    // would otherwise be single pixels lost in the face.
    const float apart = static_cast<float>(cv::norm(canvas.eyes[1] - canvas.eyes[0]));
    const int least = apart >= 8.0f ? 3 : apart >= 4.0f ? 2 : 1;
    const int size = std::clamp(static_cast<int>(std::lround(canvas.eye_radius * 2)), least, 5);
    const int sprite = size >= 5 ? 5 : size >= 3 ? 3 : size;
    look.eye_radius = std::max(look.eye_radius, static_cast<float>(sprite) / 2);
    const EyeSprites& sprites = eye_sprites(size);
    for (std::size_t state = 0; state < eye_state_count; ++state) {
        cv::Mat drawn = base.clone();
        for (std::size_t side = 0; side < 2; ++side) {
            const cv::Point2f eye = look.eyes[side];
            const cv::Scalar lid = lid_colour(colour, solid, eye, std::max(1.5f, static_cast<float>(sprite) / 2));
            const bool dark_lid = luminance(lid) < 70;
            const cv::Vec4b eye_colour = dark_lid ? cv::Vec4b(40, 180, 236, 255) : cv::Vec4b(40, 26, 40, 255);
            const cv::Vec4b line_colour = dark_lid ? cv::Vec4b(150, 170, 190, 255) : cv::Vec4b(24, 30, 52, 255);
            const std::array<cv::Vec4b, 4> colours = {eye_colour, cv::Vec4b(255, 255, 255, 255), line_colour,
                                                      opaque(lid)};
            std::vector<std::string> storage;
            std::vector<std::string_view> rows = sprites.left[state];
            const bool symmetric =
                state == static_cast<std::size_t>(EyeState::open) || state == static_cast<std::size_t>(EyeState::half);
            if (side == 1 && !symmetric) rows = mirrored(rows, storage);
            const int x0 = static_cast<int>(std::lround(eye.x - static_cast<float>(sprite) / 2));
            const int y0 = static_cast<int>(std::lround(eye.y - static_cast<float>(sprite) / 2));
            // The lid first (only on the body), then the sprite.
            for (int y = y0; y < y0 + sprite; ++y) {
                for (int x = x0; x < x0 + sprite; ++x) {
                    if (x >= 0 && y >= 0 && x < drawn.cols && y < drawn.rows && solid.at<uint8_t>(y, x)) {
                        drawn.at<cv::Vec4b>(y, x) = opaque(lid);
                    }
                }
            }
            std::vector<std::string_view> only_on_body;
            std::vector<std::string> clipped;
            for (std::size_t row = 0; row < rows.size(); ++row) {
                std::string line(rows[row]);
                for (std::size_t column = 0; column < line.size(); ++column) {
                    const int x = x0 + static_cast<int>(column), y = y0 + static_cast<int>(row);
                    if (x < 0 || y < 0 || x >= drawn.cols || y >= drawn.rows || !solid.at<uint8_t>(y, x)) {
                        line[column] = '.';
                    }
                }
                clipped.push_back(line);
            }
            only_on_body.assign(clipped.begin(), clipped.end());
            stamp(drawn, only_on_body, x0, y0, "ewm", colours, false, {});
        }
        look.bases[state] = drawn;
    }
    measure(look);
    look.paw = paw_against(look.paw, colour_at_feet(look), pixel_paw_lightness);
    return look;
}

}  // namespace

Result<Look> draw_look(const Photo& photo, const Cutout& cutout, const Eyes& eyes, const std::string& style) {
    if (cutout.box.empty() || photo.bgr.empty()) return fail("nothing to draw");
    try {
        if (style == "pixel") return draw_pixel(photo, cutout, eyes);
        if (style == "sticker" || style == "plush" || style == "toy3d") return draw_smooth(photo, cutout, eyes, style);
        return fail("unknown style " + style);
    } catch (const cv::Exception& error) {
        return fail(std::string("drawing failed: ") + error.what());
    }
}

}  // namespace kivro::service::maker
