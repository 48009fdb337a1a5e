/*
 * Makes and checks the slugs of pets and turns list positions into cursor text and back. Slugs are
 * built from a name or from a base with a number, and none of this asks whether a slug is taken.
 * Cursors are written as sort, key and slug joined by colons and then base64url; decoding undoes
 * these steps and tests each part, using valid_slug for the last.
 */
#include "market/slug.h"

#include <charconv>

namespace kivro::service::market {

namespace {

bool slug_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A character's position is its 6-bit value, in both directions, so the order must not change.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// A rest of one byte gives two characters and a rest of two gives three: "f" (0x66) becomes "Zg".
std::string base64url(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16) |
                       (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 2]));
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) v |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// One character over a group of four carries 6 bits, too few for a byte, so that length is
// refused. "Zg" gives "f", while "Zh" leaves the bits 0001 and is refused.
std::optional<std::string> from_base64url(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const std::size_t value = alphabet.find(c);
        if (value == std::string_view::npos) return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    // Leftover bits must be zero, so every cursor has one spelling.
    if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

bool valid_slug(std::string_view slug) {
    if (slug.empty() || slug.size() > max_slug_bytes || slug.front() == '-' || slug.back() == '-') return false;
    for (const char c : slug) {
        if (!slug_byte(c)) return false;
    }
    return true;
}

// A hyphen is written only once a further letter or digit follows, so " Mr. Fox 2!" gives
// "mr-fox-2". Bytes outside ASCII count as gaps.
std::string slug_from_name(std::string_view name) {
    std::string slug;
    bool gap = false;
    for (const char c : name) {
        char lower = c;
        if (c >= 'A' && c <= 'Z') lower = static_cast<char>(c - 'A' + 'a');
        if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
            if (gap && !slug.empty()) slug += '-';
            gap = false;
            slug += lower;
        } else {
            gap = true;
        }
        if (slug.size() >= max_slug_bytes) break;
    }
    // One step can add a hyphen and a letter, taking 59 bytes to 61. Cutting to 60 then leaves the
    // hyphen last, and the loop below removes it.
    slug.resize(std::min(slug.size(), max_slug_bytes));
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    return slug.empty() ? "pet" : slug;
}

// For n = 12 the suffix takes 3 bytes, leaving 57 for the base. Hyphens at the cut are dropped so
// that none double up.
std::string slug_with_suffix(std::string_view base, int n) {
    const std::string suffix = "-" + std::to_string(n);
    std::string head(base.substr(0, std::min(base.size(), max_slug_bytes - suffix.size())));
    while (!head.empty() && head.back() == '-') head.pop_back();
    if (head.empty()) head = "pet";
    return head + suffix;
}

// Neither a sort name nor a valid slug holds a colon, so "recent:17:fox" splits in one way.
std::string encode_cursor(const Cursor& cursor) {
    return base64url(cursor.sort + ":" + std::to_string(cursor.key) + ":" + cursor.slug);
}

std::optional<Cursor> decode_cursor(std::string_view text) {
    // The longest cursor has 10 + 1 + 19 + 1 + 60 = 91 bytes, which is 122 characters, so the
    // limit leaves room.
    if (text.empty() || text.size() > 200) return std::nullopt;
    auto plain = from_base64url(text);
    if (!plain) return std::nullopt;
    const std::size_t first = plain->find(':');
    if (first == std::string::npos) return std::nullopt;
    const std::size_t second = plain->find(':', first + 1);
    if (second == std::string::npos) return std::nullopt;
    Cursor cursor;
    cursor.sort = plain->substr(0, first);
    if (cursor.sort != "recent" && cursor.sort != "liked" && cursor.sort != "downloaded") return std::nullopt;
    const char* begin = plain->data() + first + 1;
    const char* end = plain->data() + second;
    const auto [stop, error] = std::from_chars(begin, end, cursor.key);
    // The number must fill the whole space between the colons: "17x" stops early and is refused,
    // as is a key too large for long long.
    if (error != std::errc() || stop != end || begin == end || cursor.key < 0) return std::nullopt;
    cursor.slug = plain->substr(second + 1);
    if (!valid_slug(cursor.slug)) return std::nullopt;
    return cursor;
}

}  // namespace kivro::service::market
