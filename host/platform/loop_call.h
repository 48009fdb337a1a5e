// Reaching a backend's event loop from any thread and waiting for the answer: every backend calls into its
// window system this one way.
#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/platform.h"

namespace kivro::platform {

// What window-system requests answer once the loop has ended.
inline constexpr const char* loop_stopped_text = "the window system has shut down";

// Runs `fn` on `loop`'s thread and answers its result: inline on the loop thread, otherwise posted while the
// calling thread waits (so the loop itself must never wait on another thread). A loop drops a task it will not
// run (it has ended, or ends first) by destroying it, which wakes the waiter with `fallback()` instead.
template <typename F, typename Fallback>
auto call_on_loop(EventLoop& loop, F&& fn, Fallback&& fallback) -> std::invoke_result_t<F> {
    using T = std::invoke_result_t<F>;
    if (loop.is_loop_thread()) return fn();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Only the task holds the promise: a task dropped unrun breaks it and wakes the waiter.
    loop.post([promise = std::move(promise), fn = std::forward<F>(fn)]() mutable {
        if constexpr (std::is_void_v<T>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback();
    }
}

}  // namespace kivro::platform
