// The tray icon: an Ayatana AppIndicator (StatusNotifierItem over D-Bus, with the library's own fallback) and
// its GTK menu.
//
// AppIndicator takes icons by name from a theme folder, so the PNG bytes are written to a private file in the
// runtime folder, named after the process, and removed again when the tray goes.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/gtk/event_loop.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

class IndicatorTray final : public Tray {
public:
    // `icon_dir` is the private folder the icon file goes to.
    IndicatorTray(GtkLoop& loop, std::filesystem::path icon_dir);
    ~IndicatorTray() override;
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    Status create(const TraySpec& spec, std::function<void(const std::string& item_id)> on_item) override;
    bool shown() override { return m_shown.load(); }
    void on_shown_changed(std::function<void(bool shown)> handler) override { m_on_shown = std::move(handler); }
    // Through the desktop's notification service (org.freedesktop.Notifications on the session bus).
    void notify(const std::string& title, const std::string& body) override;

    // Loop thread; null before `create`.
    AppIndicator* indicator() const { return m_indicator; }
    GtkWidget* menu() const { return m_menu; }
    const std::filesystem::path& icon_file() const { return m_icon_file; }

private:
    Status create_on_loop(const TraySpec& spec, std::function<void(const std::string&)> on_item);
    // Loop thread: takes a new reading of whether a tray host shows the icon and reports a change.
    void update_shown();

    GtkLoop& m_loop;
    std::filesystem::path m_icon_dir;
    std::filesystem::path m_icon_file;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    std::function<void(const std::string&)> m_on_item;
    std::function<void(bool)> m_on_shown;
    // Assumed shown until the desktop answers, so that desktops with a tray never flash a second way to quit.
    std::atomic<bool> m_shown{true};
    guint m_first_reading = 0;   // GLib source of the reading taken when the desktop stays silent
};

}  // namespace kivro::platform::gtk
