/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into readable UTF-8. Each
 * conversion asks the system for the size, then fills a string of exactly that size. Error texts
 * are fetched as UTF-16 and pass through the same conversion.
 */
#include "platform/win32/system/text.h"

#include <limits>

namespace kivro::platform::win32 {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    // The system call takes its length as an int, so longer text gives an empty result and not a
    // cut one.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int length = static_cast<int>(text.size());
    // With an explicit length no terminator is counted or written; `é`, two bytes in UTF-8, needs
    // one unit.
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), needed);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), needed, nullptr, nullptr);
    return result;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    // The system allocated this buffer, so LocalFree has to release it, after the copy above.
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(code);
    return narrow(text);
}

std::string last_error_text() {
    // Call it straight after the failure, since another API call may overwrite the code.
    return error_text(::GetLastError());
}

}  // namespace kivro::platform::win32
