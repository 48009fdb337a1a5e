// The battery watcher: turns power readings into "battery" events ("charging", "full", "low") for the pet pages.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/host.h"
#include "desktop/thread_group.h"
#include "platform/platform.h"

namespace kivro::desktop {

// A power reading the watcher can act on.
struct BatteryLevel {
    bool mains = false;  // the computer runs on mains power
    int percent = 0;     // 0..100
};

// Empty unless the reading exists, names a present battery (flag neither 128 "no battery" nor 255 "unknown") and
// has a percentage of at most 100.
std::optional<BatteryLevel> usable_reading(const std::optional<platform::PowerReading>& reading);

enum class BatteryKind { charging, full, low };
std::string_view battery_kind_name(BatteryKind kind);

struct BatteryEvent {
    BatteryKind kind;
    int percent;
    bool operator==(const BatteryEvent&) const = default;
};

// What the watcher remembers between readings. "full" is said once per period on mains; "low" once at 20 % and
// once at 10 %, armed again only by a period on mains (a charge that climbs back on battery does not re-arm it).
class BatteryState {
public:
    // Set from the first usable reading, which itself announces nothing.
    explicit BatteryState(BatteryLevel first);
    // The event a further usable reading causes, if any.
    std::optional<BatteryEvent> next(BatteryLevel level);

private:
    bool m_on_mains;
    bool m_full_announced;
    int m_low_mark;  // lowest warning threshold already passed: 100 (none), 20 or 10
};

// Runs the watcher on the calling thread until `stop` is requested: a first reading (the watcher ends at once
// when it is not usable: no battery), then one reading per `period`; unusable readings are skipped.
void run_battery_watcher(Host& host, std::chrono::milliseconds period, const StopToken& stop);

}  // namespace kivro::desktop
