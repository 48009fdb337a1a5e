// Slugs name published pets in addresses, blob keys and the local id "market-{slug}" a pet is installed under.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kivro::service::market {

inline constexpr std::size_t max_slug_bytes = 60;

// 1 to 60 bytes of a-z, 0-9 and '-', not beginning or ending with '-'.
bool valid_slug(std::string_view slug);

// The slug a pet's name suggests: lower-case ASCII letters and digits, every other run of characters one '-',
// none at either end, at most 60 bytes; "pet" when nothing is left.
std::string slug_from_name(std::string_view name);

// The n-th alternative to a taken slug (n ≥ 2): "{base}-{n}", the base shortened so the whole stays in 60 bytes.
std::string slug_with_suffix(std::string_view base, int n);

// Keyset cursors: the sort they belong to, the sort key of the last row given and its slug. Opaque to clients
// (base64url without padding).
struct Cursor {
    std::string sort;  // "recent", "liked" or "downloaded"
    long long key = 0;
    std::string slug;
};
std::string encode_cursor(const Cursor& cursor);
// Nothing for anything `encode_cursor` cannot have made.
std::optional<Cursor> decode_cursor(std::string_view text);

}  // namespace kivro::service::market
