// What every web-view backend does alike with a page's request to the app's own scheme before the host sees it
// (the path decoded, header names in one case), and the one rule for the links the app hands to the desktop.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivro::platform {

// `text` with every "%XY" (two hex digits, either case) replaced by its byte; nothing when a "%" is not followed
// by two hex digits. "+" stays as it is: it is a plus sign in a path.
std::optional<std::string> percent_decoded(std::string_view text);

// Adds a request header under its ASCII-lower-cased name; a name given again has the new value appended after
// ", ", as HTTP joins repeated fields.
void add_header(std::map<std::string, std::string>& headers, std::string_view name, std::string_view value);

// Whether `url` may go to the user's browser or mail program: an address beginning exactly with "https://" or
// "mailto:". Plain http, tel and every other scheme are never handed out.
bool openable_link(std::string_view url);

}  // namespace kivro::platform
