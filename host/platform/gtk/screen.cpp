/*
 * Answers questions about monitors and transparency from GDK's default display and screen. The
 * three queries hand their work to the loop's `call`, with a second function giving the answer for
 * a stopped loop. The monitor queries share one conversion to physical pixels, while the
 * transparency handler is kept in the object and run from a GDK signal.
 */
#include "platform/gtk/screen.h"

#include <gdk/gdk.h>

#include <algorithm>

namespace kivro::platform::gtk {
namespace {

// Position and size are both multiplied: at scale 2, a 1280x720 monitor at x 1280 becomes
// 2560x1440 at x 2560. A negative size becomes 0 before the unsigned cast, which would otherwise
// wrap it to a huge value; x and y may stay negative.
RectI scaled(const GdkRectangle& r, int scale) {
    return RectI{r.x * scale, r.y * scale, static_cast<uint32_t>(std::max(0, r.width * scale)),
                 static_cast<uint32_t>(std::max(0, r.height * scale))};
}

}  // namespace

Monitor monitor_from_gdk(GdkMonitor* monitor) {
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle frame{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    return Monitor{scaled(frame, scale), scaled(work, scale), static_cast<double>(scale)};
}

Result<std::vector<Monitor>> GdkScreenInfo::monitors() {
    return m_loop.call(
        []() -> Result<std::vector<Monitor>> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::unexpected("no display is open");
            std::vector<Monitor> list;
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i) {
                if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
                    list.push_back(monitor_from_gdk(monitor));
            }
            return list;
        },
        []() -> Result<std::vector<Monitor>> { return std::unexpected(GtkLoop::stopped_text); });
}

Result<std::optional<Monitor>> GdkScreenInfo::primary_monitor() {
    return m_loop.call(
        []() -> Result<std::optional<Monitor>> {
            GdkDisplay* display = gdk_display_get_default();
            if (!display) return std::unexpected("no display is open");
            GdkMonitor* primary = gdk_display_get_primary_monitor(display);
            // Having no primary monitor is a success holding an empty optional, distinct from the
            // error for no display.
            if (!primary) return std::optional<Monitor>{};
            return std::optional<Monitor>{monitor_from_gdk(primary)};
        },
        []() -> Result<std::optional<Monitor>> { return std::unexpected(GtkLoop::stopped_text); });
}

// Without a screen, or once the loop has stopped, the answer is true.
bool GdkScreenInfo::shows_transparency() {
    return m_loop.call(
        [] {
            GdkScreen* screen = gdk_screen_get_default();
            return !screen || gdk_screen_is_composited(screen) != FALSE;
        },
        [] { return true; });
}

// Touches GDK directly rather than through `m_loop.call`, so call it on the loop thread. The
// handler hears changes only, not the current state.
void GdkScreenInfo::on_transparency_changed(std::function<void(bool shows)> handler) {
    m_on_transparency = std::move(handler);
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(+[](GdkScreen* changed, gpointer data) {
                         auto* self = static_cast<GdkScreenInfo*>(data);
                         if (self->m_on_transparency) self->m_on_transparency(gdk_screen_is_composited(changed) != FALSE);
                     }),
                     this);
}

}  // namespace kivro::platform::gtk
