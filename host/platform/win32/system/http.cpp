// `platform::Http` on WinHTTP, the Windows backend's HTTP client.
//
// A GET follows at most 5 redirects and never from https to http; TLS peers and host names are verified against
// the system's trust store (WinHTTP's default, never relaxed here). The body is read into memory and never past
// `HttpRequest::max_body_bytes`. The whole request is bounded by `timeout_seconds`: each step waits at most for
// what is left of it. One session serves every thread; each call opens its own connection and request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "platform/common/http.h"
#include "platform/win32/system/text.h"

namespace kivro::platform {

namespace {

// Lets unique_ptr own WinHTTP handles, which CloseHandle must not be given. In `get` the request
// is declared after its connection, so it is closed first.
struct InternetCloser {
    void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

std::string winhttp_error_text(DWORD code) {
    // WinHTTP's own codes have their texts in winhttp.dll and not in the system's table, so this
    // range is looked up in that module. Other codes go to `error_text`.
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
            ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        // When no text is found the buffer stays null and the length is 0, which leads to the
        // numbered fallback below.
        std::wstring text(buffer != nullptr ? buffer : L"", length);
        if (buffer != nullptr) ::LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
        if (code == ERROR_WINHTTP_TIMEOUT) return "the request timed out";
        if (!text.empty()) return win32::narrow(text);
        return "HTTP error " + std::to_string(code);
    }
    return win32::error_text(code);
}

// A header line WinHTTP would take as more than one header, or as a malformed one, is refused.
bool sendable(const std::string& name, const std::string& value) {
    // Names are held to stricter rules than values: a space or colon would end the name early, so
    // `X Y` is refused, while a value may hold both and may be empty.
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= ' ' || c == ':' || c == 0x7f) return false;
    // A line break in a value would start a further header line.
    for (const char c : value)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

class WinHttp final : public Http {
public:
    WinHttp()
        : m_session(::WinHttpOpen(L"Kivro", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0)) {
        if (!m_session) {
            // Before Windows 8.1 the automatic proxy kind is unknown; the registry's proxy setting is the older way.
            m_session.reset(::WinHttpOpen(L"Kivro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        }
    }

    Result<HttpResponse> get(const HttpRequest& request) override {
        if (!m_session) return fail("could not start an HTTP request: " + win32::last_error_text());
        using Clock = std::chrono::steady_clock;
        // A timeout of zero or less counts as one second. The steady clock keeps the deadline
        // unaffected by changes to the system time.
        const auto deadline = Clock::now() + std::chrono::seconds(std::max(1L, request.timeout_seconds));
        const auto remaining_ms = [&]() -> int {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // The lower bound is 1 because WinHTTP takes a timeout of 0 as no limit: 250 ms past
            // the deadline still gives 1 ms.
            return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
        };

        std::wstring url = win32::wide(request.url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        // A length of -1 with a null pointer asks WinHttpCrackUrl for a pointer into `url` itself.
        // So `url` must outlive `parts`, and the pieces are copied by length because they have no
        // terminator of their own.
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
            return fail("the address " + request.url + " is not a valid http or https address");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        // The query is split off from the path and has to be joined again: `/a` and `?b=1` make
        // the target `/a?b=1`.
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) target = L"/";

        const Internet connection(::WinHttpConnect(m_session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return fail(winhttp_error_text(::GetLastError()));
        // The secure flag turns on TLS. It follows the scheme and not the port, so https on an
        // unusual port is still encrypted.
        const Internet handle(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (!handle) return fail(winhttp_error_text(::GetLastError()));

        // The redirect options are set before sending, because WinHTTP follows redirects by itself
        // while it receives the response.
        DWORD redirects = 5;
        ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
        ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        for (const auto& [name, value] : request.headers) {
            if (!sendable(name, value)) return fail("the request header " + name + " is not valid");
            const std::wstring line = win32::wide(name + ": " + value);
            // Add and replace together mean that a header already present is overwritten and a new
            // one is added; of two entries with the same name the later one wins.
            if (!::WinHttpAddRequestHeaders(handle.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return fail("the request header " + name + " is not valid");
        }

        // The four values cover name resolution, connecting, sending and receiving. Each is a
        // limit per step, not a total, so they are set again from the time left before every read.
        const auto set_timeouts = [&] {
            const int left = remaining_ms();
            ::WinHttpSetTimeouts(handle.get(), left, left, left, left);
        };
        set_timeouts();
        if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !::WinHttpReceiveResponse(handle.get(), nullptr))
            return fail(winhttp_error_text(::GetLastError()));

        HttpResponse response;
        DWORD status = 0;
        DWORD status_size = sizeof status;
        if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
            return fail(winhttp_error_text(::GetLastError()));
        // A status such as 404 is still a successful result here; only transport failures and
        // broken limits are errors.
        response.status = static_cast<long>(status);

        const uint64_t limit = request.max_body_bytes;
        std::vector<uint8_t> chunk(64 * 1024);
        for (;;) {
            // A server that sends a few bytes at a time would satisfy each single timeout, so the
            // total is checked on every round.
            if (Clock::now() >= deadline) return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
            set_timeouts();
            DWORD got = 0;
            if (!::WinHttpReadData(handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
                return fail(winhttp_error_text(::GetLastError()));
            if (got == 0) break;
            // Tested before the chunk is added, and a limit of 0 means none. With a limit of
            // 100,000 and 65,536 bytes held, a chunk of 40,000 fails; a body of exactly the limit
            // passes.
            if (limit != 0 && response.body.size() + got > limit) return fail(too_large_text(limit));
            response.body.insert(response.body.end(), chunk.begin(), chunk.begin() + got);
        }
        return response;
    }

private:
    Internet m_session;
};

}  // namespace

Http& shared_http() {
    // Built on the first call, once even when several threads arrive together, so the session is
    // opened only when needed.
    static WinHttp http;
    return http;
}

}  // namespace kivro::platform
