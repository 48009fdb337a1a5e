#include "maker/eyes.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace kivro::service::maker {

namespace {

struct Blob {
    cv::Point2f centre;
    float radius;    // of a disc of the same area
    float contrast;  // mean darkness against the surroundings, 0-255
};

// Eyes sit in the upper part of a subject: a pair's middle in its top 45 %. A little more is searched, so an eye
// on that line is seen whole.
constexpr double eye_line_share = 0.45;
constexpr double head_share = 0.55;
// Widest subject searched at full size, in pixels.
constexpr int search_width = 320;

std::vector<Blob> dark_blobs(const cv::Mat& gray, const cv::Mat& inside, int kernel) {
    cv::Mat darkness;
    cv::morphologyEx(gray, darkness, cv::MORPH_BLACKHAT,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(kernel * 2 + 1, kernel * 2 + 1)));
    darkness.setTo(0, inside == 0);
    double strongest = 0;
    cv::minMaxLoc(darkness, nullptr, &strongest);
    std::vector<Blob> blobs;
    if (strongest < 30) return blobs;
    cv::Mat marked = darkness >= std::max(24.0, strongest * 0.45);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(marked, labels, stats, centroids, 8, CV_32S);
    for (int label = 1; label < count && blobs.size() < 64; ++label) {
        const int area = stats.at<int>(label, cv::CC_STAT_AREA);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        if (area < 4) continue;
        const double fill = static_cast<double>(area) / (w * h);
        const double aspect = static_cast<double>(w) / h;
        // Eyes are round or wider than tall (a person's, half shut); the streaks of a tabby's forehead are tall.
        if (fill < 0.35 || aspect < 0.45 || aspect > 4) continue;
        const float radius = static_cast<float>(std::sqrt(area / std::numbers::pi));
        if (radius > static_cast<float>(kernel) * 1.1f)
            continue;  // larger than the probe: a shadow or a dark patch, not an eye
        const cv::Rect box(stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP), w, h);
        const float contrast = static_cast<float>(cv::mean(darkness(box), labels(box) == label)[0]);
        blobs.push_back({cv::Point2f(static_cast<float>(centroids.at<double>(label, 0)),
                                     static_cast<float>(centroids.at<double>(label, 1))),
                         radius, contrast});
    }
    return blobs;
}

// How far the dark of an eye reaches from a point on it, as the radius of a disc of the same area: the pixels
// darker than halfway between the eye's darkest and the skin around it, joined across a glint.
float dark_extent(const cv::Mat& gray, cv::Point2f centre, float radius) {
    const int reach = static_cast<int>(std::ceil(radius * 3));
    const cv::Rect area =
        cv::Rect(static_cast<int>(centre.x) - reach, static_cast<int>(centre.y) - reach, reach * 2 + 1, reach * 2 + 1) &
        cv::Rect(0, 0, gray.cols, gray.rows);
    if (area.width < 3 || area.height < 3) return radius;
    const cv::Mat patch = gray(area);
    const cv::Point2f local = centre - cv::Point2f(static_cast<float>(area.x), static_cast<float>(area.y));
    uint8_t darkest = 255;
    cv::Point darkest_at;
    std::vector<uint8_t> around;
    for (int y = 0; y < patch.rows; ++y) {
        for (int x = 0; x < patch.cols; ++x) {
            const float d = std::hypot(static_cast<float>(x) - local.x, static_cast<float>(y) - local.y);
            const uint8_t v = patch.at<uint8_t>(y, x);
            if (d <= radius * 0.6f && v < darkest) darkest = v, darkest_at = {x, y};
            if (d >= radius * 2.2f) around.push_back(v);
        }
    }
    if (around.empty() || darkest == 255) return radius;
    std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
    const double middle = (darkest + around[around.size() / 2]) / 2.0;
    cv::Mat dark = patch <= middle;
    const int joint = std::max(3, static_cast<int>(radius * 0.6f) | 1);
    cv::morphologyEx(dark, dark, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(joint, joint)));
    cv::Mat labels;
    cv::connectedComponents(dark, labels, 8, CV_32S);
    const int label = labels.at<int>(darkest_at);
    if (label == 0) return radius;
    return static_cast<float>(std::sqrt(cv::countNonZero(labels == label) / std::numbers::pi));
}

// Where a drawn character's eyes go: on a line at 40 % of the head band (the top 45 % of the subject), 18 % of the
// band's width either side of its middle.
Eyes placed_eyes(const cv::Mat& mask) {
    const cv::Rect box = cv::boundingRect(mask);
    Eyes eyes;
    if (box.empty()) return eyes;
    const int band_height = std::max(1, static_cast<int>(box.height * 0.45));
    const cv::Rect band_box = cv::boundingRect(mask(cv::Rect(box.x, box.y, box.width, band_height)));
    const float middle = static_cast<float>(box.x + band_box.x) + static_cast<float>(band_box.width) / 2;
    const float line = static_cast<float>(box.y) + static_cast<float>(band_height) * 0.4f;
    const float spread = static_cast<float>(band_box.width) * 0.18f;
    eyes.left = {middle - spread, line};
    eyes.right = {middle + spread, line};
    eyes.radius = std::max(2.0f, static_cast<float>(band_box.width) * 0.075f);
    return eyes;
}

}  // namespace

Eyes find_eyes(const cv::Mat& bgr, const cv::Mat& mask) {
    const Eyes placed = placed_eyes(mask);
    const cv::Rect box = cv::boundingRect(mask);
    if (box.width < 16 || box.height < 16) return placed;
    try {
        if (box.width > search_width) {
            // Searched on a smaller copy: the probes grow with the subject, and large ones are slow.
            const double scale = static_cast<double>(search_width) / box.width;
            cv::Mat small_bgr, small_mask;
            cv::resize(bgr, small_bgr, cv::Size(), scale, scale, cv::INTER_AREA);
            cv::resize(mask, small_mask, small_bgr.size(), 0, 0, cv::INTER_AREA);
            Eyes found = find_eyes(small_bgr, small_mask);
            if (!found.found) return placed;
            const float back = static_cast<float>(1 / scale);
            found.left *= back;
            found.right *= back;
            found.radius *= back;
            return found;
        }
        const cv::Rect head(box.x, box.y, box.width, std::max(1, static_cast<int>(box.height * head_share)));
        cv::Mat gray, lab;
        cv::cvtColor(bgr(head), gray, cv::COLOR_BGR2GRAY);
        cv::GaussianBlur(gray, gray, cv::Size(3, 3), 0);
        cv::Mat whole_gray;
        cv::cvtColor(bgr, whole_gray, cv::COLOR_BGR2GRAY);
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        // Only well inside the subject: its outline against a light background is dark too.
        cv::Mat inside;
        cv::erode(mask(head) >= 128, inside,
                  cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(1, 1) * std::max(3, box.width / 30 | 1)));

        // Eyes are alike: the same colour, and each the other's mirror image (compared at one size, as one eye
        // may look smaller than the other in a turned head).
        const cv::Rect frame(0, 0, whole_gray.cols, whole_gray.rows);
        const auto alike = [&](const Blob& a, const Blob& b) {
            std::array<cv::Scalar, 2> colours;
            std::array<cv::Mat, 2> patches;
            for (std::size_t k = 0; k < 2; ++k) {
                const Blob& blob = k == 0 ? a : b;
                const cv::Point centre(head.x + static_cast<int>(std::lround(blob.centre.x)),
                                       head.y + static_cast<int>(std::lround(blob.centre.y)));
                const int reach = std::max(2, static_cast<int>(std::ceil(blob.radius * 1.3f)));
                const cv::Rect patch(centre.x - reach, centre.y - reach, reach * 2 + 1, reach * 2 + 1);
                if ((patch & frame) != patch) return 0.0;
                cv::Mat disc = cv::Mat::zeros(patch.size(), CV_8UC1);
                cv::circle(disc, {reach, reach}, std::max(1, static_cast<int>(blob.radius)), cv::Scalar(255),
                           cv::FILLED);
                colours[k] = cv::mean(lab(patch), disc);
                cv::resize(whole_gray(patch), patches[k], cv::Size(24, 24), 0, 0, cv::INTER_AREA);
            }
            cv::Mat mirrored, correlation;
            cv::flip(patches[1], mirrored, 1);
            cv::matchTemplate(patches[0], mirrored, correlation, cv::TM_CCOEFF_NORMED);
            const double shape = std::max(0.0f, correlation.at<float>(0, 0));
            return std::exp(-cv::norm(colours[0] - colours[1]) / 20) * (0.3 + 0.7 * shape);
        };

        double best_score = 0;
        Eyes best;
        std::array<Blob, 2> best_blobs{};
        for (const double share : {1.0 / 32, 1.0 / 20, 1.0 / 13, 1.0 / 8}) {
            const int kernel = std::max(2, static_cast<int>(box.width * share));
            const std::vector<Blob> blobs = dark_blobs(gray, inside, kernel);
            for (std::size_t i = 0; i < blobs.size(); ++i) {
                for (std::size_t j = i + 1; j < blobs.size(); ++j) {
                    const Blob& a = blobs[i].centre.x < blobs[j].centre.x ? blobs[i] : blobs[j];
                    const Blob& b = blobs[i].centre.x < blobs[j].centre.x ? blobs[j] : blobs[i];
                    const float dx = b.centre.x - a.centre.x, dy = std::abs(b.centre.y - a.centre.y);
                    const float radius = (a.radius + b.radius) / 2;
                    const float similar = std::min(a.radius, b.radius) / std::max(a.radius, b.radius);
                    if (radius < 1.2f || similar < 0.5f || dy > 0.35f * dx) continue;
                    if (dx < 2.4f * radius || dx > 20.0f * radius) continue;
                    if (dx > 0.75f * static_cast<float>(box.width)) continue;
                    const float weaker = std::min(a.contrast, b.contrast) / 100;
                    const float height = ((a.centre.y + b.centre.y) / 2) / static_cast<float>(head.height);
                    if (height > eye_line_share / head_share) continue;
                    // Bigger dark pairs beat specks of fur pattern.
                    const double size = std::sqrt(std::min(1.0, radius / (0.035 * box.width)));
                    const double before =
                        100 * weaker * weaker * similar * (1.0 - dy / dx) * (1.05 - 0.2 * height) * size;
                    if (before <= best_score) continue;  // likeness only lowers it
                    const double score = before * alike(a, b);
                    if (score > best_score) {
                        best_score = score;
                        best_blobs = {a, b};
                        best.left = a.centre + cv::Point2f(static_cast<float>(head.x), static_cast<float>(head.y));
                        best.right = b.centre + cv::Point2f(static_cast<float>(head.x), static_cast<float>(head.y));
                        best.radius = radius * 1.15f;
                        best.found = true;
                    }
                }
            }
        }
        // A weak pair is more likely two dark spots of a pattern than a face: draw eyes on instead.
        if (!best.found || best_score < 18) return placed;
        // A small probe sees only part of a big eye (the pupil, or the dark beside a glint): measure the eye's own
        // dark, but never past three times what the probe saw.
        float radius = (best_blobs[0].radius + best_blobs[1].radius) / 2;
        float extent = 0;
        for (const Blob& eye : best_blobs) {
            extent += std::min(dark_extent(gray, eye.centre, eye.radius), 3 * eye.radius) / 2;
        }
        radius = std::max(radius, extent);
        best.radius = radius * 1.15f;
        return best;
    } catch (const cv::Exception&) {
    }
    return placed;
}

}  // namespace kivro::service::maker
