// The battery watcher: which readings count, its state table, and the thread on the simulated desktop.
#include <gtest/gtest.h>

#include "desktop/battery.h"
#include "desktop_fixture.h"

namespace kivro::desktop {

void PrintTo(const BatteryEvent& event, std::ostream* out) {
    *out << battery_kind_name(event.kind) << " " << event.percent << " %";
}

namespace {

using platform::PowerReading;

TEST(BatteryReadings, OnlyAPresentBatteryWithAKnownChargeCounts) {
    struct Case {
        std::optional<PowerReading> reading;
        std::optional<BatteryLevel> level;
    };
    const Case cases[] = {
        {PowerReading{0, 1, 55}, BatteryLevel{false, 55}},
        {PowerReading{1, 8, 55}, BatteryLevel{true, 55}},
        {PowerReading{1, 0, 100}, BatteryLevel{true, 100}},
        {PowerReading{255, 2, 30}, BatteryLevel{false, 30}},  // AC unknown counts as not on mains
        {PowerReading{0, 4, 0}, BatteryLevel{false, 0}},
        {PowerReading{1, 128, 100}, std::nullopt},  // no system battery
        {PowerReading{1, 255, 50}, std::nullopt},   // status unknown
        {PowerReading{0, 1, 101}, std::nullopt},
        {PowerReading{0, 1, 255}, std::nullopt},  // charge unknown
        {std::nullopt, std::nullopt},             // the reading itself failed
    };
    for (const auto& c : cases) {
        const auto level = usable_reading(c.reading);
        ASSERT_EQ(level.has_value(), c.level.has_value());
        if (level) {
            EXPECT_EQ(level->mains, c.level->mains);
            EXPECT_EQ(level->percent, c.level->percent);
        }
    }
}

struct Step {
    bool mains;
    int percent;
    std::optional<BatteryEvent> event;
};

void run_sequence(BatteryLevel first, const std::vector<Step>& steps) {
    BatteryState state(first);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto event = state.next({steps[i].mains, steps[i].percent});
        EXPECT_EQ(event, steps[i].event) << "reading " << i + 1 << " (" << (steps[i].mains ? "mains " : "battery ")
                                         << steps[i].percent << " %)";
    }
}

constexpr BatteryEvent low(int p) {
    return {BatteryKind::low, p};
}
constexpr BatteryEvent full(int p) {
    return {BatteryKind::full, p};
}
constexpr BatteryEvent charging(int p) {
    return {BatteryKind::charging, p};
}

TEST(BatteryState, StartingAt15PercentWarnsOnceAt10) {
    run_sequence({false, 15}, {{false, 14, {}}, {false, 11, {}}, {false, 10, low(10)}, {false, 9, {}}, {false, 8, {}}});
}

TEST(BatteryState, StartingAt50PercentThroughChargerAndFull) {
    run_sequence({false, 50}, {
                                  {false, 30, {}},
                                  {false, 21, {}},
                                  {false, 20, low(20)},
                                  {false, 15, {}},
                                  {false, 10, low(10)},
                                  {false, 5, {}},
                                  {true, 6, charging(6)},
                                  {true, 60, {}},
                                  {true, 100, full(100)},
                                  {true, 100, {}},
                                  {false, 100, {}},        // unplugging says nothing by itself
                                  {true, 100, full(100)},  // plugged in again at 100: "full", not "charging"
                                  {true, 100, {}},
                              });
}

TEST(BatteryState, FirstReadingSetsTheState) {
    // Starting on mains at 100 %: "full" was already true, nothing more while it stays there.
    run_sequence({true, 100}, {{true, 100, {}}, {true, 99, {}}, {true, 100, {}}});
    // Starting on mains below 100 %: reaching 100 announces "full" once.
    run_sequence({true, 80}, {{true, 100, full(100)}, {true, 100, {}}});
    // Starting at 20 % (at the first threshold): only the 10 % warning is left.
    run_sequence({false, 20}, {{false, 19, {}}, {false, 10, low(10)}});
    // Starting at 10 % or below: nothing to warn about until a period on mains.
    run_sequence({false, 7}, {{false, 6, {}}, {false, 1, {}}});
    // Starting at 21 %: both warnings are armed.
    run_sequence({false, 21}, {{false, 20, low(20)}, {false, 10, low(10)}});
}

TEST(BatteryState, ChargeClimbingBackOnBatteryDoesNotReArmOnlyMainsDoes) {
    run_sequence({false, 40}, {
                                  {false, 18, low(18)},
                                  {false, 30, {}},  // climbed back (e.g. a recalibration)
                                  {false, 19, {}},
                                  {false, 9, low(9)},
                                  {true, 9, charging(9)},
                                  {false, 25, {}},
                                  {false, 20, low(20)},  // re-armed by the period on mains
                                  {false, 10, low(10)},
                              });
}

TEST(BatteryState, LowWarningJumpsStraightToTheLowerThreshold) {
    // A reading that falls from above 20 % straight to 10 % or below gives one "low" for the 10 % mark.
    run_sequence({false, 60}, {{false, 8, low(8)}, {false, 20, {}}, {false, 5, {}}});
}

class BatteryWatcherThread : public testing::DesktopTest {
protected:
    void start() {
        threads.spawn([this](const StopToken& stop) {
            run_battery_watcher(host, std::chrono::milliseconds(2), stop);
            ended = true;
        });
    }
    std::atomic<bool> ended{false};
    ThreadGroup threads;  // declared after the fixture's host: stopped before it goes away
};

TEST_F(BatteryWatcherThread, ComputerWithoutABatteryEndsAtOnce) {
    sim.set_power(PowerReading{1, 128, 255});
    start();
    ASSERT_TRUE(testing::eventually([&] { return ended.load(); }));
    sim.set_power(PowerReading{0, 1, 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.named("battery").empty());
}

TEST_F(BatteryWatcherThread, EmitsToAllWindowsAndSkipsUnusableReadings) {
    sim.set_power(PowerReading{0, 1, 50});
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.set_power(PowerReading{0, 255, 5});  // unknown: skipped, state unchanged
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sim.set_power(PowerReading{1, 8, 60});
    ASSERT_TRUE(testing::eventually([&] { return !log.named("battery").empty(); }));
    const auto battery = log.named("battery");
    ASSERT_EQ(battery.size(), 1u);
    EXPECT_EQ(battery[0].payload, R"({"kind":"charging","percent":60})");
    EXPECT_FALSE(battery[0].to.has_value());
    EXPECT_FALSE(ended.load());
}

}  // namespace
}  // namespace kivro::desktop
