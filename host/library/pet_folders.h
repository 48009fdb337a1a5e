// How a whole pet folder is replaced without ever being seen half-written.
//
// A new version is written into the hidden staging folder `pets/.{id}.partial`. Swapping it in takes two
// renames: the current `pets/{id}` moves aside to the hidden `pets/.{id}.old`, then the staging folder becomes
// `pets/{id}`; the old version is deleted last. Listing skips hidden names, so at every instant the library shows
// either the whole old version, the whole new one, or (between the renames) nothing, and `recover` brings the old
// version back if the process died in that gap.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kivro::library::pet_folders {

std::filesystem::path staging(const std::filesystem::path& pets, const std::string& id);
std::filesystem::path aside(const std::filesystem::path& pets, const std::string& id);

// Deletes `pets/{id}` so that it is never seen half-deleted: the folder is first renamed to the hidden
// `pets/.{id}.deleted`, then removed; `recover_all` removes what a process killed meanwhile left of it.
Status remove_folder(const std::filesystem::path& pets, const std::string& id);

// Deletes whatever staging folder `id` has and creates it empty, with all missing parents.
Status prepare_staging(const std::filesystem::path& pets, const std::string& id);

// Swaps the complete staging folder in as `pets/{id}`. On failure `pets/{id}` holds the old version again (or
// nothing, if there was none) and the staging folder stays for the next installation to clear.
Status swap_in(const std::filesystem::path& pets, const std::string& id);

// Puts back `pets/{id}` from the aside folder when there is no `pets/{id}`; drops the aside folder when there is.
void recover(const std::filesystem::path& pets, const std::string& id);
// `recover` for every aside folder in `pets`, and removal of what deletions cut short left behind.
void recover_all(const std::filesystem::path& pets);

}  // namespace kivro::library::pet_folders
