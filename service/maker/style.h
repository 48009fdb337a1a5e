// The four drawing styles. Each turns the cut-out into the pet's base drawing once, in every eye state the
// animations need; the rows then move that drawing around. Sizes are in "look pixels": sheet pixels for the
// smooth styles, art-grid pixels (4 × 4 sheet pixels each) for pixel art, whose frames are composed on the grid and
// scaled up at the end so every art pixel stays a crisp block.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

#include "core/result.h"
#include "maker/cutout.h"
#include "maker/eyes.h"
#include "maker/load.h"

namespace kivro::service::maker {

enum class EyeState { open, half, closed, happy, squeeze, sad };
inline constexpr std::size_t eye_state_count = 6;

struct Look {
    std::string style;
    int unit = 1;        // sheet pixels per look pixel: 4 for pixel art, 1 otherwise
    bool pixel = false;  // frames are composed on the art grid, outlined there, then scaled up by `unit`
    std::array<cv::Mat, eye_state_count> bases;  // CV_8UC4 BGRA, premultiplied, all one size
    cv::Point2f feet;  // bottom centre of the drawing in the bases (the point that stands on the ground)
    float width = 0;   // the drawing's width and height, in look pixels
    float height = 0;
    std::vector<cv::Point2f> hull;    // the convex hull of its silhouette in the bases (pixel corners)
    std::array<cv::Point2f, 2> eyes;  // eye centres in the bases (left, right)
    float eye_radius = 0;
    cv::Scalar ink;       // outline colour, BGR
    cv::Scalar main;      // the subject's main colour, BGR
    cv::Scalar paw;       // its paws' colour (waving, sitting): its face's colour, else its main one, moved off the
                          // lightness of the drawing's bottom, where the sitting paws rest
    bool shadow = false;  // a soft shadow under the feet on frames that touch the ground
};

// Ids the maker draws, in the order the pages offer them (the same as `styles()`).
inline constexpr std::array<const char*, 4> style_ids = {"pixel", "sticker", "plush", "toy3d"};

// Draws the base of `style` from the photo, its cut-out and its eyes. Deterministic.
Result<Look> draw_look(const Photo& photo, const Cutout& cutout, const Eyes& eyes, const std::string& style);

}  // namespace kivro::service::maker
