// Time as the service writes it: milliseconds since the Unix epoch, and fixed-width UTC text
// "YYYY-MM-DDTHH:MM:SS.sssZ", which sorts as text in time order (the pages sort job lists on it).
#pragma once

#include <cstdint>
#include <string>

namespace kivro::service {

int64_t now_ms();
std::string utc_text(int64_t ms_since_epoch);

}  // namespace kivro::service
