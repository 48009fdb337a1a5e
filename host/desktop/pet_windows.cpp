#include <system_error>

#include "desktop/desktop.h"
#include "desktop/pet_sprite.h"
#include "desktop/pet_window_layout.h"
#include "desktop/screen.h"
#include "desktop/tracking.h"

namespace kivro::desktop {
namespace {

constexpr const char* main_window = "main";

}  // namespace

PetWindows::PetWindows(Host& host, PetLibrary& library) : m_host(host), m_library(library) {}

Result<std::filesystem::path> PetWindows::pets_folder() {
    auto data = m_host.data_folder();
    if (!data) return fail(data.error());
    std::filesystem::path folder = *data / "pets";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail("could not create the pets folder: " + error.message());
    return folder;
}

ActiveEntries PetWindows::read_active_list() {
    auto folder = pets_folder();
    if (!folder) return {};
    return ActiveList(*folder / ".active.json").read();
}

Status PetWindows::write_active_list(const ActiveEntries& entries) {
    auto folder = pets_folder();
    if (!folder) return fail(folder.error());
    return ActiveList(*folder / ".active.json").write(entries);
}

void PetWindows::set_pet_active(const std::string& id, bool active, double scale) {
    // A failed write is ignored: the window is opened or closed all the same, and the next successful write
    // replaces the whole file.
    auto folder = pets_folder();
    if (!folder) return;
    (void)ActiveList(*folder / ".active.json").set(id, active, scale);
}

bool PetWindows::pet_window_open(const std::string& id) {
    return m_host.platform.windows().exists(pet_window_label(id));
}

void PetWindows::close_pet_window(const std::string& id) {
    (void)m_host.platform.windows().destroy(pet_window_label(id));
}

std::vector<std::string> PetWindows::pet_ids_on_desktop() {
    std::vector<std::string> ids;
    for (const auto& label : m_host.platform.windows().labels()) {
        if (is_pet_window_label(label)) ids.push_back(label.substr(4));
    }
    return ids;
}

WorkArea PetWindows::placement_area() {
    auto& windows = m_host.platform.windows();
    if (windows.exists(main_window)) {
        const auto visible = windows.is_visible(main_window);
        if (visible && *visible) {
            const auto monitor = windows.current_monitor(main_window);
            if (monitor && *monitor) return work_area_of(**monitor);
        }
    }
    const auto primary = m_host.platform.screen().primary_monitor();
    if (primary && *primary) return work_area_of(**primary);
    return fallback_placement;
}

Status PetWindows::open_pet_window(const std::string& id, double scale) {
    auto pet = m_library.read_pet(id);
    if (!pet) return fail(pet.error());

    const double s = clamp_pet_scale(scale);
    auto sheet = pet_sprite_sheet(*pet, s);
    if (!sheet) return fail("could not show the pet: " + sheet.error());
    const PetWindowSize size = pet_window_size(s);
    const std::string label = pet_window_label(id);
    const std::string url = pet_page_url(id, s);
    auto& windows = m_host.platform.windows();

    // Shows of one pet may overlap (they run on workers): when another one creates the window first, this one
    // refreshes it instead of failing.
    bool created_here = false;
    if (!windows.exists(label)) {
        const WorkArea area = placement_area();
        const Position position = new_pet_position(area, size, pet_ids_on_desktop().size());
        platform::WindowSpec spec = pet_window_spec(id, s, position);
        if (m_host.page_init_script) spec.init_script = m_host.page_init_script(label);
        if (auto created = windows.create(spec); created) {
            created_here = true;
            if (auto given = windows.set_sprite_sheet(label, *sheet); !given) {
                (void)windows.destroy(label);
                return fail("could not show the pet: " + given.error());
            }
            // The pet stands idle from the moment its window maps; its page takes over once it has started.
            if (const auto idle = idle_animation(*pet)) (void)windows.play_sprite(label, *idle);
        } else if (!windows.exists(label)) {
            return fail("could not show the pet: " + created.error());
        }
    }
    if (!created_here) {
        // The new frames first: when the sheet cannot be read, the pet stays as it was. The frame shown keeps
        // its place, at the new size, until the reloaded page plays on, so nothing flickers.
        if (auto given = windows.set_sprite_sheet(label, *sheet); !given) {
            return fail("could not resize the pet: " + given.error());
        }
        // Resize around the middle of the bottom edge, so the pet keeps standing where it stood. Nothing is
        // resized unless all three answers arrive; failed requests are ignored.
        const auto position = windows.outer_position(label);
        const auto outer = windows.outer_size(label);
        const auto factor = windows.scale_factor(label);
        if (position && outer && factor) {
            const Position moved = refreshed_pet_position(*position, *outer, *factor, size);
            (void)windows.set_inner_size(label, size.width, size.height);
            (void)windows.set_position_logical(label, moved.x, moved.y);
        }
        if (auto reloaded = windows.run_script(label, reload_script(url)); !reloaded) {
            return fail("could not resize the pet: " + reloaded.error());
        }
    }
    set_pet_active(id, true, s);
    // A deletion may have run meanwhile, after the pet was read: no window of a deleted pet stays. (The deletion
    // closes the window again after removing the folder, for a show that got past this check first.)
    if (auto still = m_library.read_pet(id); !still) {
        close_pet_window(id);
        set_pet_active(id, false, 0);
        m_host.events.emit_all("pets-changed");
        return fail(still.error());
    }
    m_host.events.emit_all("pets-changed");
    return {};
}

Status PetWindows::show_pet(const std::string& id, double scale) {
    return open_pet_window(id, scale);
}

Status PetWindows::hide_pet(const std::string& id) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    close_pet_window(id);
    set_pet_active(id, false, 0);
    m_host.events.emit_all("pets-changed");
    return {};
}

void PetWindows::hide_all() {
    const ActiveEntries shown = read_active_list();
    for (const auto& id : pet_ids_on_desktop()) close_pet_window(id);
    if (auto folder = pets_folder(); folder && !shown.empty()) (void)ActiveList(*folder / ".hidden.json").write(shown);
    (void)write_active_list({});
    m_host.events.emit_all("pets-changed");
}

void PetWindows::show_all() {
    auto folder = pets_folder();
    if (!folder) return;
    ActiveList hidden(*folder / ".hidden.json");
    for (const auto& entry : hidden.read())
        if (!pet_window_open(entry.id)) (void)open_pet_window(entry.id, entry.scale);
    (void)hidden.write({});
}

Status PetWindows::open_pet_settings(const std::string& id) {
    if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
    if (!m_host.platform.windows().exists(main_window)) {
        // The main page takes the id with `take_pending_pet` once it has started.
        m_host.state.pending_pet.put(id);
        m_host.show_main_window();
        return {};
    }
    m_host.show_main_window();
    m_host.events.emit_to(main_window, "open-pet", id);
    return {};
}

std::optional<std::string> PetWindows::take_pending_pet() {
    return m_host.state.pending_pet.take();
}

void PetWindows::prepare_restore(std::chrono::steady_clock::time_point due) {
    for (const auto& entry : read_active_list()) {
        if (std::chrono::steady_clock::now() >= due) return;
        const auto pet = m_library.read_pet(entry.id);
        if (!pet) continue;
        if (const auto sheet = pet_sprite_sheet(*pet, clamp_pet_scale(entry.scale)))
            m_host.platform.windows().prepare_sprite_sheet(*sheet);
    }
}

void PetWindows::restore_pets() {
    // Each successful open moves its entry to the end of the list, so restoring in order keeps the order. Pets
    // that cannot be shown leave the list in one write at the end: one write each would make a long list of
    // uninstalled pets cost its length squared.
    // A pet already shown since start-up (a page asked first) is left as it is: opening it again would reload
    // its page.
    std::vector<std::string> gone;
    for (const auto& entry : read_active_list()) {
        if (pet_window_open(entry.id)) continue;
        if (!open_pet_window(entry.id, entry.scale)) gone.push_back(entry.id);
    }
    if (gone.empty()) return;
    if (auto folder = pets_folder()) (void)ActiveList(*folder / ".active.json").remove(gone);
}

}  // namespace kivro::desktop
