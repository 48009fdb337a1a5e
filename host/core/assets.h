// Built-in files compiled into the program, looked up by URL path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kivro::assets {

// The original bytes of the built-in file at `path` ("/index.html"), or an empty optional. The bytes live until
// the process ends. Any thread; the first lookup of a file inflates it.
std::optional<std::span<const uint8_t>> find(std::string_view path);

// The MIME type the app serves a path with, from its extension.
std::string_view mime_type(std::string_view path);

}  // namespace kivro::assets
