/*
 * Replaces and deletes pet folders by renaming, so that a pet's folder is not seen half written or
 * half removed. An installation calls `prepare_staging`, fills the staging folder, then calls
 * `swap_in`, which keeps the old version aside until the new one is in place. What a crash leaves
 * behind is recognised by name alone, and `recover` and `recover_all` put it right.
 */
#include "library/pet_folders.h"

#include <system_error>
#include <vector>

#include "core/files.h"
#include "pet_format/pet_id.h"

namespace kivro::library::pet_folders {

namespace fs = std::filesystem;

namespace {

// For the id "cat" the working folders are ".cat.partial", ".cat.old" and ".cat.deleted", next to
// the pet's own folder "cat".
constexpr std::string_view staging_suffix = ".partial";
constexpr std::string_view aside_suffix = ".old";
constexpr std::string_view deleted_suffix = ".deleted";

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_no_follow(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

fs::path staging(const fs::path& pets, const std::string& id) {
    return pets / ("." + id + std::string(staging_suffix));
}

fs::path aside(const fs::path& pets, const std::string& id) {
    return pets / ("." + id + std::string(aside_suffix));
}

fs::path deleted(const fs::path& pets, const std::string& id) {
    return pets / ("." + id + std::string(deleted_suffix));
}

Status remove_folder(const fs::path& pets, const std::string& id) {
    const fs::path doomed = deleted(pets, id);
    std::error_code error;
    // Leftovers have to go first, as a folder can't be renamed onto one that isn't empty.
    fs::remove_all(doomed, error);
    error.clear();
    if (exists_no_follow(pets / id)) {
        fs::rename(pets / id, doomed, error);
        if (error) return fail(files::error_text(error));
    }
    // A version kept aside by an installation cut short must not come back later.
    fs::remove_all(aside(pets, id), error);
    error.clear();
    fs::remove_all(doomed, error);
    // Whatever is left of the doomed folder goes when the library is next opened.
    return {};
}

Status prepare_staging(const fs::path& pets, const std::string& id) {
    const fs::path folder = staging(pets, id);
    std::error_code error;
    fs::remove_all(folder, error);
    error.clear();
    fs::create_directories(folder, error);
    if (error) return fail(files::error_text(error));
    return {};
}

Status swap_in(const fs::path& pets, const std::string& id) {
    const fs::path target = pets / id;
    const fs::path old = aside(pets, id);
    std::error_code error;
    const bool had_target = exists_no_follow(target);
    if (had_target) {
        fs::remove_all(old, error);
        error.clear();
        fs::rename(target, old, error);
        if (error) return fail(files::error_text(error));
    }
    // Between the two renames the pet has no folder under its own name; a crash here leaves only
    // the aside one, which `recover` renames back.
    fs::rename(staging(pets, id), target, error);
    if (error) {
        const std::string text = files::error_text(error);
        if (had_target) {
            // A separate error, so the caller gets the reason the swap failed, not the outcome of
            // the restore.
            std::error_code restore_error;
            fs::rename(old, target, restore_error);
        }
        return fail(text);
    }
    if (had_target) fs::remove_all(old, error);
    return {};
}

void recover(const fs::path& pets, const std::string& id) {
    const fs::path old = aside(pets, id);
    if (!exists_no_follow(old)) return;
    std::error_code error;
    // If the pet's folder exists, the new version made it into place and the aside one is spare;
    // if not, the aside one is the pet.
    if (exists_no_follow(pets / id))
        fs::remove_all(old, error);
    else
        fs::rename(old, pets / id, error);
}

void recover_all(const fs::path& pets) {
    std::error_code error;
    fs::directory_iterator it(pets, error);
    if (error) return;
    std::vector<std::string> ids;
    std::vector<fs::path> doomed;
    const auto id_of = [](const std::string& name, std::string_view suffix) -> std::string {
        // ".cat.old" gives "cat"; ".old" alone is too short to hold an id and gives an empty
        // string.
        if (name.size() <= 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return {};
        std::string id = name.substr(1, name.size() - 1 - suffix.size());
        return valid_pet_id(id) ? id : std::string();
    };
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (auto id = id_of(name, aside_suffix); !id.empty()) ids.push_back(std::move(id));
        if (!id_of(name, deleted_suffix).empty()) doomed.push_back(it->path());
    }
    // Changes wait until the listing is done, as renaming or deleting entries during it could
    // affect what the iterator returns.
    for (const auto& id : ids) recover(pets, id);
    for (const auto& folder : doomed) fs::remove_all(folder, error);
}

}  // namespace kivro::library::pet_folders
