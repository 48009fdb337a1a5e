// The open windows of a backend by label, as every backend keeps them.
//
// Records are added and removed on the loop thread only, so a record found there stays valid until the loop
// thread removes it. Any thread may ask which labels exist, and may read or change the record fields a backend
// declares guarded by the registry's lock, through `locked`. The lock is held for one map operation (or one
// `locked` call) and never across a call into the window system.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/loop_call.h"
#include "platform/platform.h"

namespace kivro::platform {

template <typename Record>
class WindowRegistry {
public:
    using Records = std::map<std::string, std::unique_ptr<Record>>;

    explicit WindowRegistry(EventLoop& loop) : m_loop(loop) {}
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    static std::string missing_text(const std::string& label) { return "no window labelled " + label; }

    // Any thread.
    bool contains(const std::string& label) const {
        std::lock_guard lock(m_mutex);
        return m_records.contains(label);
    }

    // Any thread: the labels in order.
    std::vector<std::string> labels() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> list;
        list.reserve(m_records.size());
        for (const auto& [label, record] : m_records) list.push_back(label);
        return list;
    }

    // Any thread: runs `fn(records)` with the lock held and answers its result. `fn` must not call into the
    // window system nor back into the registry.
    template <typename F>
    decltype(auto) locked(F&& fn) const {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(std::as_const(m_records));
    }
    template <typename F>
    decltype(auto) locked(F&& fn) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(fn)(m_records);
    }

    // Loop thread: the record of `label`, or null.
    Record* find(const std::string& label) {
        std::lock_guard lock(m_mutex);
        auto it = m_records.find(label);
        return it == m_records.end() ? nullptr : it->second.get();
    }

    // Loop thread: adds the record of `label`; false (keeping the one there) when the label is taken.
    bool add(const std::string& label, std::unique_ptr<Record> record) {
        std::lock_guard lock(m_mutex);
        return m_records.try_emplace(label, std::move(record)).second;
    }

    // Loop thread: removes the record of `label` and hands it over (null when there was none), so the caller
    // can finish with it outside the lock.
    std::unique_ptr<Record> take(const std::string& label) {
        std::lock_guard lock(m_mutex);
        auto node = m_records.extract(label);
        return node ? std::move(node.mapped()) : nullptr;
    }

    // Any thread: runs `fn(record)` on the loop thread for the window of `label` and answers its result; fails
    // with `missing_text` when there is no such window and with `loop_stopped_text` once the loop has ended.
    template <typename T, typename F>
    Result<T> with_window(const std::string& label, F&& fn) {
        return call_on_loop(
            m_loop,
            [&]() -> Result<T> {
                Record* record = find(label);
                if (!record) return std::unexpected(missing_text(label));
                return fn(*record);
            },
            []() -> Result<T> { return std::unexpected(loop_stopped_text); });
    }

private:
    EventLoop& m_loop;
    mutable std::mutex m_mutex;
    Records m_records;
};

}  // namespace kivro::platform
