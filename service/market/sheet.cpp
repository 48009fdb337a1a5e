/*
 * Decides whether a pet can be shared and cuts the preview strip for it. check_layout judges the
 * manifest and check_sheet_size the WebP header, both against the constants of sheet_layout, and
 * each stops at the first problem found. preview_strip works alone: it checks the row and frame
 * count, decodes the whole sheet, checks the size again and encodes the wanted row's leading
 * frames straight from the decoded pixels.
 */
#include "market/sheet.h"

#include <webp/decode.h>

#include <cstdint>

#include "image/encode.h"

namespace kivro::service::market {

using sheet_layout::cell_height;
using sheet_layout::cell_width;

namespace {

// Unsigned numbers are held against high first, so a value above the int64 range is refused before
// the cast could turn it negative. high must not be negative, as its own cast to unsigned would
// make it huge.
bool integer_in(const Json& value, int64_t low, int64_t high) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        return number <= static_cast<uint64_t>(high) && static_cast<int64_t>(number) >= low;
    }
    if (!value.is_number_integer()) return false;
    const auto number = value.get<int64_t>();
    return number >= low && number <= high;
}

bool positive_integer(const Json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>() > 0;
    return value.is_number_integer() && value.get<int64_t>() > 0;
}

// A missing member counts as a mismatch, and so does 192.0, which is parsed as a floating-point
// number.
bool member_is(const Json& object, const char* name, int64_t wanted) {
    auto found = object.find(name);
    return found != object.end() && integer_in(*found, wanted, wanted);
}

}  // namespace

Status check_layout(const Json& manifest) {
    auto cell = manifest.find("cell");
    if (cell == manifest.end() || !cell->is_object() || !member_is(*cell, "width", cell_width) ||
        !member_is(*cell, "height", cell_height) || !member_is(manifest, "columns", sheet_layout::columns) ||
        !member_is(manifest, "rows", sheet_layout::rows)) {
        return fail("Only pets with the standard sheet layout (8 × 10 frames of 192 × 208 pixels) can be shared.");
    }
    // at expects the member to exist, so the manifest must be known to hold states before this
    // check runs.
    const Json& states = manifest.at("states");
    if (!states.contains("idle")) return fail("The pet needs an idle animation to be shared.");
    for (const auto& [name, state] : states.items()) {
        const std::string where = "The animation \"" + name + "\"";
        if (!state.is_object()) return fail(where + " is not described properly.");
        auto row = state.find("row");
        if (row == state.end() || !integer_in(*row, 0, sheet_layout::rows - 1)) {
            return fail(where + " must use one of the rows 0 to 9.");
        }
        auto frames = state.find("frames");
        if (frames == state.end() || !integer_in(*frames, 1, sheet_layout::columns)) {
            return fail(where + " must have 1 to 8 frames.");
        }
        auto durations = state.find("durationsMs");
        // frames is known to be 1 to 8 by now, so reading it as a size cannot wrap: 6 frames need
        // a list of exactly 6.
        if (durations == state.end() || !durations->is_array() || durations->size() != frames->get<std::size_t>()) {
            return fail(where + " needs one duration per frame.");
        }
        for (const Json& duration : *durations) {
            if (!positive_integer(duration))
                return fail(where + " has a frame duration that is not a positive number.");
        }
    }
    return {};
}

Status check_sheet_size(std::string_view sheet) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(sheet.data()), sheet.size(), &width, &height)) {
        return fail("The sprite sheet could not be read as a WebP image.");
    }
    if (width != cell_width * sheet_layout::columns || height != cell_height * sheet_layout::rows) {
        return fail("The sprite sheet must be 1536 × 2080 pixels.");
    }
    return {};
}

Result<std::string> preview_strip(std::string_view sheet, int row, int frames) {
    if (row < 0 || row >= sheet_layout::rows || frames < 1 || frames > sheet_layout::columns) {
        return fail("the preview row is outside the sheet");
    }
    const cv::Mat pixels = image::decode_webp(sheet);
    if (pixels.empty()) return fail("The sprite sheet could not be decoded.");
    // The row pointer and the strip's width below rely on these dimensions, so they are checked on
    // the decoded pixels, whether or not check_sheet_size ran.
    if (pixels.cols != cell_width * sheet_layout::columns || pixels.rows != cell_height * sheet_layout::rows) {
        return fail("The sprite sheet must be 1536 × 2080 pixels.");
    }
    const int strip_width = cell_width * frames;
    const uint8_t* first = pixels.ptr<uint8_t>(row * cell_height);

    WebPConfig config;
    if (!WebPConfigInit(&config)) return fail("the WebP encoder could not start");
    config.lossless = 1;
    config.exact = 1;  // keep the colour under transparent pixels: the strip is the row, byte for byte
    config.method = 4;
    config.quality = 75;
    // The rows of the strip are the leading parts of the sheet's rows, so the sheet's own stride reads them.
    auto bytes = image::encode_webp(config, {first, strip_width, cell_height, static_cast<int>(pixels.step[0]),
                                             image::Raster::Order::bgra});
    if (!bytes) return fail("the preview could not be encoded");
    return bytes;
}

}  // namespace kivro::service::market
