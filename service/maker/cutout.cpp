#include "maker/cutout.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kivro::service::maker {

namespace {

cv::Mat ellipse_kernel(int size) {
    size = std::max(3, size | 1);
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(size, size));
}

// Holes of the subject (background pixels the frame's edge cannot reach) smaller than `largest` pixels become
// subject. Bigger ones are real openings (a cup's handle, the space between legs) and stay.
void fill_small_holes(cv::Mat& mask, double largest) {
    cv::Mat background = 255 - mask;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(background, labels, stats, centroids, 4, CV_32S);
    for (int label = 1; label < count; ++label) {
        const int x = stats.at<int>(label, cv::CC_STAT_LEFT), y = stats.at<int>(label, cv::CC_STAT_TOP);
        const int w = stats.at<int>(label, cv::CC_STAT_WIDTH), h = stats.at<int>(label, cv::CC_STAT_HEIGHT);
        const bool touches_edge = x == 0 || y == 0 || x + w == mask.cols || y + h == mask.rows;
        if (touches_edge || stats.at<int>(label, cv::CC_STAT_AREA) > largest) continue;
        mask.setTo(255, labels == label);
    }
}

double share_of(const cv::Mat& mask) {
    return static_cast<double>(cv::countNonZero(mask)) / static_cast<double>(mask.total());
}

cv::Mat fallback_ellipse(const cv::Size& size) {
    cv::Mat mask(size, CV_8UC1, cv::Scalar(0));
    cv::ellipse(mask, cv::Point(size.width / 2, size.height / 2),
                cv::Size(size.width * 36 / 100, size.height * 42 / 100), 0, 0, 360, cv::Scalar(255), cv::FILLED,
                cv::LINE_AA);
    return mask;
}

// A soft edge about one pixel of the finished sprite wide, whatever the photo's size.
cv::Mat feathered(const cv::Mat& hard) {
    const double sigma = std::max(0.6, std::max(hard.cols, hard.rows) / 500.0);
    cv::Mat soft;
    cv::GaussianBlur(hard, soft, cv::Size(), sigma);
    return soft;
}

bool usable(const cv::Mat& mask) {
    if (mask.empty()) return false;
    const double share = share_of(mask);
    return share >= least_subject_share && share <= 1.0 - least_subject_share;
}

cv::Mat blank_window(cv::Size size, const cv::Rect& window, float corner) {
    cv::Mat out = cv::Mat::zeros(size, CV_8UC1);
    const int r = std::max(1, std::min({static_cast<int>(corner), window.width / 2, window.height / 2}));
    cv::rectangle(out, cv::Rect(window.x + r, window.y, window.width - 2 * r, window.height), cv::Scalar(255),
                  cv::FILLED);
    cv::rectangle(out, cv::Rect(window.x, window.y + r, window.width, window.height - 2 * r), cv::Scalar(255),
                  cv::FILLED);
    for (const cv::Point corner_centre :
         {cv::Point(window.x + r, window.y + r), cv::Point(window.br().x - r - 1, window.y + r),
          cv::Point(window.x + r, window.br().y - r - 1), cv::Point(window.br().x - r - 1, window.br().y - r - 1)}) {
        cv::circle(out, corner_centre, r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    }
    return out;
}

// A subject the photo's frame cuts off (a close-up face, a body below the shoulders) ends in straight edges and
// square corners; rounding the frame's corners off it makes a head or a bust of it rather than a tile.
void round_frame_corners(cv::Mat& hard) {
    const int touching = cv::countNonZero(hard.row(0)) + cv::countNonZero(hard.row(hard.rows - 1)) +
                         cv::countNonZero(hard.col(0)) + cv::countNonZero(hard.col(hard.cols - 1));
    if (touching < (hard.cols + hard.rows) / 10) return;
    const cv::Mat window = blank_window(hard.size(), cv::Rect(0, 0, hard.cols, hard.rows),
                                        0.22f * static_cast<float>(std::min(hard.cols, hard.rows)));
    cv::min(hard, window >= 128, hard);
}

}  // namespace

cv::Mat clean_mask(const cv::Mat& rough) {
    cv::Mat mask = rough >= 128;
    const int unit = std::max(3, std::min(mask.cols, mask.rows) / 100);
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, ellipse_kernel(unit));
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, ellipse_kernel(unit));

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    if (count <= 1) return {};
    int largest = 1;
    for (int label = 2; label < count; ++label) {
        if (stats.at<int>(label, cv::CC_STAT_AREA) > stats.at<int>(largest, cv::CC_STAT_AREA)) largest = label;
    }
    mask = labels == largest;
    fill_small_holes(mask, 0.015 * stats.at<int>(largest, cv::CC_STAT_AREA));

    // Smooth the outline: GrabCut's blocky, upscaled edge becomes a clean curve.
    cv::GaussianBlur(mask, mask, cv::Size(), unit * 0.8);
    return mask >= 128;
}

Cutout cut_out(const Photo& photo, const Segmenter& segmenter) {
    Cutout cutout;
    cv::Mat hard;
    if (!photo.alpha.empty()) {
        // A photo with its own transparency is a cut-out already: keep every opaque part of it.
        cv::Mat own = photo.alpha >= 128;
        if (usable(own)) {
            hard = own;
            cutout.source = CutoutSource::photo_alpha;
        }
    }
    if (hard.empty()) {
        cutout.source = CutoutSource::segmenter;
        if (auto rough = segmenter.segment(photo.bgr);
            rough && rough->size() == photo.bgr.size() && rough->type() == CV_8UC1) {
            try {
                hard = clean_mask(*rough);
            } catch (const cv::Exception&) {
                hard.release();
            }
        }
        if (!usable(hard)) {
            hard = fallback_ellipse(photo.bgr.size());
            cutout.source = CutoutSource::fallback;
        }
    }
    if (cutout.source == CutoutSource::segmenter) round_frame_corners(hard);
    cutout.mask = cutout.source == CutoutSource::photo_alpha ? photo.alpha.clone() : feathered(hard);
    cutout.mask.setTo(0, cutout.mask < 8);
    cutout.box = cv::boundingRect(cutout.mask);
    return cutout;
}

Cutout framed_on_face(const Cutout& cutout, const Eyes& eyes) {
    if (!eyes.found || cutout.box.empty()) return cutout;
    const float apart = static_cast<float>(cv::norm(eyes.right - eyes.left));
    if (apart <= 0 || apart >= 0.13f * static_cast<float>(cutout.box.width)) return cutout;
    const cv::Point2f middle = (eyes.left + eyes.right) * 0.5f;
    const cv::Rect window =
        cv::Rect(cv::Point(static_cast<int>(middle.x - 2.8f * apart), cutout.box.y),
                 cv::Point(static_cast<int>(middle.x + 2.8f * apart), static_cast<int>(middle.y + 4.4f * apart))) &
        cutout.box;
    if (window.width < 8 || window.height < 8) return cutout;
    // A rounded window, so the cut through the body does not end in sharp corners.
    cv::Mat keep = blank_window(cutout.mask.size(), window, apart * 0.9f);
    Cutout framed;
    framed.source = cutout.source;
    cv::min(cutout.mask, keep, framed.mask);
    // Only the piece with the face: bits of the subject the window cut off go.
    cv::Mat labels;
    cv::connectedComponents(framed.mask >= 128, labels, 8, CV_32S);
    const int face = labels.at<int>(std::clamp(static_cast<int>(middle.y), 0, labels.rows - 1),
                                    std::clamp(static_cast<int>(middle.x), 0, labels.cols - 1));
    if (face == 0) return cutout;
    cv::Mat piece;
    cv::dilate(labels == face, piece, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5)));
    framed.mask.setTo(0, piece == 0);
    framed.box = cv::boundingRect(framed.mask);
    return framed;
}

}  // namespace kivro::service::maker
