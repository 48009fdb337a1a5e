// Photos as the service takes them in: PNG, JPEG (RGB, grey or CMYK), WebP or HEIF (HEIC, through libheif), told
// apart by their signature. `probe` reads only the header, so a file that claims a huge size is refused before any
// pixel is decoded; `decode` reads the whole file and fails on anything cut short or damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kivro::service::image {

enum class Format { png, jpeg, webp, heif };

struct Info {
    Format format;
    uint32_t width;
    uint32_t height;
};

// Largest photo decoded, in pixels (width × height).
inline constexpr uint64_t max_pixels = 40'000'000;

// The format and size from the signature and header alone; nothing when the bytes are no PNG, JPEG, WebP or HEIF,
// or the header is cut short. A HEIF's size is its primary image's as shown (after its rotation).
std::optional<Info> probe(std::string_view bytes);

struct Pixels {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;  // width × height × 4, rows top to bottom
};

struct DecodeOptions {
    // 0: the whole picture. Otherwise the codec shrinks the picture while decoding where it can (JPEG's 1/2 to 1/8
    // scales, WebP's scaler, PNG rows and columns skipped; a HEIF is decoded whole), so that its longer side is no
    // shorter than this: a
    // reduced decode costs memory in proportion to the result rather than to the declared size.
    uint32_t max_side = 0;
};

// Decodes a whole PNG, JPEG, WebP or HEIF to RGBA; a HEIF comes out upright (its rotation and mirroring applied).
// Refuses images over `max_pixels` before decoding them. At most
// `decode_slots` decodes run at once in the process (each may cost 4 bytes a pixel of the declared size); more
// wait for a slot.
Result<Pixels> decode(std::string_view bytes, DecodeOptions options = {});

inline constexpr std::ptrdiff_t decode_slots = 2;

}  // namespace kivro::service::image
