/*
 * Declares base64 encoding and a decoder that answers nothing for text it rejects.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivro::hostsim {
std::string to_base64(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> from_base64(const std::string& text);
}  // namespace kivro::hostsim
