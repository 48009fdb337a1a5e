// The pet manifest: the JSON description of a sprite sheet (`pet.json`). An install checks little of it; the host
// and the service read the pet's name and description from it, the host rewrites those two members on rename, and
// both write every manifest they store in one canonical form.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "pet_format/sheet_layout.h"

namespace kivro::manifest {

inline constexpr const char* not_json_text = "the pet details were not valid JSON";
inline constexpr const char* no_states_text = "the pet details are missing its animations";

// Deepest nesting of arrays and objects read, as for any JSON from outside (`read_json`): deeper documents are
// refused as malformed, and no real manifest comes near this.
inline constexpr std::size_t max_depth = max_json_depth;

// Largest sprite sheet accepted, in bytes.
inline constexpr uint64_t max_sheet_bytes = uint64_t{20} * 1024 * 1024;

// Parses one JSON value surrounded by nothing but JSON white space. Integers stay integers. The error is the
// reader's description of the problem (position and cause), without any library prefix.
Result<Json> parse(std::span<const uint8_t> bytes);
Result<Json> parse(std::string_view text);

// The manifest check made before any installation: JSON, and an object whose `states` is an object.
// Errors: `not_json_text`, `no_states_text`.
Result<Json> check(std::span<const uint8_t> bytes);

// The cell of the standard sheet layout, in sheet pixels.
inline constexpr uint32_t standard_cell_width = sheet_layout::cell_width;
inline constexpr uint32_t standard_cell_height = sheet_layout::cell_height;

struct FrameSize {
    uint32_t width = standard_cell_width;
    uint32_t height = standard_cell_height;
};

// The size of one frame: `cell.width` and `cell.height` where they are positive numbers (rounded to whole
// pixels, at most 16384), the standard cell's for either one that is not, as the main window's previews read it.
// Every manifest `check` accepts has one, so whatever can be installed can be shown.
template <class Value>
FrameSize frame_size(const Value& manifest) {
    FrameSize size;
    if (!manifest.is_object()) return size;
    const auto cell = manifest.find("cell");
    if (cell == manifest.end() || !cell->is_object()) return size;
    const auto side = [&](const char* name, uint32_t standard) {
        const auto member = cell->find(name);
        if (member == cell->end() || !member->is_number()) return standard;
        const double value = member->template get<double>();
        if (!(value >= 0.5) || !(value <= 16384)) return standard;
        return static_cast<uint32_t>(std::lround(value));
    };
    size.width = side("width", standard_cell_width);
    size.height = side("height", standard_cell_height);
    return size;
}

// The sprite sheet check made before any installation: a WebP file (RIFF container of form WEBP), more than the
// 12 bytes of its header and at most `max_sheet_bytes`. The image itself is not decoded.
bool valid_sheet(std::span<const uint8_t> bytes);

// `displayName` when it is a string, else `id`.
std::string name_of(const Json& manifest, const std::string& id);
// `description` when it is a string, else "".
std::string description_of(const Json& manifest);

// Copies `displayName` and `description`, each only when `old_manifest` is an object holding it as a string,
// into `new_manifest` when that is an object. A user's rename thus survives a re-installation.
void carry_names_over(const Json& old_manifest, Json& new_manifest);

// Sets `displayName` and `description`; every other member stays. `manifest` must be an object.
void set_names(Json& manifest, const std::string& name, const std::string& description);

// The canonical form: members sorted by key in byte order at every level, two-space indentation, ": " after
// keys, `{}` and `[]` for empty containers, numbers as parsed (integers stay integers), LF line ends and a final
// LF. Invalid UTF-8 in strings (only possible for values not made by `parse`) is written as U+FFFD.
std::string write(const Json& manifest);

}  // namespace kivro::manifest
