// Error handling convention: every fallible operation answers `Result<T>`; the error string is the user-facing
// text, passed to the page unchanged. No exception crosses a module boundary.
#pragma once

#include <expected>
#include <string>

namespace kivro {
template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
}  // namespace kivro
