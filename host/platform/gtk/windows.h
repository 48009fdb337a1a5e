// Top-level GTK windows, each holding one web view.
//
// Every request may come from any thread and is carried to the loop (see `GtkLoop::call`); `exists` and
// `labels` answer from a snapshot of the window list under its lock without waiting for the loop.
//
// Positions and sizes: GDK works in logical pixels; the window's integer scale factor converts to and from the
// physical pixels of the interface. The outer rectangle is the window-manager frame when the window is mapped
// (frame extents), else the requested position and size. Measuring the frame takes several X round trips, so a
// mapped window's geometry is kept once measured and answered from any thread until GTK reports a change
// (the desktop's watchers ask for every pet window many times a second).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/common/window_registry.h"
#include "platform/gtk/event_loop.h"
#include "platform/gtk/sprite_layer.h"
#include "platform/gtk/web_shell.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

class GtkWindows final : public Windows {
public:
    // `sprite_layers`: pet windows paint their frames on a sprite layer (false: the pages draw them, as in a
    // browser; a benchmark's way to hold one against the other).
    GtkWindows(GtkLoop& loop, WebShell& web, bool sprite_layers = true);
    // Loop thread: destroys the windows still open, without raising window-gone.
    ~GtkWindows() override;
    GtkWindows(const GtkWindows&) = delete;
    GtkWindows& operator=(const GtkWindows&) = delete;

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
    bool draws_sprites() const override { return m_sprite_layers; }
    Status set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) override;
    void prepare_sprite_sheet(const SpriteSheet& sheet) override;
    Status play_sprite(const std::string& label, const SpriteAnimation& animation) override;
    Result<std::optional<SpriteFrame>> sprite_frame(const std::string& label) override;
    Result<std::vector<SpriteRowBounds>> sprite_row_bounds(const std::string& label) override;
    Result<bool> takes_input_at(const std::string& label, double x, double y) override;
    std::vector<std::string> top_first(std::vector<std::string> labels) override;

    void on_close_request(CloseRequestHandler handler) override;
    void on_window_gone(WindowGoneHandler handler) override;

    // Loop thread. The window's toplevel and view, or null when there is no such window.
    GtkWidget* widget(const std::string& label);
    WebKitWebView* view(const std::string& label);

    struct Record;
    struct Geometry {
        GdkRectangle outer;  // logical pixels
        int scale;           // the window's integer scale factor
    };

private:
    // Any thread: the kept geometry, else measured on the loop.
    Result<Geometry> geometry(const std::string& label);
    // Loop thread: measures the window now, keeping the answer when the window is mapped.
    Geometry measure(Record& record);
    // Loop thread: drops the kept geometry of a toplevel.
    void forget_geometry(GtkWidget* window);
    Status create_on_loop(const WindowSpec& spec);
    void forget(const std::string& label);
    void watch_compositing();
    void warn_if_not_composited();

    GtkLoop& m_loop;
    WebShell& m_web;
    const bool m_sprite_layers;
    SpriteSheets m_sheets;  // loop thread; outlives the windows' sprite layers
    // Loop thread: frames read ahead for windows to come, held until `m_prepared_release` lets them go.
    std::vector<std::shared_ptr<const ScaledFrames>> m_prepared;
    guint m_prepared_release = 0;
    WindowRegistry<Record> m_windows;
    CloseRequestHandler m_on_close;
    WindowGoneHandler m_on_gone;
    bool m_closing = false;
    bool m_compositing_warned = false;
};

}  // namespace kivro::platform::gtk
