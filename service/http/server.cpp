#include "http/server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace kivro::service::http {

namespace {

constexpr const char* bad_request_text = "Kivro's server could not read that request.";
constexpr const char* not_found_text = "not found";
constexpr const char* method_text = "That method is not allowed here.";
constexpr const char* too_large_text = "That request is too large.";
// Clients get this fixed sentence after an exception; dispatch writes the exception's own text to
// stderr only.
constexpr const char* internal_text = "Something went wrong on the Kivro server. Try again.";
constexpr const char* wrong_host_text = "This Kivro server only answers requests addressed to this computer.";
constexpr const char* wrong_origin_text = "This Kivro server only takes requests from the Kivro app.";

std::string lower(std::string text) {
    // tolower is undefined for negative values, so each byte goes through unsigned char first.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding of one query name or value: "+" is a space, %XX decoded once, a malformed escape kept as it is.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a literal "+" turns into a space; an encoded one survives: "a+b%2Bc" becomes "a
        // b+c".
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Unlike form_decode it leaves "+" alone. The result serves for body limits and Request::path;
// routing takes the raw path.
std::string path_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Pairs are split before decoding, so an encoded "&" or "=" stays part of its value.
// "a=1&&b&c=x=y" gives a = "1", b = "" and c = "x=y": empty pairs are dropped and only the first
// "=" separates.
std::multimap<std::string, std::string> parse_query(std::string_view query) {
    std::multimap<std::string, std::string> out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (!pair.empty()) {
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                out.emplace(form_decode(pair), "");
            else
                out.emplace(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

// The target as sent, without its query: still percent-encoded.
std::string raw_path_of(const httplib::Request& req) {
    // The library's own path stands in when there is no target. Without a "?" the whole string is
    // taken.
    const std::string& target = req.target.empty() ? req.path : req.target;
    return target.substr(0, target.find('?'));
}

// set_header adds a line and does not replace one, so without this check a second call would send
// the header twice.
void set_once(httplib::Response& res, const std::string& name, const std::string& value) {
    if (!res.has_header(name.c_str())) res.set_header(name.c_str(), value);
}

using ClientHashKey = std::array<unsigned char, crypto_generichash_KEYBYTES>;

// The key of the client keys: the configured secret (shared by every API process of a deployment, so one caller
// has one key whichever process answers), else random per process. Either way a key reveals nothing of its
// address.
ClientHashKey client_hash_key(const std::string& secret) {
    if (sodium_init() < 0) std::abort();
    ClientHashKey key{};
    if (secret.empty()) {
        randombytes_buf(key.data(), key.size());
    } else {
        crypto_generichash(key.data(), key.size(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size(),
                           nullptr, 0);
    }
    return key;
}

// A key compared by its hash, so that the comparison takes the same time whatever its length and content.
using KeyDigest = std::array<unsigned char, crypto_generichash_BYTES>;

KeyDigest digest_of(const std::string& key) {
    KeyDigest digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                       nullptr, 0);
    return digest;
}

// Sixteen hash bytes become 32 hex digits, with a 33rd place for the NUL that sodium_bin2hex
// writes. The same key and address always give the same text, which is what lets callers be
// counted.
std::string client_key_of(const ClientHashKey& key, const std::string& address) {
    std::array<unsigned char, 16> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(address.data()), address.size(),
                       key.data(), key.size());
    std::array<char, 33> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), 32);
}

// One worker thread carries a request from pre_routing to log, so the start time needs no lock.
// The zero value means that no start was recorded.
thread_local std::chrono::steady_clock::time_point t_request_start{};

using Clock = std::chrono::steady_clock;
constexpr const char* too_many_connections_text = "Too many connections from your address. Try again in a minute.";

// The inode of the socket an open descriptor names ("socket:[123]"); 0 for anything else.
ino_t socket_inode(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return 0;
    return status.st_ino;
}

int local_port(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

// The peer's address as the library reports it in `remote_addr`.
std::string peer_address(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text.data(), text.size());
    } else if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text.data(), text.size());
    }
    return text.data();
}

// The descriptor the calling thread's last `accept` returned; -1 once taken by the guard.
thread_local int t_accepted = -1;

}  // namespace

}  // namespace kivro::service::http

// The library's accepting thread calls `accept` through the dynamic linker, which binds it here, ahead of the C
// library's own: the same system call, with the descriptor kept for the connection guard. Every other caller in
// the process gets the plain call.
extern "C" int accept(int listener, sockaddr* __restrict address, socklen_t* __restrict length) {
    const int fd = static_cast<int>(::syscall(SYS_accept4, listener, address, length, 0));
    kivro::service::http::t_accepted = fd;
    return fd;
}

namespace kivro::service::http {

namespace {

// One accepted connection, as the guard sees it: its own duplicate of the socket (so that closing it can never
// touch a descriptor the library has closed and the process reused), who it is from, and until when it may take
// for what it is sending now.
struct Connection {
    int fd = -1;
    ino_t inode = 0;
    std::string peer;
    // Steady-clock nanoseconds; set by the connection's thread on every request without a lock, read by the guard.
    std::atomic<Clock::rep> deadline = Clock::time_point::max().time_since_epoch().count();
    bool closed = false;  // guarded by the guard's lock
};

thread_local Connection* t_connection = nullptr;

// An answer's head and body are written separately; corked from just before the head until the body is out,
// they leave as one segment instead of two (TCP_NODELAY sends each write at once).
void cork(const Connection& connection) {
    int on = 1;
    setsockopt(connection.fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
}

void uncork(const Connection& connection) {
    int off = 0;
    setsockopt(connection.fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
}

// Watches the connections being served. The library takes each connection up on a thread of its own and reads
// its requests with a time-out for each read only, so a client that drips its headers or body a byte at a time
// would keep its thread for as long as it likes; the guard closes a connection whose request is late as a whole,
// and in public mode one too many from an address.
class ConnectionGuard {
public:
    explicit ConnectionGuard(const ServerOptions& options) : m_options(options) {}
    ~ConnectionGuard() { stop(); }

    void start(int port, int listener) {
        std::lock_guard lock(m_lock);
        m_port = port;
        m_listener_inode = socket_inode(listener);
        if (!m_watch.joinable()) m_watch = std::thread([this] { watch(); });
    }

    void stop() {
        {
            std::lock_guard lock(m_lock);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_watch.joinable()) m_watch.join();
    }

    // The connection the library has just accepted (called on its accepting thread, right after `accept`). The
    // library hands its pool a task without the descriptor: it is the one `accept` below recorded, or else (where
    // that did not run) the one socket on our port that is neither the listener nor already known. Nothing when
    // it cannot be told.
    std::shared_ptr<Connection> adopt() {
        ino_t listener = 0;
        {
            std::lock_guard lock(m_lock);
            listener = m_listener_inode;
        }
        std::vector<std::pair<int, ino_t>> sockets;
        if (const int accepted = std::exchange(t_accepted, -1); accepted >= 0) {
            if (const ino_t inode = socket_inode(accepted); inode != 0 && inode != listener)
                sockets.emplace_back(accepted, inode);
        } else {
            // Looked over before the lock is taken: the connections' own threads release theirs under it.
            std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc/self/fd"), closedir);
            if (!folder) return nullptr;
            const int own = dirfd(folder.get());
            while (const dirent* entry = readdir(folder.get())) {
                const int fd = std::atoi(entry->d_name);
                if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == own) continue;
                const ino_t inode = socket_inode(fd);
                if (inode != 0 && inode != listener) sockets.emplace_back(fd, inode);
            }
        }
        std::lock_guard lock(m_lock);
        for (const auto& [fd, inode] : sockets) {
            if (m_known.contains(inode) || local_port(fd) != m_port) continue;
            const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (copy < 0) return nullptr;
            // The descriptor may have been closed and reused since it was looked at: the copy must be the socket.
            if (socket_inode(copy) != inode || local_port(copy) != m_port) {
                ::close(copy);
                continue;
            }
            auto connection = std::make_shared<Connection>();
            connection->fd = copy;
            connection->inode = inode;
            connection->peer = peer_address(copy);
            m_known.emplace(inode, connection);
            const bool counted =
                !m_options.local && m_options.connections_per_address > 0 &&
                std::ranges::find(m_options.trusted_proxies, connection->peer) == m_options.trusted_proxies.end();
            if (counted && ++m_per_address[connection->peer] > m_options.connections_per_address) {
                // Told why, as far as the client reads it before the connection goes.
                const std::string body = compact_text(OrderedJson{{"error", too_many_connections_text}});
                const std::string answer =
                    "HTTP/1.1 429 Too Many Requests\r\nContent-Type: application/json\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                (void)::send(copy, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                refuse(*connection);
            } else if (!counted) {
                connection->peer.clear();  // not counted
            }
            return connection;
        }
        return nullptr;
    }

    // The connection's thread has taken it up, or sent an answer: the next request's headers are due.
    void expect_headers(Connection& connection) {
        set_deadline(connection, Clock::now() + std::chrono::seconds(m_options.header_seconds));
    }
    // Headers in: the body (of `length` bytes) is due.
    void expect_body(Connection& connection, uint64_t length) {
        const auto allowance = std::chrono::seconds(m_options.body_seconds) +
                               std::chrono::seconds(length / std::max<std::size_t>(1, m_options.body_bytes_per_second));
        set_deadline(connection, Clock::now() + allowance);
    }
    // The request is in: the handler takes what it takes.
    void handling(Connection& connection) { set_deadline(connection, Clock::time_point::max()); }

    void release(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(m_lock);
        m_known.erase(connection->inode);
        if (!connection->peer.empty()) {
            const auto count = m_per_address.find(connection->peer);
            if (count != m_per_address.end() && --count->second == 0) m_per_address.erase(count);
        }
        ::close(connection->fd);
        connection->fd = -1;
    }

private:
    static void set_deadline(Connection& connection, Clock::time_point deadline) {
        connection.deadline.store(deadline.time_since_epoch().count(), std::memory_order_relaxed);
    }

    // Ends the connection: the library's reads and writes on it fail at once and it closes its socket.
    static void refuse(Connection& connection) {
        if (connection.closed) return;
        connection.closed = true;
        ::shutdown(connection.fd, SHUT_RDWR);
    }

    void watch() {
        std::unique_lock lock(m_lock);
        while (!m_stopping) {
            m_wake.wait_for(lock, std::chrono::milliseconds(200));
            const Clock::rep now = Clock::now().time_since_epoch().count();
            for (auto& [inode, connection] : m_known) {
                if (now > connection->deadline.load(std::memory_order_relaxed)) refuse(*connection);
            }
        }
    }

    const ServerOptions& m_options;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_watch;
    bool m_stopping = false;
    int m_port = -1;
    ino_t m_listener_inode = 0;
    std::map<ino_t, std::shared_ptr<Connection>> m_known;
    std::map<std::string, std::size_t> m_per_address;
};

// The library's task queue: a connection is served on a pool thread, watched by the guard while it is.
class GuardedPool : public httplib::TaskQueue {
public:
    GuardedPool(std::size_t threads, ConnectionGuard& guard) : m_pool(threads), m_guard(guard) {}

    void enqueue(std::function<void()> serve) override {
        auto connection = m_guard.adopt();
        m_pool.enqueue([this, serve = std::move(serve), connection = std::move(connection)] {
            if (connection) m_guard.expect_headers(*connection);
            t_connection = connection.get();
            serve();
            t_connection = nullptr;
            if (connection) m_guard.release(connection);
        });
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    httplib::ThreadPool m_pool;
    ConnectionGuard& m_guard;
};

}  // namespace

struct Server::Impl {
    ServerOptions options;
    Routes routes;
    httplib::Server http;
    int bound_port = -1;
    bool in_use = false;
    // `stop` may come before `run` has started listening, when the library would ignore it.
    std::mutex run_lock;
    bool stop_asked = false;
    bool in_run = false;

    ClientHashKey client_key;
    std::optional<KeyDigest> owner_digest;
    ConnectionGuard guard{options};
    int listener = -1;  // the listening socket, once bound

    Impl(ServerOptions given, Routes given_routes)
        : options(std::move(given)),
          routes(std::move(given_routes)),
          client_key(client_hash_key(options.client_key_secret)) {
        if (!options.owner_key.empty()) owner_digest = digest_of(options.owner_key);
    }

    bool from_owner(const httplib::Request& req) const {
        if (!owner_digest || !req.has_header("X-Kivro-Owner-Key")) return false;
        const KeyDigest given = digest_of(req.get_header_value("X-Kivro-Owner-Key"));
        return crypto_verify_32(given.data(), owner_digest->data()) == 0;
    }

    // The caller's address: the proxy's word for it (X-Real-IP) when the connection comes from a trusted proxy,
    // else the connection's own peer.
    std::string client_address(const httplib::Request& req) const {
        // Peer addresses are compared as text, so a trusted proxy has to be listed exactly as the
        // library spells it. From other peers the header is ignored.
        if (req.has_header("X-Real-IP") &&
            std::ranges::find(options.trusted_proxies, req.remote_addr) != options.trusted_proxies.end()) {
            return req.get_header_value("X-Real-IP");
        }
        return req.remote_addr;
    }

    // Origins are compared whole and with case, so scheme, host and port must all agree.
    bool origin_allowed(const std::string& origin) const {
        if (origin == app_origin) return true;
        return std::ranges::find(options.allowed_origins, origin) != options.allowed_origins.end();
    }

    bool host_allowed(const std::string& host) const {
        // Uses the bound port, because the configured one may be 0. Host names ignore case, so
        // "LOCALHOST" passes with the right port, while a Host without the port does not.
        const std::string port = ":" + std::to_string(bound_port);
        const std::string name = lower(host);
        return name == "127.0.0.1" + port || name == "localhost" + port || name == "[::1]" + port;
    }

    // CORS and caching headers every answer gets; idempotent, so the error handler can run it again.
    void decorate(const httplib::Request& req, httplib::Response& res) const {
        // In local mode the answer depends on the Origin header, and caches have to know that.
        set_once(res, "Vary", "Origin");
        if (!options.local) {
            set_once(res, "Access-Control-Allow-Origin", "*");
        } else if (req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            // For an origin that is not allowed the header is left out, and the browser then
            // withholds the answer from the page.
            if (origin_allowed(origin)) set_once(res, "Access-Control-Allow-Origin", origin);
        }
        // Only a default: answer() sets the handler's own headers first, so a Cache-Control given
        // there stays.
        set_once(res, "Cache-Control", "no-store");
    }

    void answer(const httplib::Request& req, httplib::Response& res, const Response& response) const {
        res.status = response.status;
        for (const auto& [name, value] : response.headers) res.set_header(name.c_str(), value);
        const char* type = response.content_type.empty() ? "application/octet-stream" : response.content_type.c_str();
        if (response.status != 204 && response.status != 304) {
            if (const auto shared = response.shared_body) {
                res.set_content_provider(shared->size(), type,
                                         [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                             return sink.write(shared->data() + offset, length);
                                         });
            } else {
                res.set_content(response.body, type);
            }
        }
        decorate(req, res);
    }

    void answer_error(const httplib::Request& req, httplib::Response& res, int status, const std::string& text) const {
        answer(req, res, Response::error(status, text));
    }

    // `raw_path`: the path as sent.
    std::string too_large_for(const std::string& raw_path) const {
        const BodyLimit* limit = routes.body_limit(raw_path);
        return limit ? limit->too_large_text : too_large_text;
    }

    httplib::Server::HandlerResponse pre_routing(const httplib::Request& req, httplib::Response& res) {
        t_request_start = std::chrono::steady_clock::now();
        if (t_connection) {
            guard.expect_body(*t_connection,
                              req.has_header("Content-Length") ? req.get_header_value<uint64_t>("Content-Length") : 0);
        }
        if (options.local && !host_allowed(req.get_header_value("Host"))) {
            answer_error(req, res, 421, wrong_host_text);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "OPTIONS") {
            res.status = 204;
            decorate(req, res);
            res.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            res.set_header("Access-Control-Allow-Headers", "content-type, authorization, x-kivro-owner-key");
            res.set_header("Access-Control-Max-Age", "600");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (options.local && req.method == "POST" && req.has_header("Origin") &&
            !origin_allowed(req.get_header_value("Origin"))) {
            answer_error(req, res, 403, wrong_origin_text);
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    // Reads the body into `request` within the path's limit. A body over the limit is read to its end and thrown
    // away, so the client gets the 413 answer on an intact connection. False when it was too large.
    bool read_body(const httplib::Request& req, const httplib::ContentReader& reader, const std::string& raw_path,
                   Request& request, bool& unreadable) const {
        const BodyLimit* limit = routes.body_limit(raw_path);
        const std::size_t most = limit ? limit->bytes : options.small_body;
        const auto discard = [](const char*, std::size_t) { return true; };
        if (req.has_header("Content-Length") &&
            req.get_header_value<uint64_t>("Content-Length") > static_cast<uint64_t>(most)) {
            // The library reads a multipart body only through the multipart callbacks.
            if (req.is_multipart_form_data()) {
                unreadable = !reader([](const httplib::MultipartFormData&) { return true; }, discard);
            } else {
                unreadable = !reader(discard);
            }
            return false;
        }
        std::size_t total = 0;
        bool over = false;
        const auto keep = [&](std::string& into, const char* data, std::size_t size) {
            total += size;
            if (total > most) over = true;
            if (!over) into.append(data, size);
            return true;
        };
        if (req.is_multipart_form_data()) {
            request.multipart = true;
            std::multimap<std::string, FilePart>::iterator current = request.parts.end();
            unreadable = !reader(
                [&](const httplib::MultipartFormData& header) {
                    current = request.parts.emplace(header.name, FilePart{header.filename, header.content_type, {}});
                    return true;
                },
                [&](const char* data, std::size_t size) {
                    if (current == request.parts.end()) return true;
                    return keep(current->second.content, data, size);
                });
        } else {
            unreadable = !reader([&](const char* data, std::size_t size) { return keep(request.body, data, size); });
        }
        if (over) {
            request.parts.clear();
            request.body.clear();
        }
        return !over;
    }

    void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        try {
            dispatch_unguarded(req, res, reader);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kivro-service: %s %s failed: %s\n", req.method.c_str(), raw_path_of(req).c_str(),
                         error.what());
            res = httplib::Response();
            answer_error(req, res, 500, internal_text);
        }
    }

    void dispatch_unguarded(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader) {
        Request request;
        request.method = req.method == "HEAD" ? "GET" : req.method;
        const std::string raw_path = raw_path_of(req);
        request.path = path_decode(raw_path);
        const std::size_t question = req.target.find('?');
        if (question != std::string::npos)
            request.query = parse_query(std::string_view(req.target).substr(question + 1));
        for (const auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
        request.from_owner = from_owner(req);
        // Where the service has an owner, everyone else reaching it from the owner's address (other users of a
        // shared computer on loopback) is another client: they neither see nor revise the owner's submissions.
        // The owner keeps the address's own key, the one their earlier submissions are stored under.
        const bool owned_elsewhere = owner_digest && !request.from_owner;
        request.client_key = client_key_of(client_key, (owned_elsewhere ? "not the owner " : "") + client_address(req));

        if (reader) {
            bool unreadable = false;
            const bool fits = read_body(req, *reader, raw_path, request, unreadable);
            if (unreadable) {
                answer_error(req, res, 400, bad_request_text);
                return;
            }
            if (!fits) {
                answer_error(req, res, 413, too_large_for(raw_path));
                return;
            }
        }
        if (t_connection) guard.handling(*t_connection);

        Routes::Match match = routes.match(request.method, raw_path);
        if (!match.handler) {
            if (match.path_known) {
                answer_error(req, res, 405, method_text);
                res.set_header("Allow", "GET, POST, OPTIONS");
            } else {
                answer_error(req, res, 404, not_found_text);
            }
            return;
        }
        request.captures = std::move(match.captures);
        answer(req, res, (*match.handler)(request));
    }

    // Gives the library's own failures (bad request, payload too large, unknown method) a JSON body and the CORS
    // headers; answers that already have a body keep it.
    httplib::Server::HandlerResponse on_error(const httplib::Request& req, httplib::Response& res) const {
        decorate(req, res);
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string text;
        switch (res.status) {
            case 400:
                text = bad_request_text;
                break;
            case 404:
                text = not_found_text;
                break;
            case 405:
                text = method_text;
                break;
            case 413:
                text = too_large_for(raw_path_of(req));
                break;
            case 414:
                text = "That address is too long.";
                break;
            default:
                text = res.status >= 500 ? internal_text : bad_request_text;
                break;
        }
        res.set_content(compact_text(OrderedJson{{"error", text}}), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }

    void log(const httplib::Request& req, const httplib::Response& res) {
        // The answer is out: the connection's next request is due, or it goes.
        if (t_connection) {
            uncork(*t_connection);
            guard.expect_headers(*t_connection);
        }
        if (!options.access_log || (!options.log_reads && req.method == "GET" && res.status < 400)) return;
        long long ms = -1;
        if (t_request_start != std::chrono::steady_clock::time_point{}) {
            ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       t_request_start)
                     .count();
            t_request_start = {};
        }
        // "GET /api/pets/… 200 3ms": the path as sent, without the query (ids and keys only, never search text,
        // names, notes or bodies), control characters shown as "?". One write per line, so that lines from
        // several threads never interleave and no lock is held for the write.
        std::string line;
        line.reserve(req.method.size() + 240);
        line += req.method;
        line += ' ';
        const std::string& target = req.target.empty() ? req.path : req.target;
        const std::string_view path = std::string_view(target).substr(0, target.find('?'));
        for (const char c : path.substr(0, 200)) {
            line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        }
        if (path.size() > 200) line += "…";
        line += ' ';
        line += std::to_string(res.status);
        line += ' ';
        line += std::to_string(ms);
        line += "ms\n";
        for (std::string_view rest = line; !rest.empty();) {
            const ssize_t wrote = ::write(STDERR_FILENO, rest.data(), rest.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) break;
            rest.remove_prefix(static_cast<std::size_t>(wrote));
        }
    }
};

Server::Server(ServerOptions options, Routes routes)
    : m_impl(std::make_unique<Impl>(std::move(options), std::move(routes))) {
    Impl& impl = *m_impl;
    httplib::Server& http = impl.http;
    const std::size_t threads = std::clamp<std::size_t>(impl.options.threads, 1, 1024);
    http.new_task_queue = [&impl, threads] { return new GuardedPool(threads, impl.guard); };
    // SO_REUSEADDR alone (the library's default adds SO_REUSEPORT, which would let a second server share the port
    // silently instead of failing with "in use"). The library uses this for its listening socket only.
    http.set_socket_options([&impl](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        impl.listener = sock;
    });
    const std::size_t largest = std::max(impl.options.small_body, impl.routes.largest_body_limit());
    // Bodies past every limit are refused by the library itself (413, JSON through the error handler).
    http.set_payload_max_length(largest + (std::size_t{1} << 20));
    // Small answers go out at once (no Nagle delay behind the client's delayed ACK). A busy client keeps its
    // connection for a run of requests, then queues again behind the others. An idle kept connection is watched
    // by the library in 10 ms polls, about 90 wake-ups a second: with the app's own polls every few seconds a
    // longer wait would keep one such watch running all day, so it ends after one second. Each read and write
    // waits at most a few seconds; the guard bounds a request as a whole.
    http.set_tcp_nodelay(true);
    http.set_keep_alive_max_count(std::max<std::size_t>(1, impl.options.requests_per_connection));
    http.set_keep_alive_timeout(1);
    http.set_read_timeout(5, 0);
    http.set_write_timeout(10, 0);

    http.set_pre_routing_handler(
        [&impl](const httplib::Request& req, httplib::Response& res) { return impl.pre_routing(req, res); });
    const auto plain = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.dispatch(req, res, nullptr);
    };
    const auto with_body = [&impl](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) { impl.dispatch(req, res, &reader); };
    const std::string any = "[\\s\\S]*";
    http.Get(any, plain);
    http.Post(any, with_body);
    http.Put(any, with_body);
    http.Patch(any, with_body);
    http.Delete(any, with_body);
    http.set_error_handler(httplib::Server::HandlerWithResponse(
        [&impl](const httplib::Request& req, httplib::Response& res) { return impl.on_error(req, res); }));
    http.set_exception_handler([&impl](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        res = httplib::Response();
        impl.answer_error(req, res, 500, internal_text);
    });
    http.set_post_routing_handler([](const httplib::Request&, httplib::Response&) {
        if (t_connection) cork(*t_connection);
    });
    http.set_logger([&impl](const httplib::Request& req, const httplib::Response& res) { impl.log(req, res); });
}

Server::~Server() {
    stop();
    m_impl->guard.stop();
}

namespace {

// The library listens with a backlog of 5; connections arriving together past that would wait for SYN retries.
void widen_backlog(int listener) {
    if (listener >= 0) ::listen(listener, SOMAXCONN);
}

}  // namespace

Status Server::bind() {
    Impl& impl = *m_impl;
    impl.in_use = false;
    impl.bound_port = -1;
    const std::string address = impl.options.host + ":" + std::to_string(impl.options.port);
    if (impl.options.port == 0) {
        impl.bound_port = impl.http.bind_to_any_port(impl.options.host);
    } else if (impl.http.bind_to_port(impl.options.host, impl.options.port)) {
        impl.bound_port = impl.options.port;
    }
    if (impl.bound_port > 0) {
        widen_backlog(impl.listener);
        impl.guard.start(impl.bound_port, impl.listener);
        return {};
    }
    // The library keeps no reason: try the same address once more to learn whether it is taken.
    impl.bound_port = -1;
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    std::string host = impl.options.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(impl.options.port));
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(impl.options.port));
        length = sizeof *v6;
    }
    if (length > 0) {
        const int probe = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe >= 0) {
            int yes = 1;
            setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            if (::bind(probe, reinterpret_cast<sockaddr*>(&storage), length) != 0 && errno == EADDRINUSE) {
                impl.in_use = true;
            }
            ::close(probe);
        }
    }
    if (impl.in_use) return fail(address + " is in use by another program");
    return fail("could not listen on " + address);
}

bool Server::address_in_use() const {
    return m_impl->in_use;
}

int Server::port() const {
    return m_impl->bound_port;
}

std::string Server::base_url() const {
    std::string host = m_impl->options.host;
    // An IPv6 host needs brackets to keep its colons apart from the port's: "::1" becomes "[::1]".
    // A host already in brackets is left alone.
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(m_impl->bound_port);
}

void Server::run() {
    {
        // Testing stop_asked and setting in_run under one lock means that stop() either prevents
        // the run or sees that it has begun.
        std::lock_guard guard(m_impl->run_lock);
        if (m_impl->stop_asked) return;
        m_impl->in_run = true;
    }
    // Blocks until the listener ends. The lock is not held here, otherwise stop() could never get
    // it.
    m_impl->http.listen_after_bind();
    std::lock_guard guard(m_impl->run_lock);
    m_impl->in_run = false;
}

void Server::stop() {
    {
        std::lock_guard guard(m_impl->run_lock);
        m_impl->stop_asked = true;
    }
    for (;;) {
        {
            std::lock_guard guard(m_impl->run_lock);
            // Nothing is running, either because run() was never entered or because it has
            // returned; a later run() sees stop_asked and leaves at once.
            if (!m_impl->in_run) break;
        }
        // run() may have set in_run before the library is listening, when its stop() has no
        // effect. The loop therefore waits in steps of 1 ms until one of the two conditions holds.
        if (m_impl->http.is_running()) {
            m_impl->http.stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace kivro::service::http
