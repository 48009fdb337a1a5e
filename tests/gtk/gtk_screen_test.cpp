// Monitors, pointer, primary button and idle time against the virtual X server.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "gtk_fixture.h"

#include <X11/Xlib.h>
// Xlib macros that clash with the names used below.
#undef Status
#undef None
#undef Bool

namespace kivro::gtk_test {
namespace {

// Compares what the backend reports with a screen of known size and with input the tests make
// themselves through xdotool and FakeMouse. Monitor queries depend on the running loop, so a call
// from another thread is answered only while this one pumps. Pointer queries have to work without
// it. The tests share one X server, so each sets the pointer or buttons it needs first.
TEST(ScreenTest, MonitorsHaveFramesWorkAreasAndScales) {
    auto monitors = backend().screen().monitors();
    ASSERT_TRUE(monitors);
    ASSERT_EQ(monitors->size(), 1u);
    const auto& monitor = monitors->front();
    EXPECT_EQ(monitor.frame, (platform::RectI{0, 0, 1920, 1080}));
    EXPECT_EQ(monitor.scale, 1.0);
    // The work area lies inside the frame (openbox reserves nothing without panels).
    EXPECT_GE(monitor.work.x, monitor.frame.x);
    EXPECT_GE(monitor.work.y, monitor.frame.y);
    EXPECT_LE(monitor.work.x + static_cast<int32_t>(monitor.work.width), 1920);
    EXPECT_LE(monitor.work.y + static_cast<int32_t>(monitor.work.height), 1080);
    EXPECT_GT(monitor.work.width, 0u);

    auto primary = backend().screen().primary_monitor();
    ASSERT_TRUE(primary);
    // The query can succeed and still name no primary monitor, hence the second dereference.
    if (*primary) {
        EXPECT_EQ(**primary, monitor);
    }

    // Asked from another thread, the query is carried to the loop, which this thread keeps running.
    struct Answer {
        std::atomic<bool> done = false;
        std::optional<platform::Result<std::vector<platform::Monitor>>> monitors;
    };
    // Shared with the thread, so a detached asker still has somewhere to write after the test has
    // ended.
    auto answer = std::make_shared<Answer>();
    std::thread asker([answer] {
        answer->monitors = backend().screen().monitors();
        // Set after the result is stored; the atomic flag makes that result visible to the thread
        // that reads it.
        answer->done = true;
    });
    const bool answered = pump_until([&] { return answer->done.load(); });
    // Joining an asker that got no answer would hang, because nothing pumps the loop any more.
    answered ? asker.join() : asker.detach();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answer->monitors, monitors);
}

TEST(PointerTest, PositionIsTheRootPointerAndWorksOffTheLoop) {
    ASSERT_EQ(sh("xdotool mousemove 321 123"), 0);
    EXPECT_EQ(backend().pointer().position(), (platform::PointI{321, 123}));
    auto far = std::async(std::launch::async, [] { return backend().pointer().position(); });
    // get() blocks this thread without pumping, so a query that needed the loop would never
    // return.
    EXPECT_EQ(far.get(), (platform::PointI{321, 123})) << "the pointer query needed the loop";
}

TEST(PointerTest, PrimaryButtonFollowsTheUsersButtonMapping) {
    auto& pointer = backend().pointer();
    ASSERT_EQ(sh("xdotool mousemove 1500 900"), 0);  // away from any window
    FakeMouse mouse;
    EXPECT_FALSE(pointer.primary_button_down());
    mouse.button(1, true);
    EXPECT_TRUE(pointer.primary_button_down());
    mouse.button(1, false);
    EXPECT_FALSE(pointer.primary_button_down());

    // Left-handed mapping: the physical right button is the primary one.
    mouse.set_swapped(true);
    mouse.button(3, true);
    EXPECT_TRUE(pointer.primary_button_down()) << "the right button did not count as primary when swapped";
    mouse.button(3, false);
    mouse.button(1, true);
    EXPECT_FALSE(pointer.primary_button_down()) << "the left button counted as primary when swapped";
    // Releases the button so that it does not stay down for later tests.
    mouse.button(1, false);
}

TEST(IdleTest, TicksMeasureTimeSinceTheLastInput) {
    ASSERT_EQ(sh("xdotool mousemove 700 700"), 0);
    auto fresh = backend().idle().ticks();
    ASSERT_TRUE(fresh);
    // Unsigned subtraction stays right when the tick counter wraps: now 5 and last input
    // 4294967290 give 11.
    EXPECT_LT(static_cast<uint32_t>(fresh->now - fresh->last_input), 1000u);
    pump_for(1200ms);
    auto later = backend().idle().ticks();
    ASSERT_TRUE(later);
    uint32_t idle = later->now - later->last_input;
    // Leaves 100 ms of slack below the 1200 ms spent pumping.
    EXPECT_GE(idle, 1100u);
    EXPECT_LT(idle, 10000u);
    EXPECT_GE(static_cast<uint32_t>(later->now - fresh->now), 1100u);
    ASSERT_EQ(sh("xdotool mousemove 710 700"), 0);
    auto after_input = backend().idle().ticks();
    ASSERT_TRUE(after_input);
    EXPECT_LT(static_cast<uint32_t>(after_input->now - after_input->last_input), 1000u);
}

}  // namespace
}  // namespace kivro::gtk_test
