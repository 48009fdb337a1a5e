// Shared pieces of the Windows backend's tests: the test program's own loop, a message pump that waits for a
// condition, and the path of the test program (some tests start it again as a second process).
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/win32/event_loop.h"

namespace kivro::platform::win32::testing {

// The loop of the test program's main thread (created by main before the tests run).
Win32Loop& test_loop();

// Dispatches messages of this thread until `done` holds or `timeout` passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

inline std::filesystem::path own_program() {
    wchar_t name[MAX_PATH * 4] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, name, static_cast<DWORD>(std::size(name)));
    return std::filesystem::path(std::wstring(name, length));
}

// Runs `command_line` and waits for it to end; answers its exit code, or -1 when it did not start or end.
inline int run_and_wait(std::wstring command_line, const std::function<void()>& while_running = {},
                        DWORD timeout_ms = 60'000) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &started))
        return -1;
    ::CloseHandle(started.hThread);
    int code = -1;
    const auto deadline = ::GetTickCount64() + timeout_ms;
    while (::GetTickCount64() < deadline) {
        if (while_running) while_running();
        if (::MsgWaitForMultipleObjects(1, &started.hProcess, FALSE, 20, QS_ALLINPUT) == WAIT_OBJECT_0) {
            DWORD exit_code = 0;
            ::GetExitCodeProcess(started.hProcess, &exit_code);
            code = static_cast<int>(exit_code);
            break;
        }
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (code == -1) ::TerminateProcess(started.hProcess, 1);
    ::CloseHandle(started.hProcess);
    return code;
}

}  // namespace kivro::platform::win32::testing
