// A photo as the maker works on it: decoded, turned upright by its EXIF orientation and shrunk to a working size.
#pragma once

#include <opencv2/core.hpp>

#include <string_view>

#include "base/result.h"

namespace kivro::service::maker {

struct Photo {
    cv::Mat bgr;    // CV_8UC3, upright
    cv::Mat alpha;  // CV_8UC1 of the same size when the photo brings its own transparency, else empty
};

// Decodes a PNG, JPEG (CMYK too), WebP or HEIF (refusing one over the service's pixel ceiling before decoding it),
// turns it upright and shrinks it so that its longer side is at most `longest_side` pixels; smaller photos keep
// their size. JPEGs are decoded at a reduced scale straight away when they are large, which keeps a 12-megapixel
// photo to a few megabytes of memory.
Result<Photo> load_photo(std::string_view bytes, int longest_side);

}  // namespace kivro::service::maker
