// Placeholder of the words reader until it lands: reads nothing.
#include <cstdio>

#include "core/json.h"
#include "maker/reader.h"

namespace kivro::service::maker {

std::string hex(Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.r, colour.g, colour.b);
    return text;
}

Traits read_words(std::string_view, std::string_view) { return {}; }

std::string traits_json(const Traits& traits) {
    Json json = Json::object();
    json["base"] = hex(traits.base);
    return json.dump(2) + "\n";
}

}  // namespace kivro::service::maker
