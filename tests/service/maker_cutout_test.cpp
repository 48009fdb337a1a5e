// The maker's first steps on scenes whose subject is known: the default pet composited on textured backgrounds.
// The cut-out must find the pet's outline, the eyes must be the pet's own, and a photo must be read upright.
#include <opencv2/imgproc.hpp>

#include <array>

#include "maker/cutout.h"
#include "maker/encode.h"
#include "maker/eyes.h"
#include "maker/load.h"
#include "maker/photo_maker.h"
#include "maker/segmenter.h"
#include "maker_support.h"

namespace kivro::service::testing {
namespace {

using maker::Cutout;
using maker::CutoutSource;

struct SceneCase {
    const char* name;
    Texture texture;
    cv::Size size;  // of the photo
    int scale;      // of the pet's art, 1-3
    cv::Point at;   // its top-left in the photo
    // The least overlap (intersection over union) the cut-out must have with the pet. 0.9 on plain textures: the
    // outline may gain or lose a pixel or two along its feathered, smoothed edge and GrabCut may keep a whisker of
    // background or the gap inside the curled tail; a lost ear or tail costs 0.05 or more. 0.85 for the smaller pet,
    // whose outline is a bigger share of its area (0.88 measured). 0.86 on the bold checks, whose dark squares are
    // close to the pet's dark outline: GrabCut's first answer keeps the squares that touch it (0.85 with the pet
    // centred), the pass that decides the outline again from colour models learnt off that answer drops most
    // (0.88; 0.94 for the bigger pet cut off below). Finding nothing (the centred ellipse) scores 0.15 to 0.45 on
    // these scenes.
    double least;
};

// The pet centred, off to a side, smaller, and big enough to be cut off by the frame's bottom edge (a portrait).
const std::array<SceneCase, 6> scenes = {{
    {"wood, centred", Texture::wood, {640, 480}, 2, {128, 32}, 0.9},
    {"grass, centred", Texture::grass, {640, 480}, 2, {128, 32}, 0.9},
    {"checks, centred", Texture::checks, {640, 480}, 2, {128, 32}, 0.86},
    {"wood, off to the left", Texture::wood, {640, 480}, 2, {40, 60}, 0.9},
    {"grass, smaller", Texture::grass, {400, 320}, 1, {110, 70}, 0.85},
    {"checks, cut off below", Texture::checks, {640, 480}, 3, {32, 40}, 0.86},
}};

Scene make_scene(const SceneCase& scene_case) {
    return scene(background(scene_case.size, scene_case.texture), default_pet_frame(scene_case.scale), scene_case.at);
}

maker::Photo photo_of(const cv::Mat& bgr) {
    maker::Photo photo;
    photo.bgr = bgr;
    return photo;
}

struct TrueEyes {
    std::array<cv::Point2f, 2> centres;  // left, right
    float radius = 0;                    // of a disc of the same area as one eye
};

// The pet's eyes in a scene: the two blobs of the default pet's eye colour (RGB 40, 26, 40).
TrueEyes true_eyes(const Scene& made) {
    cv::Mat eye_colour;
    cv::inRange(made.bgr, cv::Scalar(36, 22, 36), cv::Scalar(44, 30, 44), eye_colour);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(eye_colour, labels, stats, centroids);
    std::vector<std::pair<int, cv::Point2f>> blobs;
    for (int label = 1; label < count; ++label) {
        blobs.emplace_back(stats.at<int>(label, cv::CC_STAT_AREA),
                           cv::Point2f(static_cast<float>(centroids.at<double>(label, 0)),
                                       static_cast<float>(centroids.at<double>(label, 1))));
    }
    std::sort(blobs.begin(), blobs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    EXPECT_GE(blobs.size(), 2u);
    if (blobs.size() < 2) return {};
    TrueEyes eyes{{blobs[0].second, blobs[1].second}, static_cast<float>(std::sqrt(blobs[0].first / 3.14159265))};
    if (eyes.centres[0].x > eyes.centres[1].x) std::swap(eyes.centres[0], eyes.centres[1]);
    return eyes;
}

// The fallback's share of the scene: what the cut-out would score had it found nothing.
double fallback_iou(const Scene& made) {
    cv::Mat ellipse = cv::Mat::zeros(made.mask.size(), CV_8UC1);
    cv::ellipse(ellipse, cv::Point(made.mask.cols / 2, made.mask.rows / 2),
                cv::Size(made.mask.cols * 36 / 100, made.mask.rows * 42 / 100), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    return iou(ellipse, made.mask);
}

TEST(MakerCutout, FindsTheSubjectOfScenesWhoseOutlineIsKnown) {
    const auto segmenter = maker::grabcut_segmenter();
    for (const SceneCase& scene_case : scenes) {
        const Scene made = make_scene(scene_case);
        const Cutout cutout = maker::cut_out(photo_of(made.bgr), *segmenter);
        EXPECT_EQ(cutout.source, CutoutSource::segmenter) << scene_case.name;
        const double score = iou(cutout.mask >= 128, made.mask);
        EXPECT_GE(score, scene_case.least)
            << scene_case.name << " (the fallback would score " << fallback_iou(made) << ")";
        EXPECT_EQ(cutout.box, cv::boundingRect(cutout.mask)) << scene_case.name;
    }
}

// A close-up the frame cuts on three sides (Chelsea the cat's face, touching the photo's top, left and bottom): the
// head's outline traced by hand at 451 x 300, from the left ear round the forehead (cut by the top edge) to the
// right ear's tip, down the right cheek to the chest, which the bottom and left edges cut. A first pass alone
// takes the border's fur for background and loses the right cheek (0.15 of it kept, 0.82 overlap with the whole
// head). The right ear, light against the light blurred background behind it, is lost to colour alone (none of it
// kept, 0.88 overlap); seeded as probably the subject above and outward of the eyes, 0.95 of it is kept (0.95).
TEST(MakerCutout, KeepsTheFaceOfACloseUpUpToItsCheek) {
    auto photo = maker::load_photo(maker_photo("chelsea.png"), maker::working_side);
    ASSERT_TRUE(photo);
    ASSERT_EQ(photo->bgr.size(), cv::Size(451, 300));
    const auto traced = [&](std::vector<cv::Point> outline) {
        cv::Mat mask = cv::Mat::zeros(photo->bgr.size(), CV_8UC1);
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{std::move(outline)}, cv::Scalar(255));
        return mask;
    };
    const cv::Mat head = traced({{45, 0},
                                 {400, 0},
                                 {386, 25},
                                 {372, 50},
                                 {362, 70},
                                 {363, 100},
                                 {365, 133},
                                 {360, 157},
                                 {353, 187},
                                 {337, 213},
                                 {327, 233},
                                 {320, 265},
                                 {318, 299},
                                 {0, 299},
                                 {0, 125},
                                 {15, 118},
                                 {32, 100},
                                 {38, 50},
                                 {42, 20}});
    const cv::Mat right_cheek = traced({{335, 100}, {363, 100}, {365, 133}, {360, 157}, {353, 187}, {335, 200}});
    const Cutout cutout = maker::cut_out(*photo, *maker::grabcut_segmenter());
    const cv::Mat kept = cutout.mask >= 128;
    EXPECT_GE(iou(kept, head), 0.92);
    EXPECT_GE(cv::countNonZero(kept & right_cheek), cv::countNonZero(right_cheek) / 2);
    const cv::Mat right_ear = traced({{330, 0}, {400, 0}, {372, 50}, {345, 45}}) & head;
    EXPECT_GE(cv::countNonZero(kept & right_ear), cv::countNonZero(right_ear) * 3 / 4);
    // Its eyes are still the cat's, not the streaks on its forehead that the wider cut-out now shows.
    const maker::Eyes eyes = maker::find_eyes(photo->bgr, cutout.mask);
    ASSERT_TRUE(eyes.found);
    EXPECT_LE(cv::norm(eyes.left - cv::Point2f(175, 118)), 15);
    EXPECT_LE(cv::norm(eyes.right - cv::Point2f(315, 137)), 15);
}

// A segmenter that answers a fixed mask, for the cut-out's side of the seam.
class FixedSegmenter final : public maker::Segmenter {
public:
    explicit FixedSegmenter(Result<cv::Mat> answer) : m_answer(std::move(answer)) {}
    Result<cv::Mat> segment(const cv::Mat&) const override { return m_answer; }

private:
    Result<cv::Mat> m_answer;
};

TEST(MakerCutout, CleansUpWhatTheSegmenterFindsAndFallsBackWhenItFindsNothing) {
    const Scene made = make_scene(scenes[0]);
    // A rough answer: the pet with a hole in its body, specks of background and a stray blob far off.
    cv::Mat rough = made.mask.clone();
    cv::circle(rough, cv::Point(320, 300), 9, cv::Scalar(0), cv::FILLED);
    cv::RNG random(7);
    for (int i = 0; i < 60; ++i) {
        cv::circle(rough, cv::Point(random.uniform(0, 640), random.uniform(0, 480)), 1, cv::Scalar(255), cv::FILLED);
    }
    cv::rectangle(rough, cv::Rect(580, 20, 30, 30), cv::Scalar(255), cv::FILLED);
    const Cutout cleaned = maker::cut_out(photo_of(made.bgr), FixedSegmenter(rough));
    EXPECT_EQ(cleaned.source, CutoutSource::segmenter);
    EXPECT_GE(iou(cleaned.mask >= 128, made.mask), 0.97);
    EXPECT_EQ(cleaned.mask.at<uint8_t>(300, 320), 255) << "the hole is filled";
    EXPECT_EQ(cv::countNonZero(cleaned.mask(cv::Rect(560, 0, 80, 70))), 0) << "the stray blob is dropped";

    struct Case {
        const char* what;
        Result<cv::Mat> answer;
    };
    const std::vector<Case> nothing = {
        {"an error", fail("no model")},
        {"an empty mask", cv::Mat::zeros(made.mask.size(), CV_8UC1)},
        {"everything", cv::Mat(made.mask.size(), CV_8UC1, cv::Scalar(255))},
        {"a speck",
         [&] {
             cv::Mat speck = cv::Mat::zeros(made.mask.size(), CV_8UC1);
             cv::circle(speck, cv::Point(300, 200), 6, cv::Scalar(255), cv::FILLED);
             return speck;
         }()},
        {"a mask of the wrong size", cv::Mat(100, 100, CV_8UC1, cv::Scalar(255))},
    };
    for (const Case& answer : nothing) {
        const Cutout fallback = maker::cut_out(photo_of(made.bgr), FixedSegmenter(answer.answer));
        EXPECT_EQ(fallback.source, CutoutSource::fallback) << answer.what;
        // A centred ellipse: the pet is still drawn from the middle of the photo.
        const cv::Rect box = fallback.box;
        EXPECT_NEAR(box.x + box.width / 2, 320, 2) << answer.what;
        EXPECT_NEAR(box.y + box.height / 2, 240, 2) << answer.what;
        EXPECT_GT(box.area(), 640 * 480 / 3) << answer.what;
    }
}

TEST(MakerCutout, APhotoWithItsOwnTransparencyIsItsOwnCutOut) {
    // The pet alone on a transparent PNG: no segmenter runs (this one would find nothing), the alpha is the mask.
    const cv::Mat pet = default_pet_frame(2);
    auto png = maker::encode_png(pet);
    ASSERT_TRUE(png);
    auto photo = maker::load_photo(*png, 640);
    ASSERT_TRUE(photo) << photo.error();
    ASSERT_FALSE(photo->alpha.empty());
    const Cutout cutout = maker::cut_out(*photo, FixedSegmenter(fail("not asked")));
    EXPECT_EQ(cutout.source, CutoutSource::photo_alpha);
    cv::Mat alpha;
    cv::extractChannel(pet, alpha, 3);
    EXPECT_EQ(cv::countNonZero(cutout.mask != alpha), 0);
}

TEST(MakerEyes, FindsThePetsOwnEyesOnEveryBackground) {
    for (const SceneCase& scene_case : scenes) {
        const Scene made = make_scene(scene_case);
        const TrueEyes expected = true_eyes(made);
        const maker::Eyes eyes = maker::find_eyes(made.bgr, made.mask);
        ASSERT_TRUE(eyes.found) << scene_case.name;
        // On the eye itself, and about its size: the lids that close over it must cover it and little else.
        EXPECT_LE(cv::norm(eyes.left - expected.centres[0]), expected.radius) << scene_case.name;
        EXPECT_LE(cv::norm(eyes.right - expected.centres[1]), expected.radius) << scene_case.name;
        EXPECT_GT(eyes.radius, 0.7f * expected.radius) << scene_case.name;
        EXPECT_LT(eyes.radius, 1.8f * expected.radius) << scene_case.name;
    }
}

TEST(MakerEyes, AFacelessSubjectGetsEyesPlacedSideBySideInItsUpperPart) {
    // A plain pebble on a plain table: nothing dark and paired to be found.
    cv::Mat photo(400, 400, CV_8UC3, cv::Scalar(200, 210, 220));
    cv::Mat mask = cv::Mat::zeros(photo.size(), CV_8UC1);
    cv::ellipse(photo, cv::Point(200, 220), cv::Size(120, 100), 0, 0, 360, cv::Scalar(90, 120, 140), cv::FILLED);
    cv::ellipse(mask, cv::Point(200, 220), cv::Size(120, 100), 0, 0, 360, cv::Scalar(255), cv::FILLED);
    const maker::Eyes eyes = maker::find_eyes(photo, mask);
    EXPECT_FALSE(eyes.found);
    EXPECT_NEAR(eyes.left.y, eyes.right.y, 0.5);
    EXPECT_NEAR((eyes.left.x + eyes.right.x) / 2, 200, 2);
    EXPECT_GT(eyes.right.x - eyes.left.x, 40);
    EXPECT_LT(eyes.left.y, 220) << "above the middle";
    EXPECT_GT(eyes.left.y, 120) << "on the subject";
}

TEST(MakerLoad, TurnsJpegsUprightByTheirExifOrientation) {
    // Stored pixels: four coloured quarters, 96 wide and 64 tall. Where the stored top-left (red) and top-right
    // (green) corners are seen for each orientation, as the EXIF tag defines them.
    cv::Mat stored(64, 96, CV_8UC3);
    stored(cv::Rect(0, 0, 48, 32)).setTo(cv::Scalar(0, 0, 255));        // red
    stored(cv::Rect(48, 0, 48, 32)).setTo(cv::Scalar(0, 255, 0));       // green
    stored(cv::Rect(0, 32, 48, 32)).setTo(cv::Scalar(255, 0, 0));       // blue
    stored(cv::Rect(48, 32, 48, 32)).setTo(cv::Scalar(255, 255, 255));  // white
    enum Corner { top_left, top_right, bottom_left, bottom_right };
    struct Case {
        int orientation;
        Corner red, green;
    };
    const std::array<Case, 8> cases = {{{1, top_left, top_right},
                                        {2, top_right, top_left},
                                        {3, bottom_right, bottom_left},
                                        {4, bottom_left, bottom_right},
                                        {5, top_left, bottom_left},
                                        {6, top_right, bottom_right},
                                        {7, bottom_right, top_right},
                                        {8, bottom_left, top_left}}};
    for (const Case& c : cases) {
        const std::string jpeg = jpeg_with_orientation(stored, c.orientation);
        EXPECT_EQ(maker::exif_orientation(jpeg), c.orientation);
        auto photo = maker::load_photo(jpeg, 640);
        ASSERT_TRUE(photo) << photo.error();
        const cv::Mat& seen = photo->bgr;
        const bool turned = c.orientation >= 5;
        EXPECT_EQ(seen.cols, turned ? 64 : 96) << "orientation " << c.orientation;
        EXPECT_EQ(seen.rows, turned ? 96 : 64) << "orientation " << c.orientation;
        const auto at = [&](Corner corner) {
            const int x = corner == top_left || corner == bottom_left ? 6 : seen.cols - 7;
            const int y = corner == top_left || corner == top_right ? 6 : seen.rows - 7;
            return cv::Vec3i(seen.at<cv::Vec3b>(y, x));
        };
        EXPECT_LT(cv::norm(at(c.red) - cv::Vec3i(0, 0, 255)), 40) << "orientation " << c.orientation;
        EXPECT_LT(cv::norm(at(c.green) - cv::Vec3i(0, 255, 0)), 40) << "orientation " << c.orientation;
    }
}

TEST(MakerLoad, ShrinksPhotosToTheWorkingSizeAndRefusesWhatIsNoImage) {
    const cv::Mat big = background({3000, 2000}, Texture::grass);
    auto photo = maker::load_photo(jpeg_with_orientation(big, 1), 640);
    ASSERT_TRUE(photo) << photo.error();
    EXPECT_EQ(photo->bgr.cols, 640);
    EXPECT_NEAR(photo->bgr.rows, 427, 1);
    // Small photos keep their size.
    auto small = maker::load_photo(jpeg_with_orientation(big(cv::Rect(0, 0, 300, 200)), 1), 640);
    ASSERT_TRUE(small) << small.error();
    EXPECT_EQ(small->bgr.size(), cv::Size(300, 200));
    for (const std::string& junk :
         {std::string("not a photo"), jpeg_with_orientation(big, 1).substr(0, 5000), std::string()}) {
        EXPECT_FALSE(maker::load_photo(junk, 640)) << junk.size() << " bytes";
    }
}

}  // namespace
}  // namespace kivro::service::testing
