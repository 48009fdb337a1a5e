/*
 * Converts single colours and whole images to and from L*a*b* through OpenCV's float path, which
 * expects channels scaled to 0–1 in BGR order, and compares two such colours by hue, chroma and
 * lightness.
 */
#include "maker/lab.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace kivro::service::maker {

cv::Vec3f to_lab(Rgb colour) {
    cv::Mat3f pixel(1, 1, cv::Vec3f(colour.b / 255.0f, colour.g / 255.0f, colour.r / 255.0f));
    cv::Mat3f lab;
    cv::cvtColor(pixel, lab, cv::COLOR_BGR2Lab);
    return lab(0, 0);
}

Rgb to_rgb(const cv::Vec3f& lab) {
    cv::Mat3f pixel(1, 1, lab);
    cv::Mat3f bgr;
    cv::cvtColor(pixel, bgr, cv::COLOR_Lab2BGR);
    // Lab can hold colours outside the RGB range, so results below 0 or above 1 are clamped before
    // narrowing.
    const auto channel = [](float value) {
        return static_cast<uint8_t>(std::clamp(std::lround(value * 255.0f), 0L, 255L));
    };
    const cv::Vec3f c = bgr(0, 0);
    return {channel(c[2]), channel(c[1]), channel(c[0])};
}

cv::Mat lab_image(const cv::Mat& bgr) {
    cv::Mat scaled, lab;
    bgr.convertTo(scaled, CV_32FC3, 1.0 / 255);
    cv::cvtColor(scaled, lab, cv::COLOR_BGR2Lab);
    return lab;
}

bool shade_of(const cv::Vec3f& a, const cv::Vec3f& b) {
    const float ca = chroma(a), cb = chroma(b);
    // Near grey, the hue angle is mostly noise.
    if (std::min(ca, cb) < 10) return false;
    const float hue_a = std::atan2(a[2], a[1]), hue_b = std::atan2(b[2], b[1]);
    float turn = std::abs(hue_a - hue_b) * 180 / float(CV_PI);
    // Hues wrap around: 175° and -175° differ by 350, which becomes 10.
    if (turn > 180) turn = 360 - turn;
    return turn < 16 && std::min(ca, cb) >= 0.65f * std::max(ca, cb) && std::abs(a[0] - b[0]) <= 42;
}

}  // namespace kivro::service::maker
