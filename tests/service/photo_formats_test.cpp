// Photos the main window's web view cannot decode and sends on as they are: a real HEIC and a real CMYK JPEG
// decode to the colours of the photo they were made from, in the service and in the maker; and what the service
// keeps of any photo is at most 1536 px on its longer side and under 4 MiB, shrunk (upright) when it was not.
#include <libheif/heif.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "fixture.h"
#include "image/photo.h"
#include "maker/load.h"
#include "maker_support.h"
#include "photos.h"

namespace kivro::service::testing {
namespace {

// Peak signal-to-noise ratio of two RGBA pictures of the same size, over the colour channels.
double psnr(const image::Pixels& a, const image::Pixels& b) {
    double squared = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 == 3) continue;
        const double difference = static_cast<double>(a.rgba[i]) - static_cast<double>(b.rgba[i]);
        squared += difference * difference;
    }
    const double mean = squared / (static_cast<double>(a.rgba.size()) * 3 / 4);
    return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
    return cv::PSNR(a, b);
}

// A picture whose left half is red and right half blue: a shrunk copy shows whether it was turned or mirrored.
std::array<uint8_t, 3> halves(uint32_t x, uint32_t width) {
    return x < width / 2 ? std::array<uint8_t, 3>{220, 30, 30} : std::array<uint8_t, 3>{30, 30, 220};
}

// A HEIC of that picture, made with libheif's HEVC encoder.
std::string heic_photo(uint32_t width, uint32_t height) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_image* picture = nullptr;
    heif_image_create(static_cast<int>(width), static_cast<int>(height), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, static_cast<int>(width), static_cast<int>(height), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto colour = halves(x, width);
            std::copy(colour.begin(), colour.end(), plane + std::size_t{y} * stride + x * 3);
        }
    }
    EXPECT_EQ(heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code, heif_error_Ok);
    heif_image_release(picture);
    heif_encoder_release(encoder);
    std::string bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
    };
    EXPECT_EQ(heif_context_write(context, &writer, &bytes).code, heif_error_Ok);
    heif_context_free(context);
    return bytes;
}

// A CMYK JPEG of that picture as Adobe's programs write them: an Adobe marker, the inks stored inverted.
std::string cmyk_jpeg_photo(uint32_t width, uint32_t height) {
    std::vector<uint8_t> row(std::size_t{width} * 4);
    for (uint32_t x = 0; x < width; ++x) {
        const auto colour = halves(x, width);
        const uint8_t most = std::max({colour[0], colour[1], colour[2]});
        for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<uint8_t>(colour[c] * 255 / most);  // 255 - ink
        row[x * 4 + 3] = most;                                                                      // 255 - black
    }
    return jpeg_of(row.data(), width, height, 4, 0, 90);
}

// A PNG of noise, which does not compress: 1200 × 1200 RGBA is about 5.5 MiB.
std::string noise_png(uint32_t side) {
    std::mt19937 random(7);
    std::vector<uint8_t> rgba(std::size_t{side} * side * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(random());
    return png_of(rgba.data(), side, side);
}

TEST(PhotoFormats, ARealHeicAndCmykJpegDecodeToTheColoursOfTheirPhoto) {
    const std::string original = maker_photo("chelsea.png");
    const auto reference = image::decode(original);
    ASSERT_TRUE(reference) << reference.error();
    const cv::Mat reference_rgba(static_cast<int>(reference->height), static_cast<int>(reference->width), CV_8UC4,
                                 const_cast<uint8_t*>(reference->rgba.data()));
    cv::Mat reference_bgr;
    cv::cvtColor(reference_rgba, reference_bgr, cv::COLOR_RGBA2BGR);
    cv::resize(reference_bgr, reference_bgr, cv::Size(300, 200), 0, 0, cv::INTER_AREA);
    struct Case {
        const char* file;
        image::Format format;
    };
    for (const Case& c : {Case{"chelsea.heic", image::Format::heif}, Case{"chelsea-cmyk.jpg", image::Format::jpeg}}) {
        const std::string bytes = maker_photo(c.file);
        const auto info = image::probe(bytes);
        ASSERT_TRUE(info) << c.file;
        EXPECT_EQ(info->format, c.format) << c.file;
        EXPECT_EQ(info->width, reference->width) << c.file;
        EXPECT_EQ(info->height, reference->height) << c.file;
        const auto pixels = image::decode(bytes);
        ASSERT_TRUE(pixels) << c.file << ": " << pixels.error();
        EXPECT_GT(psnr(*pixels, *reference), 30) << c.file;
        // The maker's own reading, shrunk to a working size as it draws from.
        const auto loaded = maker::load_photo(bytes, 300);
        ASSERT_TRUE(loaded) << c.file << ": " << loaded.error();
        ASSERT_EQ(loaded->bgr.size(), cv::Size(300, 200)) << c.file;
        EXPECT_GT(psnr(loaded->bgr, reference_bgr), 28) << c.file;
    }
}

TEST(PhotoFormats, HeicsCutShortAreRefused) {
    const std::string heic = maker_photo("chelsea.heic");
    EXPECT_FALSE(image::decode(heic.substr(0, heic.size() / 2)));
    EXPECT_FALSE(image::probe(heic.substr(0, 40)));
    EXPECT_FALSE(maker::load_photo(heic.substr(0, heic.size() - 100), 300));
}

using Items = httplib::MultipartFormDataItems;

std::string stored_photo(const std::filesystem::path& data, const std::string& id) {
    std::ifstream in(data / "blobs" / "photos" / id, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class KeptPhotos : public ServiceTest {
protected:
    // What the service keeps of `photo`, sent as a browser sends a file of unknown type; empty when refused. A
    // client has at most three working jobs, so each test sends at most three photos.
    std::string kept_of(const std::string& photo, const std::string& what) {
        const Items form = {
            {"name", "Pip", "", ""}, {"style", "pixel", "", ""}, {"image", photo, "photo", "application/octet-stream"}};
        const Answer answer = post_form("/api/pets", form);
        EXPECT_EQ(answer.status, 201) << what << ": " << answer.body;
        if (answer.status != 201) return {};
        return stored_photo(data(), answer.json()["pet"]["id"].get<std::string>());
    }
};

TEST_F(KeptPhotos, PhotosWithinTheKeptLimitsAreKeptAsSent) {
    restart(queue_only());
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a small HEIC", maker_photo("chelsea.heic")},
        {"a small CMYK JPEG", maker_photo("chelsea-cmyk.jpg")},
        {"a JPEG of 1536 px", jpeg_photo(1536, 1024)},
    };
    for (const auto& [what, photo] : cases) EXPECT_TRUE(kept_of(photo, what) == photo) << what;
}

TEST_F(KeptPhotos, LargerPhotosAreKeptShrunkTo1536PxUnder4MiBAndUpright) {
    restart(queue_only());
    struct Case {
        const char* what;
        std::string photo;
        uint32_t kept_width;
        uint32_t kept_height;
        bool halves;  // red on the left, blue on the right
    };
    const std::vector<Case> cases = {
        {"a phone-sized HEIC", heic_photo(2400, 1600), 1536, 1024, true},
        {"a large CMYK JPEG", cmyk_jpeg_photo(3000, 2000), 1536, 1024, true},
        {"a 1200 px PNG of 5 MiB", noise_png(1200), 1200, 1200, false},
    };
    for (const Case& c : cases) {
        const std::string kept = kept_of(c.photo, c.what);
        EXPECT_LT(kept.size(), std::size_t{4} << 20) << c.what;
        const auto info = image::probe(kept);
        ASSERT_TRUE(info) << c.what;
        EXPECT_EQ(info->width, c.kept_width) << c.what;
        EXPECT_EQ(info->height, c.kept_height) << c.what;
        if (!c.halves) continue;
        // Neither turned nor mirrored, and the inks read the right way round.
        const auto pixels = image::decode(kept);
        ASSERT_TRUE(pixels) << c.what;
        const auto at = [&](uint32_t x) {
            return pixels->rgba.data() + (std::size_t{info->height / 2} * info->width + x) * 4;
        };
        EXPECT_GT(at(100)[0], 180) << c.what;
        EXPECT_LT(at(100)[2], 80) << c.what;
        EXPECT_LT(at(info->width - 100)[0], 80) << c.what;
        EXPECT_GT(at(info->width - 100)[2], 180) << c.what;
    }
}

}  // namespace
}  // namespace kivro::service::testing
