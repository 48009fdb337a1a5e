/*
 * Draws in two stages: the shape functions write anti-aliased 255s into a one-channel mask, and
 * `paint` then blends a colour through that mask onto premultiplied BGRA. Several shapes can share
 * a mask before it is painted, so their overlaps do not get a second coat. `lay_over` merges two
 * colour images directly, and `stamp` writes whole pixels onto an art grid without a mask.
 * `premultiplied` and `straight` convert between the two forms of alpha.
 */
#include "maker/paint.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <numbers>

namespace kivro::service::maker {

namespace {

// Fixed-point coordinates for OpenCV's drawing: 4 fractional bits, so shapes land between pixels.
constexpr int shift = 4;
constexpr float unit = 1 << shift;

// Rounds to the nearest sixteenth of a pixel: 10.3 becomes 165, which OpenCV reads as 10.3125. The
// result only makes sense to calls that are also given `shift`.
cv::Point fixed(cv::Point2f point) {
    return {static_cast<int>(std::lround(point.x * unit)), static_cast<int>(std::lround(point.y * unit))};
}

// `fillPoly` closes the outline itself, so the first point need not be repeated at the end.
void fill_polygon(cv::Mat& coverage, const std::vector<cv::Point2f>& points) {
    std::vector<cv::Point> fixed_points;
    fixed_points.reserve(points.size());
    for (const cv::Point2f& point : points) fixed_points.push_back(fixed(point));
    cv::fillPoly(coverage, std::vector<std::vector<cv::Point>>{fixed_points}, cv::Scalar(255), cv::LINE_AA, shift);
}

// `shift` applies to the radius as well as the centre, so both are scaled: a radius of 2.5 is
// passed as 40.
void disc(cv::Mat& coverage, cv::Point2f at, float radius) {
    cv::circle(coverage, fixed(at), static_cast<int>(std::lround(radius * unit)), cv::Scalar(255), cv::FILLED,
               cv::LINE_AA, shift);
}

}  // namespace

cv::Mat blank_coverage(cv::Size size) {
    return cv::Mat(size, CV_8UC1, cv::Scalar(0));
}

// Multiplying the colour by `a` premultiplies it, so it can be added to the pixel's scaled-down
// old value. White at coverage 128 on a clear pixel gives 128 in all four channels. With colours
// up to 255 and an opacity from 0 to 1, no colour channel ends up above alpha, apart from
// rounding.
void paint(cv::Mat& image, const cv::Mat& coverage, const cv::Scalar& colour, double opacity) {
    CV_Assert(image.type() == CV_8UC4 && coverage.type() == CV_8UC1 && image.size() == coverage.size());
    for (int y = 0; y < image.rows; ++y) {
        cv::Vec4b* row = image.ptr<cv::Vec4b>(y);
        const uint8_t* cover = coverage.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (cover[x] == 0) continue;
            const double a = cover[x] / 255.0 * opacity;
            for (int c = 0; c < 3; ++c) {
                row[x][c] = cv::saturate_cast<uint8_t>(colour[c] * a + row[x][c] * (1 - a));
            }
            row[x][3] = cv::saturate_cast<uint8_t>(255 * a + row[x][3] * (1 - a));
        }
    }
}

// The layer's colours already carry their alpha, so only the image below is scaled. Adding 127
// rounds the division to nearest: 100 at alpha 128 over 200 keeps (200 × 127 + 127) / 255 = 100
// and gives 200.
void lay_over(cv::Mat& image, const cv::Mat& layer) {
    CV_Assert(image.type() == CV_8UC4 && layer.type() == CV_8UC4 && image.size() == layer.size());
    for (int y = 0; y < image.rows; ++y) {
        cv::Vec4b* row = image.ptr<cv::Vec4b>(y);
        const cv::Vec4b* over = layer.ptr<cv::Vec4b>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (over[x][3] == 0) continue;
            const int keep = 255 - over[x][3];
            for (int c = 0; c < 4; ++c)
                row[x][c] = cv::saturate_cast<uint8_t>(over[x][c] + (row[x][c] * keep + 127) / 255);
        }
    }
}

// The ink is laid under the whole shape, not just around it, so the fill's soft edge blends into
// ink and no background shows through the seam. A width of 2 makes a 5 × 5 kernel, which grows the
// shape by 2 pixels on each side.
void paint_outlined(cv::Mat& image, const cv::Mat& coverage, const cv::Scalar& fill, const cv::Scalar& ink,
                    int ink_width) {
    if (ink_width > 0) {
        cv::Mat grown;
        cv::dilate(coverage, grown,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(ink_width * 2 + 1, ink_width * 2 + 1)));
        paint(image, grown, ink);
    }
    paint(image, coverage, fill);
}

void polygon(cv::Mat& coverage, std::span<const cv::Point2f> points) {
    fill_polygon(coverage, std::vector<cv::Point2f>(points.begin(), points.end()));
}

// `RotatedRect` takes full side lengths, hence the doubled radii.
void oval(cv::Mat& coverage, cv::Point2f centre, cv::Size2f radii, float degrees) {
    cv::ellipse(coverage, cv::RotatedRect(centre, cv::Size2f(radii.width * 2, radii.height * 2), degrees),
                cv::Scalar(255), cv::FILLED, cv::LINE_AA);
}

// The curve is 32 units wide and runs from -17 to about 12 in height, so adding 2.5 centres it on
// `at`. The y is subtracted because image rows grow downwards. At size 34 the heart is 32 pixels
// wide and about 29 tall.
void heart_shape(cv::Mat& coverage, cv::Point2f at, float size) {
    std::vector<cv::Point2f> points;
    const float scale = size / 34.0f;
    for (int i = 0; i < 48; ++i) {
        const double t = 2 * std::numbers::pi * i / 48;
        const double x = 16 * std::pow(std::sin(t), 3);
        const double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
        points.emplace_back(at.x + static_cast<float>(x) * scale, at.y - static_cast<float>(y + 2.5) * scale);
    }
    fill_polygon(coverage, points);
}

// A four-pointed star: the angle starts straight up and moves in steps of 45 degrees, with long
// radii on the axes and short ones between. Size 20 gives radii of 10 and 2.6.
void sparkle_shape(cv::Mat& coverage, cv::Point2f at, float size) {
    std::vector<cv::Point2f> points;
    const float outer = size / 2, inner = size * 0.13f;
    for (int i = 0; i < 8; ++i) {
        const double angle = std::numbers::pi / 4 * i - std::numbers::pi / 2;
        const float radius = i % 2 == 0 ? outer : inner;
        points.emplace_back(at.x + radius * static_cast<float>(std::cos(angle)),
                            at.y + radius * static_cast<float>(std::sin(angle)));
    }
    fill_polygon(coverage, points);
}

void z_shape(cv::Mat& coverage, cv::Point2f at, float size) {
    // The factor 1.6 sets the diagonal's horizontal width: at size 10 the bars are 2 high and the
    // diagonal is 3.2 across. The points must follow the outline in order, or it would cross
    // itself.
    const float h = size / 2, bar = size * 0.2f;
    // Top bar, diagonal, bottom bar as one outline.
    fill_polygon(coverage, {{at.x - h, at.y - h},
                            {at.x + h, at.y - h},
                            {at.x + h, at.y - h + bar},
                            {at.x - h + bar * 1.6f, at.y + h - bar},
                            {at.x + h, at.y + h - bar},
                            {at.x + h, at.y + h},
                            {at.x - h, at.y + h},
                            {at.x - h, at.y + h - bar},
                            {at.x + h - bar * 1.6f, at.y - h + bar},
                            {at.x - h, at.y - h + bar}});
}

// The disc's bottom lies at 0.18 + 0.32 = 0.5 of the size below `at` and the tip 0.5 above, so the
// drop is exactly `size` tall. The triangle's lower corners sit almost on the circle (0.94² +
// 0.35² is about 1), so the sides meet it without a step.
void drop_shape(cv::Mat& coverage, cv::Point2f at, float size) {
    const float radius = size * 0.32f;
    const cv::Point2f round(at.x, at.y + size * 0.18f);
    disc(coverage, round, radius);
    fill_polygon(coverage, {{at.x, at.y - size / 2},
                            {round.x + radius * 0.94f, round.y - radius * 0.35f},
                            {round.x - radius * 0.94f, round.y - radius * 0.35f}});
}

// Three overlapping discs reach from 0.46 of the size on the left to 0.48 on the right.
void puff_shape(cv::Mat& coverage, cv::Point2f at, float size) {
    disc(coverage, {at.x - size * 0.22f, at.y + size * 0.05f}, size * 0.24f);
    disc(coverage, {at.x + size * 0.05f, at.y - size * 0.08f}, size * 0.3f);
    disc(coverage, {at.x + size * 0.28f, at.y + size * 0.08f}, size * 0.2f);
}

// Fewer than two points draw nothing. Unlike the points, the thickness is in whole pixels, at
// least 1, so a width of 0.4 still shows.
void stroke(cv::Mat& coverage, std::span<const cv::Point2f> points, float width) {
    const int thickness = std::max(1, static_cast<int>(std::lround(width)));
    for (std::size_t i = 1; i < points.size(); ++i) {
        cv::line(coverage, fixed(points[i - 1]), fixed(points[i]), cv::Scalar(255), thickness, cv::LINE_AA, shift);
    }
}

void stamp(cv::Mat& grid, std::span<const std::string_view> rows, int x, int y, std::string_view keys,
           std::span<const cv::Vec4b> colours, bool outline, const cv::Vec4b& ink) {
    // Rows may differ in length, and anything outside them counts as empty. That lets the outline
    // pass ask about column or row -1.
    const auto filled = [&](int column, int row) {
        if (row < 0 || row >= static_cast<int>(rows.size())) return false;
        const std::string_view line = rows[static_cast<std::size_t>(row)];
        if (column < 0 || column >= static_cast<int>(line.size())) return false;
        const char key = line[static_cast<std::size_t>(column)];
        return key != '.' && key != ' ';
    };
    const int height = static_cast<int>(rows.size());
    int width = 0;
    for (const std::string_view line : rows) width = std::max(width, static_cast<int>(line.size()));
    // Pixels that fall outside the grid are dropped, so a stamp may hang over its edge.
    const auto put = [&](int column, int row, const cv::Vec4b& colour) {
        const int gx = x + column, gy = y + row;
        if (gx >= 0 && gy >= 0 && gx < grid.cols && gy < grid.rows) grid.at<cv::Vec4b>(gy, gx) = colour;
    };
    if (outline) {
        // Runs one cell beyond the sprite on every side to reach the surrounding ring. A single
        // filled cell gets ink on its four sides but not its corners; holes inside a sprite are
        // inked as well.
        for (int row = -1; row <= height; ++row) {
            for (int column = -1; column <= width; ++column) {
                if (filled(column, row)) continue;
                if (filled(column - 1, row) || filled(column + 1, row) || filled(column, row - 1) ||
                    filled(column, row + 1)) {
                    put(column, row, ink);
                }
            }
        }
    }
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            if (!filled(column, row)) continue;
            const char key = rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
            const std::size_t index = keys.find(key);
            // A key without a colour leaves the grid's pixel as it was, although it still counts
            // as filled for the outline.
            if (index != std::string_view::npos && index < colours.size()) put(column, row, colours[index]);
        }
    }
}

// The conversion treats only the fourth channel specially, so it suits BGRA despite the constant's
// name.
cv::Mat premultiplied(const cv::Mat& straight_image) {
    cv::Mat out;
    cv::cvtColor(straight_image, out, cv::COLOR_RGBA2mRGBA);
    return out;
}

// Not an exact inverse where alpha is low: at alpha 1 a premultiplied colour can only be 0 or 1,
// so the finer shades are gone.
cv::Mat straight(const cv::Mat& premultiplied_image) {
    cv::Mat out;
    cv::cvtColor(premultiplied_image, out, cv::COLOR_mRGBA2RGBA);
    return out;
}

}  // namespace kivro::service::maker
