// Test photos made in memory: PNG, JPEG and WebP of a given size and colour, the PNG and JPEG writers the other
// test photos are made with, and a PNG whose header claims a size it does not hold (a pixel bomb).
#pragma once

// libjpeg's header needs these first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace kivro::service::testing {

// Makes encoded images of one flat, opaque colour entirely in memory, so tests need no image
// files. This buffer of four bytes per pixel feeds the PNG and WebP encoders, while the JPEG one
// builds its own RGB row because JPEG has no alpha. The pixel bomb uses no encoder: it is put
// together by hand from the checksum, integer and chunk helpers.
inline std::vector<uint8_t> solid_rgba(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour) {
    std::vector<uint8_t> rgba(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = colour[0];
        rgba[i + 1] = colour[1];
        rgba[i + 2] = colour[2];
        rgba[i + 3] = 255;
    }
    return rgba;
}

// A PNG of `width` × `height` RGBA pixels, rows top to bottom without padding.
inline std::string png_of(const uint8_t* rgba, uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba, 0, nullptr);
    bytes.resize(size);
    return bytes;
}

// A JPEG at `quality` of `width` × `height` pixels of `components` samples, 3 for RGB or 4 for CMYK (as Adobe's
// programs write them: with an Adobe marker, the inks stored inverted), row y read at `pixels + y * stride` (a
// `stride` of 0 repeats one row). `app1`, when given, goes in as an APP1 segment (EXIF).
inline std::string jpeg_of(const uint8_t* pixels, uint32_t width, uint32_t height, int components, std::size_t stride,
                           int quality, std::string_view app1 = {}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = components;
    info.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!app1.empty()) {
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()),
                          static_cast<unsigned>(app1.size()));
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {const_cast<uint8_t*>(pixels + info.next_scanline * stride)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

inline std::string png_photo(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour = {40, 90, 200}) {
    return png_of(solid_rgba(width, height, colour).data(), width, height);
}

inline std::string jpeg_photo(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour = {200, 60, 40}) {
    std::vector<uint8_t> row(std::size_t{width} * 3);
    for (uint32_t x = 0; x < width; ++x) std::copy(colour.begin(), colour.end(), row.begin() + x * 3);
    return jpeg_of(row.data(), width, height, 3, 0, 90);
}

inline std::string webp_photo(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour = {60, 180, 90}) {
    const auto rgba = solid_rgba(width, height, colour);
    uint8_t* out = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                    static_cast<int>(width * 4), &out);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    WebPFree(out);
    return bytes;
}

inline uint32_t crc32_of(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        // The subtraction gives all ones when the low bit is set and zero otherwise, so the
        // constant is mixed in without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline std::string big_endian(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    // The length counts the data alone, but the checksum covers type and data. An empty chunk is
    // thus 4 + 4 + 0 + 4 = 12 bytes.
    return big_endian(static_cast<uint32_t>(data.size())) + type + data + big_endian(crc32_of(type + data));
}

// A well-formed PNG of a few dozen bytes whose header claims `width` × `height` (8-bit RGBA) and whose image
// data is one empty deflate stream: decoding it would mean allocating the claimed size first.
inline std::string png_bomb(uint32_t width, uint32_t height) {
    // The explicit lengths here and below keep the zero bytes, at which a plain literal would end.
    // 4 + 4 + 5 makes the 13 bytes of an IHDR.
    const std::string header = big_endian(width) + big_endian(height) + std::string("\x08\x06\x00\x00\x00", 5);
    const std::string empty_deflate("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    // 8 signature bytes, 25 for IHDR, 20 for IDAT and 12 for IEND: 65 bytes, whatever size is
    // claimed.
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", empty_deflate) +
           png_chunk("IEND", "");
}

}  // namespace kivro::service::testing
