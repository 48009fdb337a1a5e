/*
 * Serves HTTP/1.1 over plain sockets, with one thread accepting and a detached thread for each
 * connection. `start` binds, listens and starts the acceptor; `serve` then parses requests out of
 * a buffer, hands them to the page handler and waits for the answer before it reads the next. A
 * request for `/ipc/events` ends that cycle: its socket joins the list of streams guarded by
 * `m_streams_mutex`, and from then on `broadcast` writes to it and closes it when a send fails.
 */
#include "hostsim/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <sstream>

#include "platform/common/page_requests.h"

namespace kivro::hostsim {

namespace {

// A socket may take only part of the data, so the rest is sent until nothing is left. MSG_NOSIGNAL
// turns a peer that has gone into a failed send instead of a SIGPIPE that would end the process.
bool send_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A query parameter's name or value, form-encoded ("+" for a space); a broken escape is kept as it is.
std::string query_decoded(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return platform::percent_decoded(spaced).value_or(spaced);
}

// The first pair with the name wins; a name without "=" gives an empty value, as a missing one
// does. Splitting comes before decoding, so an escaped "&" stays in its value: in
// "a=1&window=x%26y", "window" gives "x&y".
std::string query_param(const std::string& query, const std::string& name) {
    std::istringstream in(query);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        const auto eq = pair.find('=');
        if (query_decoded(pair.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : query_decoded(pair.substr(eq + 1));
    }
    return {};
}

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        default: return "Status";
    }
}

}  // namespace

struct HttpServer::Stream {
    int fd;
    std::mutex mutex;
    bool open = true;
};

HttpServer::HttpServer(platform::PageRequestHandler handler) : m_handler(std::move(handler)) {}

HttpServer::~HttpServer() {
    // Set before the shutdown: the blocked accept fails because of it, and the loop must then see
    // the flag and return, or the join would not end.
    m_stopping = true;
    if (m_listen_fd >= 0) {
        ::shutdown(m_listen_fd, SHUT_RDWR);
        ::close(m_listen_fd);
    }
    if (m_acceptor.joinable()) m_acceptor.join();
}

std::expected<void, std::string> HttpServer::start(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) return std::unexpected("--http wants HOST:PORT");
    const std::string host = address.substr(0, colon);
    const int port = std::atoi(address.c_str() + colon + 1);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host == "localhost" ? "127.0.0.1" : host.c_str(), &addr.sin_addr) != 1)
        return std::unexpected("--http wants a numeric IPv4 loopback address");
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen_fd < 0) return std::unexpected(std::strerror(errno));
    const int one = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen_fd, 64) != 0)
        return std::unexpected(std::string("cannot listen on ") + address + ": " + std::strerror(errno));
    // With port 0 the kernel picks the port at bind, so the real number is read back for `port` to
    // report.
    socklen_t len = sizeof addr;
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] { accept_loop(); });
    return {};
}

void HttpServer::accept_loop() {
    while (!m_stopping) {
        const int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (m_stopping) return;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([this, fd] { serve(fd); }).detach();
    }
}

// `json` must hold no line break, which would end the "data:" line early. The list stays locked
// for the whole round, so frames from two calls can't mix on one socket.
void HttpServer::broadcast(const std::string& json) {
    const std::string frame = "data: " + json + "\n\n";
    std::lock_guard lock(m_streams_mutex);
    for (auto it = m_streams.begin(); it != m_streams.end();) {
        auto& stream = **it;
        std::lock_guard stream_lock(stream.mutex);
        if (!stream.open || !send_all(stream.fd, frame.data(), frame.size())) {
            stream.open = false;
            ::close(stream.fd);
            it = m_streams.erase(it);
        } else {
            ++it;
        }
    }
}

// One connection: requests one after another (keep-alive) until the peer closes.
void HttpServer::serve(int fd) {
    std::string buffer;
    char chunk[65536];
    for (;;) {
        size_t header_end;
        // One recv may bring part of a head or several requests, so bytes gather until the blank
        // line that ends the head. The size is checked before each append, so an endless head is
        // dropped soon after 1 MiB.
        while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0 || buffer.size() > (1u << 20)) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        platform::PageRequest request;
        std::istringstream head(buffer.substr(0, header_end));
        std::string line, target, version;
        std::getline(head, line);
        std::istringstream(line) >> request.method >> target >> version;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            platform::add_header(request.headers, line.substr(0, colon), value);
        }
        buffer.erase(0, header_end + 4);
        size_t length = 0;
        if (auto it = request.headers.find("content-length"); it != request.headers.end())
            length = std::strtoull(it->second.c_str(), nullptr, 10);
        // Part of the body may have come with the head: with a length of 10 and 4 bytes in the
        // buffer, this waits for at least 6 more. Bytes past the body stay for the next request.
        while (buffer.size() < length) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        request.body.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        buffer.erase(0, length);
        // "/a%20b?window=x" gives the path "/a b" and the query "window=x", which stays encoded
        // because `query_param` decodes each part itself.
        const auto question = target.find('?');
        const std::string raw_path = target.substr(0, question);
        request.path = platform::percent_decoded(raw_path).value_or(raw_path);
        request.query = question == std::string::npos ? std::string() : target.substr(question + 1);
        request.window = request.headers.contains("x-kivro-window") ? request.headers["x-kivro-window"]
                                                                    : query_param(request.query, "window");

        if (request.path == "/ipc/events") {
            static const std::string head_text =
                "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                "Connection: keep-alive\r\n\r\n: connected\n\n";
            // The head goes out before the stream joins the list, so no broadcast can put an event
            // ahead of it.
            if (!send_all(fd, head_text.data(), head_text.size())) {
                ::close(fd);
                return;
            }
            auto stream = std::make_shared<Stream>();
            stream->fd = fd;
            std::lock_guard lock(m_streams_mutex);
            m_streams.push_back(std::move(stream));
            return;   // the stream now owns the socket
        }

        std::promise<platform::PageResponse> promise;
        auto answered = promise.get_future();
        const std::string method = request.method;
        m_handler(std::move(request), [&promise](platform::PageResponse response) { promise.set_value(std::move(response)); });
        // Blocks until the handler calls back, during the call or later from another thread, which
        // keeps a connection's answers in the order of its requests.
        platform::PageResponse response = answered.get();
        std::ostringstream out;
        out << "HTTP/1.1 " << response.status << " " << reason(response.status) << "\r\n"
            << "Content-Type: " << response.content_type << "\r\n"
            << "Content-Length: " << response.body.size() << "\r\n"
            << "Cache-Control: no-store\r\n";
        for (const auto& [name, value] : response.headers)
            if (name != "cache-control") out << name << ": " << value << "\r\n";
        out << "\r\n";
        const std::string head_text = out.str();
        // A HEAD answer states the body's size in Content-Length but sends none of its bytes.
        if (!send_all(fd, head_text.data(), head_text.size()) ||
            (method != "HEAD" &&
             !send_all(fd, reinterpret_cast<const char*>(response.body.data()), response.body.size()))) {
            ::close(fd);
            return;
        }
    }
}

}  // namespace kivro::hostsim
