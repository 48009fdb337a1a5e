#include "desktop/drawn_shape.h"

#include <cstddef>
#include <utility>

namespace kivro::desktop {

std::vector<ShapeRect> drawn_shape(std::span<const uint8_t> pixels, int32_t width, int32_t height, int32_t stride,
                                   int alpha_index, uint8_t threshold) {
    std::vector<ShapeRect> shape;
    if (width <= 0 || height <= 0 || alpha_index < 0 || alpha_index > 3 || stride < width * 4) return shape;
    if (pixels.size() < static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + static_cast<size_t>(width) * 4)
        return shape;
    // The runs of the row above, as indices into `shape`, each still open to grow downwards.
    std::vector<size_t> above;
    std::vector<size_t> current;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + static_cast<size_t>(stride) * static_cast<size_t>(y);
        current.clear();
        size_t next_above = 0;
        for (int32_t x = 0; x < width;) {
            if (row[static_cast<size_t>(x) * 4 + static_cast<size_t>(alpha_index)] < threshold) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < width && row[static_cast<size_t>(x) * 4 + static_cast<size_t>(alpha_index)] >= threshold) ++x;
            // Runs of a row are in column order, so the one above that could match is found by walking along.
            while (next_above < above.size() && shape[above[next_above]].x < start) ++next_above;
            if (next_above < above.size() && shape[above[next_above]].x == start &&
                shape[above[next_above]].width == x - start) {
                ++shape[above[next_above]].height;
                current.push_back(above[next_above]);
                ++next_above;
            } else {
                current.push_back(shape.size());
                shape.push_back(ShapeRect{start, y, x - start, 1});
            }
        }
        std::swap(above, current);
    }
    // Rectangles were made in the order their first row was met: by top row, then column.
    return shape;
}

}  // namespace kivro::desktop
