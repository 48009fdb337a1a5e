// Monitors from GDK, in physical pixels.
//
// GDK answers in logical pixels (GDK_SCALE divides everything on X11); the backend multiplies by the monitor's
// integer scale factor to report physical pixels, as the X server sees them.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <optional>

#include "platform/gtk/event_loop.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

// Loop thread only.
Monitor monitor_from_gdk(GdkMonitor* monitor);

class GdkScreenInfo final : public Screen {
public:
    explicit GdkScreenInfo(GtkLoop& loop) : m_loop(loop) {}

    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
    bool shows_transparency() override;
    void on_transparency_changed(std::function<void(bool shows)> handler) override;

private:
    GtkLoop& m_loop;
    std::function<void(bool)> m_on_transparency;
};

}  // namespace kivro::platform::gtk
