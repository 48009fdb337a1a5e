// What the marketplace needs of a shared pet beyond what any install checks: the standard sheet layout its cards
// assume, and the one-row preview strip of the idle animation the cards show.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "pet_format/sheet_layout.h"

namespace kivro::service::market {

// The manifest uses the standard layout: `cell` 192 × 208, 8 `columns`, 10 `rows`, an `idle` state, and every
// state an object with an integer `row` 0-9, an integer `frames` 1-8 and a `durationsMs` list of that many
// positive integers. The error is one sentence for the user.
Status check_layout(const Json& manifest);

// The sprite sheet is a WebP image of 1536 × 2080 pixels (read from its header). The error is one sentence.
Status check_sheet_size(std::string_view sheet);

// The frames 0 … frames-1 of `row` side by side, each one 192 × 208 cell, as a lossless WebP that keeps every
// pixel exactly, transparent ones included.
Result<std::string> preview_strip(std::string_view sheet, int row, int frames);

}  // namespace kivro::service::market
