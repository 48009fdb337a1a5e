// Drawing on the maker's images: CV_8UC4 BGRA with premultiplied alpha. Shapes are drawn as coverage masks
// (CV_8UC1, anti-aliased) and laid over the image with a colour, so their soft edges never darken (OpenCV's own
// anti-aliasing on a four-channel image would blend towards black).
#pragma once

#include <opencv2/core.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace kivro::service::maker {

// Lays `colour` (BGR, 0-255) over `image` where `coverage` is set, at `opacity`. `coverage` is image-sized.
void paint(cv::Mat& image, const cv::Mat& coverage, const cv::Scalar& colour, double opacity = 1.0);
// Lays `layer` (premultiplied BGRA, image-sized) over `image`.
void lay_over(cv::Mat& image, const cv::Mat& layer);
// The same shape filled with `fill` inside an outline of `ink`, `ink_width` pixels wide, drawn outside it.
void paint_outlined(cv::Mat& image, const cv::Mat& coverage, const cv::Scalar& fill, const cv::Scalar& ink,
                    int ink_width);

cv::Mat blank_coverage(cv::Size size);

// Filled shapes into a coverage mask, centred on `at`, `size` pixels across.
void heart_shape(cv::Mat& coverage, cv::Point2f at, float size);
void sparkle_shape(cv::Mat& coverage, cv::Point2f at, float size);
void z_shape(cv::Mat& coverage, cv::Point2f at, float size);
void drop_shape(cv::Mat& coverage, cv::Point2f at, float size);  // a tear: round below, pointed above
void puff_shape(cv::Mat& coverage, cv::Point2f at, float size);  // a dust cloud
// A filled ellipse with half-axes `radii`, turned by `degrees`.
void oval(cv::Mat& coverage, cv::Point2f centre, cv::Size2f radii, float degrees = 0);
// A filled polygon through `points` (in order).
void polygon(cv::Mat& coverage, std::span<const cv::Point2f> points);
// An open curve through `points`, `width` pixels wide.
void stroke(cv::Mat& coverage, std::span<const cv::Point2f> points, float width);

// Pixel art: `rows` of palette keys ('.' or ' ' empty) stamped with their top-left at (x, y) onto the art grid
// (CV_8UC4 BGRA, opaque or clear), keys looked up in `keys` / `colours`; with `outline`, every empty pixel next
// to the stamp (four-neighbours) becomes `ink` first.
void stamp(cv::Mat& grid, std::span<const std::string_view> rows, int x, int y, std::string_view keys,
           std::span<const cv::Vec4b> colours, bool outline, const cv::Vec4b& ink);

// Straight alpha to premultiplied and back (CV_8UC4).
cv::Mat premultiplied(const cv::Mat& straight);
cv::Mat straight(const cv::Mat& premultiplied);

}  // namespace kivro::service::maker
