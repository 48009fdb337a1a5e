// The default pet's files, as assets/default-pet holds them (read once, on first use).
#pragma once

#include <string_view>

namespace kivro::service::testing {

std::string_view default_pet_manifest();  // pet.json
std::string_view default_pet_sheet();     // spritesheet.webp, 1536 × 2080

}  // namespace kivro::service::testing
