// The maker the service runs until the photo-to-pet maker lands: it recolours the default pet (compiled in)
// towards the photo's main colour, taken from the middle of the photo, and gives it the job's id, name,
// description and style. The result is a complete, installable pet in the standard layout.
#pragma once

#include "maker/maker.h"

namespace kivro::service::maker {

Result<Made> recolour(const Input& input, const Progress& progress);

// Sheet geometry of every made pet.
inline constexpr int cell_width = 192;
inline constexpr int cell_height = 208;
inline constexpr int sheet_columns = 8;
inline constexpr int sheet_rows = 10;

}  // namespace kivro::service::maker
