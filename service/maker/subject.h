// Finding the animal (or person) in a photo: the region that stands out from the background, found by how little of
// it touches the photo's edge and how much its colours differ from what does, then cut along its outline.
#pragma once

#include <opencv2/core.hpp>

#include <optional>
#include <vector>

namespace kivro::service::maker {

struct SubjectHints {
    std::optional<cv::Rect> face;    // a face found in the photo, in its pixels: part of the subject
    std::vector<cv::Vec3f> colours;  // L*a*b* coat colours the description names: likely on the subject
};

struct Subject {
    cv::Mat mask;          // CV_8UC1 of the photo's size: 255 on the subject, 0 elsewhere
    cv::Rect box;          // the mask's bounds; the whole photo when nothing stood out
    bool found = false;    // a region stood out from the background
    double salience = 0;   // how strongly it stood out, 0–1 (the mean salience of the cut region)
    cv::Mat salience_map;  // CV_32F 0–1 at the size the search ran at, for looking at
};

// Deterministic for the same photo and hints; thread-safe.
Subject find_subject(const cv::Mat& bgr, const SubjectHints& hints);

}  // namespace kivro::service::maker
