// Host threads that belong to one owner. They are detached threads (started with `spawn_thread`) that sleep on
// the owner's stop signal, so the owner can end them at once and wait for them before its state goes away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kivro::desktop {

class StopToken {
public:
    // A token that is never stopped: for threads that run until the process ends.
    StopToken();

    bool stop_requested() const;
    // Sleeps for `period`, or less when stop is requested meanwhile. Answers false when stop was requested.
    bool sleep_for(std::chrono::milliseconds period) const;

private:
    friend class ThreadGroup;
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        int live = 0;
    };
    explicit StopToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    std::shared_ptr<State> m_state;
};

class ThreadGroup {
public:
    ThreadGroup();
    // Requests stop and waits for the threads (see `stop_and_wait`).
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Starts `body` on a new detached thread; a thread that cannot be created is fatal ("failed to spawn thread").
    void spawn(std::function<void(const StopToken&)> body);

    // Asks every thread to end and waits until they have, at most `limit`. The limit keeps process exit from
    // hanging on a thread stuck in a window request whose event loop has already stopped; such a thread touches
    // nothing of the owner once it is released.
    void stop_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(2));

private:
    std::shared_ptr<StopToken::State> m_state;
};

}  // namespace kivro::desktop
