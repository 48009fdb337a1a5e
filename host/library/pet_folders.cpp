#include "library/pet_folders.h"

#include <system_error>

#include "core/pets.h"
#include "library/files.h"

namespace kivro::library::pet_folders {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view staging_suffix = ".partial";
constexpr std::string_view aside_suffix = ".old";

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
    fs::rename(staging(pets, id), target, error);
    if (error) {
        const std::string text = files::error_text(error);
        if (had_target) {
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
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (name.size() <= 1 + aside_suffix.size() || name.front() != '.' || !name.ends_with(aside_suffix)) continue;
        std::string id = name.substr(1, name.size() - 1 - aside_suffix.size());
        if (valid_pet_id(id)) ids.push_back(std::move(id));
    }
    for (const auto& id : ids) recover(pets, id);
}

}  // namespace kivro::library::pet_folders
