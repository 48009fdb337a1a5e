// The rules a pet's name and description follow wherever one is set: renamed in the main window, typed for a pet
// being made, read from a shared pet's manifest. Both are UTF-8 and counted in code points, as the pages count
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kivro::names {

inline constexpr std::size_t max_name_code_points = 40;
inline constexpr std::size_t max_description_code_points = 400;

// Removes every Unicode White_Space character from both ends of UTF-8 `value`.
std::string trim_space(std::string_view value);

// Number of Unicode code points in UTF-8 `value` (an invalid byte counts as one).
std::size_t code_points(std::string_view value);

}  // namespace kivro::names
