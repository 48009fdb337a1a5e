/*
 * Decodes the paths and collects the headers of page requests, and picks the links that may leave
 * the app, all by plain string work without shared state.
 */
#include "platform/common/page_requests.h"

#include "core/text.h"

namespace kivro::platform {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" ends here with nothing, while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hex_value(text[i + 1]);
        const int low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, a slash. Output is not scanned again, so "%2541" becomes
        // "%41", not "A".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

void add_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value) {
    // emplace leaves an existing entry untouched, so the first value stays in front.
    auto [it, inserted] = headers.emplace(text::ascii_lower(name), value);
    if (!inserted) it->second.append(", ").append(value);
}

bool openable_link(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("mailto:");
}

}  // namespace kivro::platform
