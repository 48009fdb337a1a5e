#include "platform/win32/event_loop.h"

#include <cstdio>

namespace kivro::platform::win32 {

namespace {

constexpr wchar_t loop_class[] = L"KivroLoop";
constexpr UINT wake_message = WM_APP + 1;

}  // namespace

Win32Loop::Win32Loop() : m_thread(std::this_thread::get_id()) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Loop::window_procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = loop_class;
    ::RegisterClassExW(&window_class);   // a second loop in one process finds the class registered
    m_window = ::CreateWindowExW(0, loop_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, window_class.hInstance,
                                 nullptr);
    ::SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Loop::~Win32Loop() {
    if (m_window != nullptr) ::DestroyWindow(m_window);
}

void Win32Loop::post(std::function<void()> task) {
    std::unique_lock lock(m_mutex);
    if (m_stopped) {
        lock.unlock();
        task = nullptr;   // dropped unrun, outside the lock: a waiting caller wakes to its fallback
        return;
    }
    m_tasks.push_back(std::move(task));
    // One wake-up message stands for every task queued until it is handled: the message queue never fills up.
    if (!m_wake_pending && ::PostMessageW(m_window, wake_message, 0, 0)) m_wake_pending = true;
}

bool Win32Loop::is_loop_thread() const {
    return std::this_thread::get_id() == m_thread;
}

int Win32Loop::run() {
    MSG message{};
    int code = 1;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) code = static_cast<int>(message.wParam);
        if (got == 0 || got == -1) break;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        dropped.swap(m_tasks);
    }
    return code;   // `dropped` goes here, outside the lock
}

void Win32Loop::quit(int code) {
    // PostQuitMessage ends the loop of the thread that calls it, so it has to run as a loop task.
    post([code] { ::PostQuitMessage(code); });
}

void Win32Loop::drain() {
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(m_mutex);
            // The flag falls only under the lock that found the queue empty. A task posted earlier
            // is taken by the next round; one posted later sends a new message.
            if (m_tasks.empty()) {
                m_wake_pending = false;
                return;
            }
            // Taking the whole batch lets tasks run without the lock, so a task may itself call
            // `post`.
            batch.swap(m_tasks);
        }
        for (auto& task : batch) {
            try {
                task();
            } catch (const std::exception& error) {
                std::fprintf(stderr, "kivro: a task on the event loop failed: %s\n", error.what());
            }
        }
    }
}

LRESULT CALLBACK Win32Loop::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == wake_message) {
        if (auto* loop = reinterpret_cast<Win32Loop*>(::GetWindowLongPtrW(window, GWLP_USERDATA))) loop->drain();
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kivro::platform::win32
