#include "image/jpeg.h"

// libjpeg's header needs these first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>

namespace kivro::service::image {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    bool cut_short;
};

[[noreturn]] void jpeg_fatal(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->escape, 1);
}

void jpeg_note(j_common_ptr info, int level) {
    // Warnings (level -1) include "premature end of data", after which libjpeg pads the image with grey.
    if (level < 0) {
        auto* errors = reinterpret_cast<JpegErrors*>(info->err);
        if (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER) errors->cut_short = true;
    }
}

// Whether libjpeg hands this JPEG's pixels out as CMYK, which `cmyk_to_rgb` turns into RGB.
bool jpeg_is_cmyk(int jpeg_color_space) {
    return jpeg_color_space == JCS_CMYK || jpeg_color_space == JCS_YCCK;
}

// One row of `pixels` CMYK samples as libjpeg hands them out, to RGB (`channels` 3) or opaque RGBA (4), without a
// colour profile. Files with an Adobe marker (nearly every CMYK JPEG) store the inks inverted, as browsers read
// them too.
void cmyk_to_rgb(const uint8_t* cmyk, uint8_t* out, std::size_t pixels, int channels, bool inverted) {
    for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, out += channels) {
        // How much of each colour and of white is left: the stored sample when inverted, 255 minus it otherwise.
        const auto left = [&](int at) { return inverted ? unsigned{cmyk[at]} : 255u - cmyk[at]; };
        const unsigned white = left(3);
        out[0] = static_cast<uint8_t>((left(0) * white + 127) / 255);
        out[1] = static_cast<uint8_t>((left(1) * white + 127) / 255);
        out[2] = static_cast<uint8_t>((left(2) * white + 127) / 255);
        if (channels == 4) out[3] = 255;
    }
}

}  // namespace

// Plain C state only between setjmp and longjmp: nothing here has a destructor that the jump could skip, and the
// one pointer set after setjmp is volatile.
bool decode_jpeg_into(std::string_view bytes, unsigned denominator, int channels, uint8_t* out, uint32_t width,
                      uint32_t height) {
    if (channels != 3 && channels != 4) return false;
    jpeg_decompress_struct info;
    JpegErrors errors;
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fatal;
    errors.manager.emit_message = jpeg_note;
    errors.cut_short = false;
    unsigned char* volatile row = nullptr;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        std::free(row);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    const bool cmyk = jpeg_is_cmyk(info.jpeg_color_space);
    const int components = cmyk ? 4 : 3;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = 1;
    info.scale_denom = denominator;
    jpeg_start_decompress(&info);
    if (info.output_width != width || info.output_height != height || info.output_components != components) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    // RGB rows go straight into `out`; the others are read into a row of their own first.
    const bool direct = !cmyk && channels == 3;
    if (!direct) {
        row = static_cast<unsigned char*>(std::malloc(std::size_t{width} * components));
        if (!row) {
            jpeg_destroy_decompress(&info);
            return false;
        }
    }
    while (info.output_scanline < info.output_height) {
        uint8_t* target = out + std::size_t{info.output_scanline} * width * channels;
        JSAMPROW rows[1] = {direct ? target : row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        if (direct) continue;
        if (cmyk) {
            cmyk_to_rgb(row, target, width, channels, info.saw_Adobe_marker);
            continue;
        }
        for (uint32_t x = 0; x < width; ++x) {
            target[x * 4] = row[x * 3];
            target[x * 4 + 1] = row[x * 3 + 1];
            target[x * 4 + 2] = row[x * 3 + 2];
            target[x * 4 + 3] = 255;
        }
    }
    const bool whole = info.output_scanline == info.output_height && !errors.cut_short;
    if (whole) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    return whole && !errors.cut_short;
}

}  // namespace kivro::service::image
