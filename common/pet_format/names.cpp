/*
 * Trims and counts UTF-8 text through one shared decoder, so both agree on where a character ends.
 * The decoder steps over bad bytes one at a time instead of failing, so malformed input passes
 * through without an error. Trimming scans forward first, then backward no further than where the
 * forward scan stopped.
 */
#include "pet_format/names.h"

#include <utility>

namespace kivro::names {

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
        // For the bytes C2 A0 the lead leaves 2, and 2 << 6 | 0x20 gives 0xA0, the no-break space.
        code = (code << 6) | (next & 0x3Fu);
    }
    return {code, length};
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string trim_space(std::string_view value) {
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
        // A stray continuation byte ends the trim: in 'a', 0x20, 0x80 the walk back lands on the
        // space, whose length of 1 falls short of `end`, so both bytes stay.
        if (start + length != end || !is_white_space(code)) break;
        end = start;
    }
    return std::string(value.substr(begin, end - begin));
}

std::size_t code_points(std::string_view value) {
    std::size_t count = 0;
    // Each step is at least one byte, so the loop ends; a cut-off E2 82 counts as two.
    for (std::size_t pos = 0; pos < value.size(); ++count) pos += decode_at(value, pos).second;
    return count;
}

}  // namespace kivro::names
