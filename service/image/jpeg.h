// JPEG decoding through libjpeg, for every JPEG the service reads: RGB, grey or CMYK (Adobe's inverted inks too),
// at a reduced scale straight away when asked, and refused when cut short or damaged.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivro::service::image {

// The JPEG `bytes` at 1/`denominator` of its stored size (1, 2, 4 or 8: libjpeg's DCT scaling, each side divided
// and rounded up), into `out`: `width` × `height` pixels of `channels` bytes, RGB (3) or opaque RGBA (4), rows
// top to bottom without padding. False when the file is damaged or cut short, or its pixels at that scale are
// not `width` × `height` (what the caller expected from the header); `out` then holds nothing of use.
bool decode_jpeg_into(std::string_view bytes, unsigned denominator, int channels, uint8_t* out, uint32_t width,
                      uint32_t height);

}  // namespace kivro::service::image
