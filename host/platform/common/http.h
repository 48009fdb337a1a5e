// The process's HTTP client (TLS verification on), shared by every backend: libcurl (curl/) except on Windows,
// which has its own on WinHTTP (win32/system/).
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace kivro::platform {
Http& shared_http();

// The error of a response past `max_body_bytes`, e.g. "the response is larger than 10 MiB".
inline std::string too_large_text(uint64_t max_body_bytes) {
    constexpr uint64_t kib = 1024;
    constexpr uint64_t mib = 1024 * kib;
    std::string amount;
    if (max_body_bytes >= mib && max_body_bytes % mib == 0)
        amount = std::to_string(max_body_bytes / mib) + " MiB";
    else if (max_body_bytes >= kib && max_body_bytes % kib == 0)
        amount = std::to_string(max_body_bytes / kib) + " KiB";
    else
        amount = std::to_string(max_body_bytes) + (max_body_bytes == 1 ? " byte" : " bytes");
    return "the response is larger than " + amount;
}
}  // namespace kivro::platform
