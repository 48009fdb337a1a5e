// The renderers: one posed scene drawn into one cell in a style of `styles()` (styles.h). Every style draws the
// same parts at the same places; they differ in how: `pixel` on a small art grid with a limited palette and a one-pixel outline, scaled up
// with nearest neighbour; `sticker` flat fills with a bold ink outline and a white sticker border; `plush` soft
// shading, stitched seams and a fabric texture; `toy3d` glossy shading, highlights and a rim light.
#pragma once

#include <opencv2/core.hpp>

#include <string_view>

#include "maker/scene.h"

namespace kivro::service::maker {

// A 192 × 208 CV_8UC4 BGRA cell with straight alpha, transparent where nothing is drawn. `style` is one of
// `styles()` (an empty Mat for any other). Deterministic and thread-safe (each call draws on its own surface).
cv::Mat render(const Scene& scene, std::string_view style);

}  // namespace kivro::service::maker
