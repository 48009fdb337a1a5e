// The pet-making service on this machine. When the service address is on the loopback interface (local builds),
// the app makes sure something answers there: it uses a service that already answers, or starts the one shipped
// beside the app (`kivro-service`) as a child that ends with the app. A port held by another program is reported
// to the main window in plain words and the app keeps working without the service; a child that stops is started
// again after a pause that grows with each failure.
//
// Other users of the computer reach the same loopback address, so the child lists at once only the shared pets of
// requests that carry its owner's key (`owner_key`), which it is handed through its environment (KIVRO_OWNER_KEY),
// never on its command line; everyone else's wait for review as on a public service.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/json.h"
#include "platform/platform.h"

namespace kivro {

struct LoopbackAddress {
    std::string host;  // "127.0.0.1", "localhost" or "[::1]"
    int port = 0;      // 1-65535
};

// `http://127.0.0.1:P`, `http://localhost:P` or `http://[::1]:P` (a trailing "/" allowed, no path): the service
// is this machine's. Anything else (https, another host, a path, no port) is not.
std::optional<LoopbackAddress> loopback_address(std::string_view base_url);

class LocalService {
public:
    struct Options {
        std::string base_url;               // a loopback address (see `loopback_address`)
        std::filesystem::path data_folder;  // the service keeps its database and files here
        std::filesystem::path program;      // the service's program
        std::chrono::milliseconds probe_timeout{2000};
        std::chrono::milliseconds ready_timeout{15000};
        std::chrono::milliseconds check_every{5000};  // how often a running or shared service is looked at
        std::chrono::milliseconds first_retry{2000};  // pause after the first failure; doubles up to max_retry
        std::chrono::milliseconds max_retry{60000};
        std::chrono::milliseconds stop_grace{3000};
        // The service's log (`service.log` in the data folder) is kept across starts; a start finding it this
        // large sets it aside as `service.log.1` first.
        std::uintmax_t log_cap_bytes = std::uintmax_t{1} << 20;
    };

    // `on_change` gets the new status (see `status`) on the keeper's thread whenever it changes.
    LocalService(platform::Platform& platform, Options options, std::function<void(const OrderedJson&)> on_change);
    // Stops the keeper and the child it started.
    ~LocalService();
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    // Starts the keeper's thread. Once only.
    void start();
    // Ends the child this app started (asked first, forced after the grace period) and stops the keeper.
    void stop();

    // A new random key for each keeper (64 hex digits): the app's pages send it with their requests to the
    // service this keeper starts. A secret: never logged.
    const std::string& owner_key() const { return m_owner_key; }

    // {"state", "message"}: state "starting", "running" (the app's own child answers), "shared" (a service the
    // app did not start answers), "unavailable" (with a message for the user) or "stopped".
    OrderedJson status() const;

private:
    void keep();
    void set_status(std::string state, std::string message = {});
    enum class Probe { kivro, other, silent };
    Probe probe();
    // Starts the child and waits for its ready line; answers the message for the user when it failed.
    std::optional<std::string> start_child();
    void keep_log(const std::filesystem::path& file);
    // Waits `pause` or until stopped; answers false when stopped.
    bool wait(std::chrono::milliseconds pause);

    platform::Platform& m_platform;
    const Options m_options;
    const LoopbackAddress m_address;
    const std::string m_owner_key;
    std::function<void(const OrderedJson&)> m_on_change;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::string m_state = "starting";
    std::string m_message;
    std::unique_ptr<platform::ChildProcess> m_child;
    std::thread m_thread;
};

}  // namespace kivro
