// The maker's drawing styles, one row each, in the order the pages offer them. A new style is a renderer (see
// render_cairo.h) and a row of `styles()`: the API, the renderer and the sheet encoder all read this table.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "image/encode.h"
#include "maker/scene.h"

namespace kivro::service::maker {

struct Style {
    std::string id;     // what jobs and manifests name the style by
    std::string label;  // as the pages show it for their built-in styles
    // One posed scene into one 192 × 208 CV_8UC4 BGRA cell with straight alpha (see `render`).
    cv::Mat (*draw)(const Scene& scene) = nullptr;
    image::WebpKind encoding = image::WebpKind::lossless;  // how its sheets and previews are stored
};

const std::vector<Style>& styles();
// The row of `id`; nothing for an id not in `styles()`.
const Style* find_style(std::string_view id);
bool known_style(std::string_view id);

}  // namespace kivro::service::maker
