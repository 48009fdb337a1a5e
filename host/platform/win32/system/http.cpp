// `platform::Http` on WinHTTP, the Windows backend's HTTP client.
//
// A GET follows at most 5 redirects, to http and https only and never from https to http; TLS peers and host
// names are verified against the system's trust store (WinHTTP's default, never relaxed here). No header is sent
// that the caller did not give (no User-Agent either). The body is read into memory and never past
// `HttpRequest::max_body_bytes`. The whole request is bounded by `timeout_seconds`: each step waits at most for
// what is left of it. One session serves every thread; each call opens its own connection and request.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>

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
    // The failures a download meets most, in the app's own words rather than the system's (which some systems
    // lack, and which name WinHTTP's options).
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:  // the socket's own, as some WinHTTPs pass it on
            return "the request timed out";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name could not be found";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection to the server was lost";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "more than 5 redirects";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer is not valid HTTP";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate could not be verified";
        default:
            break;
    }
    if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
            ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring text(buffer != nullptr ? buffer : L"", length);
        if (buffer != nullptr) ::LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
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
        : m_session(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0)) {
        if (!m_session) {
            // Before Windows 8.1 the automatic proxy kind is unknown; the registry's proxy setting is the older way.
            m_session.reset(::WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0));
        }
    }

    Result<HttpResponse> get(const HttpRequest& request) override {
        if (!m_session) return fail("could not start an HTTP request: " + win32::last_error_text());
        for (const auto& [name, value] : request.headers)
            if (!sendable(name, value)) return fail("the request header " + name + " is not valid");
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(std::max(1L, request.timeout_seconds));
        std::wstring url = win32::wide(request.url);
        // Redirects are followed here rather than by WinHTTP, whose implementations differ in what they follow.
        for (int redirects = 0;; ++redirects) {
            auto answer = fetch(url, request, deadline);
            if (!answer) return fail(answer.error());
            if (!answer->location) return std::move(answer->response);
            if (redirects == most_redirects) return fail(winhttp_error_text(ERROR_WINHTTP_REDIRECT_FAILED));
            const std::wstring next = resolved(url, *answer->location);
            const bool from_https = url.starts_with(L"https:");
            if (!(next.starts_with(L"https://") || (!from_https && next.starts_with(L"http://"))))
                return fail("the server redirected to " + win32::narrow(*answer->location) +
                            ", which is not followed (only http and https addresses are, never from https to http)");
            url = next;
        }
    }

private:
    static constexpr int most_redirects = 5;

    struct Answer {
        HttpResponse response;
        std::optional<std::wstring> location;  // where a redirect points, as the server wrote it
    };

    // `location` made absolute against `base` (both absolute http or https addresses otherwise).
    static std::wstring resolved(const std::wstring& base, const std::wstring& location) {
        if (location.find(L"://") != std::wstring::npos) return location;
        const size_t scheme_end = base.find(L"://");
        if (location.starts_with(L"//")) return base.substr(0, scheme_end + 1) + location;
        const size_t path_start = base.find(L'/', scheme_end + 3);
        const std::wstring origin = base.substr(0, path_start);
        if (location.starts_with(L"/")) return origin + location;
        std::wstring folder = path_start == std::wstring::npos ? L"/" : base.substr(path_start);
        folder = folder.substr(0, folder.find_first_of(L"?#"));
        return origin + folder.substr(0, folder.rfind(L'/') + 1) + location;
    }

    // One request and its answer; a redirect's answer carries its Location instead of being followed.
    Result<Answer> fetch(const std::wstring& url, const HttpRequest& request,
                         std::chrono::steady_clock::time_point deadline) {
        using Clock = std::chrono::steady_clock;
        const auto remaining_ms = [&]() -> int {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            return static_cast<int>(std::clamp<long long>(left, 1, std::numeric_limits<int>::max()));
        };
        if (Clock::now() >= deadline) return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));

        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        if (!::WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ||
            (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS))
            return fail("the address " + win32::narrow(url) + " is not a valid http or https address");
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) target = L"/";

        const Internet connection(::WinHttpConnect(m_session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return fail(winhttp_error_text(::GetLastError()));
        const Internet handle(::WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
        if (!handle) return fail(winhttp_error_text(::GetLastError()));

        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
        for (const auto& [name, value] : request.headers) {
            const std::wstring line = win32::wide(name + ": " + value);
            if (!::WinHttpAddRequestHeaders(handle.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                            WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
                return fail("the request header " + name + " is not valid");
        }

        const auto set_timeouts = [&] {
            int left = remaining_ms();
            ::WinHttpSetTimeouts(handle.get(), left, left, left, left);
            // The wait for the response's headers has an option of its own; some WinHTTPs heed only it there.
            ::WinHttpSetOption(handle.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left);
        };
        set_timeouts();
        if (!::WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !::WinHttpReceiveResponse(handle.get(), nullptr))
            return fail(winhttp_error_text(::GetLastError()));

        Answer answer;
        DWORD status = 0;
        DWORD status_size = sizeof status;
        if (!::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
            return fail(winhttp_error_text(::GetLastError()));
        answer.response.status = static_cast<long>(status);
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            DWORD location_size = 0;
            ::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                                  &location_size, WINHTTP_NO_HEADER_INDEX);
            std::wstring location(location_size / sizeof(wchar_t) + 1, L'\0');
            location_size = static_cast<DWORD>(location.size() * sizeof(wchar_t));
            if (::WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX,
                                      location.data(), &location_size, WINHTTP_NO_HEADER_INDEX)) {
                location.resize(location_size / sizeof(wchar_t));
                answer.location = std::move(location);
                return answer;
            }
        }

        const uint64_t limit = request.max_body_bytes;
        std::vector<uint8_t> chunk(64 * 1024);
        auto& body = answer.response.body;
        for (;;) {
            if (Clock::now() >= deadline) return fail(winhttp_error_text(ERROR_WINHTTP_TIMEOUT));
            set_timeouts();
            DWORD got = 0;
            if (!::WinHttpReadData(handle.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
                return fail(winhttp_error_text(::GetLastError()));
            if (got == 0) break;
            if (limit != 0 && body.size() + got > limit) return fail(too_large_text(limit));
            body.insert(body.end(), chunk.begin(), chunk.begin() + got);
        }
        return answer;
    }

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
