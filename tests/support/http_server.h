// Real HTTP and HTTPS servers on loopback for tests of the host's downloads.
//
// `HttpServer` is a small threaded HTTP/1.1 server answering from a table of routes (status, reason phrase,
// body, delay, with or without Content-Length). `HttpsServer` runs `openssl s_server -WWW` over a folder, with a
// certificate made for 127.0.0.1 when the server starts; trust it through its `certificate()` file (Linux only:
// there the client can be told to trust one certificate file; WinHTTP trusts the system's store alone).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kivro::testing {

struct HttpReply {
    int status = 200;
    std::optional<std::string> reason{};  // empty optional: the standard phrase, or none for unknown codes
    std::string body{};
    std::chrono::milliseconds delay{0};  // before the status line is sent
    bool content_length = true;          // false: the body runs to the end of the connection
    std::vector<std::pair<std::string, std::string>> headers{};
};

struct SeenRequest {
    std::string method;
    std::string target;                          // as sent, query included
    std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpServer {
public:
    HttpServer();  // listens on 127.0.0.1 at a free port at once
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t port() const { return m_port; }
    std::string url(const std::string& path) const;  // "http://127.0.0.1:{port}{path}"

    // Answers requests for `path` (the target without its query) with `reply`; other paths get 404.
    void route(const std::string& path, HttpReply reply);
    std::vector<SeenRequest> requests();
    std::vector<SeenRequest> requests_for(const std::string& path);

private:
    void accept_loop();
    void serve(std::intptr_t client);

    std::intptr_t m_listener = -1;  // the system's socket (a descriptor, or Winsock's SOCKET)
    uint16_t m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_stop_wake;
    bool m_stopping = false;
    std::map<std::string, HttpReply> m_routes;
    std::vector<SeenRequest> m_seen;
    std::vector<std::thread> m_connections;
    std::thread m_acceptor;
};

// A loopback port nobody listens on (connections are refused).
uint16_t refused_port();

#ifndef _WIN32
class HttpsServer {
public:
    // Serves the files of `root` (URL path = file path under it).
    explicit HttpsServer(std::filesystem::path root);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;  // "https://127.0.0.1:{port}{path}"
    // The server's self-signed certificate, PEM.
    const std::filesystem::path& certificate() const { return m_certificate; }

private:
    std::filesystem::path m_certificate;
    std::filesystem::path m_key;
    uint16_t m_port = 0;
    int m_pid = -1;
};

// Writes a self-signed certificate for 127.0.0.1 and localhost and its key (with `openssl req`).
void make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key);
#endif

}  // namespace kivro::testing
