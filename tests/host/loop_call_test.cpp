// Calling into an event loop and waiting for the answer (`call_on_loop`), on a loop thread of the test's own: the
// answer comes from the loop's thread, a call on the loop thread runs inline, and a loop that has ended wakes its
// callers with their fallback instead of leaving them waiting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/loop_call.h"

namespace kivro::platform {
namespace {

// A loop on a thread of its own; `stop` ends it, dropping what is queued and what is posted afterwards, as the
// backends' loops do.
class ThreadLoop final : public EventLoop {
public:
    ThreadLoop() : m_thread([this] { run(); }) {}
    ~ThreadLoop() override {
        stop();
        m_thread.join();
    }

    void post(std::function<void()> task) override {
        std::unique_lock lock(m_mutex);
        if (m_stopped) {
            lock.unlock();
            task = nullptr;
            return;
        }
        m_tasks.push_back(std::move(task));
        m_changed.notify_one();
    }
    bool is_loop_thread() const override { return std::this_thread::get_id() == m_thread.get_id(); }

    void stop() {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        dropped.swap(m_tasks);
        m_changed.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stopped || !m_tasks.empty(); });
            if (m_stopped) return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopped = false;
    std::thread m_thread;  // last: it starts once the rest is there
};

TEST(LoopCall, AnswersFromTheLoopThreadAndInlineOnIt) {
    ThreadLoop loop;
    const auto on_loop = call_on_loop(
        loop, [&] { return loop.is_loop_thread(); }, [] { return false; });
    EXPECT_TRUE(on_loop);
    // From the loop thread itself the call runs at once: waiting for a task queued behind it would never end.
    const std::string nested = call_on_loop(
        loop,
        [&] {
            return call_on_loop(
                loop, [] { return std::string("inline"); }, [] { return std::string("fallback"); });
        },
        [] { return std::string("fallback"); });
    EXPECT_EQ(nested, "inline");
    int runs = 0;
    call_on_loop(
        loop, [&] { ++runs; }, [] {});
    EXPECT_EQ(runs, 1);
}

TEST(LoopCall, AnEndedLoopAnswersTheFallback) {
    ThreadLoop loop;
    loop.stop();
    bool ran = false;
    const std::string answer = call_on_loop(
        loop,
        [&] {
            ran = true;
            return std::string("ran");
        },
        [] { return std::string(loop_stopped_text); });
    EXPECT_EQ(answer, loop_stopped_text);
    EXPECT_FALSE(ran);
    bool fell_back = false;
    call_on_loop(
        loop, [] {}, [&] { fell_back = true; });
    EXPECT_TRUE(fell_back);
}

}  // namespace
}  // namespace kivro::platform
