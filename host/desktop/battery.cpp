/*
 * Polls the power state and sends a "battery" event to every window when something worth
 * announcing changes. Each raw reading is first filtered by usable_reading, then handed to
 * BatteryState, which compares it with what it remembers and returns at most one event. The first
 * usable reading only sets that memory.
 */
#include "desktop/battery.h"

#include "base/json.h"
#include "desktop/desktop.h"
#include "desktop/periods.h"

namespace kivro::desktop {
namespace {

constexpr uint8_t no_system_battery = 128;
constexpr uint8_t status_unknown = 255;
constexpr uint8_t ac_online = 1;

}  // namespace

std::optional<BatteryLevel> usable_reading(const std::optional<platform::PowerReading>& reading) {
    if (!reading) return std::nullopt;
    if (reading->battery_flag == no_system_battery || reading->battery_flag == status_unknown) return std::nullopt;
    if (reading->percent > 100) return std::nullopt;
    return BatteryLevel{reading->ac_line == ac_online, reading->percent};
}

std::string_view battery_kind_name(BatteryKind kind) {
    switch (kind) {
        case BatteryKind::charging:
            return "charging";
        case BatteryKind::full:
            return "full";
        case BatteryKind::low:
            return "low";
    }
    return "low";
}

// Conditions that already hold at the start count as announced. Starting at 15 % sets the mark to
// 20, so the next warning comes at 10 % or below.
BatteryState::BatteryState(BatteryLevel first)
    : m_on_mains(first.mains),
      m_full_announced(first.mains && first.percent == 100),
      m_low_mark(first.percent <= 10   ? 10
                 : first.percent <= 20 ? 20
                                       : 100) {}

std::optional<BatteryEvent> BatteryState::next(BatteryLevel level) {
    const int p = level.percent;
    const bool full = level.mains && p == 100;
    std::optional<BatteryEvent> event;
    if (level.mains) {
        if (m_on_mains) {
            if (full && !m_full_announced) {
                m_full_announced = true;
                event = BatteryEvent{BatteryKind::full, p};
            }
        } else {
            // The charger has just been connected.
            event = BatteryEvent{full ? BatteryKind::full : BatteryKind::charging, p};
            // Plugging in at 100 % announces "full" in place of "charging", and this keeps the
            // next reading from repeating it.
            m_full_announced = full;
        }
        m_low_mark = 100;
    } else {
        m_full_announced = false;
        if (p <= 20) {
            // A warning needs a threshold below the mark. On battery, 25, 18, 15, 9 warns at 18
            // (mark 100 to 20) and at 9 (mark 20 to 10); 15 maps to 20 again and stays silent. A
            // drop from 25 straight to 8 warns once.
            const int threshold = p >= 11 ? 20 : 10;
            if (threshold < m_low_mark) {
                event = BatteryEvent{BatteryKind::low, p};
                m_low_mark = threshold;
            }
        }
    }
    // Updated last, because the branches above compare the new reading with the previous power
    // source.
    m_on_mains = level.mains;
    return event;
}

void run_battery_watcher(Host& host, std::chrono::milliseconds period, const StopToken& stop) {
    const auto first = usable_reading(host.platform.power().read());
    if (!first) return;
    BatteryState state(*first);
    while (stop.sleep_for(period)) {
        const auto level = usable_reading(host.platform.power().read());
        // A skipped reading leaves the state untouched, so the next usable one is compared with
        // the last usable one.
        if (!level) continue;
        if (const auto event = state.next(*level)) {
            host.events.emit_all("battery", OrderedJson{{"kind", std::string(battery_kind_name(event->kind))},
                                                        {"percent", event->percent}});
        }
    }
}

void start_battery_watcher(Host& host) {
    // The thread is detached and holds a reference, so host must outlive it.
    spawn_thread([&host] { run_battery_watcher(host, DesktopPeriods{}.battery, StopToken()); });
}

}  // namespace kivro::desktop
