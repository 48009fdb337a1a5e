// Which way up a photo's pixels are stored, as a JPEG's EXIF orientation tag says, and the photo turned upright.
#pragma once

#include <opencv2/core.hpp>

#include <string_view>

namespace kivro::service::image {

// The EXIF orientation of a JPEG (1 to 8, as the tag defines them); 1 when it has none or the tag is malformed.
int exif_orientation(std::string_view jpeg);

// `image` as it should be seen, given the EXIF orientation its pixels were stored with.
cv::Mat upright(const cv::Mat& image, int orientation);

}  // namespace kivro::service::image
