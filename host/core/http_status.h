// HTTP status codes as users read them: "404 Not Found".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivro {

// The standard reason phrase of `code` (the IANA registry's names), or an empty optional.
std::optional<std::string_view> reason_phrase(long code);

// "{code} {phrase}", with "<unknown status code>" for a code that has no standard phrase.
std::string status_text(long code);

}  // namespace kivro
