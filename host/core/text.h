// Small text rules of the host: the reading of raw-body request headers and numbers, and ASCII case.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kivro::text {

// A raw-body header's value when it is present and made only of visible ASCII (0x20 to 0x7E) and tabs; any other
// value counts as absent.
std::optional<std::string> header_value(const std::map<std::string, std::string>& headers, const std::string& name);

// An unsigned decimal integer: an optional '+', then one or more digits and nothing else, within 64 bits.
std::optional<uint64_t> parse_decimal_u64(std::string_view value);

// ASCII letters lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view value);

}  // namespace kivro::text
