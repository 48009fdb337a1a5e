/*
 * Derives everything a pet window is created or refreshed with from the pet's id, its scale and
 * the screen geometry. The scale is clamped first, and that one value then feeds both the window
 * size and the page address, so the two agree. Placement works on the resulting size: new pets are
 * spread along the bottom of the work area, and resized ones keep their footing.
 */
#include "desktop/pet_window_layout.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "base/json.h"
#include "pet_format/sheet_layout.h"

namespace kivro::desktop {

double clamp_pet_scale(double scale) {
    // Must come before the clamp, which would hand NaN back because every comparison with it is
    // false. Infinities are clamped normally.
    if (std::isnan(scale)) return 1.0;
    return std::clamp(scale, min_pet_scale, max_pet_scale);
}

// At scale 1 this gives 192 x 270 (208 plus 62 for the bubble). At 0.4 the minimums take over: the
// width is 140 instead of 77, and the bubble room is 50, for a height of 133.
PetWindowSize pet_window_size(double scale) {
    // std::round rounds halves away from zero.
    const double width = std::round(std::max(sheet_layout::cell_width * scale, 140.0));
    const double bubble_room = std::round(std::max(scale, 0.8) * 62.0);
    const double height = std::round(sheet_layout::cell_height * scale) + bubble_room;
    return {width, height};
}

std::string shortest_decimal(double value) {
    std::array<char, 400> buffer{};  // the longest fixed form of a finite double is 309 digits and a sign
    // Without a precision, to_chars writes the fewest digits that read back exactly.
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    if (error != std::errc()) return "1";
    return std::string(buffer.data(), end);
}

std::string pet_window_label(const std::string& id) {
    // PetWindows gets the id back by cutting off these four characters, so the prefix and that cut
    // must change together.
    return "pet-" + id;
}

std::string pet_page_url(const std::string& id, double scale) {
    return "pet.html?id=" + id + "&scale=" + shortest_decimal(scale);
}

Position new_pet_position(const WorkArea& area, const PetWindowSize& size, std::size_t open_pets) {
    // Leaves 60 pixels free at each side.
    const double free_width = area.width - size.width - 120.0;
    // Each further pet moves on by the golden ratio's fraction of the free width: however many come out (a
    // restore of many), every one lands in the widest gap left, so no two stand close together.
    constexpr double golden_fraction = 0.6180339887498949;
    const double step = 0.62 + golden_fraction * static_cast<double>(open_pets);
    // With 968 free pixels, the first pet gets offset 600 and the second 1198 - 968 = 230. The
    // lower bound of 1 keeps fmod from dividing by zero; with no free width the offset is 0.
    const double offset = std::fmod(step * std::max(free_width, 0.0), std::max(free_width, 1.0));
    return {area.x + 60.0 + offset, area.y + area.height - size.height};
}

Position refreshed_pet_position(platform::PointI outer_position, platform::SizeU outer_size, double factor,
                                const PetWindowSize& size) {
    const double bottom_middle_x = static_cast<double>(outer_position.x) + static_cast<double>(outer_size.width) / 2.0;
    const double bottom_y = static_cast<double>(outer_position.y) + static_cast<double>(outer_size.height);
    // The anchor is physical and `size` logical, so the division comes first: x 200 and width 384
    // at factor 2 put the middle at 196, and a new width of 140 starts at 126.
    return {bottom_middle_x / factor - size.width / 2.0, bottom_y / factor - size.height};
}

platform::WindowSpec pet_window_spec(const std::string& id, double scale, Position position) {
    const PetWindowSize size = pet_window_size(scale);
    platform::WindowSpec spec;
    spec.label = pet_window_label(id);
    spec.url = pet_page_url(id, scale);
    spec.title = "Kivro pet";
    spec.width = size.width;
    spec.height = size.height;
    spec.x = position.x;
    spec.y = position.y;
    spec.decorations = false;
    spec.shadow = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.all_workspaces = true;
    spec.focus_on_create = false;
    spec.resizable = false;
    spec.maximizable = false;
    spec.minimizable = false;
    spec.visible = true;
    return spec;
}

std::string reload_script(const std::string& url) {
    // Passing the url through Json quotes and escapes it into a valid script string.
    return "location.replace(" + compact_text(Json(url)) + ")";
}

}  // namespace kivro::desktop
