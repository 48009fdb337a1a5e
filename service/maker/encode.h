// Image files the maker writes: WebP for sheets and previews, PNG for the contact sheets people tune the art with.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <string_view>

#include "core/result.h"

namespace kivro::service::maker {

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

}  // namespace kivro::service::maker
