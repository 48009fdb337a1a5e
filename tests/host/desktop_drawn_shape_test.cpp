// The drawn pixels of an image as rectangles: what a pet window takes clicks on where the window system is told
// a shape (the Windows backend's window region).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/drawn_shape.h"

namespace kivro::desktop {
namespace {

// RGBA pixels from rows of text: '#' drawn (alpha 255), '+' faint (alpha 15, below the threshold), '.' clear.
// `padding` bytes end each row, as a bitmap's stride may.
std::vector<uint8_t> image(const std::vector<std::string>& rows, int padding = 0) {
    std::vector<uint8_t> pixels;
    for (const auto& row : rows) {
        for (const char c : row) {
            const uint8_t alpha = c == '#' ? 255 : c == '+' ? 15 : 0;
            pixels.insert(pixels.end(), {200, 100, 50, alpha});
        }
        pixels.insert(pixels.end(), static_cast<size_t>(padding), 0xff);
    }
    return pixels;
}

TEST(DrawnShape, RowsOfDrawnPixelsBecomeRectanglesMergedDownwards) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::vector<ShapeRect> shape;
    };
    const Case cases[] = {
        {"all clear, faint fringes included", {"....", ".++.", "...."}, {}},
        {"a block", {"....", ".##.", ".##.", "...."}, {{1, 1, 2, 2}}},
        {"the whole image", {"###", "###"}, {{0, 0, 3, 2}}},
        {"two runs in a row", {"#..#", "#..#"}, {{0, 0, 1, 2}, {3, 0, 1, 2}}},
        // A run that changes width starts a new rectangle; the one above it ends.
        {"a head on a body", {".#..", "####", "####"}, {{1, 0, 1, 1}, {0, 1, 4, 2}}},
        {"a body under a gap", {"##..", "....", "##.."}, {{0, 0, 2, 1}, {0, 2, 2, 1}}},
        // A run above that matches nothing below is passed over on the way to one that does.
        {"a run ends, the next goes on", {"#.#.##", "....##"}, {{0, 0, 1, 1}, {2, 0, 1, 1}, {4, 0, 2, 2}}},
        {"edges touch the image's sides", {"#....#", "######"}, {{0, 0, 1, 1}, {5, 0, 1, 1}, {0, 1, 6, 1}}},
    };
    for (const auto& c : cases) {
        const auto width = static_cast<int32_t>(c.rows.front().size());
        const auto height = static_cast<int32_t>(c.rows.size());
        const auto pixels = image(c.rows);
        EXPECT_EQ(drawn_shape(pixels, width, height, width * 4), c.shape) << c.what;
        // The same with rows padded past their pixels, as a bitmap's stride may be.
        const auto padded = image(c.rows, 8);
        EXPECT_EQ(drawn_shape(padded, width, height, width * 4 + 8), c.shape) << c.what << ", padded rows";
    }
}

TEST(DrawnShape, AlphaIsReadWhereThePixelFormatKeepsIt) {
    // A premultiplied BGRA pixel keeps alpha last, an ARGB one first.
    const std::vector<uint8_t> argb = {255, 1, 2, 3, 0, 255, 255, 255};
    EXPECT_EQ(drawn_shape(argb, 2, 1, 8, 0), (std::vector<ShapeRect>{{0, 0, 1, 1}}));
    EXPECT_EQ(drawn_shape(argb, 2, 1, 8, 3), (std::vector<ShapeRect>{{1, 0, 1, 1}}));
}

TEST(DrawnShape, SizesThePixelsCannotHoldGiveNothing) {
    const auto pixels = image({"##", "##"});
    EXPECT_TRUE(drawn_shape(pixels, 2, 3, 8).empty());   // one row more than there is
    EXPECT_TRUE(drawn_shape(pixels, 3, 2, 12).empty());  // wider than the pixels
    EXPECT_TRUE(drawn_shape(pixels, 2, 2, 4).empty());   // a stride shorter than a row
    EXPECT_TRUE(drawn_shape(pixels, 0, 2, 8).empty());
    EXPECT_TRUE(drawn_shape(pixels, 2, 2, 8, 4).empty());  // no such byte in a pixel
    EXPECT_EQ(drawn_shape(pixels, 2, 2, 8).size(), 1u);
}

}  // namespace
}  // namespace kivro::desktop
