/*
 * Strict readers for header values and decimal numbers, plus ASCII lower-casing that ignores the
 * locale. Input that breaks a rule gives an empty optional, never a partial result.
 */
#include "core/text.h"

#include <limits>

namespace kivro::text {

std::optional<std::string> header_value(const std::map<std::string, std::string>& headers, const std::string& name) {
    const auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    for (const char c : it->second) {
        const auto byte = static_cast<unsigned char>(c);
        if (!(byte == '\t' || (byte >= 0x20 && byte <= 0x7E))) return std::nullopt;
    }
    return it->second;
}

std::optional<uint64_t> parse_decimal_u64(std::string_view value) {
    // One sign is dropped: "+" alone is then empty and refused, and "++5" fails at the digit
    // check.
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t result = 0;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap silently. With result
        // 1844674407370955161, digit 5 passes and gives the 64-bit maximum, while digit 6 lowers
        // the limit to 1844674407370955160 and is refused.
        if (result > (max - digit) / 10) return std::nullopt;
        result = result * 10 + digit;
    }
    return result;
}

std::string ascii_lower(std::string_view value) {
    std::string out(value);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace kivro::text
