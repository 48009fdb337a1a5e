// Size, page address, placement and window settings of a pet window: pure functions of their inputs.
#pragma once

#include <string>

#include "desktop/desktop.h"
#include "platform/platform.h"

namespace kivro::desktop {

inline constexpr double min_pet_scale = 0.4;
inline constexpr double max_pet_scale = 2.0;

// The scale a pet window is built at: `scale` limited to 0.4..2.0. A scale that is not a number counts as 1, so
// no window is ever sized from NaN and no NaN reaches the active list.
double clamp_pet_scale(double scale);

// Inner size in logical pixels. The sprite cell is 192 x 208 at scale 1; the extra height above it is room for
// the speech bubble the page draws over the pet.
struct PetWindowSize {
    double width = 0;
    double height = 0;
    bool operator==(const PetWindowSize&) const = default;
};
// `scale` must already be clamped.
PetWindowSize pet_window_size(double scale);

// The shortest decimal text that reads back as `value`, never in exponent form: 1 -> "1", 0.75 -> "0.75".
std::string shortest_decimal(double value);

std::string pet_window_label(const std::string& id);
// "pet.html?id=<id>&scale=<shortest decimal of the clamped scale>". Ids are plain [a-z0-9-], so nothing needs
// escaping.
std::string pet_page_url(const std::string& id, double scale);

// Left/top edge of a new pet window on `area`, given how many other pet windows are open. Each further pet is
// moved on by the golden ratio's fraction of the free width along the bottom, wrapping around, so pets do not
// stack, however many there are.
struct Position {
    double x = 0;
    double y = 0;
};
Position new_pet_position(const WorkArea& area, const PetWindowSize& size, std::size_t open_pets);

// Where a window of outer geometry (physical) and scale factor `factor` goes when its inner size becomes `size`,
// so that the middle of its bottom edge stays put. Logical pixels.
Position refreshed_pet_position(platform::PointI outer_position, platform::SizeU outer_size, double factor,
                                const PetWindowSize& size);

// The work area used when no monitor is known.
inline constexpr WorkArea fallback_placement{0, 0, 1280, 800};

// The whole window description of a pet window at `position`.
platform::WindowSpec pet_window_spec(const std::string& id, double scale, Position position);

// The script that makes an open pet page load `url` in place of itself.
std::string reload_script(const std::string& url);

}  // namespace kivro::desktop
