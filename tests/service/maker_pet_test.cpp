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
#include "image/encode.h"
#include "maker/load.h"
#include "maker/photo_maker.h"
#include "maker/rig.h"
#include "maker/styles.h"
#include "maker_support.h"
#include "pet_format/manifest.h"
#include "pet_format/sheet_layout.h"
#include "photos.h"

namespace kivro::service::testing {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

// The span only points into `text`, so the string must outlive it. A temporary passed in, as in
// the command test's `bytes_of(read("pet.json"))`, lives until the end of that full expression,
// which covers the call it is handed to.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The WebP's first chunk after the header: "VP8L" lossless, "VP8X" extended (lossy with an alpha chunk).
std::string first_chunk(const std::string& webp) {
    // A RIFF header takes 12 bytes, so the first chunk's four-letter name ends at byte 16.
    // Anything shorter gives an empty string, which matches no chunk name.
    return webp.size() >= 16 ? webp.substr(12, 4) : std::string();
}

// Walks the chunks after the 12-byte RIFF header and lists their names in file order, each
// followed by a space. A name that itself ends in a space, such as "VP8 ", therefore shows up with
// two spaces in the expected text.
std::string chunk_names(const std::string& webp) {
    std::string names;
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        names += webp.substr(at, 4) + " ";
        // The size is little-endian. Each byte goes through uint8_t first, because a plain char of
        // 0x80 or more may be negative and would smear ones over the higher bits.
        const uint32_t size = static_cast<uint8_t>(webp[at + 4]) | static_cast<uint8_t>(webp[at + 5]) << 8 |
                              static_cast<uint8_t>(webp[at + 6]) << 16 | static_cast<uint32_t>(webp[at + 7]) << 24;
        // The size leaves out the 8-byte chunk header and the pad byte that follows an odd
        // payload: a size of 5 moves on by 8 + 5 + 1 = 14. Without the pad, every later name would
        // be read one byte off.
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
            // Both images must hold four 8-bit channels, and `b` must be at least as large as `a`,
            // since the loops follow only the size of `a`.
            const cv::Vec4b p = a.at<cv::Vec4b>(y, x), q = b.at<cv::Vec4b>(y, x);
            if (p[3] < 128 || q[3] < 128) continue;
            for (int c = 0; c < 3; ++c) squared += (p[c] - q[c]) * (p[c] - q[c]);
            // Counts channels, not pixels, so the mean is per colour value.
            count += 3;
        }
    }
    // 99 stands for "no difference", both here, where no pixel is seen in both images, and below,
    // where the mean is 0 and the division would fail. Alpha differences don't lower the result,
    // so the caller compares alpha separately.
    if (count == 0) return 99;
    const double mean = squared / static_cast<double>(count);
    // A mean squared error of 20 gives 10 * log10(65025 / 20), about 35.1 dB, so the limit of 35
    // used below allows an error of roughly 4.5 levels out of 255 per channel.
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The id, name and description here are repeated literally in the manifest checks of the test
// below, so they have to change together.
maker::Input input_for(const std::string& photo, const std::string& style) {
    return {"q3v5nd7kx2b4m6p8r0t2w4y6z8", "Biscuit", "A chubby orange cat with a white chest.", style,
            maker_photo(photo)};
}

using PetCase = std::tuple<std::string, std::string>;  // photo, style

// Every style of the maker's table.
std::vector<std::string> style_ids() {
    std::vector<std::string> ids;
    for (const maker::Style& style : maker::styles()) ids.push_back(style.id);
    return ids;
}

class MakerPet : public ::testing::TestWithParam<PetCase> {};

TEST_P(MakerPet, InstallsWithEveryAnimationInItsCellsAndTheIdleRowAsItsPreview) {
    const auto& [photo, style] = GetParam();
    // The callbacks append to this list in the order the maker calls them, so the comparison below
    // catches a step that is missing, repeated or out of order.
    std::vector<std::string> steps;
    maker::Progress progress;
    progress.base_done = [&] { steps.push_back("base"); };
    progress.animation_done = [&](const std::string& name) { steps.push_back(name); };
    progress.assembling = [&] { steps.push_back("assembling"); };
    auto made = maker::make_pet(input_for(photo, style), progress);
    ASSERT_TRUE(made) << made.error();

    std::vector<std::string> expected_steps = {"base"};
    for (const std::string& name : maker::animation_names()) expected_steps.push_back(name);
    expected_steps.push_back("assembling");
    EXPECT_EQ(steps, expected_steps);

    // The host's own install checks, and the manifest in the canonical form it writes.
    auto manifest = manifest::check(bytes_of(made->manifest));
    // An ASSERT, because everything after it dereferences the manifest.
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest::write(*manifest), made->manifest);
    EXPECT_TRUE(manifest::valid_sheet(bytes_of(made->sheet)));
    EXPECT_EQ((*manifest)["id"], "q3v5nd7kx2b4m6p8r0t2w4y6z8");
    EXPECT_EQ((*manifest)["displayName"], "Biscuit");
    EXPECT_EQ((*manifest)["description"], "A chubby orange cat with a white chest.");
    EXPECT_EQ((*manifest)["style"], style);
    EXPECT_EQ((*manifest)["spritesheetPath"], "spritesheet.webp");
    EXPECT_EQ((*manifest)["cell"], Json({{"width", 192}, {"height", 208}}));
    EXPECT_EQ((*manifest)["columns"], 8);
    EXPECT_EQ((*manifest)["rows"], 10);

    // Flat drawn art stays exact; the shaded styles are lossy with an exact alpha.
    if (style == "pixel" || style == "sticker") {
        EXPECT_EQ(first_chunk(made->sheet), "VP8L");
    } else {
        EXPECT_EQ(chunk_names(made->sheet), "VP8X ALPH VP8  ");
    }

    const cv::Mat sheet = image::decode_webp(made->sheet);
    // Eight columns of 192 and ten rows of 208.
    ASSERT_EQ(sheet.size(), cv::Size(1536, 2080));
    // Marks the cells some animation claims. The loop over the animations fills it, and the loop
    // after that requires every cell left false to be fully transparent.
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
        // Has to stop the test on failure, since row and frame index `used` and pick the cell to
        // cut from the sheet just below.
        ASSERT_TRUE(row >= 0 && row < 10 && frames >= 1 && frames <= 8) << name;
        if (name == "fall") {
            EXPECT_GE(frames, 3) << "the landing plays frames 2 onwards";
        }
        for (int frame = 0; frame < frames; ++frame) {
            used[static_cast<std::size_t>(row)][static_cast<std::size_t>(frame)] = true;
            const cv::Mat alpha = cell_alpha(sheet, row, frame);
            // boundingRect takes in each pixel whose alpha isn't zero, so even a faint trace of a
            // soft edge counts against the margin. The size check that follows counts only pixels
            // of alpha 128 or more.
            const cv::Rect box = cv::boundingRect(alpha);
            // The subject is there, as big as it is drawn (a fair part of the cell), and clear of every edge.
            EXPECT_GT(cv::countNonZero(alpha >= 128), cell_width * cell_height / 12) << name << " frame " << frame;
            EXPECT_GE(box.x, maker::cell_margin) << name << " frame " << frame;
            EXPECT_GE(box.y, maker::cell_margin) << name << " frame " << frame;
            // br() lies one past the last pixel, so equality is allowed: the last drawn column may
            // be cell_width - cell_margin - 1.
            EXPECT_LE(box.br().x, cell_width - maker::cell_margin) << name << " frame " << frame;
            EXPECT_LE(box.br().y, cell_height - maker::cell_margin) << name << " frame " << frame;
            // Standing, it stands on the bottom of its window (which the host puts on the taskbar), not above it.
            if (name == "idle" || name == "sit") {
                // Together with the upper limit above, this leaves the bottom edge just two
                // possible values, the margin line itself or one pixel above it.
                EXPECT_GE(box.br().y, cell_height - maker::cell_margin - 1) << name << " frame " << frame;
            }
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
    const cv::Mat preview = image::decode_webp(made->preview);
    const int idle_frames = states["idle"]["frames"];
    ASSERT_EQ(preview.size(), cv::Size(idle_frames * cell_width, cell_height));
    // Takes idle to be row 0 of the sheet, starting at column 0. The result is a view into
    // `sheet`, not a copy.
    const cv::Mat idle_row = sheet(cv::Rect(0, 0, idle_frames * cell_width, cell_height));
    cv::Mat preview_alpha, idle_alpha;
    cv::extractChannel(preview, preview_alpha, 3);
    cv::extractChannel(idle_row, idle_alpha, 3);
    EXPECT_EQ(cv::countNonZero(preview_alpha != idle_alpha), 0);
    if (style == "pixel" || style == "sticker") {
        // NORM_INF is the largest difference in any channel of any pixel, so 0 means identical,
        // including the colour stored under transparent pixels.
        EXPECT_EQ(cv::norm(preview, idle_row, cv::NORM_INF), 0);
    } else {
        EXPECT_GT(psnr_where_seen(preview, idle_row), 35);
    }
}

// Runs each photo with each style, and a style added to the maker's table joins in by itself. With
// "pixel", "real/n02110341_dalmatian.jpg" gets the test name "n02110341_dalmatian_pixel".
INSTANTIATE_TEST_SUITE_P(MakerPhotos, MakerPet,
                         ::testing::Combine(::testing::Values("chelsea.png", "astronaut.png",
                                                              "real/n02110341_dalmatian.jpg",
                                                              "real/n01818515_macaw.jpg"),
                                            ::testing::ValuesIn(style_ids())),
                         [](const ::testing::TestParamInfo<PetCase>& param) {
                             std::string photo = std::get<0>(param.param);
                             // Without a slash, rfind returns npos, and npos + 1 wraps to 0, which
                             // keeps the whole name.
                             photo = photo.substr(photo.rfind('/') + 1);
                             photo = photo.substr(0, photo.find('.'));
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names. The style id is appended unchanged, so it must already keep
                             // to them.
                             std::ranges::replace(photo, '-', '_');
                             return photo + "_" + std::get<1>(param.param);
                         });

TEST(MakerPets, MoveInEveryRowAndTheFallEndsAtRest) {
    auto made = maker::make_pet(input_for("real/n02123159_tiger_cat.jpg", "pixel"), {});
    ASSERT_TRUE(made) << made.error();
    const cv::Mat sheet = image::decode_webp(made->sheet);
    for (const maker::Animation& animation : maker::animations()) {
        // Every animation moves: no row repeats one picture.
        bool moves = false;
        const cv::Mat first = sheet(cv::Rect(0, animation.row * cell_height, cell_width, cell_height));
        // Comparing with the first frame is enough: if none differs from it, all are the same
        // picture. A row with a single frame would fail here.
        for (std::size_t frame = 1; frame < animation.durations_ms.size(); ++frame) {
            const cv::Mat other = sheet(
                cv::Rect(static_cast<int>(frame) * cell_width, animation.row * cell_height, cell_width, cell_height));
            moves = moves || cv::norm(first, other, cv::NORM_INF) > 0;
        }
        EXPECT_TRUE(moves) << animation.name;
    }
    // Column 4 of row 4 is written out by hand as the fall's last frame, so a change to that
    // animation's row or frame count must be carried over here.
    EXPECT_EQ(cv::norm(sheet(cv::Rect(4 * cell_width, 4 * cell_height, cell_width, cell_height)),
                       sheet(cv::Rect(0, 0, cell_width, cell_height)), cv::NORM_INF),
              0)
        << "the fall's last frame is idle's first";
}

TEST(MakerPets, TheSamePhotoGivesTheSameBytesOnAnyThread) {
    // OpenCV's random generator is per thread: the maker must seed what it uses, wherever the worker runs it.
    for (const auto& [photo, style] : {std::pair<std::string, std::string>{"astronaut.png", "pixel"},
                                       {"real/n02113023_Pembroke.jpg", "toy3d"},
                                       {"real/n02124075_Egyptian_cat.jpg", "plush"},
                                       {"chelsea.png", "sticker"}}) {
        const maker::Input input = input_for(photo, style);
        auto first = maker::make_pet(input, {});
        // Starts as a failure and is replaced inside the thread. The join comes before any read,
        // so no lock is needed and the captured references stay valid.
        Result<maker::Made> second = fail("not made");
        std::thread([&] {
            cv::theRNG().state = 12345;  // a worker thread whose generator was used before
            (void)cv::theRNG().uniform(0, 100);
            second = maker::make_pet(input, {});
        }).join();
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->manifest, second->manifest) << style;
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print two whole binary images.
        EXPECT_TRUE(first->sheet == second->sheet) << style;
        EXPECT_TRUE(first->preview == second->preview) << style;
    }
}

TEST(MakerPets, BadPhotosAndStylesFailWithTheirReason) {
    struct Case {
        const char* what;
        maker::Input input;
        const char* error;
    };
    maker::Input not_a_photo = input_for("coffee.png", "plush");
    // Only the photo is spoilt and the style stays a valid one, so the failure can come only from
    // the photo.
    not_a_photo.photo = "GIF89a";
    maker::Input unknown_style = input_for("coffee.png", "oil-painting");
    maker::Input bomb = input_for("coffee.png", "plush");
    bomb.photo = png_bomb(20000, 20000);
    // The notes name no kind of animal. That matters, because the reader accepts a plain-colour
    // photo once the words give it a plan.
    maker::Input plain = {"q3v5nd7kx2b4m6p8r0t2w4y6z8", "Blue", "my favourite", "sticker", png_photo(400, 300)};
    const std::vector<Case> cases = {
        {"not a photo", not_a_photo, "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"a pixel bomb", bomb, "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"an unknown style", unknown_style, "Pick one of the styles Kivro offers."},
        {"a photo of a plain colour", plain, nullptr},
    };
    for (const Case& c : cases) {
        // Stays false only if base_done is never called, which shows that the maker gave up before
        // it reported a drawn base.
        bool drawn = false;
        maker::Progress progress;
        progress.base_done = [&] { drawn = true; };
        auto made = maker::make_pet(c.input, progress);
        ASSERT_FALSE(made) << c.what;
        // A null `error` means that the wording isn't fixed, only that there is a message of more
        // than 20 characters.
        if (c.error) {
            EXPECT_EQ(made.error(), c.error) << c.what;
        } else {
            EXPECT_GT(made.error().size(), 20u) << c.what << ": a reason the job card can show";
        }
        EXPECT_FALSE(drawn) << c.what;
    }
}

TEST(MakerCommand, WritesThePetAndItsFramesIntoTheFolderGiven) {
    TempFolder folder;
    const std::filesystem::path photo =
        std::filesystem::path(KIVRO_SOURCE_DIR) / "tests/service/maker_photos/real/n02326432_hare.jpg";
    const std::filesystem::path out = folder.path() / "made";
    const auto run = [&](const std::string& arguments) {
        // The line goes through the shell, which is why the notes are quoted. The paths are not,
        // so they must hold no spaces.
        const std::string command = std::string(KIVRO_SERVICE_BINARY) + " make " + arguments + " 2>/dev/null";
        const int status = std::system(command.c_str());
        // system() returns a wait status, not the exit code. A command ended by a signal gives -1,
        // which matches none of the codes expected below.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(run("--style sticker --name Jack --notes 'A wild hare' " + photo.string() + " " + out.string()), 0);
    // A file that can't be opened reads as an empty string, so its absence shows up in the checks
    // on the contents.
    const auto read = [&](const char* name) {
        std::ifstream in(out / name, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    };
    auto manifest = manifest::check(bytes_of(read("pet.json")));
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["displayName"], "Jack");
    EXPECT_EQ((*manifest)["style"], "sticker");
    EXPECT_EQ(image::decode_webp(read("spritesheet.webp")).size(), cv::Size(1536, 2080));
    // Six idle frames side by side, 1152 pixels wide.
    EXPECT_EQ(image::decode_webp(read("preview.webp")).size(), cv::Size(6 * 192, 208));
    // Byte 0 of a PNG signature is not a letter; the three after it spell the name.
    EXPECT_EQ(read("frames.png").substr(1, 3), "PNG");
    // The `false` turns off exceptions: broken JSON gives a discarded value, which is not an
    // object and so fails the next assertion.
    const Json traits = Json::parse(read("traits.json"), nullptr, false);
    ASSERT_TRUE(traits.is_object());
    EXPECT_TRUE(traits.contains("plan") && traits.contains("sources")) << traits.dump();

    // Exit code 2 marks a command line that can't be used, here an unknown style and then a lone
    // photo with neither style nor folder. Code 1 marks a well-formed command whose photo can't be
    // read.
    EXPECT_EQ(run("--style watercolour " + photo.string() + " " + out.string()), 2);
    EXPECT_EQ(run(photo.string()), 2);
    EXPECT_EQ(run("--style pixel " + (folder.path() / "missing.png").string() + " " + out.string()), 1);
}

}  // namespace
}  // namespace kivro::service::testing
