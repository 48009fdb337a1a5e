// The standard sheet every made pet uses: 8 columns by 10 rows of 192 × 208 pixel cells (1536 × 2080), one
// animation per row in the order of `animation_names()`, frame i of a row in column i.
#pragma once

namespace kivro::service::maker {

inline constexpr int cell_width = 192;
inline constexpr int cell_height = 208;
inline constexpr int sheet_columns = 8;
inline constexpr int sheet_rows = 10;
inline constexpr int sheet_width = cell_width * sheet_columns;
inline constexpr int sheet_height = cell_height * sheet_rows;

}  // namespace kivro::service::maker
