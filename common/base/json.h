// JSON types used across the host and the service. `Json` keeps object members sorted by key (the canonical
// manifest order); `OrderedJson` keeps insertion order, for results whose member order is part of the contract (the
// pet record).
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// `value` as compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
template <typename Value>
std::string compact_text(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}

// A JSON value already written out compactly, for answers large enough that building a tree only to write it
// would cost more than the work itself (the list of installed pets).
struct JsonText {
    std::string text;
};

// Deepest nesting of arrays and objects `read_json` accepts. Copying, converting and destroying a value recurse
// once per level, so a deeper value from outside could overflow the stack of whichever thread touches it.
inline constexpr std::size_t max_json_depth = 128;

// Whether arrays and objects in `text` nest deeper than `limit`, counted outside strings.
bool nested_deeper_than(std::string_view text, std::size_t limit);

// Reads text that comes from outside the process (bridge bodies, driver lines, stored files): exactly one JSON
// value with nothing but whitespace around it, no NUL byte anywhere (the parser would take one for the end of the
// text and ignore what follows), nested at most `max_depth` deep. The error is the reason, without the parser's
// "[json.exception...]" prefix.
Result<Json> read_json(std::string_view text, std::size_t max_depth = max_json_depth);
}  // namespace kivro
