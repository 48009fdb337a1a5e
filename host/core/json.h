// JSON types used across the host. `Json` keeps object members sorted by key (the canonical manifest order);
// `OrderedJson` keeps insertion order, for results whose member order is part of the contract (the pet record).
#pragma once

#include <nlohmann/json.hpp>

namespace kivro {
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
}  // namespace kivro
