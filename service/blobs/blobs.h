// Where the service keeps bytes: uploaded photos, made sheets and manifests, marketplace files. Keys are
// "/"-separated paths of checked segments (see `valid_key`); the `/files/{key}` route serves the public ones
// (`pets/…` and `market/…`) 1:1. Implementations are safe to call from several threads.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kivro::service::blobs {

// A key is 1 to 8 segments joined by "/", each 1 to 100 bytes of a-z, A-Z, 0-9, '.', '_' and '-', never "." or
// "..", never beginning with '.'. Anything else (traversal, encoded separators, empty segments) is refused.
bool valid_key(std::string_view key);

class Blobs {
public:
    virtual ~Blobs() = default;
    // Stores `bytes` under `key` all at once: a reader sees the old bytes or the new, never a part; after success
    // the bytes survive a crash of the process or the machine.
    virtual Status put(const std::string& key, std::string_view bytes) = 0;
    // The bytes under `key`, or nothing when there are none.
    virtual Result<std::optional<std::string>> get(const std::string& key) = 0;
    // Removes the key; a missing key is not an error.
    virtual Status remove(const std::string& key) = 0;
};

// Files under one folder: each key is a file at the same relative path, written to a temporary file in the same
// folder, flushed to disk and renamed over the old one; the folder is flushed too.
std::unique_ptr<Blobs> file_blobs(const std::filesystem::path& root);

}  // namespace kivro::service::blobs
