// Process-wide host state, created before the first window and shared by all threads. Each mutex guards one
// slot or map operation and is never held across a window request.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kivro {

// A pet id whose details the main page should open once it starts (set while no main window exists).
class PendingPet {
public:
    void put(std::string id) {
        std::lock_guard lock(m_mutex);
        m_id = std::move(id);
    }
    // Takes the id out, leaving none.
    std::optional<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_id, std::nullopt);
    }

private:
    std::mutex m_mutex;
    std::optional<std::string> m_id;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Pet window label -> stop flag of that window's drag follower; at most one entry per window.
class Drags {
public:
    // Stores `flag` under `label` and answers the flag it replaced, if any.
    StopFlag replace(const std::string& label, StopFlag flag) {
        std::lock_guard lock(m_mutex);
        auto& slot = m_flags[label];
        return std::exchange(slot, std::move(flag));
    }
    // Removes and answers the entry of `label`, if any.
    StopFlag remove(const std::string& label) {
        std::lock_guard lock(m_mutex);
        auto it = m_flags.find(label);
        if (it == m_flags.end()) return nullptr;
        StopFlag flag = std::move(it->second);
        m_flags.erase(it);
        return flag;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, StopFlag> m_flags;
};

struct HostState {
    PendingPet pending_pet;
    Drags drags;
    // Set only by the tray's quit item, just before it asks the process to exit.
    std::atomic<bool> quitting{false};
};

}  // namespace kivro
