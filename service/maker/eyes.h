// The subject's eyes, so that the pet can blink, close them to sleep and cry from them. Found in the photo when it
// shows a face: a pair of dark, compact, similar blobs side by side in the upper part of the subject. When no such
// pair stands out (a cup, a toy seen from the back), eyes are placed where a drawn character would have them and
// the styles draw them on.
#pragma once

#include <opencv2/core.hpp>

namespace kivro::service::maker {

struct Eyes {
    cv::Point2f left;    // the eye on the left of the picture
    cv::Point2f right;   // the eye on the right of the picture
    float radius = 0;    // about half an eye's width
    bool found = false;  // false: placed, not found; the styles draw them
};

// `bgr`: the upright photo; `mask`: the cut-out's mask over it (CV_8UC1). Coordinates are the photo's.
Eyes find_eyes(const cv::Mat& bgr, const cv::Mat& mask);

}  // namespace kivro::service::maker
