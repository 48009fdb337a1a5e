// The default pet's files, compiled into the service (generated from assets/default-pet at build time).
#pragma once

#include <string_view>

namespace kivro::service::maker {

std::string_view default_pet_manifest();  // pet.json
std::string_view default_pet_sheet();     // spritesheet.webp, 1536 × 2080

}  // namespace kivro::service::maker
