// The update manifest served at the update addresses:
//
//   {"version": "0.2.0", "notes": "...", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64-tar": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
//
// A manifest may carry `url` and `signature` at its top level instead of `platforms`, for every platform.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kivro::update {

struct UpdateEntry {
    std::string url;
    std::string signature;
};

// A manifest as read: a JSON object whose `version` reads as a semantic version. Fails with the reason.
Result<Json> read_manifest(std::string_view text);

// The download for this system: the first of `keys` found under `platforms`, or the top-level entry of a
// manifest without `platforms`. Fails when there is none or it lacks a `url` or `signature` text.
Result<UpdateEntry> platform_entry(const Json& manifest, std::span<const std::string> keys);

// The platform keys a build looks up, in order: "{target}-{kind}" then "{target}" ("linux-x86_64-tar",
// "linux-x86_64").
std::vector<std::string> platform_keys(const std::string& target, const std::string& kind);

}  // namespace kivro::update
