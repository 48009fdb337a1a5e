/*
 * Performs each GET as one blocking libcurl transfer on a handle that lives only for the call. The
 * request's headers are checked and built into a list; the handle is then pointed at that list, a
 * body sink and an error buffer, all local to the call. While the transfer runs, curl passes the
 * body piece by piece to the sink, which can abort it. The outcome is then judged in order: size
 * limit, curl error, response.
 */
#include "platform/curl/curl_http.h"
#include "platform/common/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <limits>
#include <memory>
#include <mutex>

namespace kivro::platform {

namespace {

// Every constructor passes through here, so curl's global set-up is finished before a handle
// exists, even when clients are built on several threads.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
    std::vector<uint8_t> body;
    uint64_t limit = 0;  // 0: unbounded
    bool over_limit = false;
};

// Connections are never inherited by programs the app starts.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    // The body never outgrows a non-zero limit, so the subtraction cannot wrap, whereas adding the
    // lengths could. With a limit of 10 and 8 bytes held, a piece of 3 exceeds the remaining 2 and
    // none of it is stored.
    if (sink.limit != 0 && length > sink.limit - sink.body.size()) {
        sink.over_limit = true;
        return 0;  // anything but `length` aborts the transfer
    }
    sink.body.insert(sink.body.end(), data, data + length);
    return length;
}

// A header line curl can send without it changing what the request means: a token name and a value without
// line breaks or NUL.
bool sendable(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == ':') return false;
    }
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

}  // namespace

CurlHttp::CurlHttp() : CurlHttp(Options{}) {}

CurlHttp::CurlHttp(Options options) : m_options(std::move(options)) {
    global_init_once();
}

Result<HttpResponse> CurlHttp::get(const HttpRequest& request) {
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return std::unexpected(std::string("could not start an HTTP request"));
    CURL* easy = handle.get();

    // curl sends "Accept: */*" of its own unless told not to; the request's headers are sent exactly as given.
    std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, "Accept:"));
    for (const auto& [name, value] : request.headers) {
        if (!sendable(name, value)) return std::unexpected("the request header " + name + " is not valid");
        std::string line = name;
        if (value.empty()) {
            // curl reads "Name:" without a value as an order to drop that header; "Name;" sends it
            // empty.
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        // On failure the old list is still owned by `headers` and freed there. On success `grown`
        // includes the old nodes, so ownership is released before the reset, which would otherwise
        // free them.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) return std::unexpected(std::string("out of memory"));
        (void)headers.release();
        headers.reset(grown);
    }

    Sink sink;
    sink.limit = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, request.timeout_seconds);
    // Time-outs must not use signals: calls run on many threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_options.ca_file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.ca_file->c_str());
        // Clears the default certificate folder too, or its certificates would be trusted beside
        // the given file.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    // Lets curl refuse a body whose announced length is too large before reading it; the sink
    // catches those of unannounced length.
    if (request.max_body_bytes != 0 &&
        request.max_body_bytes <= static_cast<uint64_t>(std::numeric_limits<curl_off_t>::max()))
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));

    const CURLcode code = curl_easy_perform(easy);
    // Comes before the general check because an abort by the sink reaches curl as a mere write
    // error.
    if (sink.over_limit || code == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(too_large_text(request.max_body_bytes));
    if (code != CURLE_OK)
        return std::unexpected(std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code)));

    // An HTTP error status such as 404 still counts as a response: the caller must look at
    // `status`.
    HttpResponse response;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(sink.body);
    return response;
}

}  // namespace kivro::platform
