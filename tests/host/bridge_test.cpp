/*
 * Registers small commands on a Bridge, dispatches calls to them and checks the answers or the
 * exact error texts. The thread running a test is also the loop thread, so a test that waits for
 * answers has to keep pumping the platform meanwhile. The fixture does this for one call at a
 * time, which makes a dispatch read like a plain function call; the last test dispatches directly
 * to have many calls in flight at once.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>

#include "platform/sim/sim.h"

namespace kivro {
namespace {

Call make_call(std::string command, Json args = Json::object(), std::optional<Bytes> raw = std::nullopt,
               std::map<std::string, std::string> headers = {}) {
    Call c;
    c.command = std::move(command);
    c.args = std::move(args);
    c.raw = std::move(raw);
    c.headers = std::move(headers);
    return c;
}

class BridgeTest : public ::testing::Test {
protected:
    platform::sim::SimPlatform platform;
    // Declared after `platform` because it takes that object's loop; reverse destruction also ends
    // the bridge before the platform.
    Bridge bridge{platform.loop(), 4};

    CommandResult call(Call c) {
        std::promise<CommandResult> answered;
        auto future = answered.get_future();
        // The callback refers to the local promise, so this function must not return before the
        // answer is in; a second answer would make set_value throw. Each turn below waits at most
        // about a millisecond, then pumps, so loop commands get their turn on this thread.
        bridge.dispatch(std::move(c), [&](CommandResult r) { answered.set_value(std::move(r)); });
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) platform.run_pending();
        return future.get();
    }
};

TEST_F(BridgeTest, RejectsArgumentsThatDoNotFitTheTableNamingArgumentAndCommand) {
    // Atomic because the handler runs on a worker. It stays 0 through the five refused calls,
    // which shows that arguments are checked before the handler is entered.
    std::atomic<int> runs = 0;
    bridge.add({"show_pet", RunsOn::worker, {{"id", ArgType::string}, {"scale", ArgType::number}}, false,
                [&](const Call&) -> CommandResult { ++runs; return Reply(OrderedJson(nullptr)); }});
    struct Case {
        Json args;
        std::string error;
    };
    // A null value counts as missing, not as a wrong type, and a numeric string is not converted
    // to a number.
    const Case cases[] = {
        {{{"id", "kivro"}}, "missing argument `scale` for command show_pet"},
        {{{"id", "kivro"}, {"scale", nullptr}}, "missing argument `scale` for command show_pet"},
        {{{"id", 7}, {"scale", 1}}, "argument `id` for command show_pet must be a string"},
        {{{"id", "kivro"}, {"scale", "1"}}, "argument `scale` for command show_pet must be a number"},
        {Json::array(), "command show_pet expects its arguments as a JSON object"},
    };
    for (const auto& c : cases) {
        auto result = call(make_call("show_pet", c.args));
        ASSERT_FALSE(result) << c.args;
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_EQ(runs, 0);
    // An argument the table does not name, here `extra`, is no reason to refuse the call.
    EXPECT_TRUE(call(make_call("show_pet", {{"id", "kivro"}, {"scale", 0.7}, {"extra", true}})));
    EXPECT_EQ(runs, 1);
}

TEST_F(BridgeTest, UnknownNamesAndExceptionsBecomeErrorTexts) {
    bridge.add({"boom", RunsOn::loop, {}, false, [](const Call&) -> CommandResult { throw std::runtime_error("bad"); }});
    // Names match by exact case, so `Boom` misses the registered `boom`. A handler's exception
    // becomes the command name, " failed: " and the what() text.
    EXPECT_EQ(call(make_call("nope")).error(), "unknown command nope");
    EXPECT_EQ(call(make_call("Boom")).error(), "unknown command Boom");
    EXPECT_EQ(call(make_call("boom")).error(), "boom failed: bad");
}

TEST_F(BridgeTest, RawBodyCommandsGetBodyAndHeadersOthersRefuseBytes) {
    // A command that accepts a body still runs without one, so the handler has to test `raw`
    // itself.
    bridge.add({"save", RunsOn::loop, {}, true, [](const Call& c) -> CommandResult {
                    if (!c.raw) return fail("no file was sent");
                    return Reply(OrderedJson{{"size", c.raw->size()}, {"id", c.header("x-pet-id")}});
                }});
    bridge.add({"plain", RunsOn::loop, {}, false, [](const Call&) -> CommandResult { return Reply(OrderedJson(1)); }});
    EXPECT_EQ(call(make_call("save")).error(), "no file was sent");
    auto saved = call(make_call("save", Json::object(), Bytes{1, 2, 3}, {{"x-pet-id", "a"}}));
    ASSERT_TRUE(saved);
    EXPECT_EQ(std::get<OrderedJson>(*saved).dump(), R"({"size":3,"id":"a"})");
    EXPECT_FALSE(call(make_call("plain", Json::object(), Bytes{1})));
}

TEST_F(BridgeTest, LoopCommandsRunOnTheLoopInArrivalOrderWorkersOverlap) {
    std::vector<int> order;
    std::thread::id loop_thread = std::this_thread::get_id();
    bridge.add({"step", RunsOn::loop, {{"n", ArgType::number}}, false, [&](const Call& c) -> CommandResult {
                    EXPECT_EQ(std::this_thread::get_id(), loop_thread);
                    // A plain vector is enough: these pushes happen on the thread that later reads
                    // it.
                    order.push_back(static_cast<int>(c.num("n")));
                    return Reply(OrderedJson(nullptr));
                }});
    std::atomic<int> inside = 0, most = 0;
    bridge.add({"slow", RunsOn::worker, {}, false, [&](const Call&) -> CommandResult {
                    EXPECT_NE(std::this_thread::get_id(), loop_thread);
                    const int now = ++inside;
                    // Raises `most` to `now` unless it is already as high. A failed exchange
                    // reloads `seen`: with now = 3 and seen = 1, if another worker stores 2 first,
                    // the retry compares against 2 and then stores 3.
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
                    // Holds each worker inside the handler long enough for another to enter;
                    // without it the calls could finish one after the other.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    --inside;
                    return Reply(OrderedJson(nullptr));
                }});
    std::atomic<int> answered = 0;
    for (int i = 0; i < 20; ++i) bridge.dispatch(make_call("step", {{"n", i}}), [&](CommandResult) { ++answered; });
    for (int i = 0; i < 3; ++i) bridge.dispatch(make_call("slow"), [&](CommandResult) { ++answered; });
    while (answered < 23) platform.run_pending();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
    // Two of the three calls overlapping is proof enough; asking for three would fail whenever one
    // worker starts late.
    EXPECT_GE(most.load(), 2);
}

}  // namespace
}  // namespace kivro
