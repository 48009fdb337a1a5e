// The standard sheet layout every made and shared pet uses, the numbers the host and the service read from
// common/pet_format/sheet_layout.h: 8 columns by 10 rows of 192 × 208 pixel cells, one animation a row.
export const cellWidth = 192;
export const cellHeight = 208;
export const sheetColumns = 8;
export const sheetRows = 10;
