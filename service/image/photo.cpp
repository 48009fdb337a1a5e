/*
 * Recognises PNG, JPEG, WebP and HEIF files by their leading bytes and decodes them to tightly
 * packed 8-bit RGBA. `probe` gets the format and size from the headers alone; `decode` starts with
 * it, so the pixel limit is applied before a pixel buffer is allocated. A process-wide semaphore
 * then bounds the decodes that run at once. When a smaller picture is asked for, PNG drops rows
 * and columns, JPEG scales by a power of two and WebP scales to the exact size, while HEIF comes
 * out whole.
 */
#include "image/photo.h"

#include <libheif/heif.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <semaphore>

#include "image/jpeg.h"

namespace kivro::service::image {

namespace {

// The caller must have checked that `at` + 3 is inside `bytes`. The cast to uint8_t comes first
// because a plain char may be signed and would spread its sign bit over the upper bytes. Bytes 00
// 00 01 90 give 400.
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
    // Width takes bytes 16 to 19 and height 20 to 23, hence the minimum of 24 above. The signature
    // itself was matched by `probe`.
    return Info{Format::png, big_endian_32(bytes, 16), big_endian_32(bytes, 20)};
}

// Walks the segments from marker to marker until a frame header gives the size. Running out of
// bytes first, or meeting something that is not a marker, gives nullopt.
std::optional<Info> probe_jpeg(std::string_view bytes) {
    // Skips the two-byte start marker; the third byte that `probe` matched is already the 0xFF of
    // the next marker.
    std::size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (static_cast<uint8_t>(bytes[at]) != 0xFF) return std::nullopt;
        const uint8_t marker = static_cast<uint8_t>(bytes[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field after them, so reading one would take
        // unrelated bytes for a length.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame header
        const uint32_t length = big_endian_16(bytes, at + 2);
        // The length counts its own two bytes, so a smaller value is malformed.
        if (length < 2) return std::nullopt;
        // C4, C8 and CC lie in the frame range but do not start a frame; their contents would be
        // misread as a size.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (at + 9 > bytes.size()) return std::nullopt;
            // After marker (2), length (2) and precision (1), height comes before width.
            return Info{Format::jpeg, big_endian_16(bytes, at + 7), big_endian_16(bytes, at + 5)};
        }
        // The marker's two bytes are not part of `length`: a segment at 2 with length 16 leads to
        // the next marker at 20.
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

// A HEIF's boxes read into a context (no pixel is decoded), and its primary image.
struct Heif {
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context{nullptr, heif_context_free};
    // Declared after `context` so that it is destroyed first: the handle is released before the
    // context it came from.
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> primary{nullptr,
                                                                                     heif_image_handle_release};
};

// Tests for the `ftyp` box, then lets libheif judge the brand; one it knows but does not report as
// supported is refused here.
bool heif_signature(std::string_view bytes) {
    if (bytes.size() < 12 || bytes.substr(4, 4) != "ftyp") return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size())) ==
           heif_filetype_yes_supported;
}

std::optional<Heif> open_heif(std::string_view bytes) {
    // Concurrent callers wait here until the one initialisation has finished.
    static std::once_flag initialised;
    std::call_once(initialised, [] { heif_init(nullptr); });
    Heif heif;
    heif.context.reset(heif_context_alloc());
    if (!heif.context) return std::nullopt;
    // Without a copy: `bytes` outlives every use of the context.
    if (heif_context_read_from_memory_without_copy(heif.context.get(), bytes.data(), bytes.size(), nullptr).code !=
        heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle* primary = nullptr;
    if (heif_context_get_primary_image_handle(heif.context.get(), &primary).code != heif_error_Ok) return std::nullopt;
    // Owned from here on, so the handle is released with the returned `Heif`. On the failures
    // above, the context frees itself.
    heif.primary.reset(primary);
    return heif;
}

std::optional<Info> probe_heif(std::string_view bytes) {
    const auto heif = open_heif(bytes);
    if (!heif) return std::nullopt;
    const int width = heif_image_handle_get_width(heif->primary.get());
    const int height = heif_image_handle_get_height(heif->primary.get());
    // libheif gives signed sizes; a negative one would turn into a huge unsigned number in the
    // casts below.
    if (width <= 0 || height <= 0) return std::nullopt;
    return Info{Format::heif, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
}

Result<Pixels> decode_heif(std::string_view bytes, const Info& info) {
    // `probe_heif` dropped its context, so the boxes are read again here.
    const auto heif = open_heif(bytes);
    if (!heif) return fail("the HEIF data is damaged or cut short");
    heif_image* decoded = nullptr;
    if (heif_decode_image(heif->primary.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok) {
        return fail("the HEIF data is damaged or cut short");
    }
    const std::unique_ptr<heif_image, decltype(&heif_image_release)> image(decoded, heif_image_release);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The copy below relies on `info` for the row count and row length and on one byte per
    // channel, so a decoded image that differs would be read out of bounds or as wrong colours.
    if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != static_cast<int>(info.width) ||
        heif_image_get_height(image.get(), heif_channel_interleaved) != static_cast<int>(info.height) ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
        return fail("the HEIF image is not the size its header gives");
    }
    Pixels pixels;
    pixels.width = info.width;
    pixels.height = info.height;
    pixels.rgba.resize(std::size_t{info.width} * info.height * 4);
    for (uint32_t y = 0; y < info.height; ++y) {
        // Copied row by row because libheif's `stride` may be longer than `width` × 4; the padding
        // is left out.
        std::memcpy(pixels.rgba.data() + std::size_t{y} * info.width * 4, plane + std::size_t{y} * stride,
                    std::size_t{info.width} * 4);
    }
    return pixels;
}

Result<Pixels> decode_png(std::string_view bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
        png_image_free(&png);
        return fail("the PNG header could not be read");
    }
    // Set between the two read calls: it makes libpng convert whatever the file stores to 8-bit
    // RGBA, which is what the 4 bytes per pixel below count on.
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

// The read position of a PNG held in memory. `at` never passes `size`, which keeps the subtraction
// in `png_from_memory` from wrapping.
struct PngInput {
    const uint8_t* data;
    std::size_t size;
    std::size_t at;
};

void png_from_memory(png_structp png, png_bytep out, std::size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    // A read callback cannot return a failure. `png_error` does not come back: it goes through
    // `png_fatal` to the setjmp in `decode_png_rows`.
    if (length > input->size - input->at) png_error(png, "cut short");
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

// libpng requires that an error handler never returns, so this jumps instead of reporting.
[[noreturn]] void png_fatal(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void png_warning_ignored(png_structp, png_const_charp) {}

// Reads every row of the PNG (all passes of an interlaced one) as RGBA, keeping rows 0, step, 2·step, … at full
// width in `kept` and the others only in the one-row `scratch`: memory in proportion to the rows kept. Plain C
// state only between setjmp and longjmp.
bool decode_png_rows(const uint8_t* data, std::size_t size, uint32_t width, uint32_t height, uint32_t step,
                     uint8_t* kept, uint8_t* scratch) {
    PngInput input{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fatal, png_warning_ignored);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // Errors in the libpng calls below arrive here with a nonzero value. `png` and `info` were set
    // before and are not reassigned, so both are still valid to destroy after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &input, png_from_memory);
    png_read_info(png, info);
    // `kept` and `scratch` were sized by the caller from the probed size; a different size here
    // would write past them.
    if (png_get_image_width(png, info) != width || png_get_image_height(png, info) != height) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Together these four bring every colour type to 8-bit RGBA: palettes and low-depth grey are
    // expanded, 16-bit samples cut to 8, grey tripled, and an opaque alpha added where there is
    // none.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Has to precede `png_read_update_info`. It gives 7 for an interlaced file and 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Each pass of an interlaced file adds pixels to what earlier passes left in the row, so a
    // kept row must get the same buffer every time. With step 3, row 6 goes to kept row 2, while
    // rows 7 and 8 overwrite `scratch`.
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y)
            png_read_row(png, y % step == 0 ? kept + std::size_t{y / step} * width * 4 : scratch, nullptr);
    }
    // Reads on to the end chunk, so a file cut off after its last row still fails.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Every `step`-th row and column: the whole file is still read and checked, but only the kept rows are held.
Result<Pixels> decode_png_reduced(std::string_view bytes, const Info& info, uint32_t step) {
    Pixels pixels;
    // Rounded up because row and column 0 are always kept: 1000×700 with step 3 gives 334×234.
    pixels.width = (info.width + step - 1) / step;
    pixels.height = (info.height + step - 1) / step;
    std::vector<uint8_t> kept(std::size_t{pixels.height} * info.width * 4);
    std::vector<uint8_t> scratch(std::size_t{info.width} * 4);
    if (!decode_png_rows(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), info.width, info.height, step,
                         kept.data(), scratch.data())) {
        return fail("the PNG data is damaged or cut short");
    }
    // The kept columns, moved forward in place: row r's pixels go to where its shorter row starts.
    for (uint32_t y = 0; y < pixels.height; ++y) {
        // Going forward is what makes this work in place, as no pixel moves to a later position
        // than its own. With 1000 columns cut to 334, row 2's column 5 moves from pixel 2015 to
        // pixel 673.
        const uint8_t* from = kept.data() + std::size_t{y} * info.width * 4;
        uint8_t* to = kept.data() + std::size_t{y} * pixels.width * 4;
        for (uint32_t x = 0; x < pixels.width; ++x)
            std::memmove(to + std::size_t{x} * 4, from + std::size_t{x} * step * 4, 4);
    }
    kept.resize(std::size_t{pixels.width} * pixels.height * 4);
    kept.shrink_to_fit();
    pixels.rgba = std::move(kept);
    return pixels;
}

// `denominator` 1, 2, 4 or 8: libjpeg scales while decoding (the picture's size divided, rounded up).
Result<Pixels> decode_jpeg(std::string_view bytes, const Info& info, unsigned denominator) {
    Pixels pixels;
    // Must round as libjpeg does, since `decode_jpeg_into` refuses any other size: 4001 at 1/4 is
    // 1001.
    pixels.width = (info.width + denominator - 1) / denominator;
    pixels.height = (info.height + denominator - 1) / denominator;
    pixels.rgba.resize(std::size_t{pixels.width} * pixels.height * 4);
    if (!decode_jpeg_into(bytes, denominator, 4, pixels.rgba.data(), pixels.width, pixels.height)) {
        return fail("the JPEG data is damaged or cut short");
    }
    return pixels;
}

// At `width` × `height`: libwebp's scaler works row by row as the picture is decoded.
Result<Pixels> decode_webp(std::string_view bytes, const Info& info, uint32_t width, uint32_t height) {
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.rgba.resize(std::size_t{width} * height * 4);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail("the WebP decoder could not start");
    if (width != info.width || height != info.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(width);
        config.options.scaled_height = static_cast<int>(height);
    }
    config.output.colorspace = MODE_RGBA;
    // libwebp writes straight into `pixels.rgba`, which must keep its size until the decode ends.
    // `WebPFreeDecBuffer` leaves such external memory alone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels.rgba.data();
    config.output.u.RGBA.stride = static_cast<int>(width * 4);
    config.output.u.RGBA.size = pixels.rgba.size();
    const VP8StatusCode status = WebPDecode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return fail("the WebP data is damaged or cut short");
    return pixels;
}

// The decodes running now; more wait (see `decode_slots`).
std::counting_semaphore<decode_slots>& slots() {
    // One semaphore for the whole process, created on first use.
    static std::counting_semaphore<decode_slots> semaphore(decode_slots);
    return semaphore;
}

// Holds a decode slot for its lifetime, so every return, and an exception too, gives it back.
// Copying is off because a copy would release a slot it never acquired.
struct Slot {
    Slot() { slots().acquire(); }
    ~Slot() { slots().release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

}  // namespace

std::optional<Info> probe(std::string_view bytes) {
    std::optional<Info> info;
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) {
        info = probe_png(bytes);
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == std::string_view("\xFF\xD8\xFF", 3)) {
        info = probe_jpeg(bytes);
    } else if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
        info = probe_webp(bytes);
    } else if (heif_signature(bytes)) {
        info = probe_heif(bytes);
    }
    // With empty sizes refused here, `decode` can divide by the longer side.
    if (info && (info->width == 0 || info->height == 0)) return std::nullopt;
    return info;
}

Result<Pixels> decode(std::string_view bytes, DecodeOptions options) {
    const auto info = probe(bytes);
    if (!info) return fail("not a PNG, JPEG, WebP or HEIF image");
    // Multiplied in 64 bits: 65536×65536 would wrap to 0 in 32 and pass the limit.
    if (uint64_t{info->width} * info->height > max_pixels) return fail("the image has too many pixels");
    const uint32_t longer = std::max(info->width, info->height);
    const bool reduce = options.max_side > 0 && longer > options.max_side;
    // Taken after the checks, so a refused file does not wait for a slot, and held until the
    // pixels are ready.
    const Slot slot;
    switch (info->format) {
        case Format::png: {
            if (!reduce) return decode_png(bytes);
            // The division rounds down, so the step is at least 1 and the longer side stays at or
            // above `max_side`: 1000 for a limit of 300 gives step 3 and 334 pixels, while 500
            // gives step 1 and stays 500.
            return decode_png_reduced(bytes, *info, longer / options.max_side);
        }
        case Format::jpeg: {
            // Doubles while the longer side would still reach `max_side`, up to 8. For 4000 and a
            // limit of 900, 2000 and 1000 pass but 500 does not, so it ends at 4; 10000 stops at 8
            // and comes out at 1250.
            unsigned denominator = 1;
            while (reduce && denominator < 8 && longer / (denominator * 2) >= options.max_side) denominator *= 2;
            return decode_jpeg(bytes, *info, denominator);
        }
        case Format::webp: {
            if (!reduce) return decode_webp(bytes, *info, info->width, info->height);
            // Here the longer side becomes exactly `max_side`: 4000×3000 with 1000 gives 1000×750.
            // The minimum of 1 is for thin pictures: 5000×2 would otherwise get a height of 0.
            const auto scaled = [&](uint32_t side) {
                return std::max<uint32_t>(1, static_cast<uint32_t>(uint64_t{side} * options.max_side / longer));
            };
            return decode_webp(bytes, *info, scaled(info->width), scaled(info->height));
        }
        case Format::heif:
            // `max_side` has no effect here, so callers must expect a HEIF larger than they asked
            // for.
            return decode_heif(bytes, *info);
    }
    return fail("not a PNG, JPEG, WebP or HEIF image");
}

}  // namespace kivro::service::image
