// CIE L*a*b* colours for the photo reader: L 0–100, a and b about ±100 (D65), as OpenCV's float conversion gives
// them. Distances between them are CIE76 ΔE: about 2 is just noticeable, 10 a clearly different shade, 25 a
// different colour.
#pragma once

#include <opencv2/core.hpp>

#include <cmath>

#include "maker/traits.h"

namespace kivro::service::maker {

cv::Vec3f to_lab(Rgb colour);
Rgb to_rgb(const cv::Vec3f& lab);

// The whole image in L*a*b*: CV_32FC3 from CV_8UC3 BGR.
cv::Mat lab_image(const cv::Mat& bgr);

inline float delta_e(const cv::Vec3f& a, const cv::Vec3f& b) {
    return static_cast<float>(cv::norm(a - b));
}
inline float chroma(const cv::Vec3f& lab) {
    return std::hypot(lab[1], lab[2]);
}

// Whether `a` and `b` are one colour in light and in shade (curly or long fur's shadowed folds): the same hue, about
// as vivid, and a lightness apart that light alone makes. Two greys or two near-blacks are not judged here.
bool shade_of(const cv::Vec3f& a, const cv::Vec3f& b);

}  // namespace kivro::service::maker
