// JSON types used across the host. `Json` keeps object members sorted by key (the canonical manifest order);
// `OrderedJson` keeps insertion order, for results whose member order is part of the contract (the pet record).
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kivro {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// `value` as compact JSON text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
template <typename Value>
std::string compact_text(const Value& value) {
    return value.dump(-1, ' ', false, Value::error_handler_t::replace);
}
}  // namespace kivro
