// The HTTP side of the service: cpp-httplib underneath, `Routes` on top. Every answer carries CORS headers (errors
// and files too) and every failure, the library's own included, has a JSON `{"error": …}` body. In local mode the
// server listens on loopback only and refuses requests that a web page elsewhere could forge: a `Host` other than
// this server's loopback address (DNS rebinding) and a POST from an origin that is not allowed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "http/route.h"

namespace kivro::service::http {

// The origin of the app's own pages; always allowed.
inline constexpr const char* app_origin = "kivro://app";

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8787;                           // 0: any free port (see `Server::port`)
    std::vector<std::string> allowed_origins;  // besides `app_origin`
    bool local = true;                         // loopback only, Host and Origin checks; off: `*` CORS
    // Connections served at once, each on a thread of its own (more wait, costing no thread, until one is
    // free): enough that slow clients leave room for everyone else.
    std::size_t threads = 128;
    // A connection has this long for a request's headers from when it is taken up (or its last answer was sent),
    // and for a body `body_seconds` plus a second for every `body_bytes_per_second` of its length; past that it
    // is closed, so that a client dripping its request cannot hold a thread.
    int header_seconds = 10;
    int body_seconds = 10;
    std::size_t body_bytes_per_second = std::size_t{64} << 10;
    // Public mode: connections open at once from one address (a trusted proxy's own are not counted). 0: any.
    std::size_t connections_per_address = 32;
    // Requests one kept-alive connection may send before it is closed and its client queues again like any
    // other: a busy client cannot keep a thread to itself.
    std::size_t requests_per_connection = 100;
    std::size_t small_body = std::size_t{64} << 10;  // a body on a route that declares no `BodyLimit`
    bool access_log = true;                          // one line per request on stderr
    bool log_reads = true;                           // false: a GET answered without an error is left out
    // Peers whose X-Real-IP header names the caller (the proxy in front of a public service).
    std::vector<std::string> trusted_proxies;
    // Keys the hash that turns a caller's address into its client key (limits, like marks). Every API process of
    // one deployment needs the same one; empty: random per process. A secret: never logged.
    std::string client_key_secret;
    // The key of the one person whose requests count as the service owner's (`Request::from_owner`): a request
    // carrying it in the `X-Kivro-Owner-Key` header. Empty: nobody's. A secret: never logged.
    std::string owner_key;
};

class Server {
public:
    Server(ServerOptions options, Routes routes);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listening socket. On failure `address_in_use()` tells whether another program holds the address.
    Status bind();
    bool address_in_use() const;
    // The bound port (after `bind`) and the base address the pages use, e.g. "http://127.0.0.1:8787".
    int port() const;
    std::string base_url() const;
    // Serves until `stop` (blocking). Call after a successful `bind`.
    void run();
    // Stops accepting, lets requests in progress finish and makes `run` return. Any thread, any time.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kivro::service::http
