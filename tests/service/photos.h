// Test photos made in memory: PNG, JPEG and WebP of a given size and colour, and a PNG whose header claims a
// size it does not hold (a pixel bomb).
#pragma once

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>
#include <cstdio>

#include <array>
#include <cstdint>
#include <string>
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

inline std::string png_photo(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour = {40, 90, 200}) {
    const auto rgba = solid_rgba(width, height, colour);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer libpng writes no image and only sets size to the room it needs; the
    // second call then fills a string of that length. The row stride of 0 means tightly packed
    // rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, rgba.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

inline std::string jpeg_photo(uint32_t width, uint32_t height, std::array<uint8_t, 3> colour = {200, 60, 40}) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    // The colour is flat, so one row serves for the full height. jpeg_write_scanlines advances
    // next_scanline itself, which ends the loop below.
    std::vector<unsigned char> row(std::size_t{width} * 3);
    for (uint32_t x = 0; x < width; ++x) {
        row[x * 3] = colour[0];
        row[x * 3 + 1] = colour[1];
        row[x * 3 + 2] = colour[2];
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied before the free: out is memory libjpeg allocated, and size is final
    // only after jpeg_finish_compress.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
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
