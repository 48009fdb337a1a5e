// The standard sheet layout every made and shared pet uses: 8 columns by 10 rows of 192 × 208 pixel cells
// (1536 × 2080 pixels), one animation a row, frame i of a row in column i. The pages read the same numbers from
// pages/shared/sheet-layout.ts.
#pragma once

namespace kivro::sheet_layout {

inline constexpr int cell_width = 192;
inline constexpr int cell_height = 208;
inline constexpr int columns = 8;
inline constexpr int rows = 10;
inline constexpr int width = cell_width * columns;
inline constexpr int height = cell_height * rows;

}  // namespace kivro::sheet_layout
