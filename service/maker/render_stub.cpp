// Placeholder of the renderers until they land: every closed part filled flat.
#include <opencv2/imgproc.hpp>

#include "maker/layout.h"
#include "maker/render.h"

namespace kivro::service::maker {

// Parts are painted in scene order onto a transparent cell, so a later one overwrites an earlier
// one where they overlap; the second argument is ignored.
cv::Mat render(const Scene& scene, std::string_view) {
    cv::Mat cell(cell_height, cell_width, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (const Part& part : scene.parts) {
        std::vector<cv::Point> polygon;
        for (const Point& point : part.path.points) {
            // The cast drops the fraction: 12.9 becomes 12.
            polygon.emplace_back(static_cast<int>(point.x), static_cast<int>(point.y));
        }
        // Open paths, and those with fewer than three points, draw nothing.
        if (part.path.closed && polygon.size() > 2) {
            // Channels go in blue, green, red, alpha order; 255 is opaque.
            cv::fillPoly(cell, std::vector<std::vector<cv::Point>>{polygon},
                         cv::Scalar(part.colour.b, part.colour.g, part.colour.r, 255));
        }
    }
    return cell;
}

}  // namespace kivro::service::maker
