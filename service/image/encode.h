// Image files the service writes: WebP for sheets, previews and kept photos, PNG for the contact sheets people
// tune the art with. Every WebP the service writes goes through `encode_webp`.
#pragma once

#include <webp/encode.h>

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro::service::image {

// Pixels of 4 bytes with straight alpha, in the channel order `order`, rows `stride` bytes apart.
struct Raster {
    enum class Order { rgba, bgra };
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    Order order = Order::rgba;
};

// `raster` as a WebP file encoded with `config` (set up by the caller from WebPConfigInit).
Result<std::string> encode_webp(const WebPConfig& config, const Raster& raster);

enum class WebpKind {
    lossless,  // exact pixels: pixel art, whose few flat colours compress best this way
    lossy,     // photo-like styles: a fraction of the lossless size, with the alpha kept exact
};

// `bgra`: CV_8UC4 BGRA with straight (not premultiplied) alpha. Deterministic for fixed library versions.
Result<std::string> encode_webp(const cv::Mat& bgra, WebpKind kind);
// `bgra` as above, or CV_8UC3 BGR for an opaque picture.
Result<std::string> encode_png(const cv::Mat& bgra);

// Decodes a WebP to CV_8UC4 BGRA with straight alpha; empty on failure.
cv::Mat decode_webp(std::string_view bytes);

}  // namespace kivro::service::image
