// The process's HTTP client (libcurl, TLS verification on), shared by every backend.
#pragma once

#include "platform/platform.h"

namespace kivro::platform {
Http& shared_http();
}  // namespace kivro::platform
