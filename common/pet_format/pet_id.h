// The pet id: the name of a pet's folder on disk, of its window ("pet-" + id) and of its files on the service.
#pragma once

#include <string_view>

namespace kivro {

// Pet id rule: 1 to 90 bytes of a-z, 0-9 and '-', not beginning with '-'.
bool valid_pet_id(std::string_view id);
inline constexpr const char* invalid_pet_id_text = "invalid pet id";

}  // namespace kivro
