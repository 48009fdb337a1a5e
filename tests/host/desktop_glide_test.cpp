// Windows moved along the paths pages hand over: the path's arithmetic, what a page may send, and the host's
// mover on the simulated desktop (moves, the arrival report, a stop).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/glide.h"
#include "desktop_fixture.h"

namespace kivro::desktop {
namespace {

using platform::PointI;
using testing::DesktopTest;
using testing::eventually;

// These tests check window glides in three layers: the pure function that turns a path and a time
// into a point, the parser that turns a page's JSON into a path, and the mover that steps
// simulated windows along such paths. The mover tests open a window first, start a glide on it,
// and keep running the host's pending tasks, since positions and arrival events show up only
// through those tasks. Arrivals are read from the event log, and a stop or a vanished window must
// leave none there.
TEST(GlidePoint, EachAxisMovesByItsVelocityAndAccelerationAndStopsAtItsEnd) {
    // The values are start x and y, velocity x and y, acceleration x and y, then end x and y: this
    // walk goes from 100 to 180 at 40 px a second, so it takes 2 seconds.
    const GlidePath walk{100, 500, 40, 0, 0, 0, 180, 500};
    const GlidePath fall{300, 100, 0, 0, 0, 2600, 300, 620};
    const GlidePath left{500, 0, -50, 0, 0, 0, 400, 0};
    struct Case {
        GlidePath path;
        double seconds, x, y;
        bool arrived;
    };
    // Times past the end are held at the end: `left` after 3 seconds would be at 500 - 150 = 350,
    // but stays at 400.
    for (const auto& c : std::vector<Case>{
             {walk, 0, 100, 500, false},
             {walk, 1, 140, 500, false},
             {walk, 2, 180, 500, true},
             {walk, 60, 180, 500, true},
             {walk, -1, 100, 500, false},  // before the start: at the start
             {fall, 0.5, 300, 100 + 0.5 * 2600 * 0.25, false},
             {fall, 0.7, 300, 620, true},  // 637 px down would pass the ground
             {left, 1, 450, 0, false},
             {left, 3, 400, 0, true},
         }) {
        const GlidePoint point = glide_point(c.path, c.seconds);
        EXPECT_DOUBLE_EQ(point.x, c.x) << c.seconds;
        EXPECT_DOUBLE_EQ(point.y, c.y) << c.seconds;
        EXPECT_EQ(point.arrived, c.arrived) << c.seconds;
    }
    // A path that never gets there ends at its end after the longest glide.
    EXPECT_TRUE(glide_point(GlidePath{0, 0, 1e-9, 0, 0, 0, 10, 0}, longest_glide_seconds).arrived);
}

TEST(GlidePathFrom, TakesWhatAPageSendsAndRefusesPathsThatNeverArrive) {
    const Json walk = Json::parse(R"({"fromX":1,"fromY":2,"velocityX":3,"velocityY":0,"toX":9,"toY":2})");
    const auto path = glide_path_from(walk);
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->to_x, 9);
    // The page left the accelerations out, which counts as zero rather than as an error.
    EXPECT_EQ(path->acceleration_x, 0);
    for (const char* bad : {
             R"({"fromX":1,"fromY":2,"velocityX":-3,"velocityY":0,"toX":9,"toY":2})",   // away from its end
             R"({"fromX":1,"fromY":2,"velocityX":0,"velocityY":0,"toX":9,"toY":2})",    // not moving
             R"({"fromX":1,"fromY":2,"velocityX":3,"velocityY":0,"toX":9,"toY":5})",    // y never gets there
             R"({"fromX":1,"fromY":2,"velocityX":3,"velocityY":0,"toX":9})",            // no end
             R"({"fromX":"1","fromY":2,"velocityX":3,"velocityY":0,"toX":9,"toY":2})",  // not a number
             R"([1,2,3])",
         }) {
        EXPECT_FALSE(glide_path_from(Json::parse(bad))) << bad;
    }
    // JSON text has no way to write infinity, so the value is put into the parsed object directly.
    Json infinite = walk;
    infinite["velocityX"] = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(glide_path_from(infinite));
}

class GlideTest : public DesktopTest {
protected:
    // A failed ASSERT here leaves only this helper, not the test that called it.
    void open_pet(const std::string& label) {
        platform::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(sim.windows().create(spec));
        ASSERT_TRUE(sim.windows().set_position_logical(label, 100, 500));
    }
    // A window that is gone answers (-1, -1), so a wait for x > 100 cannot succeed on it by
    // accident.
    PointI where(const std::string& label) {
        const auto w = sim.window(label);
        return w ? PointI{w->x, w->y} : PointI{-1, -1};
    }
    // Runs the loop's tasks until `condition` holds.
    bool looping_until(const std::function<bool()>& condition) {
        return eventually([&] {
            // The tasks run before the condition is looked at, so each check sees their effects.
            sim.run_pending();
            return condition();
        });
    }
};

TEST_F(GlideTest, MovesTheWindowToTheEndAndTellsItsPageOnceOnArrival) {
    open_pet("pet-a");
    open_pet("pet-b");
    WindowGlides glides(host, std::chrono::milliseconds(2));
    // Both glides last 0.1 seconds: 40 px at 400 px a second, and 20 px from rest at 4000 px a
    // second squared (0.5 x 4000 x 0.01).
    glides.start("pet-a", 7, GlidePath{100, 500, 400, 0, 0, 0, 140, 500});
    glides.start("pet-b", 8, GlidePath{100, 500, 0, 0, 0, 4000, 100, 520});
    ASSERT_TRUE(looping_until([&] { return log.named("pet-glide-end").size() == 2; }));
    EXPECT_EQ(where("pet-a"), (PointI{140, 500}));
    EXPECT_EQ(where("pet-b"), (PointI{100, 520}));
    std::vector<std::string> ends;
    for (const auto& event : log.named("pet-glide-end")) ends.push_back(*event.to + " " + event.payload);
    // The two arrivals fall together, so the comparison must not depend on which was logged first.
    std::sort(ends.begin(), ends.end());
    EXPECT_EQ(ends, (std::vector<std::string>{R"(pet-a {"id":7.0,"x":140.0,"y":500.0})",
                                              R"(pet-b {"id":8.0,"x":100.0,"y":520.0})"}));
    // Leaves time for a second report to be made and logged, should a finished glide go on.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sim.run_pending();
    EXPECT_EQ(log.named("pet-glide-end").size(), 2u);
}

TEST_F(GlideTest, AStopEndsTheGlideWhereTheWindowIsWithoutAnArrival) {
    open_pet("pet-a");
    WindowGlides glides(host, std::chrono::milliseconds(2));
    EXPECT_FALSE(glides.stop("pet-a"));
    // 900 px at 20 px a second takes 45 seconds, so the stop is sure to come on the way.
    glides.start("pet-a", 1, GlidePath{100, 500, 20, 0, 0, 0, 1000, 500});
    ASSERT_TRUE(looping_until([&] { return where("pet-a").x > 100; }));
    const auto stopped = glides.stop("pet-a");
    ASSERT_TRUE(stopped);
    EXPECT_GT(stopped->x, 100);
    EXPECT_LT(stopped->x, 1000);
    EXPECT_FALSE(stopped->arrived);
    // Runs what was queued before the stop, so that the position taken next is the final one.
    sim.run_pending();
    const PointI at = where("pet-a");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sim.run_pending();
    EXPECT_EQ(where("pet-a"), at);
    EXPECT_TRUE(log.named("pet-glide-end").empty());
}

TEST_F(GlideTest, AWindowThatGoesEndsItsGlide) {
    open_pet("pet-a");
    open_pet("pet-b");
    WindowGlides glides(host, std::chrono::milliseconds(2));
    glides.start("pet-a", 1, GlidePath{100, 500, 20, 0, 0, 0, 1000, 500});
    glides.start("pet-b", 2, GlidePath{100, 500, 20, 0, 0, 0, 1000, 500});
    ASSERT_TRUE(sim.windows().destroy("pet-a"));
    // Every step moves all glides at once: once pet-b has moved, a step has met pet-a's window gone.
    ASSERT_TRUE(looping_until([&] { return where("pet-b").x > 100; }));
    // The mover has already dropped this glide, so there is nothing left to stop.
    EXPECT_FALSE(glides.stop("pet-a"));
    EXPECT_TRUE(log.named("pet-glide-end").empty());
}

}  // namespace
}  // namespace kivro::desktop
