// Host -> page events. An event goes to every window (`to` empty) or to the one window labelled `to`.
// Emitting is fire-and-forget and callable from any thread: a failed delivery is ignored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/platform.h"

namespace kivro {

class Events {
public:
    // Observes every event as it is emitted, on the emitting thread (hostsim prints and streams them).
    using Observer = std::function<void(std::string_view name, const OrderedJson& payload,
                                        const std::optional<std::string>& to)>;

    explicit Events(platform::Windows& windows) : m_windows(windows) {}

    void set_observer(Observer observer) { m_observer = std::move(observer); }

    void emit(std::string_view name, const OrderedJson& payload, std::optional<std::string> to = std::nullopt);
    void emit_all(std::string_view name, const OrderedJson& payload = nullptr) { emit(name, payload); }
    void emit_to(const std::string& label, std::string_view name, const OrderedJson& payload) {
        emit(name, payload, label);
    }

    // The script that hands one event to a page's bridge client.
    static std::string dispatch_script(std::string_view name, const OrderedJson& payload,
                                       const std::optional<std::string>& to);

private:
    platform::Windows& m_windows;
    Observer m_observer;
};

}  // namespace kivro
