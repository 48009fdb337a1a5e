// Pets made by the photo maker from real photos, in every style: installable by the host's own checks, every
// animation in its cells and clear of their edges, nothing in the cells no animation uses, the preview the idle row,
// the same bytes every time; and `kivro-service make`, which runs the maker alone.
#include <sys/wait.h>
#include <webp/decode.h>

#include <opencv2/imgproc.hpp>

#include <cstdlib>
#include <numeric>
#include <span>
#include <thread>
#include <tuple>

#include "fixture.h"
#include "library/manifest.h"
#include "maker/cutout.h"
#include "maker/encode.h"
#include "maker/eyes.h"
#include "maker/load.h"
#include "maker/paint.h"
#include "maker/photo_maker.h"
#include "maker/rows.h"
#include "maker/segmenter.h"
#include "maker/style.h"
#include "maker_support.h"
#include "photos.h"

namespace kivro::service::testing {
namespace {

using maker::cell_height;
using maker::cell_width;

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The WebP's first chunk after the header: "VP8L" lossless, "VP8X" extended (lossy with an alpha chunk).
std::string first_chunk(const std::string& webp) {
    return webp.size() >= 16 ? webp.substr(12, 4) : std::string();
}

std::string chunk_names(const std::string& webp) {
    std::string names;
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        names += webp.substr(at, 4) + " ";
        const uint32_t size = static_cast<uint8_t>(webp[at + 4]) | static_cast<uint8_t>(webp[at + 5]) << 8 |
                              static_cast<uint8_t>(webp[at + 6]) << 16 | static_cast<uint32_t>(webp[at + 7]) << 24;
        at += 8 + size + (size & 1);
    }
    return names;
}

// Peak signal-to-noise ratio of the colours of `a` against `b` where both are opaque enough to be seen.
double psnr_where_seen(const cv::Mat& a, const cv::Mat& b) {
    double squared = 0;
    std::size_t count = 0;
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            const cv::Vec4b p = a.at<cv::Vec4b>(y, x), q = b.at<cv::Vec4b>(y, x);
            if (p[3] < 128 || q[3] < 128) continue;
            for (int c = 0; c < 3; ++c) squared += (p[c] - q[c]) * (p[c] - q[c]);
            count += 3;
        }
    }
    if (count == 0) return 99;
    const double mean = squared / static_cast<double>(count);
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

maker::Input input_for(const std::string& photo, const std::string& style) {
    return {"q3v5nd7kx2b4m6p8r0t2w4y6z8", "Biscuit", "A chubby orange cat with a white chest.", style,
            maker_photo(photo)};
}

using PetCase = std::tuple<std::string, std::string>;  // photo, style

class MakerPet : public ::testing::TestWithParam<PetCase> {};

TEST_P(MakerPet, InstallsWithEveryAnimationInItsCellsAndTheIdleRowAsItsPreview) {
    const auto& [photo, style] = GetParam();
    std::vector<std::string> steps;
    maker::Progress progress;
    progress.base_done = [&] { steps.push_back("base"); };
    progress.animation_done = [&](const std::string& name) { steps.push_back(name); };
    progress.assembling = [&] { steps.push_back("assembling"); };
    auto made = maker::make_pet(input_for(photo, style), progress, *maker::grabcut_segmenter());
    ASSERT_TRUE(made) << made.error();

    std::vector<std::string> expected_steps = {"base"};
    for (const std::string& name : maker::animation_names()) expected_steps.push_back(name);
    expected_steps.push_back("assembling");
    EXPECT_EQ(steps, expected_steps);

    // The host's own install checks, and the manifest in the canonical form it writes.
    auto manifest = library::manifest::check(bytes_of(made->manifest));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(library::manifest::write(*manifest), made->manifest);
    EXPECT_TRUE(library::manifest::valid_sheet(bytes_of(made->sheet)));
    EXPECT_EQ((*manifest)["id"], "q3v5nd7kx2b4m6p8r0t2w4y6z8");
    EXPECT_EQ((*manifest)["displayName"], "Biscuit");
    EXPECT_EQ((*manifest)["description"], "A chubby orange cat with a white chest.");
    EXPECT_EQ((*manifest)["style"], style);
    EXPECT_EQ((*manifest)["spritesheetPath"], "spritesheet.webp");
    EXPECT_EQ((*manifest)["cell"], Json({{"width", 192}, {"height", 208}}));
    EXPECT_EQ((*manifest)["columns"], 8);
    EXPECT_EQ((*manifest)["rows"], 10);

    // Pixel art stays exact; the photo-like styles are lossy with an exact alpha.
    if (style == "pixel") {
        EXPECT_EQ(first_chunk(made->sheet), "VP8L");
    } else {
        EXPECT_EQ(chunk_names(made->sheet), "VP8X ALPH VP8  ");
    }

    const cv::Mat sheet = maker::decode_webp(made->sheet);
    ASSERT_EQ(sheet.size(), cv::Size(1536, 2080));
    std::vector<std::vector<bool>> used(10, std::vector<bool>(8, false));
    const Json& states = (*manifest)["states"];
    ASSERT_EQ(states.size(), 10u);
    for (const std::string& name : maker::animation_names()) {
        ASSERT_TRUE(states.contains(name)) << name;
        const Json& state = states[name];
        const int row = state["row"], frames = state["frames"];
        const std::vector<int> durations = state["durationsMs"];
        EXPECT_EQ(durations.size(), static_cast<std::size_t>(frames)) << name;
        EXPECT_EQ(state["durationMs"], std::accumulate(durations.begin(), durations.end(), 0)) << name;
        for (const int ms : durations) EXPECT_GE(ms, 60) << name;
        ASSERT_TRUE(row >= 0 && row < 10 && frames >= 1 && frames <= 8) << name;
        if (name == "fall") {
            EXPECT_GE(frames, 3) << "the landing plays frames 2 onwards";
        }
        for (int frame = 0; frame < frames; ++frame) {
            used[static_cast<std::size_t>(row)][static_cast<std::size_t>(frame)] = true;
            const cv::Mat alpha = cell_alpha(sheet, row, frame);
            const cv::Rect box = cv::boundingRect(alpha);
            // The subject is there, as big as it is drawn (a fair part of the cell), and clear of every edge.
            EXPECT_GT(cv::countNonZero(alpha >= 128), cell_width * cell_height / 12) << name << " frame " << frame;
            EXPECT_GE(box.x, maker::cell_margin) << name << " frame " << frame;
            EXPECT_GE(box.y, maker::cell_margin) << name << " frame " << frame;
            EXPECT_LE(box.br().x, cell_width - maker::cell_margin) << name << " frame " << frame;
            EXPECT_LE(box.br().y, cell_height - maker::cell_margin) << name << " frame " << frame;
        }
    }
    for (int row = 0; row < 10; ++row) {
        for (int column = 0; column < 8; ++column) {
            if (used[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)]) continue;
            EXPECT_EQ(cv::countNonZero(cell_alpha(sheet, row, column)), 0) << "unused cell " << row << ", " << column;
        }
    }

    // The preview strip is the idle row: the same pixels for pixel art; for the lossy styles the same alpha and
    // colours a viewer cannot tell apart.
    const cv::Mat preview = maker::decode_webp(made->preview);
    const int idle_frames = states["idle"]["frames"];
    ASSERT_EQ(preview.size(), cv::Size(idle_frames * cell_width, cell_height));
    const cv::Mat idle_row = sheet(cv::Rect(0, 0, idle_frames * cell_width, cell_height));
    cv::Mat preview_alpha, idle_alpha;
    cv::extractChannel(preview, preview_alpha, 3);
    cv::extractChannel(idle_row, idle_alpha, 3);
    EXPECT_EQ(cv::countNonZero(preview_alpha != idle_alpha), 0);
    if (style == "pixel") {
        EXPECT_EQ(cv::norm(preview, idle_row, cv::NORM_INF), 0);
    } else {
        EXPECT_GT(psnr_where_seen(preview, idle_row), 35);
    }
}

INSTANTIATE_TEST_SUITE_P(MakerPhotos, MakerPet,
                         ::testing::Combine(::testing::Values("chelsea.png", "astronaut.png", "coffee.png"),
                                            ::testing::Values("pixel", "sticker", "plush", "toy3d")),
                         [](const ::testing::TestParamInfo<PetCase>& param) {
                             std::string photo = std::get<0>(param.param);
                             return photo.substr(0, photo.find('.')) + "_" + std::get<1>(param.param);
                         });

TEST(MakerPets, MoveInEveryRowWalkLeftMirrorsWalkRightAndTheFallEndsAtRest) {
    auto made = maker::make_pet(input_for("coffee.png", "pixel"), {}, *maker::grabcut_segmenter());
    ASSERT_TRUE(made) << made.error();
    const cv::Mat sheet = maker::decode_webp(made->sheet);
    for (const maker::Animation& animation : maker::animations()) {
        // Every animation moves: no row repeats one picture.
        bool moves = false;
        const cv::Mat first = sheet(cv::Rect(0, animation.row * cell_height, cell_width, cell_height));
        for (std::size_t frame = 1; frame < animation.durations_ms.size(); ++frame) {
            const cv::Mat other = sheet(
                cv::Rect(static_cast<int>(frame) * cell_width, animation.row * cell_height, cell_width, cell_height));
            moves = moves || cv::norm(first, other, cv::NORM_INF) > 0;
        }
        EXPECT_TRUE(moves) << animation.name;
    }
    for (int frame = 0; frame < 8; ++frame) {
        cv::Mat right = sheet(cv::Rect(frame * cell_width, 1 * cell_height, cell_width, cell_height)), mirrored;
        cv::flip(right, mirrored, 1);
        EXPECT_EQ(cv::norm(mirrored, sheet(cv::Rect(frame * cell_width, 2 * cell_height, cell_width, cell_height)),
                           cv::NORM_INF),
                  0)
            << "walk frame " << frame;
    }
    EXPECT_EQ(cv::norm(sheet(cv::Rect(4 * cell_width, 4 * cell_height, cell_width, cell_height)),
                       sheet(cv::Rect(0, 0, cell_width, cell_height)), cv::NORM_INF),
              0)
        << "the fall's last frame is idle's first";
}

// The opaque part of one cell.
cv::Rect drawn_box(const cv::Mat& sheet, int row, int column) {
    cv::Mat alpha;
    cv::extractChannel(sheet(cv::Rect(column * cell_width, row * cell_height, cell_width, cell_height)), alpha, 3);
    return cv::boundingRect(alpha >= 128);
}

TEST(MakerPets, SitDownLowOnTheSameGround) {
    for (const char* style : {"pixel", "toy3d"}) {
        auto made = maker::make_pet(input_for("astronaut.png", style), {}, *maker::grabcut_segmenter());
        ASSERT_TRUE(made) << made.error();
        const cv::Mat sheet = maker::decode_webp(made->sheet);
        const cv::Rect standing = drawn_box(sheet, 0, 0);
        for (int frame = 0; frame < 6; ++frame) {
            const cv::Rect sitting = drawn_box(sheet, 5, frame);
            // Breathing stretches idle by 3 %: a sitting pet is clearly lower than that.
            EXPECT_LE(sitting.height, standing.height * 0.88) << style << " frame " << frame;
            EXPECT_NEAR(sitting.br().y, standing.br().y, 3) << style << " frame " << frame;
        }
    }
}

// A person's eyes are a few pixels across in a photo of their head and shoulders: the pet's must still read at
// 140 pixels a cell, so they are drawn on, dark, over the photo's.
TEST(MakerPets, EyesTooSmallToReadAreDrawnOn) {
    const auto segmenter = maker::grabcut_segmenter();
    auto photo = maker::load_photo(maker_photo("astronaut.png"), maker::working_side);
    ASSERT_TRUE(photo);
    const maker::Cutout whole = maker::cut_out(*photo, *segmenter);
    const maker::Eyes eyes = maker::find_eyes(photo->bgr, whole.mask);
    ASSERT_TRUE(eyes.found);
    const maker::Cutout cutout = maker::framed_on_face(whole, eyes);
    for (const char* style : maker::style_ids) {
        auto look = maker::draw_look(*photo, cutout, eyes, style);
        ASSERT_TRUE(look) << look.error();
        const float unit = static_cast<float>(look->unit);
        // In sheet pixels at 140 pixels a cell (0.73 of the sheet's scale), an eye at least 4 across.
        EXPECT_GE(look->eye_radius * unit * 0.73f, 2.0f) << style;
        // Yet in proportion with the face, as a cartoon's eyes are: where the photo's are (the pair as far apart,
        // for the drawing's width, as in the photo) and no wider than a fifth of the space between them (googly
        // eyes are a quarter or more).
        const float apart = static_cast<float>(cv::norm(look->eyes[1] - look->eyes[0]));
        const float photo_apart = static_cast<float>(cv::norm(eyes.right - eyes.left));
        EXPECT_NEAR(apart / look->width, photo_apart / static_cast<float>(cutout.box.width),
                    0.15f * photo_apart / static_cast<float>(cutout.box.width))
            << style;
        EXPECT_LT(std::abs(look->eyes[1].y - look->eyes[0].y), 0.15f * apart) << style;
        EXPECT_LE(look->eye_radius, 0.2f * apart) << style;
        const cv::Mat& open = look->bases[static_cast<std::size_t>(maker::EyeState::open)];
        for (const cv::Point2f& eye : look->eyes) {
            int dark = 0;
            const int reach = static_cast<int>(std::ceil(look->eye_radius));
            for (int y = static_cast<int>(eye.y) - reach; y <= static_cast<int>(eye.y) + reach; ++y) {
                for (int x = static_cast<int>(eye.x) - reach; x <= static_cast<int>(eye.x) + reach; ++x) {
                    if (x < 0 || y < 0 || x >= open.cols || y >= open.rows) continue;
                    const cv::Vec4b p = open.at<cv::Vec4b>(y, x);
                    dark += p[3] > 200 && p[0] + p[1] + p[2] < 200 ? 1 : 0;
                }
            }
            // Most of a disc of that radius: an eye sprite of 2 × 2 art pixels or more, about 7 × 7 sheet pixels.
            EXPECT_GE(dark, look->pixel ? 3 : 20) << style;
        }
    }
}

double lightness_of(const cv::Vec3b& bgr) {
    cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(bgr[0] / 255.0, bgr[1] / 255.0, bgr[2] / 255.0));
    cv::cvtColor(pixel, pixel, cv::COLOR_BGR2Lab);
    return pixel.at<cv::Vec3f>(0, 0)[0];
}

// The photo's cut-out and eyes, as the maker finds them, and the look of one style drawn from them.
struct Drawn {
    maker::Photo photo;
    maker::Cutout cutout;
    maker::Eyes eyes;
};

Drawn drawn_from(const std::string& name) {
    auto photo = maker::load_photo(maker_photo(name), maker::working_side);
    EXPECT_TRUE(photo);
    if (!photo) return {};
    const maker::Cutout whole = maker::cut_out(*photo, *maker::grabcut_segmenter());
    const maker::Eyes eyes = maker::find_eyes(photo->bgr, whole.mask);
    return {*photo, maker::framed_on_face(whole, eyes), eyes};
}

// A pet sitting shows its front paws on the body they rest on (a cup's paws on its saucer, a cat's on its chest):
// they must stand out from it in lightness (L*, 0-100), their own outline aside. Paws of the body's own tone were
// lost on it: 3 to 16 apart on the cat, 21 to 25 on the red cup.
TEST(MakerPets, SittingPawsStandOutFromTheBodyTheyRestOn) {
    const maker::Animation* sit = nullptr;
    for (const maker::Animation& animation : maker::animations()) {
        if (animation.name == "sit") sit = &animation;
    }
    ASSERT_NE(sit, nullptr);
    for (const char* name : {"chelsea.png", "coffee.png"}) {
        const Drawn drawn = drawn_from(name);
        for (const char* style : maker::style_ids) {
            auto look = maker::draw_look(drawn.photo, drawn.cutout, drawn.eyes, style);
            ASSERT_TRUE(look) << look.error();
            const cv::Mat cell = maker::straight(maker::draw_animation(*look, *sit)[0]);
            cv::Mat alpha;
            cv::extractChannel(cell, alpha, 3);
            const cv::Rect box = cv::boundingRect(alpha >= 128);
            // The paws: pixels of their colour in the drawing's lower part.
            cv::Mat paws = cv::Mat::zeros(cell.size(), CV_8UC1);
            for (int y = box.y + box.height * 6 / 10; y < box.br().y; ++y) {
                for (int x = box.x; x < box.br().x; ++x) {
                    const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
                    const double off =
                        std::abs(p[0] - look->paw[0]) + std::abs(p[1] - look->paw[1]) + std::abs(p[2] - look->paw[2]);
                    if (p[3] >= 250 && off <= 12) paws.at<uint8_t>(y, x) = 255;
                }
            }
            EXPECT_GE(cv::countNonZero(paws), 100) << name << " " << style << ": the paws are drawn";
            if (look->pixel) {
                // Big enough to see at 140 px, each about a fifth of the drawing across as the default pet's: their
                // fill covers 0.04 of the drawing's width squared (paws of 5 by 3 art pixels covered 0.01), and
                // each sits in the dark outline pixel art draws everywhere else.
                const double width = box.width;
                EXPECT_GE(cv::countNonZero(paws) / (width * width), 0.03) << name << ": the pixel paws are too small";
                cv::Mat ring;
                cv::dilate(paws, ring, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
                ring &= ~paws;
                int inked = 0;
                for (int y = 0; y < cell.rows; ++y) {
                    for (int x = 0; x < cell.cols; ++x) {
                        const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
                        if (ring.at<uint8_t>(y, x) && std::abs(p[0] - look->ink[0]) + std::abs(p[1] - look->ink[1]) +
                                                              std::abs(p[2] - look->ink[2]) <=
                                                          12) {
                            ++inked;
                        }
                    }
                }
                EXPECT_GE(inked, 0.9 * cv::countNonZero(ring)) << name << ": the pixel paws are outlined";
            }
            // The body round them: opaque pixels 5 to 8 pixels off the paws, past their outline.
            cv::Mat near, far;
            cv::dilate(paws, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(9, 9)));
            cv::dilate(paws, far, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(17, 17)));
            std::vector<double> body;
            for (int y = 0; y < cell.rows; ++y) {
                for (int x = 0; x < cell.cols; ++x) {
                    const cv::Vec4b p = cell.at<cv::Vec4b>(y, x);
                    if (far.at<uint8_t>(y, x) && !near.at<uint8_t>(y, x) && p[3] >= 250) {
                        body.push_back(lightness_of({p[0], p[1], p[2]}));
                    }
                }
            }
            ASSERT_FALSE(body.empty()) << name << " " << style;
            std::nth_element(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(body.size() / 2), body.end());
            const cv::Vec3b paw(cv::saturate_cast<uint8_t>(look->paw[0]), cv::saturate_cast<uint8_t>(look->paw[1]),
                                cv::saturate_cast<uint8_t>(look->paw[2]));
            EXPECT_GE(std::abs(lightness_of(paw) - body[body.size() / 2]), 25) << name << " " << style;
        }
    }
}

// The toy look is glossy vinyl of the animal's own colours: no darker than the photo, its edge a thin darker line
// rather than a dark band round a slab (the rim's lightness was 0.66 of the inside's on the cat, 0.69 on the
// astronaut).
TEST(MakerPets, AToyKeepsItsAnimalsLightnessAndAThinRim) {
    for (const char* name : {"chelsea.png", "astronaut.png", "coffee.png"}) {
        const Drawn drawn = drawn_from(name);
        auto look = maker::draw_look(drawn.photo, drawn.cutout, drawn.eyes, "toy3d");
        ASSERT_TRUE(look) << look.error();
        cv::Mat lab, photo_lab, bgr, alpha;
        cv::cvtColor(drawn.photo.bgr, photo_lab, cv::COLOR_BGR2Lab);
        const cv::Mat& open = look->bases[static_cast<std::size_t>(maker::EyeState::open)];
        cv::cvtColor(maker::straight(open), bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);
        cv::extractChannel(open, alpha, 3);
        const cv::Mat solid = alpha >= 250;
        cv::Mat inside;
        cv::erode(solid, inside, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(7, 7)));
        const cv::Mat rim = solid & ~inside;
        const double photo_l = cv::mean(photo_lab, drawn.cutout.mask >= 128)[0];
        EXPECT_GE(cv::mean(lab, solid)[0], photo_l) << name;
        EXPECT_GE(cv::mean(lab, rim)[0], 0.72 * cv::mean(lab, inside)[0]) << name;
    }
}

TEST(MakerPets, TheSamePhotoGivesTheSameBytesOnAnyThread) {
    // OpenCV's random generator is per thread: the maker must seed what it uses, wherever the worker runs it. The
    // astronaut is a close-up and the cup is not: the cut-out's last pass differs between them.
    for (const auto& [photo, style] : {std::pair<std::string, std::string>{"astronaut.png", "pixel"},
                                       {"astronaut.png", "toy3d"},
                                       {"coffee.png", "sticker"}}) {
        const maker::Input input = input_for(photo, style);
        auto first = maker::make_pet(input, {}, *maker::grabcut_segmenter());
        Result<maker::Made> second = fail("not made");
        std::thread([&] {
            cv::theRNG().state = 12345;  // a worker thread whose generator was used before
            (void)cv::theRNG().uniform(0, 100);
            second = maker::make_pet(input, {}, *maker::grabcut_segmenter());
        }).join();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->manifest, second->manifest) << style;
        EXPECT_TRUE(first->sheet == second->sheet) << style;
        EXPECT_TRUE(first->preview == second->preview) << style;
    }
}

TEST(MakerPets, LossySheetsAreMuchSmallerAndLookTheSame) {
    // The sticker pet's own frames, encoded both ways.
    auto made = maker::make_pet(input_for("chelsea.png", "sticker"), {}, *maker::grabcut_segmenter());
    ASSERT_TRUE(made) << made.error();
    const cv::Mat lossy = maker::decode_webp(made->sheet);
    auto lossless = maker::encode_webp(lossy, maker::WebpKind::lossless);
    ASSERT_TRUE(lossless);
    EXPECT_LT(made->sheet.size() * 3 / 2, lossless->size());
    auto again = maker::encode_webp(lossy, maker::WebpKind::lossy);
    ASSERT_TRUE(again);
    EXPECT_GT(psnr_where_seen(maker::decode_webp(*again), lossy), 38);
}

TEST(MakerPets, BadPhotosAndStylesFailWithTheirReason) {
    struct Case {
        const char* what;
        maker::Input input;
        const char* error;
    };
    maker::Input not_a_photo = input_for("coffee.png", "plush");
    not_a_photo.photo = "GIF89a";
    maker::Input unknown_style = input_for("coffee.png", "oil-painting");
    maker::Input bomb = input_for("coffee.png", "plush");
    bomb.photo = png_bomb(20000, 20000);
    const std::vector<Case> cases = {
        {"not a photo", not_a_photo, "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"a pixel bomb", bomb, "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"an unknown style", unknown_style, "Pick one of the styles Kivro offers."},
    };
    for (const Case& c : cases) {
        bool drawn = false;
        maker::Progress progress;
        progress.base_done = [&] { drawn = true; };
        auto made = maker::make_pet(c.input, progress, *maker::grabcut_segmenter());
        ASSERT_FALSE(made) << c.what;
        EXPECT_EQ(made.error(), c.error) << c.what;
        EXPECT_FALSE(drawn) << c.what;
    }
}

TEST(MakerCommand, WritesThePetAndItsFramesIntoTheFolderGiven) {
    TempFolder folder;
    const std::filesystem::path photo =
        std::filesystem::path(KIVRO_SOURCE_DIR) / "tests/service/maker_photos/coffee.png";
    const std::filesystem::path out = folder.path() / "made";
    const auto run = [&](const std::string& arguments) {
        const std::string command = std::string(KIVRO_SERVICE_BINARY) + " make " + arguments + " 2>/dev/null";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("--style sticker --name Cup " + photo.string() + " " + out.string()), 0);
    const auto read = [&](const char* name) {
        std::ifstream in(out / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    auto manifest = library::manifest::check(bytes_of(read("pet.json")));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["displayName"], "Cup");
    EXPECT_EQ((*manifest)["style"], "sticker");
    EXPECT_EQ(maker::decode_webp(read("spritesheet.webp")).size(), cv::Size(1536, 2080));
    EXPECT_EQ(maker::decode_webp(read("preview.webp")).size(), cv::Size(6 * 192, 208));
    EXPECT_EQ(read("frames.png").substr(1, 3), "PNG");

    EXPECT_EQ(run("--style watercolour " + photo.string() + " " + out.string()), 2);
    EXPECT_EQ(run(photo.string()), 2);
    EXPECT_EQ(run("--style pixel " + (folder.path() / "missing.png").string() + " " + out.string()), 1);
}

}  // namespace
}  // namespace kivro::service::testing
