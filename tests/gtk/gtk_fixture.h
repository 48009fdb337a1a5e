// Shared pieces of the GTK backend tests: one platform for the whole run (GTK and the web context exist once
// per process), a loop pump, a small page server and X11 readers.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/gtk_platform.h"

namespace kivro::gtk_test {

using namespace std::chrono_literals;
namespace gtk = kivro::platform::gtk;
namespace platform = kivro::platform;

gtk::GtkPlatform& backend();
// The private folder of this run (runtime, data and config homes live under it).
const std::filesystem::path& run_root();
// The file the desktop opener of this run appends each URL it is handed to.
std::filesystem::path opened_urls_file();
std::vector<std::string> opened_urls();

// Turns the GTK loop on this (the loop) thread until `done` or the timeout; answers `done()`.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
void pump_for(std::chrono::milliseconds duration);

// Serves `kivro://app/<path>` for the tests: fixed pages, plus `/report`, where a page POSTs a text that the
// tests read back per window label. Every request is recorded.
class Pages {
public:
    static Pages& instance();
    void add(const std::string& path, std::string html);
    // Overrides the answer for one path (the handler gets the request and its responder).
    void route(const std::string& path, std::function<void(platform::PageRequest, platform::Responder)> handler);
    std::vector<std::string> reports(const std::string& label);
    std::vector<platform::PageRequest> requests();
    void clear();
    void handle(platform::PageRequest request, platform::Responder respond);

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_pages;
    std::map<std::string, std::function<void(platform::PageRequest, platform::Responder)>> m_routes;
    std::map<std::string, std::vector<std::string>> m_reports;
    std::vector<platform::PageRequest> m_requests;
};

// The script a page runs to hand a text to the tests.
inline constexpr const char* report_js =
    "function report(text){return fetch('/report',{method:'POST',body:String(text)});}";

// Waits for the page of `label` to report `text`.
bool wait_report(const std::string& label, const std::string& text, std::chrono::milliseconds timeout = 15s);

// A window spec shaped like a pet window.
platform::WindowSpec pet_spec(const std::string& label, const std::string& url, double x, double y);

// ---- X11 ----
unsigned long xid_of(const std::string& label);
// The names in an atom-list property of a window (_NET_WM_STATE, _NET_WM_ALLOWED_ACTIONS).
std::vector<std::string> atom_list(unsigned long xid, const char* property);
inline std::vector<std::string> net_wm_state(unsigned long xid) {
    return atom_list(xid, "_NET_WM_STATE");
}
std::optional<unsigned long> wm_desktop(unsigned long xid);
// The 32-bit items of a window property of any type.
std::vector<unsigned long> cardinal_list(unsigned long xid, const char* property);
unsigned long active_window();
// ARGB of one pixel of a window, read with XGetImage from the window's own (32-bit) visual.
std::optional<uint32_t> window_pixel(unsigned long xid, int x, int y);
// Drives the pointer through XTest on a connection of its own, like a physical mouse (the server releases its
// buttons when the connection closes). Restores the normal button mapping when it goes.
class FakeMouse {
public:
    FakeMouse();
    ~FakeMouse();
    FakeMouse(const FakeMouse&) = delete;
    FakeMouse& operator=(const FakeMouse&) = delete;
    void move(int x, int y);
    void button(unsigned physical, bool down);
    // Left-handed mapping: physical buttons 1 and 3 swapped.
    void set_swapped(bool swapped);

private:
    struct _XDisplay* m_display;
};

// Runs a shell command (xdotool, xprop); answers its exit status.
int sh(const std::string& command);

}  // namespace kivro::gtk_test
