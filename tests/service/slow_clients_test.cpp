// Slow and greedy clients against the real HTTP server on loopback: connections that drip their headers a byte
// at a time, clients that keep one connection busy without end, and (in public mode) one address opening many
// connections. Everyone else still gets answers. Counts are asserted, not times: each request a test makes has a
// generous time-out, so only a stalled server fails it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "http/server.h"

namespace kivro::service::testing {
namespace {

using namespace std::chrono_literals;

class Served {
public:
    explicit Served(http::ServerOptions options) {
        options.port = 0;
        options.access_log = false;
        http::Routes routes;
        routes.add("GET", "/ping", [](const http::Request&) { return http::Response::json(200, Json{{"ok", true}}); });
        routes.add("GET", "/slow", [](const http::Request&) {
            std::this_thread::sleep_for(10ms);
            return http::Response::json(200, Json{{"ok", true}});
        });
        m_server = std::make_unique<http::Server>(std::move(options), std::move(routes));
        EXPECT_TRUE(m_server->bind());
        m_thread = std::thread([this] { m_server->run(); });
    }
    ~Served() {
        m_server->stop();
        m_thread.join();
    }
    int port() const { return m_server->port(); }

    // Requests /ping `count` times, each on a new connection with a generous time-out; answers how many got 200.
    int pings(int count) const {
        int answered = 0;
        for (int i = 0; i < count; ++i) {
            httplib::Client client("127.0.0.1", port());
            client.set_connection_timeout(30, 0);
            client.set_read_timeout(30, 0);
            const auto answer = client.Get("/ping");
            answered += answer && answer->status == 200;
        }
        return answered;
    }

private:
    std::unique_ptr<http::Server> m_server;
    std::thread m_thread;
};

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// True when the server has ended the connection (end of stream or reset), waiting at most `wait`.
bool ended_by_server(int fd, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 50) <= 0) continue;
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) return true;  // anything answered first (a 429) is read past
    }
    return false;
}

// Connections that send the start of a request, then one more header byte every 300 ms until stopped; never
// the end of the headers.
class Drips {
public:
    Drips(int port, int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = connect_to(port);
            const std::string start = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Drip: ";
            (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            m_fds.push_back(fd);
        }
        m_thread = std::thread([this] {
            while (!m_stop) {
                for (const int fd : m_fds) (void)::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(300ms);
            }
        });
    }
    ~Drips() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds) ::close(fd);
    }
    const std::vector<int>& fds() const { return m_fds; }

private:
    std::vector<int> m_fds;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(ServiceSlowClients, DrippingConnectionsLeaveRoomForEveryoneElse) {
    // More drips than the threads a server used to have: the others are still answered at once.
    {
        Served served({});
        Drips drips(served.port(), 40);
        EXPECT_EQ(served.pings(20), 20);
    }
    // With fewer threads than drips, the drips are closed once their headers are late, and the others go on.
    http::ServerOptions few;
    few.threads = 4;
    few.header_seconds = 1;
    Served served(few);
    Drips drips(served.port(), 8);
    EXPECT_EQ(served.pings(20), 20);
    int ended = 0;
    for (const int fd : drips.fds()) ended += ended_by_server(fd, 30s);
    EXPECT_EQ(ended, 8);
}

TEST(ServiceSlowClients, ClientsThatKeepTheirConnectionBusyTakeTurnsWithTheOthers) {
    http::ServerOptions options;
    options.threads = 3;
    options.requests_per_connection = 5;
    Served served(options);
    // Twice as many busy clients as threads, each sending request after request on one kept connection.
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> answered(6);
    std::vector<std::thread> busy;
    for (std::size_t i = 0; i < answered.size(); ++i) {
        busy.emplace_back([&, i] {
            httplib::Client client("127.0.0.1", served.port());
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            while (!stop) {
                const auto answer = client.Get("/slow");
                if (answer && answer->status == 200) ++answered[i];
            }
        });
    }
    // The pings come once every busy client holds the server's threads in turn (a client whose thread has not
    // started yet keeps nothing busy), each waiting for its turn at most as long as a request may.
    const auto all_answered = [&] {
        for (const auto& count : answered)
            if (count == 0) return false;
        return true;
    };
    for (const auto until = std::chrono::steady_clock::now() + 30s;
         !all_answered() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    std::vector<int> before;
    for (const auto& count : answered) before.push_back(count);
    const int pinged = served.pings(10);
    std::vector<int> during;
    for (const auto& count : answered) during.push_back(count);
    stop = true;
    for (auto& thread : busy) thread.join();
    EXPECT_EQ(pinged, 10);
    // Each ping queued behind the busy connections waiting then: every busy client was answered between the pings.
    for (std::size_t i = 0; i < answered.size(); ++i) {
        EXPECT_GT(before[i], 0) << "busy client " << i << " before the pings";
        EXPECT_GT(during[i], before[i]) << "busy client " << i << " while the others were pinged";
    }
}

TEST(ServiceSlowClients, PublicModeTakesAFewConnectionsAtOnceFromOneAddress) {
    http::ServerOptions options;
    options.local = false;
    options.connections_per_address = 4;
    options.header_seconds = 60;
    Served served(options);
    Drips drips(served.port(), 10);
    int ended = 0;
    for (const int fd : drips.fds()) ended += ended_by_server(fd, 300ms);
    // The ones past the limit go at once; the first four stay until their headers are late.
    for (int i = 0; i < 50 && ended < 6; ++i) {
        std::this_thread::sleep_for(100ms);
        for (const int fd : drips.fds()) ended += ended_by_server(fd, 0ms);
    }
    EXPECT_EQ(ended, 6);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(ended_by_server(drips.fds()[i], 0ms)) << i;
    // A trusted proxy's connections are not counted: requests through it are still served.
    http::ServerOptions proxied = options;
    proxied.trusted_proxies = {"127.0.0.1"};
    Served behind_proxy(proxied);
    Drips through_proxy(behind_proxy.port(), 10);
    EXPECT_EQ(behind_proxy.pings(5), 5);
}

}  // namespace
}  // namespace kivro::service::testing
