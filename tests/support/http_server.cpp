/*
 * Runs small web servers on loopback for tests. The plain HTTP server has one thread that accepts
 * clients and starts another thread for each; that one reads a request head, records it, answers
 * from the table of routes and closes. Routes, recorded requests, connection threads and the stop
 * flag share one mutex, and the destructor ends the accepting thread before it joins the others.
 * The HTTPS server, on POSIX only, is an openssl child process serving a folder with a certificate
 * made for it.
 */
#include "support/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <stdexcept>

namespace kivro::testing {

namespace {

// The socket calls that differ between Winsock and POSIX.
#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;
constexpr int no_signal = 0;
constexpr int shut_both = SD_BOTH;
constexpr int shut_write = SD_SEND;
using AddressLength = int;

Socket open_socket() {
    // A function static, so Winsock is started once, on first use, even when several threads get
    // here together.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return no_socket;
    // Winsock sockets are not inherited by programs started without handle inheritance, which none of these do.
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}
void close_socket(Socket socket) {
    ::closesocket(socket);
}
Socket accept_client(Socket listener) {
    return ::accept(listener, nullptr, nullptr);
}
void set_receive_limit(Socket socket, int seconds) {
    // Winsock takes this limit in milliseconds, so 5 becomes 5000; POSIX takes a timeval.
    const DWORD limit = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
}
#else
using Socket = int;
constexpr Socket no_socket = -1;
// On POSIX, sending to a client that has gone raises SIGPIPE, which would end the test program;
// with this flag send returns an error instead.
constexpr int no_signal = MSG_NOSIGNAL;
constexpr int shut_both = SHUT_RDWR;
constexpr int shut_write = SHUT_WR;
using AddressLength = socklen_t;

Socket open_socket() {
    // Close-on-exec keeps the socket out of the openssl programs started below, which would
    // otherwise hold the port open after this process closes it.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
void close_socket(Socket socket) {
    ::close(socket);
}
Socket accept_client(Socket listener) {
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}
void set_receive_limit(Socket socket, int seconds) {
    timeval limit{seconds, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}
#endif

Socket socket_of(std::intptr_t value) {
    return static_cast<Socket>(value);
}

// Changes ASCII letters only, whatever the locale. Recorded header names go through it, so tests
// look them up in lower case.
std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string default_reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "";
    }
}

bool send_all(Socket socket, const char* data, std::size_t size) {
    while (size > 0) {
        // One send may take only part of the data, so the loop moves on by what was taken until
        // nothing is left.
        const auto sent = ::send(socket, data, static_cast<int>(size), no_signal);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Port 0 asks the system to pick a free port when the address is bound.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

#ifndef _WIN32
bool accepts_connections(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// With wait it returns the exit code, or -1 if the program was ended by a signal. Without wait it
// returns the process id, and the caller must reap that process.
int run(const std::vector<std::string>& args, const std::filesystem::path& dir, bool wait) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The child leaves by _exit, so it never runs the parent's cleanup or returns into the
        // test. A folder or program that cannot be used shows as exit code 127.
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        std::vector<char*> argv;
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (!wait) return pid;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace

HttpServer::HttpServer() {
    const Socket listener = open_socket();
    if (listener == no_socket) throw std::runtime_error("socket failed");
    m_listener = static_cast<std::intptr_t>(listener);
    sockaddr_in address = loopback(0);
    AddressLength length = sizeof address;
    // The bind is to port 0, so getsockname is needed to learn which port was chosen.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("could not listen on loopback");
    m_port = ntohs(address.sin_port);
    // Started last, because the thread uses the listener at once.
    m_acceptor = std::thread([this] { accept_loop(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(m_mutex);
        // Set before the listener is shut, so the accepting thread, once woken, finds the flag and
        // returns instead of trying again.
        m_stopping = true;
    }
    m_stop_wake.notify_all();
    // A shut listener ends a waiting accept on Linux; Winsock needs it closed.
    ::shutdown(socket_of(m_listener), shut_both);
#ifdef _WIN32
    close_socket(socket_of(m_listener));
    m_acceptor.join();
#else
    // The listener is closed only after the join; otherwise its number could be reused while the
    // thread still calls accept on it.
    m_acceptor.join();
    close_socket(socket_of(m_listener));
#endif
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but joined without it, since a connection thread needs the
        // mutex to finish. The accepting thread has ended, so no more can be added.
        connections.swap(m_connections);
    }
    for (auto& connection : connections) connection.join();
}

std::string HttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void HttpServer::route(const std::string& path, HttpReply reply) {
    std::lock_guard lock(m_mutex);
    // A second call for the same path replaces the reply for later requests.
    m_routes[path] = std::move(reply);
}

std::vector<SeenRequest> HttpServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<SeenRequest> HttpServer::requests_for(const std::string& path) {
    std::vector<SeenRequest> out;
    // The query is cut off before comparing, so "/a?x=1" counts for "/a". The list walked here is
    // a copy, so new requests cannot disturb it.
    for (auto& request : requests())
        if (request.target.substr(0, request.target.find('?')) == path) out.push_back(request);
    return out;
}

void HttpServer::accept_loop() {
    for (;;) {
        const Socket client = accept_client(socket_of(m_listener));
        // Locked only after accept returns, so waiting for a client does not block the other
        // threads. The thread is then added under the same lock as the stop check, so the
        // destructor cannot miss it.
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            if (client != no_socket) close_socket(client);
            return;
        }
        if (client == no_socket) continue;
        m_connections.emplace_back([this, client] { serve(static_cast<std::intptr_t>(client)); });
    }
}

void HttpServer::serve(std::intptr_t connection) {
    const Socket client = socket_of(connection);
    set_receive_limit(client, 5);  // a client that neither sends nor closes does not hold the server up
    std::string head;
    char buffer[4096];
    // The blank line may be split between two reads, so the whole head is searched each time.
    // Reading stops once 65536 bytes are in.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const auto got = ::recv(client, buffer, sizeof buffer, 0);
        // The client closed, failed or stayed silent for the five seconds: nothing is recorded and
        // no reply is sent.
        if (got <= 0) {
            close_socket(client);
            return;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }

    SeenRequest seen;
    const auto line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const auto space1 = request_line.find(' ');
    const auto space2 = request_line.find(' ', space1 + 1);
    seen.method = request_line.substr(0, space1);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so six characters from position 4 give
    // "/a?x=1".
    seen.target = request_line.substr(space1 + 1, space2 - space1 - 1);
    for (std::size_t pos = line_end + 2; pos < head.size();) {
        const auto end = head.find("\r\n", pos);
        // An empty line ends the headers; what follows it is not recorded.
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // A header sent twice keeps its last value.
            seen.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }

    HttpReply reply{404, std::nullopt, "no such file", {}, true, {}};
    {
        std::unique_lock lock(m_mutex);
        // Recorded before the delay and the reply, so a test that has its answer will find the
        // request in the list.
        m_seen.push_back(seen);
        const auto it = m_routes.find(seen.target.substr(0, seen.target.find('?')));
        // Copied, so the reply can be sent without the lock even if the route is replaced
        // meanwhile.
        if (it != m_routes.end()) reply = it->second;
        if (reply.delay.count() > 0) {
            // Waiting gives up the mutex, so other requests go on during the delay, and the
            // destructor can cut it short.
            m_stop_wake.wait_for(lock, reply.delay, [this] { return m_stopping; });
            if (m_stopping) {
                lock.unlock();
                close_socket(client);
                return;
            }
        }
    }

    std::string response =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason.value_or(default_reason(reply.status)) + "\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    // Without this header the client learns the end of the body from the connection closing.
    if (reply.content_length) response += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    if (send_all(client, response.data(), response.size()))
        (void)send_all(client, reply.body.data(), reply.body.size());
    ::shutdown(client, shut_write);
    // Drain what the client still sends so that closing does not reset the connection under its last read.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close_socket(client);
}

uint16_t refused_port() {
    const Socket socket = open_socket();
    sockaddr_in address = loopback(0);
    AddressLength length = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    close_socket(socket);  // bound, never listened on, now closed: connecting is refused
    return ntohs(address.sin_port);
}

#ifndef _WIN32

void make_certificate(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    const int status = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                            "-nodes", "-keyout", key.string(), "-out", certificate.string(), "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                           certificate.parent_path(), true);
    if (status != 0) throw std::runtime_error("openssl req failed");
}

HttpsServer::HttpsServer(std::filesystem::path root) {
    // Both files go beside the served folder, not in it: a root of /tmp/site gives
    // /tmp/site-cert.pem. They are therefore not among the files in the folder.
    m_certificate = root.parent_path() / (root.filename().string() + "-cert.pem");
    m_key = root.parent_path() / (root.filename().string() + "-key.pem");
    make_certificate(m_certificate, m_key);
    // Another program may take the port between its release by refused_port and its use by
    // openssl, so up to five ports are tried.
    for (int attempt = 0; attempt < 5 && m_pid < 0; ++attempt) {
        const uint16_t port = refused_port();
        // With -WWW openssl serves files relative to its working folder, so it is started in root.
        const int pid = run({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                             m_certificate.string(), "-key", m_key.string(), "-WWW"},
                            root, false);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool up = false;
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (accepts_connections(port)) {
                up = true;
                break;
            }
            int status = 0;
            // WNOHANG makes this a poll. A match also reaps the child, so the cleanup below must
            // not signal that id again.
            if (::waitpid(pid, &status, WNOHANG) == pid) {  // it could not take the port
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (up) {
            m_pid = pid;
            m_port = port;
        } else if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    if (m_pid < 0) throw std::runtime_error("openssl s_server did not start");
}

// The constructor throws unless a server came up, so m_pid is a real child here; waiting for it
// leaves no zombie behind.
HttpsServer::~HttpsServer() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

#endif

}  // namespace kivro::testing
