// Semantic versions ("major.minor.patch", an optional "-pre.release" and "+build" part) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivro::update {

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"; empty for a release

    // Semantic-version precedence: numbers compare numerically, a pre-release ranks below its release, build
    // metadata is ignored.
    std::strong_ordering operator<=>(const Version& other) const;
    bool operator==(const Version& other) const { return std::is_eq(*this <=> other); }
};

// Reads a version; a leading "v" is allowed ("v1.2.3"), anything else outside the grammar answers nothing
// (leading zeros, missing parts, empty identifiers, signs, spaces).
std::optional<Version> parse_version(std::string_view text);

// True when `offered` is a newer version than `running`; nothing when either does not read as a version.
std::optional<bool> is_newer(std::string_view offered, std::string_view running);

}  // namespace kivro::update
