// The subject cut out of its photo: a segmenter's rough mask cleaned up into one solid piece with a soft edge, or
// the photo's own transparency when it brings some, or a centred ellipse when neither finds a subject. Always
// gives something to draw a pet from.
#pragma once

#include <opencv2/core.hpp>

#include "maker/eyes.h"
#include "maker/load.h"
#include "maker/segmenter.h"

namespace kivro::service::maker {

enum class CutoutSource { segmenter, photo_alpha, fallback };

struct Cutout {
    cv::Mat mask;  // CV_8UC1 over the whole photo: 255 subject, 0 background, a feathered edge between
    cv::Rect box;  // the subject's bounding box in the photo
    CutoutSource source = CutoutSource::segmenter;
};

// A subject covering less than this share of the frame, or more than 1 - it, is taken as not found.
inline constexpr double least_subject_share = 0.02;

Cutout cut_out(const Photo& photo, const Segmenter& segmenter);

// When a face was found and is small within a wide subject (a person among their things, a pet on a sofa), keeps
// the head and shoulders, so the face still reads when the pet is 140 pixels tall. Otherwise `cutout` unchanged.
Cutout framed_on_face(const Cutout& cutout, const Eyes& eyes);

// The clean-up alone, on a rough mask (values ≥ 128 are the subject): small specks and gaps closed, the largest
// piece kept, its small holes filled, the outline smoothed. Empty when nothing is left.
cv::Mat clean_mask(const cv::Mat& rough);

}  // namespace kivro::service::maker
