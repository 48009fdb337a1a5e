// Placeholder bodies until the desktop module lands; commands answer that they are not built yet.
#include "desktop/desktop.h"

namespace kivro::desktop {
namespace {
// The bare error converts to both `Status` and `Result<WorkArea>`, so one helper serves all the
// methods that can fail.
std::unexpected<std::string> not_built() { return fail("pets on the desktop are not built yet"); }
}  // namespace

PetWindows::PetWindows(Host& host, PetLibrary& library) : m_host(host), m_library(library) {}
// Asks the real window system, unlike the methods here that answer with a fixed value.
bool PetWindows::pet_window_open(const std::string& id) { return m_host.platform.windows().exists("pet-" + id); }
// The outcome is dropped, so the caller is not told when no window was destroyed.
void PetWindows::close_pet_window(const std::string& id) { (void)m_host.platform.windows().destroy("pet-" + id); }
void PetWindows::set_pet_active(const std::string&, bool, double) {}
Status PetWindows::show_pet(const std::string&, double) { return not_built(); }
Status PetWindows::hide_pet(const std::string&) { return not_built(); }
void PetWindows::hide_all() {}
// The return type has no room for an error, so the answer is an empty list.
std::vector<std::string> PetWindows::pet_ids_on_desktop() { return {}; }
Status PetWindows::open_pet_settings(const std::string&) { return not_built(); }
// Reads the host's shared state, so a pet id put there by other code can still be collected.
std::optional<std::string> PetWindows::take_pending_pet() { return m_host.state.pending_pet.take(); }
void PetWindows::restore_pets() {}

ScreenQueries::ScreenQueries(Host& host) : m_host(host) {}
Result<WorkArea> ScreenQueries::pet_work_area(const std::string&) { return not_built(); }
Result<WorkArea> ScreenQueries::pet_work_area_at(double, double) { return not_built(); }
// Zero reads as a user who was active just now.
double ScreenQueries::system_idle_seconds() { return 0; }

DragTracker::DragTracker(Host& host) : m_host(host) {}
void DragTracker::start_pet_drag(const std::string&, double, double) {}
Result<WorkArea> DragTracker::end_pet_drag(const std::string&) { return not_built(); }
void DragTracker::start_cursor_watcher() {}

void start_battery_watcher(Host&) {}

}  // namespace kivro::desktop
