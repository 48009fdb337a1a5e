/*
 * Recognises photos by their signature and turns them into RGBA pixels. `decode` first runs
 * `probe`, which picks a header reader by signature and yields format and size; the pixel count is
 * then checked, and only afterwards does a format's decoder allocate its buffer. The JPEG and WebP
 * decoders size that buffer from the probed header, while the PNG one takes the size libpng
 * reports. libjpeg reports fatal errors through a callback that must not return, so its calls sit
 * in a function of their own that is left by `longjmp`.
 */
#include "image/photo.h"

// libjpeg's header needs these first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <cstring>

namespace kivro::service::image {

namespace {

// The caller checks that four bytes exist at `at`. Each byte goes through `uint8_t` first, because
// a signed `char` of 0x80 or more would otherwise spread its sign over the higher bits.
uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    return (uint32_t{static_cast<uint8_t>(bytes[at])} << 24) | (uint32_t{static_cast<uint8_t>(bytes[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[at + 2])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 3])};
}

uint32_t big_endian_16(std::string_view bytes, std::size_t at) {
    return (uint32_t{static_cast<uint8_t>(bytes[at])} << 8) | uint32_t{static_cast<uint8_t>(bytes[at + 1])};
}

std::optional<Info> probe_png(std::string_view bytes) {
    // Signature, then the IHDR chunk: length, type, width, height.
    if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
    return Info{Format::png, big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
}

// Walks the marker segments from just after the two-byte start marker until a frame header gives
// the size. Nothing is returned if the bytes run out or the chain breaks first.
std::optional<Info> probe_jpeg(std::string_view bytes) {
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<uint8_t>(bytes[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = static_cast<uint8_t>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field after them.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
        const uint32_t length = big_endian_16(bytes, at + 2);
        // The length counts its own two bytes, so anything below 2 is invalid.
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the frame range but are not frame headers.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After marker and length come one precision byte, the height at `at + 5` and the
            // width at `at + 7`, so the last byte needed is `at + 8`.
            if (at + 9 > bytes.size()) return std::nullopt;
            return Info{Format::jpeg, big_endian_16(bytes, at + 7), big_endian_16(bytes, at + 5)};
        }
        // With a segment at 2 and a length of 16, the next marker is at 20.
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<Info> probe_webp(std::string_view bytes) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &width, &height)) {
        return std::nullopt;
    }
    return Info{Format::webp, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

Result<Pixels> decode_png(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return fail("the PNG header could not be read");
    }
    // Set after the header is read, since that call stores the file's own format here.
    png.format = PNG_FORMAT_RGBA;
    Pixels pixels;
    pixels.width = png.width;
    pixels.height = png.height;
    pixels.rgba.resize(std::size_t{png.width} * png.height * 4);
    if (!png_image_finish_read(&png, nullptr, pixels.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return fail("the PNG data is damaged or cut short");
    }
    png_image_free(&png);
    return pixels;
}

// `manager` must stay the first member: libjpeg hands back only a pointer to it, which the
// callbacks cast to the whole struct.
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

// Plain C state only between setjmp and longjmp: nothing here has a destructor that the jump could skip.
bool decode_jpeg_into(const unsigned char* data, unsigned long size, uint8_t* rgba, uint32_t width, uint32_t height) {
    jpeg_decompress_struct info;
    JpegErrors errors;
    // Zeroed so that destroying it is harmless even if creation itself fails.
    std::memset(&info, 0, sizeof info);
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpeg_fatal;
    errors.manager.emit_message = jpeg_note;
    errors.cut_short = false;
    unsigned char* row = nullptr;
    // Zero on the first pass; a fatal libjpeg error comes back here with 1. It must be set before
    // the first call that can fail.
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        std::free(row);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Reading the header picks a default colour space, so this has to come after it and before
    // decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    // `rgba` was sized from the probed header; if libjpeg arrives at another size, writing its
    // rows would overrun or misplace them.
    if (info.output_width != width || info.output_height != height || info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    row = static_cast<unsigned char*>(std::malloc(std::size_t{width} * 3));
    if (!row) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    while (info.output_scanline < info.output_height) {
        const JDIMENSION y = info.output_scanline;
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint8_t* out = rgba + std::size_t{y} * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            out[x * 4] = row[x * 3];
            out[x * 4 + 1] = row[x * 3 + 1];
            out[x * 4 + 2] = row[x * 3 + 2];
            out[x * 4 + 3] = 255;
        }
    }
    const bool whole = info.output_scanline == info.output_height && !errors.cut_short;
    // Finishing with rows still unread is itself a fatal libjpeg error.
    if (whole) jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::free(row);
    // Checked again because finishing reads on to the end marker and can raise the warning only
    // then.
    return whole && !errors.cut_short;
}

// The pixel vector lives here, outside the function the jump leaves, so its destructor always
// runs.
Result<Pixels> decode_jpeg(std::string_view bytes, const Info& info) {
    Pixels pixels;
    pixels.width = info.width;
    pixels.height = info.height;
    pixels.rgba.resize(std::size_t{info.width} * info.height * 4);
    if (!decode_jpeg_into(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<unsigned long>(bytes.size()), pixels.rgba.data(), info.width, info.height)) {
        return fail("the JPEG data is damaged or cut short");
    }
    return pixels;
}

Result<Pixels> decode_webp(std::string_view bytes, const Info& info) {
    Pixels pixels;
    pixels.width = info.width;
    pixels.height = info.height;
    pixels.rgba.resize(std::size_t{info.width} * info.height * 4);
    const int stride = static_cast<int>(info.width * 4);
    if (!WebPDecodeRGBAInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), pixels.rgba.data(),
                            pixels.rgba.size(), stride)) {
        return fail("the WebP data is damaged or cut short");
    }
    return pixels;
}

}  // namespace

std::optional<Info> probe(std::string_view bytes) {
    std::optional<Info> info;
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        info = probe_png(bytes);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) {
        info = probe_jpeg(bytes);
    } else if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        info = probe_webp(bytes);
    }
    // A header can state a zero side; refusing it here keeps the decoders from working with an
    // empty buffer.
    if (info && (info->width == 0 || info->height == 0)) return std::nullopt;
    return info;
}

Result<Pixels> decode(std::string_view bytes) {
    const auto info = probe(bytes);
    if (!info) return fail("not a PNG, JPEG or WebP image");
    // Multiplied in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and pass.
    if (uint64_t{info->width} * info->height > max_pixels) return fail("the image has too many pixels");
    switch (info->format) {
        case Format::png:
            return decode_png(bytes);
        case Format::jpeg:
            return decode_jpeg(bytes, *info);
        case Format::webp:
            return decode_webp(bytes, *info);
    }
    return fail("not a PNG, JPEG or WebP image");
}

}  // namespace kivro::service::image
