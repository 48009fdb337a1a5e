/*
 * Reads the system clock as epoch milliseconds and formats such values as UTC text by splitting
 * them into a calendar day and a time within it.
 */
#include "store/clock.h"

#include <chrono>
#include <cstdio>

namespace kivro::service {

int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Flooring, not truncating, keeps the time of day non-negative before 1970: -1 falls on day -1
// with 86399999 ms left, giving 1969-12-31T23:59:59.999Z.
std::string utc_text(int64_t ms_since_epoch) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds{ms_since_epoch}};
    const auto day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss time{at - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    // Milliseconds go before the "Z".
    std::string out(text);
    // Holds the dot, three digits and the terminator.
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03lld", static_cast<long long>(time.subseconds().count()));
    out.insert(out.size() - 1, ms);
    return out;
}

}  // namespace kivro::service
