// Finding the subject of a photo. `Segmenter` is the seam: the maker ships the classical GrabCut one, and a learned
// segmenter can take its place without the rest of the maker changing.
#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <memory>

#include "core/result.h"

namespace kivro::service::maker {

class Segmenter {
public:
    virtual ~Segmenter() = default;
    // `photo`: CV_8UC3 BGR, upright, at most a thousand or so pixels on its longer side. Answers a CV_8UC1 mask of
    // the same size: 255 on the subject, 0 on the background, values between where it is unsure. It needs to be
    // neither clean nor in one piece (the cut-out cleans it up); an error, or a mask that covers almost nothing or
    // almost everything, makes the cut-out fall back to a centred ellipse. Must not throw; deterministic for a
    // fixed photo.
    virtual Result<cv::Mat> segment(const cv::Mat& photo) const = 0;
};

struct GrabCutOptions {
    // The copy GrabCut runs on: at most this many pixels (its time grows with them), and at most `working_side` on
    // its longer side. 320 × 240: a landscape photo at 320 pixels wide, a square one at 277.
    int working_pixels = 320 * 240;
    int working_side = 320;
    int iterations = 4;
    // Time guard: no further iteration starts once the segmenting thread has used this much processor time (the
    // first always runs). Processor time rather than wall time, so a busy machine does not change the result.
    std::chrono::milliseconds budget{2500};
};

// GrabCut started from a mask rather than a rectangle: the whole frame "probably background", a large centred
// ellipse "probably subject" (it reaches the frame's bottom, where a portrait's body is cut off) and a small core
// "subject". Photos of pets and people are framed around
// them, and the soft start lets a subject that touches the frame's edge keep its parts there. A subject on much of
// the frame's edge (a close-up) is cut again from that first answer, with colour models that no longer take it
// for background.
std::unique_ptr<Segmenter> grabcut_segmenter(GrabCutOptions options = {});

}  // namespace kivro::service::maker
