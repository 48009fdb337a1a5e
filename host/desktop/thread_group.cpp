/*
 * Runs detached threads that share one state block with their owner: a stop flag, a count of live
 * threads, and one condition variable that signals changes to both. A spawned body sleeps through
 * its StopToken, and stop_and_wait raises the flag, wakes the sleepers and waits for the count to
 * reach zero.
 */
#include "desktop/thread_group.h"

#include "core/host.h"

namespace kivro::desktop {

StopToken::StopToken() : m_state(std::make_shared<State>()) {}

bool StopToken::stop_requested() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->stop;
}

bool StopToken::sleep_for(std::chrono::milliseconds period) const {
    std::unique_lock lock(m_state->mutex);
    // wait_for returns the stop flag, hence the negation: true after a full period, false on stop.
    return !m_state->changed.wait_for(lock, period, [this] { return m_state->stop; });
}

ThreadGroup::ThreadGroup() : m_state(std::make_shared<StopToken::State>()) {}

ThreadGroup::~ThreadGroup() {
    stop_and_wait();
}

void ThreadGroup::spawn(std::function<void(const StopToken&)> body) {
    {
        // Counted before the thread starts, so a stop_and_wait right after spawn already waits for
        // it.
        std::lock_guard lock(m_state->mutex);
        ++m_state->live;
    }
    // The copied pointer keeps the state alive for a thread that outlasts its group.
    spawn_thread([state = m_state, body = std::move(body)] {
        // Counted out however the body ends, so that `stop_and_wait` never waits for a thread that is gone.
        struct Leave {
            std::shared_ptr<StopToken::State> state;
            ~Leave() {
                std::lock_guard lock(state->mutex);
                --state->live;
                state->changed.notify_all();
            }
        } leave{state};
        body(StopToken(state));
    });
}

void ThreadGroup::stop_and_wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_state->mutex);
    m_state->stop = true;
    m_state->changed.notify_all();
    m_state->changed.wait_for(lock, limit, [this] { return m_state->live == 0; });
}

}  // namespace kivro::desktop
