// Carrying a pet (drag follower, start/end_pet_drag) and the cursor watcher.
#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "desktop/tracking.h"
#include "desktop_fixture.h"

namespace kivro::desktop {
namespace {

using platform::PointI;
using testing::DesktopTest;
using testing::eventually;
using testing::sim_monitor;

// Stands for a grab point or a scale factor that is not a number.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The target is the cursor minus the grab point times the factor, worked out for each axis and
// then rounded: 1000 - 40 * 1.5 = 940 and 800 - 100 * 1.5 = 650.
TEST(DragTarget, PutsTheGrabPointUnderTheCursor) {
    struct Case {
        PointI cursor;
        double grab_x, grab_y, factor;
        PointI target;
    };
    // The results are 32-bit pixels, so a target beyond that range stops at its end: -500 - 1e12
    // gives min and 300 + 1e12 gives max.
    constexpr int32_t max = std::numeric_limits<int32_t>::max();
    constexpr int32_t min = std::numeric_limits<int32_t>::min();
    const Case cases[] = {
        {{1000, 800}, 40, 100, 1.5, {940, 650}},     {{1000, 800}, 40, 100, 1.0, {960, 700}},
        {{10, 10}, 0.25, 0.75, 2.0, {10, 9}},         // 9.5 -> 10 and 8.5 -> 9: halves away from zero
        {{0, 0}, 0.25, -0.25, 2.0, {-1, 1}},          // -0.5 -> -1, 0.5 -> 1
        {{-500, 300}, 1e12, -1e12, 1.0, {min, max}},  // limited to the 32-bit range
        {{100, 100}, nan, 10, 1.0, {0, 90}},          // not a number -> 0
        {{100, 100}, 10, 10, nan, {0, 0}},
    };
    // In the last two cases a grab_x that is not a number spoils x alone, while a factor that is
    // not a number spoils both axes.
    for (const auto& c : cases) {
        EXPECT_EQ(drag_target(c.cursor, c.grab_x, c.grab_y, c.factor), c.target)
            << c.cursor.x << "," << c.cursor.y << " grab " << c.grab_x << "," << c.grab_y << " f " << c.factor;
    }
}

// Fixture for the follower, the tracker and the watcher. Its two monitors differ in scale, so a
// mix-up of logical and physical pixels, or of one monitor's factor with the other's, shows up in
// the numbers.
class TrackingTest : public DesktopTest {
protected:
    void SetUp() override {
        // Left: 1920 x 1080 at scale 1.5 (primary); right: 2560 x 1440 at scale 2.
        sim.set_monitors({sim_monitor(0, 0, 1920, 1080, {0, 0, 1920, 1050}, 1.5, true),
                          sim_monitor(1920, 0, 2560, 1440, {1920, 0, 2560, 1400}, 2.0, false)});
    }
    // A pet window with its outer top-left corner at physical (x, y), `size` x `size` physical pixels.
    void open_pet(const std::string& label, int32_t x, int32_t y, double size = 200) {
        platform::WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(sim.windows().create(spec));
        // The move comes before the scale is read, because the factor depends on the monitor the
        // window is on. At x = 3000 it is 2, so a size of 200 is set as 100 logical pixels and
        // must come out as 200 physical ones again.
        ASSERT_TRUE(sim.windows().set_position_physical(label, x, y));
        const double factor = sim.window(label)->scale;
        ASSERT_TRUE(sim.windows().set_inner_size(label, size / factor, size / factor));
        ASSERT_EQ(sim.window(label)->width, static_cast<uint32_t>(size));
    }
    PointI where(const std::string& label) {
        const auto w = sim.window(label);
        // A missing window gets a position no test expects, so a comparison fails instead of
        // reading an empty result.
        return w ? PointI{w->x, w->y} : PointI{-99999, -99999};
    }
    // Whoever sets this flag first has claimed the end of the carry. Tests that build a
    // DragFollower themselves share it with the follower, to see it claimed or to claim it
    // beforehand.
    StopFlag flag = std::make_shared<std::atomic<bool>>(false);
};

// ---- drag follower, one step at a time ----

TEST_F(TrackingTest, FollowerMovesTheWindowOnlyWhenTheCursorMoved) {
    open_pet("pet-kivro", 300, 300);
    sim.set_button(true);
    sim.set_cursor(PointI{1000, 800});
    // The grab point is in logical pixels: with the window at scale 1.5 it lies 60 and 150
    // physical pixels from the corner.
    DragFollower follower(host, "pet-kivro", 40, 100, flag);
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{940, 650}));  // scale 1.5

    // The follower compares the cursor with the one it last acted on, not the window with its
    // target, so a position set by others stays until the cursor moves.
    ASSERT_TRUE(sim.windows().set_position_physical("pet-kivro", 5, 5));  // the page moved it meanwhile
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{5, 5}));  // same cursor: no move

    // The new place comes from the cursor and the grab point, not from adding 10 to where the
    // window stands: it goes to 950, not to 15.
    sim.set_cursor(PointI{1010, 800});
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{950, 650}));
}

TEST_F(TrackingTest, FollowerUsesScaleOneWhenTheFactorIsUnknownAndSurvivesFailedQueries) {
    open_pet("pet-kivro", 300, 300);
    sim.set_button(true);
    DragFollower follower(host, "pet-kivro", 40, 100, flag);

    sim.set_cursor(std::nullopt);  // no cursor position: nothing happens, the carry goes on
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{300, 300}));

    sim.set_cursor(PointI{1000, 800});
    // With the factor unknown the grab point is taken as it is: 1000 - 40 = 960 and 800 - 100 =
    // 700.
    sim.fail_next("scale_factor");
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{960, 700}));

    // The cursor has to move by at least a pixel here, or the step would not try to move the
    // window and the failure would not be met.
    sim.set_cursor(PointI{1001, 800});
    sim.fail_next("set_position");  // a failed move is ignored
    ASSERT_TRUE(follower.step());
    EXPECT_EQ(where("pet-kivro"), (PointI{960, 700}));
    EXPECT_TRUE(log.all().empty());
}

TEST_F(TrackingTest, FollowerFindingTheButtonReleasedEndsTheCarryOnce) {
    open_pet("pet-kivro", 300, 300);
    sim.set_button(false);
    DragFollower follower(host, "pet-kivro", 40, 100, flag);
    EXPECT_FALSE(follower.step());
    // The follower claims the ending itself before it reports it. The second step below then finds
    // the flag set and returns false without another event.
    EXPECT_TRUE(flag->load());
    const auto ends = log.named("pet-drag-end");
    ASSERT_EQ(ends.size(), 1u);
    // The payload is JSON text, so the label carries its quotes.
    EXPECT_EQ(ends[0].payload, R"("pet-kivro")");
    EXPECT_EQ(ends[0].to, "pet-kivro");
    EXPECT_FALSE(follower.step());
    EXPECT_EQ(log.named("pet-drag-end").size(), 1u);
}

TEST_F(TrackingTest, FollowerStaysSilentWhenTheEndingWasAlreadyClaimed) {
    sim.set_button(false);
    // Stands for end_pet_drag having come first: the button is up as well, but the claimed flag
    // keeps the follower from sending pet-drag-end.
    flag->store(true);
    DragFollower follower(host, "pet-kivro", 40, 100, flag);
    EXPECT_FALSE(follower.step());
    EXPECT_TRUE(log.all().empty());
}

// ---- start_pet_drag / end_pet_drag with real follower threads ----

DesktopPeriods fast_periods() {
    // Steps of 1 or 2 ms give the threads many turns within the 10 to 20 ms the tests sleep, so an
    // event or a move that must not come would have had time to show.
    DesktopPeriods periods;
    periods.drag_step = std::chrono::milliseconds(1);
    periods.cursor_hovering = std::chrono::milliseconds(1);
    periods.cursor_away = std::chrono::milliseconds(2);
    return periods;
}

TEST_F(TrackingTest, CarryFollowsTheCursorAcrossMonitorsAndEndsWithDragEnd) {
    open_pet("pet-kivro", 300, 300);
    DragTracker tracker(host, fast_periods());
    sim.set_button(true);
    sim.set_cursor(PointI{1000, 800});
    tracker.start_pet_drag("pet-kivro", 40, 100);
    ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{940, 650}; }));

    // Onto the scale-2 monitor. The factor is the window's, asked before the move: it changes one step later.
    sim.set_cursor(PointI{3000, 700});
    // Still the left monitor's factor: 3000 - 60 = 2940 and 700 - 150 = 550.
    ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{2940, 550}; }));
    // The one-pixel move is needed to make the follower place the window again, now with factor 2:
    // 3001 - 80 = 2921 and 700 - 200 = 500.
    sim.set_cursor(PointI{3001, 700});
    ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{2921, 500}; }));

    sim.set_button(false);
    ASSERT_TRUE(eventually([&] { return !log.named("pet-drag-end").empty(); }));
    // The follower has already ended the carry on its own; the call still answers with the work
    // area and, as the count below shows, adds no second event.
    const auto area = tracker.end_pet_drag("pet-kivro");
    ASSERT_TRUE(area);
    // The right monitor's work area divided by its scale: x is 1920 / 2 = 960 and the height 1400
    // / 2 = 700.
    EXPECT_EQ(area->to_json().dump(), R"({"x":960.0,"y":0.0,"width":1280.0,"height":700.0})");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log.named("pet-drag-end").size(), 1u);
}

TEST_F(TrackingTest, EndPetDragFirstMeansNoDragEndFollows) {
    open_pet("pet-kivro", 300, 300);
    DragTracker tracker(host, fast_periods());
    sim.set_button(true);
    sim.set_cursor(PointI{1000, 800});
    tracker.start_pet_drag("pet-kivro", 40, 100);
    ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{940, 650}; }));

    const auto area = tracker.end_pet_drag("pet-kivro");  // the page saw the button go up itself
    ASSERT_TRUE(area);
    EXPECT_EQ(area->to_json().dump(), R"({"x":0.0,"y":0.0,"width":1280.0,"height":700.0})");  // scale 1.5
    // A follower still running would now carry the window to 1140, 750 or report the released
    // button; neither may happen once end_pet_drag has claimed the ending.
    sim.set_cursor(PointI{1200, 900});
    sim.set_button(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(where("pet-kivro"), (PointI{940, 650}));  // the follower has ended
    EXPECT_TRUE(log.named("pet-drag-end").empty());
}

TEST_F(TrackingTest, SecondStartFromTheSameWindowReplacesTheFirstFollower) {
    open_pet("pet-kivro", 300, 300);
    DragTracker tracker(host, fast_periods());
    sim.set_button(true);
    sim.set_cursor(PointI{1000, 800});
    // The two grab points lead to different places, 985, 785 here and 940, 650 for the next start,
    // so the window's position tells which follower moved it.
    tracker.start_pet_drag("pet-kivro", 10, 10);
    ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{985, 785}; }));
    tracker.start_pet_drag("pet-kivro", 40, 100);
    // Every new cursor position would also wake the first follower if it were still live, and it
    // would pull the window to x - 15, 785.
    for (int x = 1001; x <= 1020; ++x) {
        sim.set_cursor(PointI{x, 800});
        ASSERT_TRUE(eventually([&] { return where("pet-kivro") == PointI{x - 60, 650}; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(where("pet-kivro"), (PointI{960, 650}));  // no move back by the first follower
    sim.set_button(false);
    ASSERT_TRUE(eventually([&] { return !log.named("pet-drag-end").empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The replaced follower leaves silently; the release is reported once, by the second.
    EXPECT_EQ(log.named("pet-drag-end").size(), 1u);
}

TEST_F(TrackingTest, ReleaseRacingEndPetDragEndsEachCarryAtMostOnce) {
    DragTracker tracker(host, fast_periods());
    constexpr int carries = 100;
    for (int i = 0; i < carries; ++i) {
        // A label of its own for each carry lets the events be counted per carry afterwards. No
        // windows are opened for them; the ending does not depend on one.
        const std::string label = "pet-race-" + std::to_string(i);
        sim.set_button(true);
        tracker.start_pet_drag(label, 0, 0);
        // The wait runs from 500 to 1943 microseconds, across the follower's 1 ms step, so that
        // the release and the call meet it at different points.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 37 * (i % 40)));
        std::thread release([&] { sim.set_button(false); });
        (void)tracker.end_pet_drag(label);
        // The release has to be done before the next round presses the button again, or it could
        // end the wrong carry.
        release.join();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::map<std::string, int> ends;
    for (const auto& event : log.named("pet-drag-end")) ++ends[*event.to];
    // A carry that end_pet_drag claimed first has no event and no entry here, which is fine; what
    // must not occur is a count of 2.
    for (const auto& [label, count] : ends) EXPECT_EQ(count, 1) << label;
}

TEST_F(TrackingTest, EndPetDragErrorsStillEndTheCarry) {
    DragTracker tracker(host, fast_periods());
    sim.set_button(true);
    tracker.start_pet_drag("pet-kivro", 0, 0);
    // Without a cursor there is no monitor to choose, so the call fails, yet it must have stopped
    // the follower: the release afterwards brings no event.
    sim.set_cursor(std::nullopt);
    EXPECT_EQ(tracker.end_pet_drag("pet-kivro").error(), "no cursor position");
    sim.set_button(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(log.named("pet-drag-end").empty());

    sim.set_cursor(PointI{10, 10});
    // A failed query and an empty list of monitors give the same answer.
    sim.fail_next("monitors");
    EXPECT_EQ(tracker.end_pet_drag("pet-kivro").error(), "no monitor found");
    sim.set_monitors({});
    EXPECT_EQ(tracker.end_pet_drag("pet-kivro").error(), "no monitor found");
}

TEST_F(TrackingTest, EndPetDragAnswersTheMonitorNearestTheCursorInPhysicalPixels) {
    DragTracker tracker(host, fast_periods());
    // The left monitor ends at y = 1080 and the right one at 1440, so the cursor is about 3920
    // pixels from the left and 3560 from the right. The right one wins although x = 1919 lies
    // within the left.
    sim.set_cursor(PointI{1919, 5000});                   // below the left monitor, far below; the right one is taller
    const auto area = tracker.end_pet_drag("pet-kivro");  // no drag was live: still answers
    ASSERT_TRUE(area);
    EXPECT_EQ(area->x, 960);
    sim.set_cursor(PointI{1920, 10});  // on the shared edge: the first listed
    EXPECT_EQ(tracker.end_pet_drag("pet-kivro")->x, 0);
}

// ---- cursor watcher, one pass at a time ----

std::vector<std::string> cursor_events(testing::EventLog& log) {
    // The receiver and the payload go into one string per event, so comparing a single list checks
    // who was told, what and in which order.
    std::vector<std::string> out;
    for (const auto& event : log.named("pet-cursor")) out.push_back(*event.to + " " + event.payload);
    return out;
}

TEST_F(TrackingTest, WatcherReportsPositionsInsideAndLeavingInOrder) {
    open_main_window();
    open_pet("pet-a", 3000, 200);  // right monitor, scale 2: 200 x 200 physical
    open_pet("pet-b", 3200, 200);
    // The pets touch without overlapping: a covers x from 3000 to 3199 and b from 3200 to 3399.
    // Positions are sent in logical pixels from the window's corner, so a's last pixel is 199 / 2
    // = 99.5.
    CursorWatcher watcher(host);

    sim.set_cursor(PointI{100, 100});
    watcher.pass();
    EXPECT_FALSE(watcher.hovering());
    sim.set_cursor(PointI{3000, 200});  // the top-left corner is inside
    watcher.pass();
    sim.set_cursor(PointI{3199, 399});  // the last pixel of a
    watcher.pass();
    watcher.pass();  // still inside without moving: nothing new for the page
    EXPECT_TRUE(watcher.hovering());
    // One pass has to send two events here, a's leave and then b's position. A leave is x and y of
    // -1, which no position inside a window can be.
    sim.set_cursor(PointI{3200, 399});  // straight into b
    watcher.pass();
    sim.set_cursor(PointI{3500, 100});  // away from every pet
    watcher.pass();
    // A leave is sent once; a further pass outside has nothing to add.
    watcher.pass();
    EXPECT_FALSE(watcher.hovering());

    EXPECT_EQ(cursor_events(log), (std::vector<std::string>{
                                      R"(pet-a {"label":"pet-a","x":0.0,"y":0.0})",
                                      R"(pet-a {"label":"pet-a","x":99.5,"y":99.5})",
                                      R"(pet-a {"label":"pet-a","x":-1,"y":-1})",
                                      R"(pet-b {"label":"pet-b","x":0.0,"y":99.5})",
                                      R"(pet-b {"label":"pet-b","x":-1,"y":-1})",
                                  }));
}

TEST_F(TrackingTest, WatcherGivesOverlapsToTheFirstListedAndSkipsWindowsItCannotAsk) {
    open_pet("pet-a", 3000, 200);
    open_pet("pet-b", 3100, 200);  // overlaps the right half of a
    CursorWatcher watcher(host);
    // Inside both windows: 75, 50 in a and 25, 50 in b.
    sim.set_cursor(PointI{3150, 300});
    watcher.pass();
    // The failure strikes the first window asked, which is a.
    sim.fail_next("outer_size");  // a cannot be asked this pass: b gets it, a hears it has been left
    watcher.pass();
    sim.fail_next("cursor");  // no cursor position: nothing at all
    watcher.pass();
    EXPECT_EQ(cursor_events(log), (std::vector<std::string>{
                                      R"(pet-a {"label":"pet-a","x":75.0,"y":50.0})",
                                      R"(pet-a {"label":"pet-a","x":-1,"y":-1})",
                                      R"(pet-b {"label":"pet-b","x":25.0,"y":50.0})",
                                  }));
    // A pass without a cursor position changes nothing, so b still counts as hovered.
    EXPECT_TRUE(watcher.hovering());
}

TEST_F(TrackingTest, WatcherGivesOverlapsToThePetDrawnUnderTheCursor) {
    open_pet("pet-a", 3000, 200);  // 100 x 100 logical each, b over the right half of a
    open_pet("pet-b", 3100, 200);
    using platform::RectI;
    // Shapes are in logical pixels from the window's corner. The cursor at 3150, 300 is at 75, 50
    // in a, right of its drawn half, and at 25, 50 in b, inside its rectangle.
    const std::vector<RectI> a_left_half{{0, 0, 50, 100}};
    ASSERT_TRUE(sim.set_input_shape("pet-a", a_left_half));
    ASSERT_TRUE(sim.set_input_shape("pet-b", std::vector<RectI>{{10, 30, 40, 60}}));
    CursorWatcher watcher(host);

    sim.set_cursor(PointI{3150, 300});  // a's clear part, b's drawn part
    watcher.pass();
    // Without a shape the whole window counts as drawn, so a now competes with b.
    ASSERT_TRUE(sim.set_input_shape("pet-a", std::nullopt));  // drawn there in both: the first listed
    watcher.pass();
    sim.set_stacking({"pet-b", "pet-a"});  // ... unless the window system tells b is on top
    watcher.pass();
    ASSERT_TRUE(sim.set_input_shape("pet-a", a_left_half));
    // In a this is 52.5, 0 and in b 2.5, 0, both outside the shapes. The stacking still has b on
    // top, but it does not decide between clear parts.
    sim.set_cursor(PointI{3105, 200});  // clear in both: the first listed
    watcher.pass();

    // The hovered pet changes on every pass after the first, so a leave stands before each new
    // position.
    EXPECT_EQ(cursor_events(log), (std::vector<std::string>{
                                      R"(pet-b {"label":"pet-b","x":25.0,"y":50.0})",
                                      R"(pet-b {"label":"pet-b","x":-1,"y":-1})",
                                      R"(pet-a {"label":"pet-a","x":75.0,"y":50.0})",
                                      R"(pet-a {"label":"pet-a","x":-1,"y":-1})",
                                      R"(pet-b {"label":"pet-b","x":25.0,"y":50.0})",
                                      R"(pet-b {"label":"pet-b","x":-1,"y":-1})",
                                      R"(pet-a {"label":"pet-a","x":52.5,"y":0.0})",
                                  }));
}

TEST_F(TrackingTest, WatcherWithoutPetWindowsEmitsNothingAndForgetsTheHoveredPet) {
    open_main_window();
    CursorWatcher watcher(host);
    // The main window is under the cursor but is no pet, so this pass sends nothing.
    sim.set_cursor(PointI{60, 60});  // over the main window
    watcher.pass();
    open_pet("pet-a", 0, 0);
    watcher.pass();
    EXPECT_TRUE(watcher.hovering());
    // The hovered pet goes away without the cursor moving; the next pass must drop it, or
    // hovering() would stay true for a window that no longer exists.
    ASSERT_TRUE(sim.windows().destroy("pet-a"));
    watcher.pass();
    EXPECT_FALSE(watcher.hovering());
    EXPECT_EQ(cursor_events(log).size(), 1u);  // the one position inside a; no leave to a window that is gone
}

TEST_F(TrackingTest, WatcherThreadSendsLeaveBeforeEnterWhenTheCursorCrossesIntoAnotherPet) {
    open_pet("pet-a", 3000, 200);
    open_pet("pet-b", 3200, 200);
    // Set before the watcher starts, so that its first pass already finds the cursor at 25, 25 in
    // a.
    sim.set_cursor(PointI{3050, 250});
    DragTracker tracker(host, fast_periods());
    tracker.start_cursor_watcher();
    tracker.start_cursor_watcher();  // a second call starts nothing
    ASSERT_TRUE(eventually([&] { return !log.named("pet-cursor").empty(); }));
    sim.set_cursor(PointI{3250, 250});
    // back() needs a list that is not empty, which the wait above has made sure of.
    ASSERT_TRUE(eventually([&] { return cursor_events(log).back().starts_with("pet-b"); }));
    sim.set_cursor(PointI{100, 100});
    ASSERT_TRUE(eventually([&] { return cursor_events(log).back() == R"(pet-b {"label":"pet-b","x":-1,"y":-1})"; }));

    // The threads decide how many passes see each position, so the list is walked in order:
    // positions in a, one leave of a, positions in b, one leave of b.
    const auto seen = cursor_events(log);
    const std::string a_inside = R"(pet-a {"label":"pet-a","x":25.0,"y":25.0})";
    const std::string a_left = R"(pet-a {"label":"pet-a","x":-1,"y":-1})";
    const std::string b_inside = R"(pet-b {"label":"pet-b","x":25.0,"y":25.0})";
    std::size_t i = 0;
    while (i < seen.size() && seen[i] == a_inside) ++i;
    ASSERT_GT(i, 0u);
    ASSERT_LT(i, seen.size());
    // Steps past a's leave, which must come directly before the first position in b.
    EXPECT_EQ(seen[i++], a_left);
    while (i < seen.size() && seen[i] == b_inside) ++i;
    ASSERT_EQ(i + 1, seen.size());  // only b's leave is left
    EXPECT_EQ(std::count(seen.begin(), seen.end(), a_left), 1);
}

}  // namespace
}  // namespace kivro::desktop
