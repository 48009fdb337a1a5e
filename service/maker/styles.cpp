/*
 * Builds the lists of animation names and drawing styles once, on first call, and returns them by
 * reference; known_style searches the same style list with an exact, case-sensitive comparison.
 */
#include <algorithm>

#include "maker/maker.h"

namespace kivro::service::maker {

const std::vector<std::string>& animation_names() {
    static const std::vector<std::string> names = {"idle", "walk-right", "walk-left", "dragged", "fall",
                                                   "sit",  "sleep",      "wave",      "happy",   "cry"};
    return names;
}

// Ids and order repeat style_ids in style.h: change both together.
const std::vector<Style>& styles() {
    // Labels as the pages show them for their built-in styles.
    static const std::vector<Style> list = {
        {"pixel", "Pixel"}, {"sticker", "Sticker"}, {"plush", "Plush"}, {"toy3d", "3D Toy"}};
    return list;
}

bool known_style(const std::string& id) {
    return std::ranges::any_of(styles(), [&](const Style& style) { return style.id == id; });
}

}  // namespace kivro::service::maker
