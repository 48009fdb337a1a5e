// CPU the desktop's host threads cost, as a share of one core over the same wall time, each beside a baseline of
// bare threads that only wake at the same periods (the floor any polling design pays on this machine):
//   cursor watcher + battery watcher, 5 pets, cursor away    (target: under 0.1 % of a core)
//   the same with the cursor resting on a pet                 (30 ms passes, one event each)
//   and a carry held still                                    (plus a drag follower polling every 8 ms)
// On the simulated desktop every window question is answered in memory, so these are the logic's own costs;
// the GTK backend adds its loop round trips on top.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "desktop/battery.h"
#include "desktop/desktop.h"
#include "platform/sim/sim.h"

using namespace kivro;
using namespace std::chrono_literals;

namespace {

// Process CPU time (all threads) spent while `seconds` of wall time pass, as a percentage of one core.
double cpu_share_percent(std::chrono::milliseconds wall) {
    const std::clock_t cpu_start = std::clock();
    const auto wall_start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(wall);
    const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    const double wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    return 100.0 * cpu_seconds / wall_seconds;
}

void report(const char* name, double percent, double baseline, const char* target) {
    std::printf("%s: %.3f %% of a core%s; ratio %.2f against bare threads waking as often (%.3f %%)\n", name, percent,
                target, percent / baseline, baseline);
    std::fflush(stdout);
}

// The same wake-ups with no work: threads sleeping `periods` in turn until stopped.
double bare_wakeups_percent(std::vector<std::chrono::milliseconds> periods, std::chrono::milliseconds wall) {
    desktop::ThreadGroup threads;
    for (const auto period : periods) {
        threads.spawn([period](const desktop::StopToken& stop) {
            while (stop.sleep_for(period)) {
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return cpu_share_percent(wall);
}

}  // namespace

int main() {
    const auto home =
        std::filesystem::temp_directory_path() / ("kivro-desktop-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home);

    platform::sim::SimPlatform sim;
    sim.set_data_home(home);
    sim.set_power(platform::PowerReading{0, 1, 80});  // a laptop on battery: the battery watcher keeps running
    Events events(sim.windows());
    HostState state;
    Host host{sim, events, state, [] {}};

    for (int i = 0; i < 5; ++i) {
        platform::WindowSpec spec;
        spec.label = "pet-bench-" + std::to_string(i);
        spec.width = 192;
        spec.height = 270;
        spec.x = 100.0 + 300.0 * i;
        spec.y = 700;
        if (!sim.windows().create(spec)) return 1;
    }
    sim.set_cursor(platform::PointI{1900, 10});

    const auto wall = 4s;
    const double bare_away = bare_wakeups_percent({80ms, 3000ms}, wall);
    const double bare_hovering = bare_wakeups_percent({30ms, 3000ms}, wall);
    const double bare_carry = bare_wakeups_percent({30ms, 3000ms, 8ms}, wall);
    {
        desktop::ThreadGroup battery;
        battery.spawn([&](const desktop::StopToken& stop) {
            desktop::run_battery_watcher(host, desktop::DesktopPeriods{}.battery, stop);
        });
        desktop::DragTracker tracker(host);
        tracker.start_cursor_watcher();
        std::this_thread::sleep_for(200ms);
        report("watchers, 5 pets, cursor away", cpu_share_percent(wall), bare_away, " (target: under 0.1 %)");

        sim.set_cursor(platform::PointI{200, 800});  // on the first pet
        std::this_thread::sleep_for(200ms);
        report("watchers, 5 pets, cursor on a pet", cpu_share_percent(wall), bare_hovering, "");

        sim.set_button(true);
        tracker.start_pet_drag("pet-bench-0", 50, 50);
        std::this_thread::sleep_for(200ms);
        report("watchers and a carry held still", cpu_share_percent(wall), bare_carry, "");
        (void)tracker.end_pet_drag("pet-bench-0");
    }

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
