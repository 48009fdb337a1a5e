#include "platform/gtk/event_loop.h"

namespace kivro::platform::gtk {

GtkLoop::GtkLoop() : m_loop_thread(std::this_thread::get_id()), m_main_loop(g_main_loop_new(nullptr, FALSE)) {}

GtkLoop::~GtkLoop() {
    {
        std::lock_guard lock(m_mutex);
        m_state = State::stopped;
        m_tasks.clear();
        if (m_drain_source != 0) g_source_remove(m_drain_source);
    }
    g_main_loop_unref(m_main_loop);
}

void GtkLoop::post(std::function<void()> task) {
    std::function<void()> dropped;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.load() == State::stopped) {
            // Destroyed outside the lock: a dropped `call` task wakes its waiter through the broken promise.
            dropped = std::move(task);
        } else {
            m_tasks.push_back(std::move(task));
            if (m_drain_source == 0) {
                // The default context is thread-safe to attach to; this wakes the loop if it sleeps.
                m_drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
            }
        }
    }
}

bool GtkLoop::is_loop_thread() const {
    return std::this_thread::get_id() == m_loop_thread;
}

gboolean GtkLoop::drain(gpointer data) {
    auto* self = static_cast<GtkLoop*>(data);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(self->m_mutex);
        batch.swap(self->m_tasks);
        self->m_drain_source = 0;
    }
    // Tasks posted while this batch runs go to the next drain, after GTK has had a turn.
    while (!batch.empty()) {
        auto task = std::move(batch.front());
        batch.pop_front();
        if (self->m_state.load() == State::stopped) continue;
        task();
    }
    return G_SOURCE_REMOVE;
}

int GtkLoop::run(std::function<void()> on_started) {
    if (m_state.load() == State::stopped) return m_exit_code.load();
    m_state = State::running;
    if (on_started) post(std::move(on_started));
    if (!m_quit_requested.load()) g_main_loop_run(m_main_loop);
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_state = State::stopped;
        dropped.swap(m_tasks);
    }
    return m_exit_code.load();
}

void GtkLoop::quit(int code) {
    m_exit_code = code;
    m_quit_requested = true;
    g_main_loop_quit(m_main_loop);
    // A quit that races with the start of `run` is seen by this task once the loop turns.
    post([this] { g_main_loop_quit(m_main_loop); });
}

}  // namespace kivro::platform::gtk
