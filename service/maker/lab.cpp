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

}  // namespace kivro::service::maker
