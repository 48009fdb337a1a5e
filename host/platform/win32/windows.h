// The app's windows on Windows: one top-level window (frame.h) per label, each holding a WebView2 controller.
//
// Web views: every view is created from one shared environment (one browser process, one profile under
// `<data folder>/webview`, so every page shares one origin and one local storage). Pages are served from the
// virtual host `page_origin`: every request to it reaches the page handler with the calling window's label (the
// handler is registered per view, so the label never comes from the page). The window's init script runs at
// document creation, before any page script.
//
// Threads: every request may come from any thread; it is carried to the loop and answered from there.
// `exists` and `labels` read the window list under its lock without waiting for the loop.
//
// Sprite layers: this backend draws no sprite layer of its own (`draws_sprites` is false); the pet page draws its
// frames. `set_sprite_sheet` checks the sheet can be read and keeps the frame bookkeeping, so the logic's calls
// and queries behave as elsewhere.
//
// Transparent windows (the pets) take clicks only where their page draws (window_shape.h): while the pointer is
// within a window's bounds its view is captured every `shape_capture_ms` and the window's region follows the
// drawn pixels, so the pet, its bubble and its menu take the pointer and a click anywhere else reaches the window
// below. A window the pointer is away from costs no capture.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/window_registry.h"
#include "platform/platform.h"
#include "platform/win32/event_loop.h"

namespace kivro::platform::win32 {

// Why the web views cannot start when Microsoft's WebView2 Runtime is missing (kivro.exe then offers its download).
inline constexpr const char* webview2_missing_text = "the Microsoft Edge WebView2 Runtime is not installed";

// The origin pages are served from (a reserved name, never looked up on the network).
inline constexpr char page_origin[] = "https://app.kivro.example";

class WebEnvironment;

class Win32Windows final : public Windows {
public:
    Win32Windows(Win32Loop& loop);
    ~Win32Windows() override;
    Win32Windows(const Win32Windows&) = delete;
    Win32Windows& operator=(const Win32Windows&) = delete;

    // Starts the shared web view environment with its profile in `profile_folder` and waits for it (on the loop
    // thread, pumping messages). Fails with the loader's description when no WebView2 runtime is installed.
    Status start_web(const std::filesystem::path& profile_folder);
    void serve_pages(PageRequestHandler handler);
    // Without a web environment (tests of the window layer): windows get no web view.
    bool has_web() const;

    Status create(const WindowSpec& spec) override;
    bool exists(const std::string& label) override;
    std::vector<std::string> labels() override;
    Result<PointI> outer_position(const std::string& label) override;
    Result<SizeU> outer_size(const std::string& label) override;
    Result<double> scale_factor(const std::string& label) override;
    Result<std::optional<Monitor>> current_monitor(const std::string& label) override;
    Result<bool> is_visible(const std::string& label) override;
    Status minimize(const std::string& label) override;
    Status unminimize(const std::string& label) override;
    Status show(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status set_inner_size(const std::string& label, double width, double height) override;
    Status set_position_logical(const std::string& label, double x, double y) override;
    Status set_position_physical(const std::string& label, int32_t x, int32_t y) override;
    Status start_dragging(const std::string& label) override;
    Status destroy(const std::string& label) override;
    Status run_script(const std::string& label, const std::string& script) override;
    bool draws_sprites() const override { return false; }
    Status set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) override;
    Status play_sprite(const std::string& label, const SpriteAnimation& animation) override;
    Result<std::optional<SpriteFrame>> sprite_frame(const std::string& label) override;
    void on_close_request(CloseRequestHandler handler) override;
    void on_window_gone(WindowGoneHandler handler) override;

    // Loop thread: the window of `label`, or null.
    HWND handle(const std::string& label);

    struct Record;

    // How often a transparent window's drawn pixels are read again while the pointer is within its bounds: a
    // bubble or menu the page opens takes clicks within this time.
    static constexpr UINT shape_capture_ms = 150;

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void forget(HWND window);
    // Asks the window's view for a capture and gives the window the shape of its drawn pixels (one capture at a
    // time per window).
    void capture_shape(HWND window);

    Win32Loop& m_loop;
    std::unique_ptr<WebEnvironment> m_web;
    PageRequestHandler m_pages;
    WindowRegistry<Record> m_windows;
    CloseRequestHandler m_on_close;
    WindowGoneHandler m_on_gone;
};

}  // namespace kivro::platform::win32
