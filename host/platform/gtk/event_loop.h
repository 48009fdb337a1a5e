// The GTK main loop (GLib's default main context) as the host's event loop.
//
// `post` queues tasks in arrival order and runs them from one GLib source on the default context. `call` is the
// backend's way to reach GTK from any thread (`call_on_loop`).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <glib.h>

#include "platform/loop_call.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

class GtkLoop final : public EventLoop {
public:
    // The constructing thread becomes the loop thread; it must be the thread that initialised GTK.
    GtkLoop();
    ~GtkLoop() override;
    GtkLoop(const GtkLoop&) = delete;
    GtkLoop& operator=(const GtkLoop&) = delete;

    void post(std::function<void()> task) override;
    bool is_loop_thread() const override;

    // Runs the loop until `quit`; `on_started` runs first on the loop. Answers the code given to `quit`.
    // Tasks still queued when the loop ends are dropped, and so are tasks posted afterwards.
    int run(std::function<void()> on_started);
    // Stops the loop with `code`; callable from any thread, also before `run` (which then returns at once).
    void quit(int code);
    bool stopped() const { return m_state.load() == State::stopped; }

    // Runs `fn` on the loop thread and answers its result (`call_on_loop`). When the loop has ended (or ends
    // before the task runs), answers `fallback()` instead.
    template <typename F, typename Fallback>
    auto call(F&& fn, Fallback&& fallback) -> std::invoke_result_t<F> {
        return call_on_loop(*this, std::forward<F>(fn), std::forward<Fallback>(fallback));
    }

    // The text answered by window-system requests once the loop has ended.
    static constexpr const char* stopped_text = loop_stopped_text;

private:
    enum class State { idle, running, stopped };
    static gboolean drain(gpointer self);

    std::thread::id m_loop_thread;
    std::atomic<State> m_state{State::idle};
    std::atomic<bool> m_quit_requested{false};
    std::atomic<int> m_exit_code{0};
    GMainLoop* m_main_loop;

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    guint m_drain_source = 0;  // the pending drain, 0 when none
};

}  // namespace kivro::platform::gtk
