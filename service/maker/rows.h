// The ten animations, each a row of the sheet, made by moving the styled drawing: it breathes, blinks, walks,
// hangs, falls, sits, sleeps, waves, hops and cries, with letters, hearts, tears and dust drawn in its style.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

#include "maker/style.h"

namespace kivro::service::maker {

struct Animation {
    std::string name;
    int row = 0;
    std::vector<int> durations_ms;  // one per frame
    std::string trigger;            // a short description of when it plays
};

// The ten, in sheet order (row 0 first). Frame counts and times are those of the default pet, so a made pet moves
// at the pace the pet page was tuned for: idle breathes and blinks, the fall's first two frames loop in the air.
const std::vector<Animation>& animations();

// Spacing the drawing keeps from every edge of its cell, in sheet pixels.
inline constexpr int cell_margin = 3;

// The frames of `animation`: cells of the standard size, CV_8UC4 BGRA with premultiplied alpha. Every frame keeps
// the drawing and its effects `cell_margin` pixels clear of the cell's edges.
std::vector<cv::Mat> draw_animation(const Look& look, const Animation& animation);

}  // namespace kivro::service::maker
