// Where a window's picture is drawn: the pixels of an image that are not (nearly) clear, as rectangles, so that a
// window system can take the pointer only there and let clicks elsewhere through to the windows below. A pure
// function of the pixels.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kivro::desktop {

struct ShapeRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ShapeRect&) const = default;
};

// Below this alpha a pixel counts as clear: a shadow's or an outline's faint fringe does not take clicks.
inline constexpr uint8_t drawn_alpha = 16;

// The drawn pixels of a `width` × `height` image of 4-byte pixels whose alpha is byte `alpha_index` of each pixel,
// rows `stride` bytes apart: the runs of drawn pixels of each row, a run merged with the one right above it when
// both span the same columns. Sorted by row, then column; they never overlap. Nothing for an image too small
// for its sizes.
std::vector<ShapeRect> drawn_shape(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t stride,
                                   int alpha_index = 3, uint8_t threshold = drawn_alpha);

}  // namespace kivro::desktop
