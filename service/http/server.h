// The HTTP side of the service: cpp-httplib underneath, `Routes` on top. Every answer carries CORS headers (errors
// and files too) and every failure, the library's own included, has a JSON `{"error": …}` body. In local mode the
// server listens on loopback only and refuses requests that a web page elsewhere could forge: a `Host` other than
// this server's loopback address (DNS rebinding) and a POST from an origin that is not allowed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "http/route.h"

namespace kivro::service::http {

// The origin of the app's own pages; always allowed.
inline constexpr const char* app_origin = "kivro://app";

struct BodyLimit {
    std::string path;  // exact decoded path of a POST
    std::size_t bytes;
    std::string too_large_text;  // the 413 answer's `error`
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 8787;                           // 0: any free port (see `Server::port`)
    std::vector<std::string> allowed_origins;  // besides `app_origin`
    bool local = true;                         // loopback only, Host and Origin checks; off: `*` CORS
    std::size_t threads = 16;                  // connections served at once
    std::vector<BodyLimit> body_limits = {
        {"/api/pets", std::size_t{16} << 20, "That photo is too large."},
        {"/api/marketplace/submit", std::size_t{24} << 20, "That pet's files are too large to share."},
    };
    std::size_t small_body = std::size_t{64} << 10;  // any other request body
    bool access_log = true;                          // one line per request on stderr
    // Peers whose X-Real-IP header names the caller (the proxy in front of a public service).
    std::vector<std::string> trusted_proxies;
    // Keys the hash that turns a caller's address into its client key (limits, like marks). Every API process of
    // one deployment needs the same one; empty: random per process. A secret: never logged.
    std::string client_key_secret;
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
