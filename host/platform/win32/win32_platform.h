// The Win32 + WebView2 platform.
//
// `create` runs on the thread that becomes the event-loop thread (the process's main thread): every window, the
// tray and the web views belong to it. The process is made per-monitor DPI aware and COM is initialised there
// (single-threaded apartment, as WebView2 needs).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/event_loop.h"
#include "platform/win32/process.h"
#include "platform/win32/system_queries.h"
#include "platform/win32/tray.h"
#include "platform/win32/windows.h"

namespace kivro::platform::win32 {

class Win32Platform final : public Platform {
public:
    // `args`: the command line without the program. Fails when COM cannot be initialised.
    static Result<std::unique_ptr<Win32Platform>> create(std::vector<std::wstring> args);
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // Starts the shared web view environment, its profile in `profile_folder`. Fails with a readable text when
    // the WebView2 runtime is missing or refuses to start; the app cannot be built then.
    Status start_web(const std::filesystem::path& profile_folder) { return m_windows.start_web(profile_folder); }

    EventLoop& loop() override { return m_loop; }
    Windows& windows() override { return m_windows; }
    Screen& screen() override { return m_screen; }
    Pointer& pointer() override { return m_input; }
    Idle& idle() override { return m_input; }
    Power& power() override { return m_power; }
    Tray& tray() override { return m_tray; }
    Process& process() override { return m_process; }
    Http& http() override;

    void serve_pages(PageRequestHandler handler) override { m_windows.serve_pages(std::move(handler)); }
    int run(std::function<void()> on_started) override;

    Win32Loop& win32_loop() { return m_loop; }
    Win32Windows& win32_windows() { return m_windows; }
    Win32Tray& win32_tray() { return m_tray; }

private:
    explicit Win32Platform(std::vector<std::wstring> args);

    Win32Loop m_loop;
    Win32Process m_process;
    Win32Windows m_windows;
    Win32Screen m_screen;
    Win32Input m_input;
    Win32Power m_power;
    Win32Tray m_tray;
};

// Shows `text` to the user in a message box titled "Kivro" with an error icon, and waits until it is closed.
void show_fatal_message(const std::string& text);

// As show_fatal_message, with `question` below the text and Yes and No buttons; Yes opens `url` (https only) in
// the user's browser. Answers whether the page was opened.
bool offer_fatal_link(const std::string& text, const std::string& question, const std::string& url);

}  // namespace kivro::platform::win32
