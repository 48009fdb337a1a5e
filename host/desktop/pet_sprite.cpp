/*
 * Turns loosely typed JSON into the sheet and animation descriptions the platform layer draws
 * from. Two attitudes sit side by side: data from an installed pet is repaired with defaults so
 * that the pet still shows, while a page's request is refused with a message at the first bad
 * value. Both read whole numbers through the same helper, which answers nothing instead of failing
 * and so leaves that choice to its caller.
 */
#include "desktop/pet_sprite.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pet_format/manifest.h"

namespace kivro::desktop {

namespace {

// A whole number in 0..limit, or nothing.
std::optional<uint32_t> whole(const auto& value, double limit = std::numeric_limits<uint32_t>::max()) {
    // Accepts integers and floating-point numbers alike, judged by value: 2.0 passes as 2, while
    // 2.5, -1 and the string "2" give nothing.
    if (!value.is_number()) return std::nullopt;
    const double number = value.template get<double>();
    // The range has to be checked before the cast below, since converting a double that does not
    // fit in uint32_t is undefined.
    if (!std::isfinite(number) || number < 0 || number > limit || std::floor(number) != number) return std::nullopt;
    return static_cast<uint32_t>(number);
}

// `object[name]` as a whole number in 0..limit, or nothing when it is missing or not one.
std::optional<uint32_t> whole_member(const OrderedJson& object, const char* name,
                                     double limit = std::numeric_limits<uint32_t>::max()) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end()) return std::nullopt;
    return whole(*it, limit);
}

}  // namespace

Result<platform::SpriteSheet> pet_sprite_sheet(const OrderedJson& record, double scale) {
    if (!record.is_object() || !record.contains("manifest") || !record.contains("spritesheet_path") ||
        !record.at("spritesheet_path").is_string())
        return fail("the pet record has no spritesheet");
    const auto& manifest = record.at("manifest");
    platform::SpriteSheet sheet;
    sheet.file = record.at("spritesheet_path").get<std::string>();
    sheet.scale = scale;
    // The library's one rule, so that every pet it reads can be shown.
    const auto frame = manifest::frame_size(manifest);
    sheet.cell = {frame.width, frame.height};
    // 0 stands for a column count that is missing or not a whole number.
    sheet.columns = whole_member(manifest, "columns").value_or(0);
    sheet.pixel_art = manifest.contains("style") && manifest.at("style") == "pixel";
    if (manifest.contains("states") && manifest.at("states").is_object()) {
        for (const auto& [name, state] : manifest.at("states").items()) {
            if (!state.is_object()) continue;
            // As the page plays them: a broken row is row 0, a broken frame count one frame.
            const std::pair entry{
                whole_member(state, "row", 4096).value_or(0),
                std::max<uint32_t>(1,
                                   whole_member(state, "frames", static_cast<double>(most_sprite_frames)).value_or(1))};
            // States that share a row and a count add one entry; the same row with another count
            // adds its own.
            if (std::ranges::find(sheet.rows, entry) == sheet.rows.end()) sheet.rows.push_back(entry);
        }
    }
    // The sheet leaves here with at least one row, even for a manifest without usable states.
    if (sheet.rows.empty()) sheet.rows.emplace_back(0, 1);
    return sheet;
}

std::optional<platform::SpriteAnimation> idle_animation(const OrderedJson& record) {
    if (!record.is_object() || !record.contains("manifest")) return std::nullopt;
    const auto& manifest = record.at("manifest");
    if (!manifest.is_object() || !manifest.contains("states") || !manifest.at("states").is_object()) return std::nullopt;
    const auto& states = manifest.at("states");
    const auto idle = states.find("idle");
    if (idle == states.end() || !idle->is_object()) return std::nullopt;
    platform::SpriteAnimation animation;
    animation.row = whole_member(*idle, "row", 4096).value_or(0);
    // Row and count use the same fallbacks as pet_sprite_sheet, so the idle row and its frame
    // count match an entry of that pet's sheet.
    const uint32_t frames =
        std::max<uint32_t>(1, whole_member(*idle, "frames", static_cast<double>(most_sprite_frames)).value_or(1));
    const auto times = idle->find("durationsMs");
    for (uint32_t column = 0; column < frames; ++column) {
        animation.columns.push_back(column);
        // The default is applied per frame, so a short or partly broken list keeps its good times:
        // 3 frames with [200, -5] play for 200, 120 and 120 ms.
        double ms = 120;
        if (times != idle->end() && times->is_array() && column < times->size() && (*times)[column].is_number()) {
            const double given = (*times)[column].get<double>();
            if (std::isfinite(given) && given > 0) ms = given;
        }
        // Clamping before rounding keeps the result within 1 to 60000, so 0.4 becomes 1 and the
        // cast cannot overflow.
        animation.durations_ms.push_back(static_cast<uint32_t>(std::lround(std::clamp(ms, 1.0, longest_sprite_frame_ms))));
    }
    animation.loop = true;
    return animation;
}

Result<platform::SpriteAnimation> sprite_animation_from(const Json& args) {
    platform::SpriteAnimation animation;
    // Arguments that are not an object end up without a row and are refused here, so the lookups
    // below run only on an object.
    const auto row = args.is_object() && args.contains("row") ? whole(args.at("row"), 4096) : std::nullopt;
    if (!row) return fail("the animation's row must be a whole number from 0 to 4096");
    animation.row = *row;
    // A missing list becomes null, which then fails the array check below.
    const Json frames = args.value("frames", Json());
    const Json times = args.value("durationsMs", Json());
    if (!frames.is_array() || frames.empty() || frames.size() > most_sprite_frames)
        return fail("an animation has 1 to 256 frames");
    if (!times.is_array() || times.size() != frames.size())
        return fail("an animation needs one time for each of its frames");
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto column = whole(frames[i], 4096);
        if (!column) return fail("a frame must be a whole number from 0 to 4096");
        // Columns are taken in the order given and may repeat, so [0, 1, 0] plays back and forth.
        animation.columns.push_back(*column);
        // NaN stands in for a value that is not a number, so one finiteness check covers both
        // cases.
        const double ms = times[i].is_number() ? times[i].get<double>() : std::nan("");
        if (!std::isfinite(ms)) return fail("a frame's time must be a number of milliseconds");
        // Unlike in the idle loop, a zero or negative time is not replaced by 120 ms but raised to
        // 1 ms.
        animation.durations_ms.push_back(
            static_cast<uint32_t>(std::lround(std::clamp(ms, 1.0, longest_sprite_frame_ms))));
    }
    // An animation loops unless the page says otherwise.
    const Json loop = args.value("loop", Json(true));
    if (!loop.is_boolean()) return fail("loop must be true or false");
    animation.loop = loop.get<bool>();
    return animation;
}

}  // namespace kivro::desktop
