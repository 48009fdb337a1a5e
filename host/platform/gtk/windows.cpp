#include "platform/gtk/windows.h"

#include <gdk/gdkx.h>
// Xlib names a macro after the interface's own `Status`.
#undef Status
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "platform/gtk/screen.h"

namespace kivro::platform::gtk {

struct GtkWindows::Record {
    std::string label;
    GtkWidget* window = nullptr;  // owned by GTK's toplevel list until destroyed
    WebKitWebView* view = nullptr;
    bool resizable = true;
    bool transparent = false;
    // Guarded by the registry's lock: the geometry last measured while the window was mapped, kept until GTK
    // reports a change. Readers on other threads answer from it without waiting for the loop or the X server.
    std::optional<Geometry> geometry;
    // Loop thread only: a move or resize asked of a mapped window that the window manager has not yet carried
    // out. Until the window reaches it (or the manager has had time to answer otherwise), the request is the
    // answer, so a reader right after a request never sees the place or size the window is leaving.
    struct Pending {
        int a = 0;
        int b = 0;
        gint64 until_us = 0;  // monotonic
    };
    std::optional<Pending> moving;  // outer x, y
    std::optional<Pending> sizing;  // inner width, height
    // Loop thread only: the pet's frames drawn under the page, made with the first sheet.
    std::unique_ptr<SpriteLayer> sprite;
};

namespace {
constexpr const char* position_key = "kivro-requested-position";

struct RequestedPosition {
    int x;
    int y;
};

// Window managers may place a new window themselves even when it asks for a position (some do for normal
// windows, openbox when it is busy placing another); once the window is managed, a move is always obeyed.
gboolean on_managed(GtkWidget* widget, GdkEvent*, gpointer) {
    auto* requested = static_cast<RequestedPosition*>(g_object_get_data(G_OBJECT(widget), position_key));
    if (requested) {
        gtk_window_move(GTK_WINDOW(widget), requested->x, requested->y);
        g_object_set_data(G_OBJECT(widget), position_key, nullptr);
    }
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_managed), nullptr);
    return FALSE;
}

// How long a request stands in for the window's geometry when the window manager neither carries it out nor
// answers otherwise (it may keep a window on screen, or ignore a move to where the window already is).
constexpr gint64 pending_request_us = 500'000;

// A move asked for later replaces the creation position.
void move_to(GtkWindows::Record& record, int x, int y) {
    g_object_set_data(G_OBJECT(record.window), position_key, nullptr);
    if (gtk_widget_get_mapped(record.window)) {
        record.moving = GtkWindows::Record::Pending{x, y, g_get_monotonic_time() + pending_request_us};
    }
    gtk_window_move(GTK_WINDOW(record.window), x, y);
}
}  // namespace

namespace {

constexpr const char* label_key = "kivro-window-label";

int scale_of(GtkWidget* window) {
    return std::max(1, gtk_widget_get_scale_factor(window));
}

// Logical GDK coordinate from a double, saturated to int.
int to_gdk(double value) {
    if (!std::isfinite(value)) return 0;
    double limit = static_cast<double>(std::numeric_limits<int>::max());
    return static_cast<int>(std::lround(std::clamp(value, -limit, limit)));
}

// The outer rectangle in logical pixels: the window-manager frame once mapped, the request before.
GdkRectangle outer_logical(GtkWidget* window) {
    GdkRectangle rect{};
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && gtk_widget_get_mapped(window)) {
        gdk_window_get_frame_extents(gdk_window, &rect);
        return rect;
    }
    gtk_window_get_position(GTK_WINDOW(window), &rect.x, &rect.y);
    gtk_window_get_size(GTK_WINDOW(window), &rect.width, &rect.height);
    return rect;
}

// The label a toplevel was created with, or null.
const char* label_of(GtkWidget* window) {
    return static_cast<const char*>(g_object_get_data(G_OBJECT(window), label_key));
}

// A window the user cannot resize keeps the size the host gives it, larger or smaller than before. It is not
// made with GTK's own non-resizable flag: that sizes the window to its content's request, and a web view asks
// for the size of the page it shows, which fills the view, so such a window could grow but never shrink again.
// Equal minimum and maximum sizes keep the user (and the window manager) from resizing it all the same.
void fix_size(GtkWindow* window, int width, int height) {
    GdkGeometry geometry{};
    geometry.min_width = geometry.max_width = width;
    geometry.min_height = geometry.max_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(window, width, height);
}

void resize_inner(GtkWindows::Record& record, int width, int height) {
    if (gtk_widget_get_mapped(record.window)) {
        record.sizing = GtkWindows::Record::Pending{width, height, g_get_monotonic_time() + pending_request_us};
    }
    if (record.resizable) {
        gtk_window_resize(GTK_WINDOW(record.window), width, height);
    } else {
        fix_size(GTK_WINDOW(record.window), width, height);
    }
}

// An X server timestamp that window managers accept as fresh for focus requests.
guint32 server_time(GtkWidget* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
    return GDK_CURRENT_TIME;
}

// Only the first map is kept from taking the focus; afterwards the window can be focused like any other.
gboolean on_first_map(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_first_map), nullptr);
    return FALSE;
}

void set_icon(GtkWindow* window, const std::vector<uint8_t>& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

}  // namespace

GtkWindows::GtkWindows(GtkLoop& loop, WebShell& web, bool sprite_layers)
    : m_loop(loop), m_web(web), m_sprite_layers(sprite_layers), m_windows(loop) {
    watch_compositing();
}

GtkWindows::~GtkWindows() {
    if (m_prepared_release) g_source_remove(m_prepared_release);
    m_closing = true;
    const auto open = m_windows.locked([](const auto& records) {
        std::vector<GtkWidget*> list;
        list.reserve(records.size());
        for (const auto& [label, record] : records) list.push_back(record->window);
        return list;
    });
    for (GtkWidget* window : open) gtk_widget_destroy(window);
    g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
}

GtkWidget* GtkWindows::widget(const std::string& label) {
    Record* record = m_windows.find(label);
    return record ? record->window : nullptr;
}

WebKitWebView* GtkWindows::view(const std::string& label) {
    Record* record = m_windows.find(label);
    return record ? record->view : nullptr;
}

bool GtkWindows::exists(const std::string& label) {
    return m_windows.contains(label);
}

std::vector<std::string> GtkWindows::labels() {
    return m_windows.labels();
}

void GtkWindows::on_close_request(CloseRequestHandler handler) {
    m_on_close = std::move(handler);
}
void GtkWindows::on_window_gone(WindowGoneHandler handler) {
    m_on_gone = std::move(handler);
}

Status GtkWindows::create(const WindowSpec& spec) {
    return m_loop.call([&]() -> Status { return create_on_loop(spec); },
                       []() -> Status { return std::unexpected(GtkLoop::stopped_text); });
}

Status GtkWindows::create_on_loop(const WindowSpec& spec) {
    if (spec.label.empty()) return std::unexpected("a window needs a label");
    if (exists(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists");
    if (!(spec.width > 0) || !(spec.height > 0) || !std::isfinite(spec.width) || !std::isfinite(spec.height))
        return std::unexpected("the window size must be positive");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_window = GTK_WINDOW(window);
    // An empty title shows as "Unnamed Window" in frames and switchers; such a window carries the app's name.
    const char* app_name = g_get_application_name();
    gtk_window_set_title(gtk_window, spec.title.empty() && app_name ? app_name : spec.title.c_str());
    if (!spec.icon_png.empty()) set_icon(gtk_window, spec.icon_png);
    g_object_set_data_full(G_OBJECT(window), label_key, g_strdup(spec.label.c_str()), g_free);

    if (spec.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
            gtk_widget_set_visual(window, rgba);
        }
        gtk_widget_set_app_paintable(window, TRUE);
    }
    gtk_window_set_decorated(gtk_window, spec.decorations ? TRUE : FALSE);
    // Ancillary windows (kept off the taskbar) are utility windows: window managers keep them out of window
    // lists and offer no minimize for them.
    gtk_window_set_type_hint(gtk_window,
                             spec.skip_taskbar ? GDK_WINDOW_TYPE_HINT_UTILITY : GDK_WINDOW_TYPE_HINT_NORMAL);
    if (spec.always_on_top) gtk_window_set_keep_above(gtk_window, TRUE);
    if (spec.skip_taskbar) {
        gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
        gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    }
    if (spec.all_workspaces) gtk_window_stick(gtk_window);
    if (!spec.focus_on_create) {
        gtk_window_set_focus_on_map(gtk_window, FALSE);
        gtk_window_set_accept_focus(gtk_window, FALSE);
        g_signal_connect(window, "map-event", G_CALLBACK(&on_first_map), nullptr);
    }

    int width = to_gdk(spec.width);
    int height = to_gdk(spec.height);
    WebKitWebView* view = m_web.create_view(spec.label, spec.init_script);
    if (spec.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }
    gtk_window_set_default_size(gtk_window, width, height);
    if (!spec.resizable) {
        fix_size(gtk_window, width, height);
    } else if (spec.min_width || spec.min_height) {
        GdkGeometry geometry{};
        geometry.min_width = spec.min_width ? to_gdk(*spec.min_width) : 1;
        geometry.min_height = spec.min_height ? to_gdk(*spec.min_height) : 1;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.x && spec.y) {
        const gint x = to_gdk(*spec.x), y = to_gdk(*spec.y);
        gtk_window_move(gtk_window, x, y);
        auto* requested = new RequestedPosition{x, y};
        g_object_set_data_full(G_OBJECT(window), position_key, requested,
                               [](gpointer data) { delete static_cast<RequestedPosition*>(data); });
        g_signal_connect(window, "map-event", G_CALLBACK(&on_managed), nullptr);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkWindows*>(data);
                         const char* label = label_of(widget);
                         if (!label || !self->m_on_close) return FALSE;
                         return self->m_on_close(label) ? TRUE : FALSE;
                     }),
                     this);
    // Whatever may move, resize, map or rescale the window, or change its frame, drops the measured geometry.
    for (const char* change : {"configure-event", "map-event", "unmap-event", "window-state-event",
                               "property-notify-event"}) {
        g_signal_connect(window, change, G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                             static_cast<GtkWindows*>(data)->forget_geometry(widget);
                             return FALSE;
                         }),
                         this);
    }
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
                         static_cast<GtkWindows*>(data)->forget_geometry(GTK_WIDGET(object));
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* self = static_cast<GtkWindows*>(data);
                         if (const char* label = label_of(widget)) self->forget(label);
                     }),
                     this);

    gtk_widget_realize(window);
    if (GdkWindow* gdk_window = gtk_widget_get_window(window)) {
        if (!spec.minimizable || !spec.maximizable) {
            // Named positively: window managers differ on the "all but these" form.
            int functions = GDK_FUNC_MOVE | GDK_FUNC_CLOSE;
            if (spec.resizable) functions |= GDK_FUNC_RESIZE;
            if (spec.minimizable) functions |= GDK_FUNC_MINIMIZE;
            if (spec.maximizable) functions |= GDK_FUNC_MAXIMIZE;
            gdk_window_set_functions(gdk_window, static_cast<GdkWMFunction>(functions));
        }
        // In a Wayland session the windows are XWayland's, managed by the compositor's own X11 window manager,
        // which may honour neither a window's position nor keep-above (weston's does neither). A window that stands
        // where it says, above the others, without frame or focus (a pet) is made override-redirect there:
        // XWayland shows it at its own position above every managed window, in weston, mutter and KWin alike.
        const char* wayland = g_getenv("WAYLAND_DISPLAY");
        if (wayland && *wayland && spec.always_on_top && !spec.decorations && !spec.focus_on_create)
            gdk_window_set_override_redirect(gdk_window, TRUE);
        if (!spec.shadow) {
            // Compositors that draw shadows (picom and its forks) leave out windows that carry this property as 0.
            guint32 no_shadow = 0;
            gdk_property_change(gdk_window, gdk_atom_intern_static_string("_COMPTON_SHADOW"),
                                gdk_atom_intern_static_string("CARDINAL"), 32, GDK_PROP_MODE_REPLACE,
                                reinterpret_cast<const guchar*>(&no_shadow), 1);
        }
    }

    auto record = std::make_unique<Record>();
    record->label = spec.label;
    record->window = window;
    record->view = view;
    record->resizable = spec.resizable;
    record->transparent = spec.transparent;
    m_windows.add(spec.label, std::move(record));
    if (spec.transparent) warn_if_not_composited();

    webkit_web_view_load_uri(view, WebShell::page_address(spec.url).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    // Asked before the window is mapped, it maps minimized.
    if (spec.minimized) gtk_window_iconify(gtk_window);
    if (spec.visible) gtk_widget_show(window);
    return {};
}

void GtkWindows::forget(const std::string& label) {
    if (!m_windows.take(label)) return;
    if (!m_closing && m_on_gone) m_on_gone(label);
}

GtkWindows::Geometry GtkWindows::measure(Record& record) {
    Geometry geometry{outer_logical(record.window), scale_of(record.window)};
    const gint64 now = g_get_monotonic_time();
    GdkWindow* gdk_window = gtk_widget_get_window(record.window);
    if (record.moving) {
        if (now >= record.moving->until_us ||
            (geometry.outer.x == record.moving->a && geometry.outer.y == record.moving->b)) {
            record.moving.reset();
        } else {
            geometry.outer.x = record.moving->a;
            geometry.outer.y = record.moving->b;
        }
    }
    if (record.sizing && gdk_window) {
        // The frame (if any) keeps its thickness: the outer size is the asked inner size plus the frame.
        const int frame_w = geometry.outer.width - gdk_window_get_width(gdk_window);
        const int frame_h = geometry.outer.height - gdk_window_get_height(gdk_window);
        if (now >= record.sizing->until_us || (frame_w + record.sizing->a == geometry.outer.width &&
                                               frame_h + record.sizing->b == geometry.outer.height)) {
            record.sizing.reset();
        } else {
            geometry.outer.width = record.sizing->a + frame_w;
            geometry.outer.height = record.sizing->b + frame_h;
        }
    }
    // Before the window is mapped the answer is only the request, which a window manager may still change;
    // while a request is on its way the answer is kept only until the window manager's reply.
    if (gtk_widget_get_mapped(record.window) && !record.moving && !record.sizing) {
        m_windows.locked([&](auto&) { record.geometry = geometry; });
    }
    return geometry;
}

void GtkWindows::forget_geometry(GtkWidget* window) {
    const char* label = label_of(window);
    if (!label) return;
    m_windows.locked([label](auto& records) {
        if (auto it = records.find(label); it != records.end()) it->second->geometry.reset();
    });
}

Result<GtkWindows::Geometry> GtkWindows::geometry(const std::string& label) {
    const auto kept = m_windows.locked([&](const auto& records) -> std::optional<Geometry> {
        auto it = records.find(label);
        return it != records.end() ? it->second->geometry : std::nullopt;
    });
    if (kept) return *kept;
    return m_windows.with_window<Geometry>(label, [this](Record& r) -> Result<Geometry> { return measure(r); });
}

Result<PointI> GtkWindows::outer_position(const std::string& label) {
    auto geometry = this->geometry(label);
    if (!geometry) return std::unexpected(geometry.error());
    return PointI{geometry->outer.x * geometry->scale, geometry->outer.y * geometry->scale};
}

Result<SizeU> GtkWindows::outer_size(const std::string& label) {
    auto geometry = this->geometry(label);
    if (!geometry) return std::unexpected(geometry.error());
    const auto scale = static_cast<uint32_t>(geometry->scale);
    return SizeU{static_cast<uint32_t>(std::max(0, geometry->outer.width)) * scale,
                 static_cast<uint32_t>(std::max(0, geometry->outer.height)) * scale};
}

Result<double> GtkWindows::scale_factor(const std::string& label) {
    auto geometry = this->geometry(label);
    if (!geometry) return std::unexpected(geometry.error());
    return geometry->scale;
}

Result<std::optional<Monitor>> GtkWindows::current_monitor(const std::string& label) {
    return m_windows.with_window<std::optional<Monitor>>(label, [](Record& r) -> Result<std::optional<Monitor>> {
        GdkWindow* gdk_window = gtk_widget_get_window(r.window);
        if (!gdk_window) return std::optional<Monitor>{};
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(r.window), gdk_window);
        if (!monitor) return std::optional<Monitor>{};
        return std::optional<Monitor>{monitor_from_gdk(monitor)};
    });
}

Result<bool> GtkWindows::is_visible(const std::string& label) {
    return m_windows.with_window<bool>(label,
                                       [](Record& r) -> Result<bool> { return gtk_widget_get_visible(r.window) != 0; });
}

Status GtkWindows::minimize(const std::string& label) {
    return m_windows.with_window<void>(label, [this](Record& r) -> Status {
        forget_geometry(r.window);
        gtk_window_iconify(GTK_WINDOW(r.window));
        return {};
    });
}

Status GtkWindows::unminimize(const std::string& label) {
    return m_windows.with_window<void>(label, [this](Record& r) -> Status {
        forget_geometry(r.window);
        gtk_window_deiconify(GTK_WINDOW(r.window));
        return {};
    });
}

Status GtkWindows::show(const std::string& label) {
    return m_windows.with_window<void>(label, [this](Record& r) -> Status {
        forget_geometry(r.window);
        gtk_widget_show(r.window);
        return {};
    });
}

Status GtkWindows::focus(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& r) -> Status {
        gtk_window_set_accept_focus(GTK_WINDOW(r.window), TRUE);
        gtk_window_present_with_time(GTK_WINDOW(r.window), server_time(r.window));
        return {};
    });
}

Status GtkWindows::set_inner_size(const std::string& label, double width, double height) {
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
        return std::unexpected("the window size must be positive");
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        forget_geometry(r.window);
        resize_inner(r, to_gdk(width), to_gdk(height));
        return {};
    });
}

Status GtkWindows::set_position_logical(const std::string& label, double x, double y) {
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        forget_geometry(r.window);
        move_to(r, to_gdk(x), to_gdk(y));
        return {};
    });
}

Status GtkWindows::set_position_physical(const std::string& label, int32_t x, int32_t y) {
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        double scale = scale_of(r.window);
        forget_geometry(r.window);
        move_to(r, to_gdk(x / scale), to_gdk(y / scale));
        return {};
    });
}

Status GtkWindows::start_dragging(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& r) -> Status {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(r.window)));
        if (!pointer) return std::unexpected("there is no pointer to drag with");
        GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(r.window));
        int x = 0, y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position(root, pointer, &x, &y, &mask);
        // A move started with the button already up would leave the window stuck to the pointer.
        if ((mask & GDK_BUTTON1_MASK) == 0) return std::unexpected("the mouse button is not held");
        gtk_window_begin_move_drag(GTK_WINDOW(r.window), 1, x, y, gtk_get_current_event_time());
        return {};
    });
}

Status GtkWindows::destroy(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& r) -> Status {
        gtk_widget_destroy(r.window);
        return {};
    });
}

Status GtkWindows::run_script(const std::string& label, const std::string& script) {
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        webkit_web_view_evaluate_javascript(r.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
        return {};
    });
}

Status GtkWindows::set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) {
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        if (!r.sprite) r.sprite = std::make_unique<SpriteLayer>(r.window, m_sheets);
        return r.sprite->set_sheet(sheet);
    });
}

void GtkWindows::prepare_sprite_sheet(const SpriteSheet& sheet) {
    const int device_scale = m_loop.call(
        [] {
            GdkWindow* root = gdk_get_default_root_window();
            return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
        },
        [] { return 1; });
    auto made = SpriteSheets::make(sheet, device_scale);
    if (!made) return;   // the window that shows it says why
    m_loop.call(
        [&] {
            m_sheets.keep(sheet, device_scale, *made);
            m_prepared.push_back(*made);
            if (m_prepared_release) return;
            // Long enough for the restore that asked; a window that took the frames keeps them.
            m_prepared_release = g_timeout_add_seconds(
                10,
                +[](gpointer data) -> gboolean {
                    auto* self = static_cast<GtkWindows*>(data);
                    self->m_prepared.clear();
                    self->m_prepared_release = 0;
                    return G_SOURCE_REMOVE;
                },
                this);
        },
        [] {});
}

Status GtkWindows::play_sprite(const std::string& label, const SpriteAnimation& animation) {
    return m_windows.with_window<void>(label, [&](Record& r) -> Status {
        if (!r.sprite) return std::unexpected("the pet's sprite has no sheet yet");
        return r.sprite->play(animation);
    });
}

Result<std::optional<SpriteFrame>> GtkWindows::sprite_frame(const std::string& label) {
    return m_windows.with_window<std::optional<SpriteFrame>>(
        label, [](Record& r) -> Result<std::optional<SpriteFrame>> {
            if (!r.sprite) return std::optional<SpriteFrame>{};
            return r.sprite->shown();
        });
}

Result<std::vector<SpriteRowBounds>> GtkWindows::sprite_row_bounds(const std::string& label) {
    return m_windows.with_window<std::vector<SpriteRowBounds>>(
        label, [](Record& r) -> Result<std::vector<SpriteRowBounds>> {
            if (!r.sprite) return std::vector<SpriteRowBounds>{};
            return r.sprite->row_bounds();
        });
}

Result<bool> GtkWindows::takes_input_at(const std::string& label, double x, double y) {
    return m_windows.with_window<bool>(label, [&](Record& r) -> Result<bool> {
        if (!r.sprite) return true;  // no input shape: the whole window takes the pointer
        return r.sprite->takes_input_at(x, y);
    });
}

std::vector<std::string> GtkWindows::top_first(std::vector<std::string> labels) {
    // Each label's place in the window manager's stacking list (1 for the top-most), where it keeps one; a
    // label not found there goes last, and without the list the order stays.
    const auto ranks = m_loop.call(
        [&] {
            std::map<std::string, ptrdiff_t> out;
            GdkScreen* screen = gdk_screen_get_default();
            GList* stack = screen ? gdk_screen_get_window_stack(screen) : nullptr;  // bottom-most first
            const auto depth = static_cast<ptrdiff_t>(g_list_length(stack));
            m_windows.locked([&](const auto& records) {
                for (const auto& label : labels) {
                    const auto it = records.find(label);
                    if (it == records.end()) continue;
                    const gint at = g_list_index(stack, gtk_widget_get_window(it->second->window));
                    if (at >= 0) out[label] = depth - at;
                }
            });
            g_list_free_full(stack, g_object_unref);
            return out;
        },
        [] { return std::map<std::string, ptrdiff_t>{}; });
    const auto rank = [&](const std::string& label) {
        const auto it = ranks.find(label);
        return it != ranks.end() ? it->second : std::numeric_limits<ptrdiff_t>::max();
    };
    std::ranges::stable_sort(labels, {}, rank);
    return labels;
}

void GtkWindows::watch_compositing() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* changed, gpointer data) {
                         auto* self = static_cast<GtkWindows*>(data);
                         if (gdk_screen_is_composited(changed)) {
                             self->m_compositing_warned = false;
                             return;
                         }
                         const bool any_transparent = self->m_windows.locked([](const auto& records) {
                             return std::ranges::any_of(records,
                                                        [](const auto& entry) { return entry.second->transparent; });
                         });
                         if (any_transparent) self->warn_if_not_composited();
                     }),
                     this);
}

void GtkWindows::warn_if_not_composited() {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen || gdk_screen_is_composited(screen) || m_compositing_warned) return;
    m_compositing_warned = true;
    std::fprintf(stderr,
                 "[window] no compositing manager is running, so the transparent parts of pet windows show black; "
                 "start one (for example xcompmgr or picom) or enable compositing in the window manager\n");
    std::fflush(stderr);
}

}  // namespace kivro::platform::gtk
