// What the maker tests share: the committed test photos, scenes with a known subject (the default pet composited on
// textured backgrounds), JPEGs with an EXIF orientation, and looks at the cells of a made sheet.
#pragma once

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/encode.h"
#include "pet_format/sheet_layout.h"
#include "photos.h"
#include "support/default_pet.h"

namespace kivro::service::testing {

inline std::string maker_photo(const std::string& name) {
    const std::filesystem::path path = std::filesystem::path(KIVRO_SOURCE_DIR) / "tests/service/maker_photos" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(in) << "missing test photo " << path;
    return bytes.str();
}

// The default pet's idle frame, scaled up by `scale` with its art pixels kept square: CV_8UC4 BGRA, straight alpha.
inline cv::Mat default_pet_frame(int scale) {
    const cv::Mat sheet = image::decode_webp(default_pet_sheet());
    cv::Mat frame;
    cv::resize(sheet(cv::Rect(0, 0, sheet_layout::cell_width, sheet_layout::cell_height)), frame, cv::Size(), scale,
               scale, cv::INTER_NEAREST);
    return frame;
}

enum class Texture { wood, grass, checks };

// A textured background, the same for the same arguments.
inline cv::Mat background(cv::Size size, Texture texture) {
    cv::Mat noise(size, CV_32F);
    cv::RNG random(1234 + static_cast<int>(texture));
    random.fill(noise, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(noise, noise, cv::Size(), 1.5);
    cv::Mat out(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const float n = noise.at<float>(y, x);
            cv::Vec3f bgr;
            switch (texture) {
                case Texture::wood: {  // brown grain, close to the pet's own ginger
                    const float grain =
                        0.5f +
                        0.5f * std::sin(static_cast<float>(y) * 0.21f + 3 * std::sin(static_cast<float>(x) * 0.013f)) +
                        0.25f * n;
                    bgr = cv::Vec3f(40, 80, 130) + grain * cv::Vec3f(25, 35, 45);
                    break;
                }
                case Texture::grass:  // green blades and specks
                    bgr = cv::Vec3f(50, 140, 60) + n * cv::Vec3f(25, 45, 25);
                    break;
                case Texture::checks:  // a bold pattern of two colours
                    bgr = ((x / 24 + y / 24) % 2 ? cv::Vec3f(200, 190, 220) : cv::Vec3f(120, 90, 60)) +
                          n * cv::Vec3f(12, 12, 12);
                    break;
            }
            out.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uint8_t>(bgr[0]), cv::saturate_cast<uint8_t>(bgr[1]),
                                                cv::saturate_cast<uint8_t>(bgr[2]));
        }
    }
    return out;
}

// A photo with a known subject: the default pet laid over `backdrop` with its top-left at `at`.
struct Scene {
    cv::Mat bgr;   // the photo
    cv::Mat mask;  // where the pet is (its alpha ≥ 128)
};

inline Scene scene(const cv::Mat& backdrop, const cv::Mat& pet, cv::Point at) {
    Scene out{backdrop.clone(), cv::Mat::zeros(backdrop.size(), CV_8UC1)};
    for (int y = 0; y < pet.rows; ++y) {
        for (int x = 0; x < pet.cols; ++x) {
            const int px = at.x + x, py = at.y + y;
            if (px < 0 || py < 0 || px >= backdrop.cols || py >= backdrop.rows) continue;
            const cv::Vec4b p = pet.at<cv::Vec4b>(y, x);
            cv::Vec3b& q = out.bgr.at<cv::Vec3b>(py, px);
            for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>((p[c] * p[3] + q[c] * (255 - p[3])) / 255);
            if (p[3] >= 128) out.mask.at<uint8_t>(py, px) = 255;
        }
    }
    return out;
}

inline double iou(const cv::Mat& a, const cv::Mat& b) {
    const double both = cv::countNonZero(a & b);
    const double either = cv::countNonZero(a | b);
    return either > 0 ? both / either : 0;
}

// A JPEG of `bgr` carrying an EXIF orientation tag (1-8) in an APP1 segment, as cameras write them.
inline std::string jpeg_with_orientation(const cv::Mat& bgr, int orientation) {
    // "Exif\0\0", then a big-endian TIFF header and one IFD with the orientation entry (SHORT, one value).
    const unsigned char exif[] = {
        'E', 'x', 'i', 'f',  0,    0, 'M', 'M', 0, 42, 0, 0, 0,
        8,   0,   1,   0x01, 0x12, 0, 3,   0,   0, 0,  1, 0, static_cast<unsigned char>(orientation),
        0,   0,   0,   0,    0,    0};
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return jpeg_of(rgb.data, static_cast<uint32_t>(rgb.cols), static_cast<uint32_t>(rgb.rows), 3, rgb.step[0], 95,
                   std::string_view(reinterpret_cast<const char*>(exif), sizeof exif));
}

// The alpha of one cell of a decoded sheet.
inline cv::Mat cell_alpha(const cv::Mat& sheet, int row, int column) {
    cv::Mat alpha;
    cv::extractChannel(sheet(cv::Rect(column * sheet_layout::cell_width, row * sheet_layout::cell_height,
                                      sheet_layout::cell_width, sheet_layout::cell_height)),
                       alpha, 3);
    return alpha;
}

}  // namespace kivro::service::testing
