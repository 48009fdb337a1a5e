// Monitors near a point, work areas of windows and points, idle time.
#include <gtest/gtest.h>

#include <limits>

#include "desktop/screen.h"
#include "desktop_fixture.h"

namespace kivro::desktop {
namespace {

using platform::Monitor;
using testing::DesktopTest;
using testing::sim_monitor;

// Two side-by-side monitors: 1920 x 1080 at scale 1 on the left, 2560 x 1440 at scale 2 on the right
// (logically 1280 x 720 starting at x 960).
const std::vector<Monitor> side_by_side{
    Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0},
    Monitor{{1920, 0, 2560, 1440}, {1920, 40, 2560, 1400}, 2.0},
};

TEST(MonitorNearPoint, PicksTheNearestRectangleAndTheFirstListedOnATie) {
    struct Case {
        double x, y;
        PointUnits units;
        std::size_t monitor;
    };
    const Case cases[] = {
        {100, 100, PointUnits::physical, 0},
        {3000, 100, PointUnits::physical, 1},
        {1920, 500, PointUnits::physical, 0},  // on the shared edge: inside both, first listed wins
        {1919, 500, PointUnits::physical, 0},
        {1921, 500, PointUnits::physical, 1},
        {2000, 1300, PointUnits::physical, 1},  // below the left monitor, inside the taller right one
        {1900, 1200, PointUnits::physical, 1},  // 120 below the left one, only 20 left of the taller right one
        {1930, 1200, PointUnits::physical, 1},
        {-50, -50, PointUnits::physical, 0},
        // Logical: the right monitor spans x 960..2240, y 0..720 in its own units, overlapping the left one.
        {500, 500, PointUnits::logical, 0},
        {1000, 500, PointUnits::logical, 0},  // inside both logical rectangles: first listed
        {2000, 500, PointUnits::logical, 1},
        {2300, 800, PointUnits::logical, 1},
    };
    for (const auto& c : cases) {
        const auto found = monitor_near_point(side_by_side, c.x, c.y, c.units);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.monitor) << c.x << "," << c.y;
    }
}

TEST(MonitorNearPoint, PointInTheGapBetweenTwoMonitorsGoesToTheCloserOne) {
    // Monitors at x 0..1000 and 1200..2200 leave a 200-pixel gap.
    const std::vector<Monitor> gap{Monitor{{0, 0, 1000, 800}, {0, 0, 1000, 800}, 1.0},
                                   Monitor{{1200, 0, 1000, 800}, {1200, 0, 1000, 800}, 1.0}};
    EXPECT_EQ(monitor_near_point(gap, 1050, 400, PointUnits::physical), 0u);
    EXPECT_EQ(monitor_near_point(gap, 1150, 400, PointUnits::physical), 1u);
    EXPECT_EQ(monitor_near_point(gap, 1100, 400, PointUnits::physical), 0u);  // equally far: first listed
    // Diagonal distances count both axes: 90 right and 90 down of the first (d² 16200) vs 110 left of the second.
    EXPECT_EQ(monitor_near_point(gap, 1090, 890, PointUnits::physical), 0u);
    EXPECT_EQ(monitor_near_point(gap, 1110, 890, PointUnits::physical), 1u);
}

TEST(MonitorNearPoint, NoMonitorsNoAnswer) {
    EXPECT_FALSE(monitor_near_point({}, 0, 0, PointUnits::physical));
}

TEST(IdleSeconds, TickDifferenceWrapsModulo2To32) {
    struct Case {
        uint32_t now, last_input;
        double seconds;
    };
    const Case cases[] = {
        {5000, 5000, 0.0},
        {5250, 5000, 0.25},
        {1'000'000, 400'000, 600.0},
        {1500, 4294966296u, 2.5},  // the counter wrapped 1000 ms after the last input, now 1500 ms past zero
        {0, 4294967295u, 0.001},
        {4294967295u, 0, 4294967.295},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(idle_seconds({c.now, c.last_input}), c.seconds);
}

class ScreenQueriesTest : public DesktopTest {
protected:
    void SetUp() override {
        sim.set_monitors({sim_monitor(0, 0, 1920, 1080, {0, 0, 1920, 1040}, 1.0, true),
                          sim_monitor(1920, 0, 2560, 1440, {1920, 40, 2560, 1400}, 2.0, false)});
    }
    ScreenQueries screen{host};
};

TEST_F(ScreenQueriesTest, WorkAreaOfTheCallingWindowsMonitorInLogicalPixels) {
    platform::WindowSpec spec;
    spec.label = "pet-kivro";
    spec.x = 2000;  // logical, on the right monitor
    spec.y = 100;
    spec.width = 100;
    spec.height = 100;
    ASSERT_TRUE(sim.windows().create(spec));
    const auto area = screen.pet_work_area("pet-kivro");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->to_json().dump(), R"({"x":960.0,"y":20.0,"width":1280.0,"height":700.0})");
}

TEST_F(ScreenQueriesTest, WorkAreaFallsBackToThePrimaryMonitor) {
    platform::WindowSpec spec;
    spec.label = "pet-kivro";
    ASSERT_TRUE(sim.windows().create(spec));
    ASSERT_TRUE(sim.windows().set_position_physical("pet-kivro", 20000, 20000));  // off every monitor
    const auto area = screen.pet_work_area("pet-kivro");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 1920);
    EXPECT_EQ(area->height, 1040);

    sim.set_monitors({});
    const auto none = screen.pet_work_area("pet-kivro");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no monitor found");
}

TEST_F(ScreenQueriesTest, WorkAreaPassesFailedQueriesOn) {
    platform::WindowSpec spec;
    spec.label = "pet-kivro";
    ASSERT_TRUE(sim.windows().create(spec));
    sim.fail_next("primary_monitor");
    EXPECT_EQ(screen.pet_work_area("pet-kivro").error(), "the primary monitor could not be found");
    sim.fail_next("current_monitor");
    EXPECT_EQ(screen.pet_work_area("pet-kivro").error(), "current monitor query failed");
    // Both questions are asked even when the first fails: no failure is left pending for the next call.
    sim.fail_next("current_monitor");
    sim.fail_next("primary_monitor");
    EXPECT_EQ(screen.pet_work_area("pet-kivro").error(), "current monitor query failed");
    EXPECT_TRUE(screen.pet_work_area("pet-kivro"));
    EXPECT_EQ(screen.pet_work_area("pet-gone").error(), "no window labelled pet-gone");
}

TEST_F(ScreenQueriesTest, WorkAreaAtALogicalPoint) {
    const auto right = screen.pet_work_area_at(2000, 300);
    ASSERT_TRUE(right);
    EXPECT_EQ(right->x, 960);
    EXPECT_EQ(right->width, 1280);
    const auto left = screen.pet_work_area_at(10, 10);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->width, 1920);

    sim.fail_next("monitors");
    EXPECT_EQ(screen.pet_work_area_at(10, 10).error(), "the monitors could not be listed");
    sim.set_monitors({});
    EXPECT_EQ(screen.pet_work_area_at(10, 10).error(), "no monitor found");
}

TEST_F(ScreenQueriesTest, IdleSecondsFromTheSystemOrZero) {
    sim.set_ticks(platform::IdleTicks{1200, 4294967000u});  // wrapped since the last input
    EXPECT_DOUBLE_EQ(screen.system_idle_seconds(), 1.496);
    sim.set_ticks(std::nullopt);
    EXPECT_EQ(screen.system_idle_seconds(), 0.0);
}

}  // namespace
}  // namespace kivro::desktop
