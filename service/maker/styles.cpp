#include "maker/styles.h"

#include <algorithm>

#include "maker/maker.h"
#include "maker/render_cairo.h"

namespace kivro::service::maker {

const std::vector<std::string>& animation_names() {
    static const std::vector<std::string> names = {"idle", "walk-right", "walk-left", "dragged", "fall",
                                                   "sit",  "sleep",      "wave",      "happy",   "cry"};
    return names;
}

const std::vector<Style>& styles() {
    // Flat-coloured drawn art keeps every pixel exactly and compresses best losslessly; the shaded styles'
    // gradients and fabric are a fraction of the size lossy, with the alpha kept exact.
    static const std::vector<Style> list = {
        {"pixel", "Pixel", drawing::render_pixel, image::WebpKind::lossless},
        {"sticker", "Sticker", drawing::render_sticker, image::WebpKind::lossless},
        {"plush", "Plush", drawing::render_plush, image::WebpKind::lossy},
        {"toy3d", "3D Toy", drawing::render_toy3d, image::WebpKind::lossy},
    };
    return list;
}

const Style* find_style(std::string_view id) {
    const auto& list = styles();
    const auto found = std::ranges::find(list, id, &Style::id);
    return found == list.end() ? nullptr : &*found;
}

bool known_style(std::string_view id) {
    return find_style(id) != nullptr;
}

}  // namespace kivro::service::maker
