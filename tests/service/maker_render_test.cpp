// The renderers on a posed cat drawn for the test: what each style promises about its pixels (a crisp sprite on a
// 4 × 4 grid, a white sticker border), true transparency around the pet, styles that differ, and the same bytes
// from any thread.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "maker/render.h"
#include "maker/styles.h"
#include "maker_scenes.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::maker {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

using testing::cat;
using testing::ellipse;

// Every style of the maker's table.
const std::vector<std::string> all_styles = [] {
    std::vector<std::string> ids;
    for (const maker::Style& style : maker::styles()) ids.push_back(style.id);
    return ids;
}();

// Where the scene has something, at sheet resolution: shapes filled and lines stroked, each Bézier flattened.
cv::Mat coverage(const Scene& scene, bool effects) {
    cv::Mat mask(cell_height, cell_width, CV_8U, cv::Scalar(0));
    constexpr int shift = 4;
    for (const Part& part : scene.parts) {
        if (part.clip >= 0 || (!effects && part.material == Material::effect)) continue;  // inside its parent
        std::vector<cv::Point> polygon;
        const auto put = [&](Point p) {
            // OpenCV puts whole coordinates at pixel centres, the scene at pixel corners.
            polygon.emplace_back(static_cast<int>(std::lround((p.x - 0.5) * 16)),
                                 static_cast<int>(std::lround((p.y - 0.5) * 16)));
        };
        const std::vector<Point>& points = part.path.points;
        put(points[0]);
        for (std::size_t i = 1; i + 2 < points.size(); i += 3) {
            const Point a = points[i - 1], b = points[i], c = points[i + 1], d = points[i + 2];
            for (int k = 1; k <= 16; ++k) {
                const double t = k / 16.0, u = 1 - t;
                put({u * u * u * a.x + 3 * u * u * t * b.x + 3 * u * t * t * c.x + t * t * t * d.x,
                     u * u * u * a.y + 3 * u * u * t * b.y + 3 * u * t * t * c.y + t * t * t * d.y});
            }
        }
        if (part.path.closed) {
            cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, 255, cv::LINE_8, shift);
        } else {
            cv::polylines(mask, polygon, false, 255, std::max(1, static_cast<int>(std::lround(part.line_width))),
                          cv::LINE_8, shift);
        }
    }
    return mask;
}

// The distance of every pixel from the scene's coverage, in pixels (0 inside).
cv::Mat distance_outside(const Scene& scene, bool effects = true) {
    cv::Mat outside = 255 - coverage(scene, effects), distance;
    cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    return distance;
}

double opaque_share(const cv::Mat& cell, const cv::Mat& where, auto&& test) {
    int in = 0, passing = 0;
    for (int y = 0; y < cell.rows; ++y) {
        for (int x = 0; x < cell.cols; ++x) {
            if (!where.at<uint8_t>(y, x)) continue;
            ++in;
            passing += test(cell.at<cv::Vec4b>(y, x)) ? 1 : 0;
        }
    }
    return in ? static_cast<double>(passing) / in : 0;
}

// Mean luma (0–1) of the cell's pixels in `where` as seen over a desktop of colour `desktop` (BGR); nothing when
// `where` holds no pixel.
std::optional<double> luma_over_desktop(const cv::Mat& cell, const cv::Mat& where, const cv::Vec3d& desktop) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < cell.rows; ++y) {
        for (int x = 0; x < cell.cols; ++x) {
            if (!where.at<uint8_t>(y, x)) continue;
            const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
            const double a = p[3] / 255.0;
            double l = 0;
            for (int c = 0; c < 3; ++c)
                l += (c == 0 ? 0.114 : c == 1 ? 0.587 : 0.299) * (p[c] * a + desktop[c] * (1 - a));
            sum += l / 255, ++n;
        }
    }
    if (n == 0) return std::nullopt;
    return sum / n;
}

TEST(MakerRender, EveryStyleDrawsACellAndNothingForAnUnknownStyle) {
    for (const std::string& style : all_styles) {
        const cv::Mat cell = render(cat(), style);
        ASSERT_EQ(cell.type(), CV_8UC4) << style;
        ASSERT_EQ(cell.size(), cv::Size(cell_width, cell_height)) << style;
        EXPECT_EQ(cv::countNonZero(render(Scene{}, style).reshape(1)), 0) << style << ": an empty scene draws nothing";
    }
    EXPECT_TRUE(render(cat(), "watercolour").empty());
}

TEST(MakerRender, PixelIsACrispSpriteOnAFourPixelGrid) {
    const cv::Mat cell = render(cat(), "pixel");
    std::set<uint32_t> palette;
    for (int y = 0; y < cell_height; ++y) {
        for (int x = 0; x < cell_width; ++x) {
            const cv::Vec4b pixel = cell.at<cv::Vec4b>(y, x);
            ASSERT_TRUE(pixel[3] == 0 || pixel[3] == 255) << "alpha " << int(pixel[3]) << " at " << x << "," << y;
            ASSERT_EQ(pixel, cell.at<cv::Vec4b>(y / 4 * 4, x / 4 * 4)) << "not one 4 × 4 block at " << x << "," << y;
            if (pixel[3]) palette.insert(pixel[0] | pixel[1] << 8 | pixel[2] << 16);
        }
    }
    // Eight colours of the scene in up to three steps each, the outline and the catch-light; effects in two.
    EXPECT_GE(palette.size(), 8u);
    EXPECT_LE(palette.size(), 36u);

    // The pet's silhouette is outlined in a dark line one art pixel wide: art pixels next to the outside are dark.
    cv::Mat art;
    cv::resize(cell, art, cv::Size(), 0.25, 0.25, cv::INTER_NEAREST);
    int edge = 0, dark = 0;
    for (int y = 13; y < art.rows; ++y) {  // below the effects
        for (int x = 0; x < art.cols; ++x) {
            const auto outside = [&](int u, int v) {
                return u < 0 || v < 0 || u >= art.cols || v >= art.rows || art.at<cv::Vec4b>(v, u)[3] == 0;
            };
            const cv::Vec4b pixel = art.at<cv::Vec4b>(y, x);
            if (!pixel[3] || !(outside(x - 1, y) || outside(x + 1, y) || outside(x, y - 1) || outside(x, y + 1))) {
                continue;
            }
            ++edge;
            dark += 0.114 * pixel[0] + 0.587 * pixel[1] + 0.299 * pixel[2] < 70 ? 1 : 0;
        }
    }
    EXPECT_GT(edge, 100);
    EXPECT_GE(dark, edge * 95 / 100) << dark << " of " << edge << " edge pixels are dark";
}

TEST(MakerRender, PixelKeepsANoseAndAnOpenMouthUnderItApart) {
    // A black nose with an open red mouth a pixel under it, as the rig draws a dog's face: on the 4-pixel grid a
    // row of the muzzle stays between them, so they do not merge into one dark patch.
    Scene scene = cat();
    for (Part& part : scene.parts) {
        if (part.name == "nose") part.colour = {30, 24, 26};
        if (part.name == "mouth") part.path = ellipse(158, 118, 6, 5), part.material = Material::skin;
        if (part.name == "mouth") part.name = "mouth-open", part.colour = {210, 40, 60};
    }
    const cv::Mat cell = render(scene, "pixel");
    const auto nose = [&](int x, int y) {
        const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
        return p[3] && p[0] < 90 && p[1] < 90 && p[2] < 90;
    };
    const auto mouth = [&](int x, int y) {
        const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
        return p[3] && p[2] > 140 && p[1] < 110;
    };
    int noses = 0, mouths = 0, touching = 0;
    for (int y = 96; y < 132; y += 4) {
        for (int x = 140; x < 176; x += 4) {
            noses += nose(x, y);
            mouths += mouth(x, y);
            touching += mouth(x, y) && nose(x, y - 4);
        }
    }
    EXPECT_GT(noses, 0);
    EXPECT_GT(mouths, 0);
    EXPECT_EQ(touching, 0);
}

TEST(MakerRender, PixelEyesAsSmallAsADogsKeepTheirIrisPupilAndCatchLight) {
    // Open eyes of the size the rig gives a dog (a few sheet pixels across): on the 4-pixel grid each still shows
    // its green iris, its dark pupil and a white catch-light, rather than one dark dot.
    Scene scene = cat();
    for (Part& part : scene.parts) {
        double cx = 0;
        for (const Point& p : part.path.points) cx += p.x / static_cast<double>(part.path.points.size());
        if (part.name == "eye") part.path = ellipse(cx, 96, 4.2, 5.4);
        if (part.name == "pupil") part.path = ellipse(cx - 0.5, 96.5, 2.6, 3.8);
    }
    const cv::Mat cell = render(scene, "pixel");
    for (const int x0 : {126, 156}) {
        SCOPED_TRACE(x0);
        int iris = 0, pupil = 0, light = 0;
        for (int y = 84; y < 110; y += 4) {
            for (int x = x0 - 12; x < x0 + 12; x += 4) {
                const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);  // BGR
                if (!p[3]) continue;
                iris += p[1] > 130 && p[2] < 170 && p[0] < 110;
                pupil += p[0] < 60 && p[1] < 60 && p[2] < 60;
                light += p[0] > 240 && p[1] > 240 && p[2] > 240;
            }
        }
        EXPECT_GE(iris, 1);
        EXPECT_GE(pupil, 2);
        EXPECT_GE(light, 1);
    }
}

TEST(MakerRender, PixelColoursDoNotDependOnWhatElseTheFrameShows) {
    // Two parts a shade apart, as a reader samples a head and a body, drawn in either order and alone: each keeps
    // its colour, so a pet's palette is the same in every frame.
    const Part left{"left", ellipse(60, 100, 24, 24), Rgb{201, 160, 110}};
    const Part right{"right", ellipse(132, 100, 24, 24), Rgb{205, 157, 113}};
    const auto colour_at = [](const Scene& scene, int x) { return render(scene, "pixel").at<cv::Vec4b>(100, x); };
    const cv::Vec4b left_colour = colour_at(Scene{{left, right}}, 60),
                    right_colour = colour_at(Scene{{left, right}}, 132);
    EXPECT_EQ(colour_at(Scene{{right, left}}, 60), left_colour);
    EXPECT_EQ(colour_at(Scene{{right, left}}, 132), right_colour);
    EXPECT_EQ(colour_at(Scene{{left}}, 60), left_colour);
    EXPECT_EQ(colour_at(Scene{{right}}, 132), right_colour);
}

TEST(MakerRender, EveryStyleLeavesTheCellExactlyTransparentAroundThePet) {
    // How far each style draws outside the parts: the pixel grid's outline and rounding, the sticker's ink and
    // border (drawn a little smaller, its bottom lifted to where the others' feet end), plush's fibres and toy3d's
    // thin line.
    const std::vector<std::pair<std::string, double>> reach = {
        {"pixel", 9.5}, {"sticker", 11.5}, {"plush", 5}, {"toy3d", 3}};
    for (const bool closed : {false, true}) {
        const Scene scene = cat(closed);
        const cv::Mat distance = distance_outside(scene);
        cv::Mat depth;  // how deep inside the pet
        cv::distanceTransform(coverage(scene, true), depth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
        for (const auto& [style, most] : reach) {
            const cv::Mat cell = render(scene, style);
            int stray = 0, missing = 0;
            for (int y = 0; y < cell_height; ++y) {
                for (int x = 0; x < cell_width; ++x) {
                    const float d = distance.at<float>(y, x);
                    const uint8_t alpha = cell.at<cv::Vec4b>(y, x)[3];
                    if (d > most && alpha != 0) ++stray;
                    if (depth.at<float>(y, x) > 3 && alpha == 0) ++missing;
                }
            }
            EXPECT_EQ(stray, 0) << style << ": drawn pixels beyond " << most << " px of the pet";
            EXPECT_EQ(missing, 0) << style << ": pixels of the pet left transparent";
        }
    }
}

TEST(MakerRender, ABlackCoatShowsItsEdgeOnADarkDesktopAndStaysBlack) {
    // The cat in black fur with a black stripe on a ginger head: the black coat keeps to black inside, yet the band
    // along its silhouette has light in it (a lighter outline, rim or fibres) so its shape shows on a dark desktop;
    // the stripe, a small dark feature, stays dark rather than being lifted with the coat.
    const auto luma = [](const cv::Vec4b& p) { return (0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2]) / 255; };
    for (const std::string& style : all_styles) {
        SCOPED_TRACE(style);
        Scene black = cat();
        for (Part& part : black.parts) {
            if (part.material == Material::fur && part.name != "head" && part.name != "muzzle")
                part.colour = {18, 17, 22};
        }
        const cv::Mat cell = render(black, style);
        cv::Mat alpha, inside, edge;
        cv::extractChannel(cell, alpha, 3);
        const cv::Mat opaque = alpha == 255;
        cv::erode(opaque, inside, cv::Mat(), {-1, -1}, 5);
        cv::erode(opaque, edge, cv::Mat(), {-1, -1}, 3);
        edge = opaque & ~edge;
        cv::Mat body(cell.size(), CV_8U, cv::Scalar(0));
        cv::ellipse(body, {94, 150}, {30, 14}, 0, 0, 360, 255, -1);
        EXPECT_GT(opaque_share(cell, body & inside, [&](const cv::Vec4b& p) { return luma(p) < 0.3; }), 0.8)
            << "the body reads black";
        EXPECT_GT(opaque_share(cell, edge, [&](const cv::Vec4b& p) { return luma(p) > 0.26; }), 0.2)
            << "the silhouette shows on a dark desktop";

        Scene striped = cat();
        for (Part& part : striped.parts) {
            if (part.name == "head-stripe") part.colour = {14, 12, 16};
        }
        const cv::Mat stripe = render(striped, style)(cv::Rect(133, 64, 5, 10));
        EXPECT_GT(opaque_share(stripe, cv::Mat(stripe.size(), CV_8U, cv::Scalar(255)),
                               [&](const cv::Vec4b& p) { return luma(p) < 0.16; }),
                  0.5)
            << "the black stripe stays black";
    }
}

TEST(MakerRender, AWhitePlushCoatShowsItsEdgeOnALightDesktop) {
    // White felt over a light desktop: the band along the pet's silhouette is clearly darker than the desktop.
    Scene white = cat();
    for (Part& part : white.parts) {
        if (part.material == Material::fur) part.colour = {250, 249, 246};
    }
    const cv::Mat cell = render(white, "plush");
    cv::Mat alpha, inner;
    cv::extractChannel(cell, alpha, 3);
    cv::erode(alpha > 0, inner, cv::Mat(), {-1, -1}, 2);
    const cv::Mat edge = (alpha > 0) & ~inner;
    const cv::Vec3d desktop{222, 231, 236};  // BGR
    const std::optional<double> seen = luma_over_desktop(cell, edge, desktop);
    ASSERT_TRUE(seen);
    EXPECT_LT(*seen, 0.72) << "the edge is nearly as light as the desktop (0.9)";
}

TEST(MakerRender, ABlackPlushCoatGlowsAlongItsOutlineOnADarkDesktop) {
    // Black felt over a dark desktop: seen over the desktop, the band from two pixels inside the solid silhouette
    // to three outside it is clearly lighter than the desktop (0.15), a glow of pale fibres round the whole toy.
    Scene scene = cat();
    for (Part& part : scene.parts) {
        if (part.material == Material::fur) part.colour = {18, 17, 22};
    }
    const cv::Mat cell = render(scene, "plush");
    cv::Mat alpha, inner, outer;
    cv::extractChannel(cell, alpha, 3);
    cv::erode(alpha == 255, inner, cv::Mat(), {-1, -1}, 2);
    cv::dilate(alpha == 255, outer, cv::Mat(), {-1, -1}, 3);
    const cv::Mat band = outer & ~inner;
    const cv::Vec3d desktop{44, 38, 36};  // BGR
    const std::optional<double> seen = luma_over_desktop(cell, band, desktop);
    ASSERT_TRUE(seen);
    EXPECT_GT(*seen, 0.29) << "the outline fades into the desktop";
}

TEST(MakerRender, StickerHasAWhiteBorderOutsideItsInkLine) {
    const cv::Mat cell = render(cat(), "sticker");
    // How deep inside the sticker each pixel is, from its cut edge.
    cv::Mat opaque(cell.size(), CV_8U), depth;
    cv::extractChannel(cell, opaque, 3);
    opaque = opaque == 255;
    cv::distanceTransform(opaque, depth, cv::DIST_L2, cv::DIST_MASK_PRECISE);
    cv::Mat white_ring = (depth > 1.5) & (depth < 3.5), ink_ring = (depth > 5.5) & (depth < 7);
    // The effects are stickers of their own: keep to the pet.
    white_ring(cv::Rect(0, 0, cell_width, 54)) = 0;
    ink_ring(cv::Rect(0, 0, cell_width, 54)) = 0;
    EXPECT_GT(cv::countNonZero(white_ring), 500);
    EXPECT_GT(opaque_share(cell, white_ring, [](cv::Vec4b p) { return p[0] > 245 && p[1] > 245 && p[2] > 245; }), 0.97);
    EXPECT_GT(opaque_share(cell, ink_ring, [](cv::Vec4b p) { return p[0] < 70 && p[1] < 70 && p[2] < 70; }), 0.9);
}

TEST(MakerRender, TheFourStylesLookClearlyDifferent) {
    const Scene scene = cat();
    std::vector<cv::Mat> cells;
    for (const std::string& style : all_styles) cells.push_back(render(scene, style));
    for (std::size_t a = 0; a < cells.size(); ++a) {
        for (std::size_t b = a + 1; b < cells.size(); ++b) {
            // Compared as colour over a mid grey, so that both a changed colour and a changed shape count.
            cv::Mat over[2];
            for (int k = 0; k < 2; ++k) {
                const cv::Mat& cell = cells[k == 0 ? a : b];
                over[k] = cv::Mat(cell.size(), CV_32FC3);
                for (int y = 0; y < cell.rows; ++y) {
                    for (int x = 0; x < cell.cols; ++x) {
                        const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
                        const float alpha = p[3] / 255.0f;
                        over[k].at<cv::Vec3f>(y, x) = {p[0] * alpha + 128 * (1 - alpha),
                                                       p[1] * alpha + 128 * (1 - alpha),
                                                       p[2] * alpha + 128 * (1 - alpha)};
                    }
                }
            }
            const double differs = cv::norm(over[0], over[1], cv::NORM_L1) / (cell_width * cell_height * 3);
            EXPECT_GT(differs, 6) << all_styles[a] << " and " << all_styles[b] << " differ by " << differs;
        }
    }
}

TEST(MakerRender, TheSameSceneGivesTheSameBytesOnAnyThread) {
    const std::vector<Scene> scenes = {cat(), cat(true)};
    std::vector<cv::Mat> expected;
    for (const Scene& scene : scenes) {
        for (const std::string& style : all_styles) expected.push_back(render(scene, style));
    }
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < expected.size(); ++i) {
                    const std::size_t k = (i + t) % expected.size();  // every thread in its own order
                    const cv::Mat cell = render(scenes[k / all_styles.size()], all_styles[k % all_styles.size()]);
                    if (cv::norm(cell, expected[k], cv::NORM_INF) != 0) ++mismatches[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(MakerRender, OddPartsAreDrawnOrSkippedWithoutHarm) {
    // Parts that cannot be drawn are left out and the rest of the pet is drawn as it would be without them.
    Scene broken = cat();
    broken.parts.push_back({"dot", Path{{{90, 90}}, true}, Rgb{1, 2, 3}});            // no segment
    broken.parts.push_back({"empty", Path{{}, false}, Rgb{1, 2, 3}, Material::ink});  // no point at all
    Part nan{"not a number", ellipse(50, 50, 10, 10), Rgb{9, 9, 9}};
    nan.path.points[3].x = std::nan("");
    broken.parts.push_back(nan);
    broken.parts.push_back({"inside it", ellipse(50, 50, 5, 5), Rgb{9, 9, 9}, Material::fur, 0,
                            static_cast<int>(broken.parts.size()) - 1, false});
    broken.parts.push_back({"overflowing", ellipse(1e300, -1e300, 1e300, 1e300), Rgb{9, 9, 9}});
    // What comes after them is drawn.
    const Part after{"after", ellipse(30, 120, 8, 8), Rgb{20, 120, 200}};
    broken.parts.push_back(after);
    Scene expected = cat();
    expected.parts.push_back(after);
    // Parts that can be drawn, oddly: a clip that points ahead or at itself is no clip; a speck; a part off the
    // cell.
    Scene odd = cat();
    odd.parts.push_back({"ahead", ellipse(20, 100, 6, 6), Rgb{9, 9, 9}, Material::fur, 0, 500, false});
    odd.parts.push_back(
        {"self", ellipse(20, 100, 6, 6), Rgb{9, 9, 9}, Material::fur, 0, static_cast<int>(odd.parts.size()), false});
    odd.parts.push_back({"tiny", ellipse(20, 150, 0.4, 0.4), Rgb{9, 9, 9}});
    odd.parts.push_back({"far away", ellipse(-400, 900, 30, 30), Rgb{9, 9, 9}});
    for (const std::string& style : all_styles) {
        EXPECT_EQ(cv::norm(render(broken, style), render(expected, style), cv::NORM_INF), 0) << style;
        const cv::Mat cell = render(odd, style);
        ASSERT_EQ(cell.size(), cv::Size(cell_width, cell_height)) << style;
        EXPECT_GT(cell.at<cv::Vec4b>(100, 20)[3], 0) << style << ": the part with a bad clip is drawn";
    }
}

}  // namespace
}  // namespace kivro::service::maker
