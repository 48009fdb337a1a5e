/*
 * Turns encoded image bytes into a working-size BGR photo. The header is probed first, so an
 * oversized image is refused before any pixels are allocated. JPEGs are then decoded at reduced
 * scale, shrunk and turned upright, while other formats are decoded whole and split by whether
 * they carry real transparency. Failures along the way end in the same user-facing message.
 */
#include "maker/load.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

#include "image/jpeg.h"
#include "image/orientation.h"
#include "image/photo.h"

namespace kivro::service::maker {

namespace {

constexpr const char* unreadable_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";

Result<cv::Mat> load_jpeg(std::string_view bytes, const image::Info& info, int longest_side) {
    const uint32_t longer = std::max(info.width, info.height);
    // Halves only while the result still covers longest_side, so shrink() never has to enlarge:
    // 4000 pixels for a limit of 1000 stops at 4, since 8 would leave 500.
    unsigned denominator = 1;
    while (denominator < 8 && longer / (denominator * 2) >= static_cast<uint32_t>(longest_side)) denominator *= 2;
    // Rounds up, so 1001 pixels at 4 become 251.
    cv::Mat rgb(static_cast<int>((info.height + denominator - 1) / denominator),
                static_cast<int>((info.width + denominator - 1) / denominator), CV_8UC3);
    if (!image::decode_jpeg_into(bytes, denominator, 3, rgb.data, static_cast<uint32_t>(rgb.cols),
                                 static_cast<uint32_t>(rgb.rows))) {
        return fail(unreadable_text);
    }
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

cv::Mat shrink(const cv::Mat& image, int longest_side) {
    const int longer = std::max(image.cols, image.rows);
    // The returned Mat shares its pixels with the input here.
    if (longer <= longest_side) return image;
    const double scale = static_cast<double>(longest_side) / longer;
    cv::Mat out;
    // At least one pixel per side, as a very thin image would otherwise round to zero.
    cv::resize(image, out,
               cv::Size(std::max(1, static_cast<int>(image.cols * scale + 0.5)),
                        std::max(1, static_cast<int>(image.rows * scale + 0.5))),
               0, 0, cv::INTER_AREA);
    return out;
}

}  // namespace

Result<Photo> load_photo(std::string_view bytes, int longest_side) {
    const auto info = image::probe(bytes);
    // Multiplied in 64 bits, because a 32-bit product could wrap and slip under the limit.
    if (!info || uint64_t{info->width} * info->height > image::max_pixels) return fail(unreadable_text);
    try {
        Photo photo;
        if (info->format == image::Format::jpeg) {
            auto bgr = load_jpeg(bytes, *info, longest_side);
            if (!bgr) return std::unexpected(bgr.error());
            photo.bgr = image::upright(shrink(*bgr, longest_side), image::exif_orientation(bytes));
            return photo;
        }
        auto pixels = image::decode(bytes);
        if (!pixels) return fail(unreadable_text);
        // Only borrows the buffer that pixels owns; both branches below convert into new Mats
        // before it goes away.
        cv::Mat rgba(static_cast<int>(pixels->height), static_cast<int>(pixels->width), CV_8UC4, pixels->rgba.data());
        double least_alpha = 255;
        cv::Mat alpha;
        cv::extractChannel(rgba, alpha, 3);
        cv::minMaxLoc(alpha, &least_alpha);
        // Alpha of 250 or more everywhere counts as opaque, and photo.alpha stays empty.
        if (least_alpha < 250) {
            // Shrunk premultiplied, so colours hidden under transparent pixels do not bleed into the edges.
            cv::Mat premultiplied;
            cv::cvtColor(rgba, premultiplied, cv::COLOR_RGBA2mRGBA);
            cv::Mat small = shrink(premultiplied, longest_side);
            cv::Mat straight;
            cv::cvtColor(small, straight, cv::COLOR_mRGBA2RGBA);
            cv::cvtColor(straight, photo.bgr, cv::COLOR_RGBA2BGR);
            cv::extractChannel(small, photo.alpha, 3);
        } else {
            cv::Mat bgr;
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            photo.bgr = shrink(bgr, longest_side);
        }
        return photo;
    } catch (const cv::Exception&) {
        return fail(unreadable_text);
    }
}

}  // namespace kivro::service::maker
