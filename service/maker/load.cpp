#include "maker/load.h"

// libjpeg's header needs these first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "image/photo.h"

namespace kivro::service::maker {

namespace {

constexpr const char* unreadable_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    bool cut_short;
};

[[noreturn]] void jpeg_fatal(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

void jpeg_note(j_common_ptr info, int level) {
    if (level < 0) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        if (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER) errors->cut_short = true;
    }
}

struct JpegOut {
    unsigned char* pixels = nullptr;  // malloc'd RGB rows
    unsigned width = 0;
    unsigned height = 0;
};

// Decodes at 1/`denominator` of the stored size (1, 2, 4 or 8) by libjpeg's DCT scaling; CMYK comes out as RGB
// too. Only plain C state lives between setjmp and longjmp: nothing here has a destructor that the jump could skip,
// and the one pointer set after setjmp is volatile.
bool decode_jpeg_scaled(const unsigned char* data, unsigned long size, unsigned denominator, JpegOut& out) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fatal;
    errors.manager.emit_message = jpeg_note;
    errors.cut_short = false;
    out.pixels = nullptr;
    unsigned char* volatile cmyk_row = nullptr;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        std::free(out.pixels);
        std::free(cmyk_row);
        out.pixels = nullptr;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    const bool cmyk = image::jpeg_is_cmyk(info.jpeg_color_space);
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    if (info.output_components != (cmyk ? 4 : 3) || info.output_width == 0 || info.output_height == 0) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    out.width = info.output_width;
    out.height = info.output_height;
    out.pixels = static_cast<unsigned char*>(std::malloc(std::size_t{out.width} * out.height * 3));
    if (cmyk) cmyk_row = static_cast<unsigned char*>(std::malloc(std::size_t{out.width} * 4));
    if (!out.pixels || (cmyk && !cmyk_row)) {
        jpeg_destroy_decompress(&info);
        std::free(out.pixels);
        std::free(cmyk_row);
        out.pixels = nullptr;
        return false;
    }
    while (info.output_scanline < info.output_height) {
        unsigned char* rgb = out.pixels + std::size_t{info.output_scanline} * out.width * 3;
        JSAMPROW rows[1] = {cmyk ? cmyk_row : rgb};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        if (cmyk) image::cmyk_to_rgb(cmyk_row, rgb, out.width, 3, info.saw_Adobe_marker);
    }
    std::free(cmyk_row);
    cmyk_row = nullptr;
    const bool whole = info.output_scanline == info.output_height && !errors.cut_short;
    if (whole) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (!whole || errors.cut_short) {
        std::free(out.pixels);
        out.pixels = nullptr;
        return false;
    }
    return true;
}

Result<cv::Mat> load_jpeg(std::string_view bytes, const image::Info& info, int longest_side) {
    const uint32_t longer = std::max(info.width, info.height);
    unsigned denominator = 1;
    while (denominator < 8 && longer / (denominator * 2) >= static_cast<uint32_t>(longest_side)) denominator *= 2;
    JpegOut out;
    if (!decode_jpeg_scaled(reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), denominator, out)) {
        return fail(unreadable_text);
    }
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(static_cast<int>(out.height), static_cast<int>(out.width), CV_8UC3, out.pixels), bgr,
                 cv::COLOR_RGB2BGR);
    std::free(out.pixels);
    return bgr;
}

cv::Mat shrink(const cv::Mat& image, int longest_side) {
    const int longer = std::max(image.cols, image.rows);
    if (longer <= longest_side) return image;
    const double scale = static_cast<double>(longest_side) / longer;
    cv::Mat out;
    cv::resize(image, out,
               cv::Size(std::max(1, static_cast<int>(image.cols * scale + 0.5)),
                        std::max(1, static_cast<int>(image.rows * scale + 0.5))),
               0, 0, cv::INTER_AREA);
    return out;
}

}  // namespace

int exif_orientation(std::string_view jpeg) {
    ExifData* data = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                             static_cast<unsigned>(jpeg.size()));
    if (!data) return 1;
    int orientation = 1;
    if (ExifEntry* entry = exif_data_get_entry(data, EXIF_TAG_ORIENTATION);
        entry && entry->format == EXIF_FORMAT_SHORT && entry->components >= 1 && entry->data && entry->size >= 2) {
        const int value = exif_get_short(entry->data, exif_data_get_byte_order(data));
        if (value >= 1 && value <= 8) orientation = value;
    }
    exif_data_unref(data);
    return orientation;
}

cv::Mat upright(const cv::Mat& image, int orientation) {
    cv::Mat out;
    switch (orientation) {
        case 2:
            cv::flip(image, out, 1);
            return out;
        case 3:
            cv::rotate(image, out, cv::ROTATE_180);
            return out;
        case 4:
            cv::flip(image, out, 0);
            return out;
        case 5:
            cv::transpose(image, out);
            return out;
        case 6:
            cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
            return out;
        case 7:
            cv::transpose(image, out);
            cv::flip(out, out, -1);
            return out;
        case 8:
            cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
            return out;
        default:
            return image;
    }
}

Result<Photo> load_photo(std::string_view bytes, int longest_side) {
    const auto info = image::probe(bytes);
    if (!info || uint64_t{info->width} * info->height > image::max_pixels) return fail(unreadable_text);
    try {
        Photo photo;
        if (info->format == image::Format::jpeg) {
            auto bgr = load_jpeg(bytes, *info, longest_side);
            if (!bgr) return std::unexpected(bgr.error());
            photo.bgr = upright(shrink(*bgr, longest_side), exif_orientation(bytes));
            return photo;
        }
        auto pixels = image::decode(bytes);
        if (!pixels) return fail(unreadable_text);
        cv::Mat rgba(static_cast<int>(pixels->height), static_cast<int>(pixels->width), CV_8UC4, pixels->rgba.data());
        double least_alpha = 255;
        cv::Mat alpha;
        cv::extractChannel(rgba, alpha, 3);
        cv::minMaxLoc(alpha, &least_alpha);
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
