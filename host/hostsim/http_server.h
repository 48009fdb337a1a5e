// A small HTTP/1.1 server on loopback for the test driver: serves the pages and the bridge to a real browser,
// and streams host events over Server-Sent Events on `/ipc/events`.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace kivro::hostsim {

class HttpServer {
public:
    // Requests other than the event stream go to `handler`; `window` comes from the `x-kivro-window` header or
    // the `window` query parameter.
    explicit HttpServer(platform::PageRequestHandler handler);
    ~HttpServer();

    // Binds and starts accepting. `address` is "HOST:PORT"; port 0 picks a free one.
    std::expected<void, std::string> start(const std::string& address);
    int port() const { return m_port; }

    // Sends one event to every connected event stream: `data: <json>\n\n`.
    void broadcast(const std::string& json);

private:
    struct Stream;
    void accept_loop();
    void serve(int fd);

    platform::PageRequestHandler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_streams_mutex;
    std::list<std::shared_ptr<Stream>> m_streams;
};

}  // namespace kivro::hostsim
