// Pets on the desktop: pet windows and the active list, carrying and cursor watching, screen, idle and battery.
// Public signatures here are called by the command table, the tray and the setup routine; keep them stable.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/host.h"
#include "core/pets.h"
#include "desktop/active_list.h"
#include "desktop/periods.h"
#include "desktop/thread_group.h"

namespace kivro::desktop {

// A monitor's usable area in logical pixels (physical divided by that monitor's scale factor).
struct WorkArea {
    double x = 0, y = 0, width = 0, height = 0;
    OrderedJson to_json() const { return {{"x", x}, {"y", y}, {"width", width}, {"height", height}}; }
};

class PetWindows final : public PetDesktop {
public:
    PetWindows(Host& host, PetLibrary& library);

    bool pet_window_open(const std::string& id) override;
    void close_pet_window(const std::string& id) override;
    void set_pet_active(const std::string& id, bool active, double scale) override;

    Status show_pet(const std::string& id, double scale);
    Status hide_pet(const std::string& id);
    // Takes every pet off the desktop, remembering which (`pets/.hidden.json`) for `show_all`.
    void hide_all();
    // Brings back the pets the last `hide_all` took off, at their sizes, those still installed; a pet shown
    // meanwhile stays as it is. Any thread.
    void show_all();
    std::vector<std::string> pet_ids_on_desktop();
    Status open_pet_settings(const std::string& id);
    std::optional<std::string> take_pending_pet();
    // Loop thread only; run once, 800 ms after start.
    void restore_pets();
    // Has the window system read the sheets of the pets `restore_pets` will show, so that their first frames do
    // not wait for it; stops at `due` (the restore's time), so that it never delays the restore. Run on a host
    // thread during the restore delay.
    void prepare_restore(std::chrono::steady_clock::time_point due);

    // Opens the pet window of `id` at `scale` (limited to 0.4..2.0), or refreshes it in place when it is open,
    // and records it in the active list. Any thread; a worker waits for the window system's answers.
    Status open_pet_window(const std::string& id, double scale);
    // The active list file (`pets/.active.json`); a missing or malformed file reads as empty.
    ActiveEntries read_active_list();
    Status write_active_list(const ActiveEntries& entries);

private:
    // `pets` under the data folder, created if missing.
    Result<std::filesystem::path> pets_folder();
    WorkArea placement_area();

    Host& m_host;
    PetLibrary& m_library;
};

class ScreenQueries {
public:
    explicit ScreenQueries(Host& host);
    Result<WorkArea> pet_work_area(const std::string& window);
    Result<WorkArea> pet_work_area_at(double x, double y);
    double system_idle_seconds();

private:
    Host& m_host;
};

class DragTracker {
public:
    explicit DragTracker(Host& host, DesktopPeriods periods = {});
    // Ends the drag followers and the cursor watcher and waits for them.
    ~DragTracker();
    DragTracker(const DragTracker&) = delete;
    DragTracker& operator=(const DragTracker&) = delete;

    void start_pet_drag(const std::string& window, double grab_x, double grab_y);
    Result<WorkArea> end_pet_drag(const std::string& window);
    // Starts the process's one cursor watcher thread (once; later calls do nothing).
    void start_cursor_watcher();

private:
    Host& m_host;
    DesktopPeriods m_periods;
    std::atomic<bool> m_watcher_started{false};
    ThreadGroup m_threads;
};

// Starts the battery watcher thread; it ends at once on a computer without a usable battery reading.
void start_battery_watcher(Host& host);

}  // namespace kivro::desktop
