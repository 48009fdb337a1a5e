// File reads and writes for the host (the library, the updater), with the operating system's own error text on failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.h"

namespace kivro::files {

// The whole of a regular file; a FIFO, socket or device is refused at once, never waited on.
Result<std::vector<uint8_t>> read(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes`; the error is the operating system's text, including a
// failure that only shows when the file is closed (a full disk).
Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes);
Status write(const std::filesystem::path& path, std::string_view text);

// The text shown for a failed file-system operation: the operating system's description of `error`.
std::string error_text(const std::error_code& error);

}  // namespace kivro::files
