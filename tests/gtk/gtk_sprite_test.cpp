// The sprite layer of a pet window on a real X server with openbox and xcompmgr: the window's own pixels (XGetImage
// on its 32-bit visual) hold the frame asked for at the bottom centre, scaled, and nothing around it; after a flip,
// an expose of the whole window, a scale change and a page reload, and under a page element drawn over it.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <fstream>

#include "gtk_fixture.h"

// After the host's headers: Xlib defines `Status` as a macro.
#include <gdk/gdkx.h>
#undef Status

namespace kivro::gtk_test {
namespace {

// The sheet: 2 rows of 4 cells, 20 x 20 each; every cell transparent but for an opaque square from 4 to 16.
constexpr int cell = 20;
constexpr std::array<std::array<uint32_t, 4>, 2> colours{{{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u},
                                                          {0xFFFF00FFu, 0xFF00FFFFu, 0xFF808080u, 0xFFFF8000u}}};

std::filesystem::path write_sheet() {
    const auto file = run_root() / "sprite-sheet.png";
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4 * cell, 2 * cell);
    cairo_t* cr = cairo_create(surface);
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            const uint32_t c = colours[row][column];
            cairo_set_source_rgb(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0);
            cairo_rectangle(cr, column * cell + 4, row * cell + 4, 12, 12);
            cairo_fill(cr);
        }
    }
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    return file;
}

// A pet-like page: transparent, with one white element (the bubble) over part of where the frame stands.
const std::string bubble_page = std::string(R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent}
#bubble{position:absolute;left:60px;top:166px;width:20px;height:8px;background:#fff}
</style></head><body><div id="bubble"></div><script>)") +
                                report_js +
                                "requestAnimationFrame(()=>requestAnimationFrame(()=>report('painted')));"
                                "</script></body></html>";

class SpriteLayerTest : public testing::Test {
protected:
    void SetUp() override { Pages::instance().add("/bubble.html", bubble_page); }
    void TearDown() override {
        for (const auto& label : backend().windows().labels()) (void)backend().windows().destroy(label);
        pump_for(100ms);
        Pages::instance().clear();
    }
    platform::Windows& windows() { return backend().windows(); }

    platform::SpriteSheet sheet(double scale) {
        platform::SpriteSheet s;
        s.file = m_file;
        s.cell = {cell, cell};
        s.columns = 4;
        s.scale = scale;
        s.pixel_art = true;
        s.rows = {{0, 4}, {1, 4}};
        return s;
    }
    // Waits until the window's pixel at (x, y) is `argb`; answers the last value read.
    uint32_t pixel_becomes(unsigned long xid, int x, int y, uint32_t argb) {
        uint32_t last = 0;
        pump_until([&] {
            last = window_pixel(xid, x, y).value_or(0x12345678u);
            return last == argb;
        }, 5s);
        return last;
    }
    uint32_t pixel(unsigned long xid, int x, int y) { return window_pixel(xid, x, y).value_or(0x12345678u); }

    std::filesystem::path m_file = write_sheet();
};

TEST_F(SpriteLayerTest, TheWindowHoldsTheFrameAskedForAtItsBottomCentreAndNothingElse) {
    // A 140 x 196 window; at scale 2 the 40 x 40 frame stands at x 50..90, y 156..196, its square at 58..82,
    // 164..188 (crisp: twice the sheet's pixels).
    ASSERT_TRUE(windows().create(pet_spec("pet-sprite", "bubble.html", 200, 300)));
    ASSERT_TRUE(windows().set_sprite_sheet("pet-sprite", sheet(2)));
    ASSERT_TRUE(windows().play_sprite("pet-sprite", {0, {0}, {1000}, true}));
    ASSERT_TRUE(wait_report("pet-sprite", "painted"));
    const unsigned long xid = xid_of("pet-sprite");

    EXPECT_EQ(pixel_becomes(xid, 70, 180, colours[0][0]), colours[0][0]);
    for (const auto& [x, y] : {std::pair{58, 164}, {81, 187}}) EXPECT_EQ(pixel(xid, x, y), colours[0][0]) << x << "," << y;
    // Transparent around it: the cell's own margin, above, beside, and the page's empty parts.
    for (const auto& [x, y] : {std::pair{57, 180}, {82, 180}, {70, 189}, {51, 157}, {70, 150}, {10, 10}, {20, 190}})
        EXPECT_EQ(pixel(xid, x, y) >> 24, 0u) << x << "," << y << ": " << std::hex << pixel(xid, x, y);
    // The bubble, drawn by the page, lies over the frame.
    EXPECT_EQ(pixel_becomes(xid, 70, 170, 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(xid, 70, 175), colours[0][0]);

    // A flip on the layer's own timer: the next frame replaces the first whole.
    ASSERT_TRUE(windows().play_sprite("pet-sprite", {1, {2, 3}, {60, 60'000}, false}));
    EXPECT_EQ(pixel_becomes(xid, 70, 180, colours[1][3]), colours[1][3]);
    EXPECT_EQ(pixel(xid, 58, 164), colours[1][3]);
    EXPECT_EQ(pixel(xid, 70, 170), 0xFFFFFFFFu);
    EXPECT_EQ(*windows().sprite_frame("pet-sprite"), (platform::SpriteFrame{1, 3, 2.0}));
    // The bubble goes: the frame shows where it was, and nothing of it stays.
    ASSERT_TRUE(windows().run_script("pet-sprite", "document.getElementById('bubble').style.display='none'"));
    EXPECT_EQ(pixel_becomes(xid, 70, 170, colours[1][3]), colours[1][3]);
    EXPECT_EQ(pixel(xid, 62, 167), colours[1][3]);
    ASSERT_TRUE(windows().run_script("pet-sprite", "document.getElementById('bubble').style.display=''"));
    EXPECT_EQ(pixel_becomes(xid, 70, 170, 0xFFFFFFFFu), 0xFFFFFFFFu);
    // The whole window exposed (as when a window above it goes away): every pixel is painted again, the page's
    // from the view, so the bubble and the frame come back as they were and nothing else shows.
    pump_for(100ms);
    GdkWindow* exposed = gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid);
    ASSERT_NE(exposed, nullptr);
    gdk_window_invalidate_rect(exposed, nullptr, TRUE);
    pump_for(300ms);
    EXPECT_EQ(pixel(xid, 70, 170), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(xid, 70, 180), colours[1][3]);
    for (const auto& [x, y] : {std::pair{57, 180}, {10, 10}, {20, 190}}) EXPECT_EQ(pixel(xid, x, y) >> 24, 0u) << x << "," << y;

    // A reload of the page: the frame stays on screen all the way through.
    ASSERT_TRUE(windows().run_script("pet-sprite", "location.reload()"));
    int lost = 0;
    for (int i = 0; i < 40; ++i) {
        pump_for(25ms);
        if (pixel(xid, 70, 180) != colours[1][3]) ++lost;
    }
    EXPECT_EQ(lost, 0) << "reads of 40 without the frame during the reload";
    ASSERT_TRUE(wait_report("pet-sprite", "painted"));

    // Scale 3: a 60 x 60 frame at x 40..100, y 136..196, square at 52..88, 148..184.
    ASSERT_TRUE(windows().set_sprite_sheet("pet-sprite", sheet(3)));
    EXPECT_EQ(pixel_becomes(xid, 52, 148, colours[1][3]), colours[1][3]);
    EXPECT_EQ(pixel(xid, 87, 183), colours[1][3]);
    EXPECT_EQ(pixel(xid, 51, 180) >> 24, 0u);
    // Scale 1: a 20 x 20 frame at x 60..80, y 176..196; nothing of the larger frame stays.
    ASSERT_TRUE(windows().set_sprite_sheet("pet-sprite", sheet(1)));
    EXPECT_EQ(pixel_becomes(xid, 53, 149, 0), 0u);
    EXPECT_EQ(pixel(xid, 70, 186), colours[1][3]);
    for (const auto& [x, y] : {std::pair{53, 180}, {86, 160}, {63, 179}, {70, 160}})
        EXPECT_EQ(pixel(xid, x, y) >> 24, 0u) << x << "," << y << ": " << std::hex << pixel(xid, x, y);
}

TEST_F(SpriteLayerTest, BadSheetsAreRefusedWithTheirTextsAndTheDefaultPetsWebpSheetIsCut) {
    ASSERT_TRUE(windows().create(pet_spec("pet-a", "bubble.html", 100, 100)));
    EXPECT_EQ(windows().play_sprite("pet-a", {0, {0}, {100}, true}).error(), "the pet's sprite has no sheet yet");
    auto missing = sheet(1);
    missing.file = run_root() / "no-such-sheet.webp";
    EXPECT_EQ(windows().set_sprite_sheet("pet-a", missing).error(), "could not open the spritesheet no-such-sheet.webp");
    const auto text_file = run_root() / "not-a-sheet.webp";
    std::ofstream(text_file) << "hello, not an image";
    missing.file = text_file;
    EXPECT_EQ(windows().set_sprite_sheet("pet-a", missing).error(), "the spritesheet is neither a PNG nor a WebP image");
    auto broken_webp = run_root() / "broken.webp";
    const std::string broken("RIFF\x10\0\0\0WEBPVP8 garbage", 23);
    std::ofstream(broken_webp, std::ios::binary) << broken;
    missing.file = broken_webp;
    EXPECT_EQ(windows().set_sprite_sheet("pet-a", missing).error(), "the spritesheet is not a readable WebP image");
    EXPECT_EQ(windows().play_sprite("pet-a", {0, {0}, {100}, true}).error(), "the pet's sprite has no sheet yet");

    // The default pet's WebP sheet, in two windows at one scale (the second served from the first's frames).
    platform::SpriteSheet kivro;
    kivro.file = std::filesystem::path(KIVRO_SOURCE_DIR) / "assets/default-pet/spritesheet.webp";
    kivro.cell = {192, 208};
    kivro.columns = 8;
    kivro.scale = 0.7;
    kivro.rows = {{0, 6}, {7, 4}};
    ASSERT_TRUE(windows().create(pet_spec("pet-b", "bubble.html", 300, 100)));
    ASSERT_TRUE(windows().set_sprite_sheet("pet-a", kivro));
    ASSERT_TRUE(windows().set_sprite_sheet("pet-b", kivro));
    ASSERT_TRUE(windows().play_sprite("pet-a", {7, {3}, {100}, true}));
    EXPECT_EQ(*windows().sprite_frame("pet-a"), (platform::SpriteFrame{7, 3, 0.7}));
    EXPECT_EQ(*windows().sprite_frame("pet-b"), std::nullopt);
}

TEST_F(SpriteLayerTest, EachRowsDrawnBoundsAreItsFramesClearlyOpaquePixelsTogetherInTheManifestsPixels) {
    // 2 rows of 2 cells, 20 x 20: row 0 draws x 4..10, y 6..16 in one frame and x 8..16, y 3..16 in the other,
    // with a faint fringe (alpha 20) above and beside them; row 1 draws nothing but a fringe.
    const auto file = run_root() / "bounds-sheet.png";
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * cell, 2 * cell);
    cairo_t* cr = cairo_create(surface);
    const auto fill = [&](int x, int y, int width, int height, double alpha) {
        cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, alpha);
        cairo_rectangle(cr, x, y, width, height);
        cairo_fill(cr);
    };
    fill(4, 6, 6, 10, 1);
    fill(cell + 8, 3, 8, 13, 1);
    fill(cell + 2, 1, 17, 1, 20 / 255.0);
    fill(cell + 18, 1, 1, 10, 20 / 255.0);
    fill(3, cell + 2, 10, 10, 20 / 255.0);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);

    ASSERT_TRUE(windows().create(pet_spec("pet-bounds", "bubble.html", 100, 100)));
    EXPECT_EQ(*windows().sprite_row_bounds("pet-bounds"), std::vector<platform::SpriteRowBounds>{});
    auto s = sheet(1);
    s.file = file;
    s.columns = 2;
    s.rows = {{0, 2}, {1, 2}};
    // Whatever the pet's size, the bounds are the sheet's own pixels.
    for (const double scale : {1.0, 2.0, 3.0}) {
        s.scale = scale;
        ASSERT_TRUE(windows().set_sprite_sheet("pet-bounds", s)) << scale;
        EXPECT_EQ(*windows().sprite_row_bounds("pet-bounds"),
                  (std::vector<platform::SpriteRowBounds>{{0, 3, 4, 16}}))
            << scale;
    }
    EXPECT_FALSE(windows().sprite_row_bounds("pet-none"));
}

}  // namespace
}  // namespace kivro::gtk_test
