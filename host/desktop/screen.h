// Monitors, work areas and idle time: stateless answers over the window system's readings.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "desktop/desktop.h"
#include "platform/platform.h"

namespace kivro::desktop {

// Which units a point and the monitors' rectangles are compared in.
enum class PointUnits {
    logical,  // each monitor's rectangle divided by its own scale factor
    physical,
};

// The index of the monitor whose whole rectangle (not the work area) is nearest to (x, y): squared distance to
// the rectangle, 0 inside it or on its edges; on a tie the monitor listed first wins. Empty for an empty list.
std::optional<std::size_t> monitor_near_point(std::span<const platform::Monitor> monitors, double x, double y,
                                              PointUnits units);

// A monitor's work area in logical pixels.
WorkArea work_area_of(const platform::Monitor& monitor);

// Seconds since the last input from two 32-bit millisecond tick counts; the difference wraps modulo 2^32, so a
// counter that rolled over since the last input still gives the right answer.
double idle_seconds(const platform::IdleTicks& ticks);

inline constexpr const char* no_monitor_text = "no monitor found";

}  // namespace kivro::desktop
