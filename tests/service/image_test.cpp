// Photos decoded at a reduced size: the codec shrinks while it decodes, so that checking an upload costs memory in
// proportion to the small result rather than to the size the file declares; damage anywhere still fails.
#include <gtest/gtest.h>

#include "image/photo.h"
#include "photos.h"

namespace kivro::service::testing {
namespace {

TEST(ImageDecode, AReducedDecodeKeepsTheColoursAtASmallerSizeAndStillFindsDamage) {
    const struct {
        const char* what;
        std::string bytes;
        uint32_t width, height;  // of the reduced decode, longer side 256 or a little more
    } cases[] = {
        // PNG keeps every 4th row and column; JPEG decodes at 1/4; WebP's scaler goes to exactly 256.
        {"png", png_photo(1200, 700, {40, 90, 200}), 300, 175},
        {"jpeg", jpeg_photo(1200, 700, {40, 90, 200}), 300, 175},
        {"webp", webp_photo(1200, 700, {40, 90, 200}), 256, 149},
    };
    for (const auto& c : cases) {
        const auto reduced = image::decode(c.bytes, {.max_side = 256});
        ASSERT_TRUE(reduced) << c.what << ": " << reduced.error();
        EXPECT_EQ(reduced->width, c.width) << c.what;
        EXPECT_EQ(reduced->height, c.height) << c.what;
        ASSERT_EQ(reduced->rgba.size(), std::size_t{c.width} * c.height * 4) << c.what;
        for (const std::size_t at : {std::size_t{0}, reduced->rgba.size() / 2 / 4 * 4, reduced->rgba.size() - 4}) {
            EXPECT_NEAR(reduced->rgba[at], 40, 3) << c.what;
            EXPECT_NEAR(reduced->rgba[at + 1], 90, 3) << c.what;
            EXPECT_NEAR(reduced->rgba[at + 2], 200, 3) << c.what;
            EXPECT_EQ(reduced->rgba[at + 3], 255) << c.what;
        }
        // The whole file is still read: cut short, it fails at any size.
        const std::string cut = c.bytes.substr(0, c.bytes.size() * 3 / 4);
        EXPECT_FALSE(image::decode(cut, {.max_side = 256})) << c.what;
        EXPECT_FALSE(image::decode(cut)) << c.what;
        // A picture already small enough is decoded whole.
        const auto whole = image::decode(c.bytes, {.max_side = 2000});
        ASSERT_TRUE(whole) << c.what;
        EXPECT_EQ(whole->width, 1200u) << c.what;
    }
}

TEST(ImageDecode, APictureDeclaringTooManyPixelsIsRefusedFromItsHeader) {
    EXPECT_EQ(image::decode(png_bomb(20000, 20000)).error(), "the image has too many pixels");
    const auto probed = image::probe(png_bomb(6300, 6300));
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->width, 6300u);
    // Within the ceiling, a bomb's empty data is found out by the reduced decode without the declared memory.
    EXPECT_FALSE(image::decode(png_bomb(6300, 6300), {.max_side = 256}));
}

}  // namespace
}  // namespace kivro::service::testing
