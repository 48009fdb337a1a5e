#include "platform/gtk/tray.h"

#include <gdk/gdkx.h>
// Xlib names a macro after the interface's own `Status`.
#undef Status
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "platform/gtk/gobject.h"

namespace kivro::platform::gtk {

namespace {

// How long the desktop may take to say whether a tray host took the icon before the silence counts as "no".
constexpr guint first_reading_ms = 3000;

// An XEmbed system tray (the older kind, still the one many panels and tiling bars offer) shows the indicator's
// own fallback icon; it is there when some client owns the screen's tray selection.
bool xembed_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const int screen = DefaultScreen(xdisplay);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(xdisplay, name.c_str(), False);
    return XGetSelectionOwner(xdisplay, selection) != None;
}

}  // namespace

IndicatorTray::IndicatorTray(GtkLoop& loop, std::filesystem::path icon_dir)
    : m_loop(loop), m_icon_dir(std::move(icon_dir)) {}

IndicatorTray::~IndicatorTray() {
    if (m_first_reading) g_source_remove(m_first_reading);
    if (m_indicator) {
        app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(m_indicator);
    }
    if (m_menu) gtk_widget_destroy(m_menu);
    if (!m_icon_file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_icon_file, ignored);
    }
}

Status IndicatorTray::create(const TraySpec& spec, std::function<void(const std::string& item_id)> on_item) {
    return m_loop.call([&]() -> Status { return create_on_loop(spec, std::move(on_item)); },
                       []() -> Status { return std::unexpected(GtkLoop::stopped_text); });
}

Status IndicatorTray::create_on_loop(const TraySpec& spec, std::function<void(const std::string&)> on_item) {
    if (m_indicator) return std::unexpected("the tray icon exists already");
    if (spec.id.empty()) return std::unexpected("the tray icon needs an id");
    if (spec.png.empty()) return std::unexpected("the tray icon has no image");
    if (m_icon_dir.empty()) return std::unexpected("the tray icon has no folder for its image");

    // The name carries the process id so that a restarted instance never shows a stale cached image.
    std::string icon_name = spec.id + "-" + std::to_string(getpid());
    std::filesystem::path icon_file = m_icon_dir / (icon_name + ".png");
    GErrorBox error;
    if (!g_file_set_contents_full(icon_file.c_str(), reinterpret_cast<const char*>(spec.png.data()),
                                  static_cast<gssize>(spec.png.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600,
                                  error.out()))
        return std::unexpected(std::string("the tray icon could not be written: ") + error.message());
    m_icon_file = icon_file;

    // The icon is named by its absolute path, which tray hosts and the status-icon fallback both load. An icon
    // theme path is never set: the indicator's own handling of one walks past the end of GTK's search-path list
    // whenever the icon theme changes.
    AppIndicator* indicator =
        app_indicator_new(spec.id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator) return std::unexpected("the tray icon could not be created");
    app_indicator_set_title(indicator, spec.tooltip.c_str());
    app_indicator_set_icon_full(indicator, icon_file.c_str(), spec.tooltip.c_str());

    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : spec.items) {
        if (item.id.empty()) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
        g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                             auto* self = static_cast<IndicatorTray*>(data);
                             const auto* id =
                                 static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "kivro-tray-item"));
                             if (id && self->m_on_item) self->m_on_item(id);
                         }),
                         this);
        g_object_set_data_full(G_OBJECT(entry), "kivro-tray-item", g_strdup(item.id.c_str()), g_free);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Whether a tray host shows the icon is only known later; without one the main window offers the way out.
    g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean, gpointer data) {
                         static_cast<IndicatorTray*>(data)->update_shown();
                     }),
                     this);
    // Without a session bus the indicator never reports at all.
    m_first_reading = g_timeout_add(first_reading_ms, +[](gpointer data) -> gboolean {
        auto* self = static_cast<IndicatorTray*>(data);
        self->m_first_reading = 0;
        self->update_shown();
        return G_SOURCE_REMOVE;
    }, this);

    m_indicator = indicator;
    m_menu = menu;
    m_on_item = std::move(on_item);
    return {};
}

void IndicatorTray::notify(const std::string& title, const std::string& body) {
    m_loop.post([this, title, body] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return;
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        const char* app_name = g_get_application_name();
        // (app name, id to replace, icon, summary, body, actions, hints, time shown: the desktop's own)
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify",
                               g_variant_new("(susssasa{sv}i)", app_name ? app_name : "Kivro", 0u,
                                             m_icon_file.c_str(), title.c_str(), body.c_str(), &actions, &hints, -1),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_object_unref(bus);
    });
}

void IndicatorTray::update_shown() {
    if (!m_indicator) return;
    gboolean connected = FALSE;
    g_object_get(m_indicator, "connected", &connected, nullptr);
    const bool shown = connected || xembed_tray_present();
    if (m_shown.exchange(shown) == shown) return;
    if (!shown) {
        std::fprintf(stderr,
                     "[tray] no tray host shows the icon (on GNOME it needs the AppIndicator extension); the main "
                     "window offers Quit instead\n");
        std::fflush(stderr);
    }
    if (m_on_shown) m_on_shown(shown);
}

}  // namespace kivro::platform::gtk
