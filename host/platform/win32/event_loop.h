// The Windows event loop: the thread that creates it runs the message loop; tasks posted from any thread reach it
// through a message-only window of its own. Other threads reach the window system with `call_on_loop`: once the
// loop has ended, tasks still queued and tasks posted afterwards are dropped, which answers their callers'
// fallbacks instead of leaving them waiting.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace kivro::platform::win32 {

class Win32Loop final : public EventLoop {
public:
    // On the thread that will run the loop.
    Win32Loop();
    ~Win32Loop() override;
    Win32Loop(const Win32Loop&) = delete;
    Win32Loop& operator=(const Win32Loop&) = delete;

    void post(std::function<void()> task) override;
    bool is_loop_thread() const override;

    // Pumps messages until `quit` is called; answers its code. On the loop thread.
    int run();
    // Ends `run` with `code` once the tasks posted before have run. Any thread.
    void quit(int code);

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void drain();

    std::thread::id m_thread;
    HWND m_window = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
    bool m_wake_pending = false;
    bool m_stopped = false;  // `run` has ended: tasks are dropped
};

}  // namespace kivro::platform::win32
