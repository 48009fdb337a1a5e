#include "core/text.h"

#include <limits>

namespace kivro::text {

namespace {

bool is_white_space(char32_t c) {
    // The Unicode White_Space property.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at `pos`; answers it and its length in bytes. An invalid or truncated
// sequence decodes as one byte that is never white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) return {lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return {0xFFFD, 1};
    }
    if (pos + length > s.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(s[pos + i]);
        if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
        code = (code << 6) | (next & 0x3Fu);
    }
    return {code, length};
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string trim_unicode_space(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size()) {
        const auto [code, length] = decode_at(value, begin);
        if (!is_white_space(code)) break;
        begin += length;
    }
    std::size_t end = value.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_continuation(value[start])) --start;
        const auto [code, length] = decode_at(value, start);
        if (start + length != end || !is_white_space(code)) break;
        end = start;
    }
    return std::string(value.substr(begin, end - begin));
}

std::size_t code_points(std::string_view value) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < value.size(); ++count) pos += decode_at(value, pos).second;
    return count;
}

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
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    uint64_t result = 0;
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    for (const char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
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
