/*
 * Turns platform readings into the answers the desktop commands need: which monitor is meant, its
 * work area in logical pixels, and how long the user has been idle. The two work-area queries
 * fetch monitors through the host, pass a platform error on to the caller, and end in
 * work_area_of; the point query first gets an index from monitor_near_point. Nothing is kept
 * between calls, so an answer reflects the readings taken during that call.
 */
#include "desktop/screen.h"

#include <cstdint>

namespace kivro::desktop {
namespace {

// Distance along one axis from `point` to the segment [start, start + length]; 0 inside.
double axis_gap(double point, double start, double length) {
    if (point < start) return start - point;
    if (point > start + length) return point - (start + length);
    return 0.0;
}

}  // namespace

std::optional<std::size_t> monitor_near_point(std::span<const platform::Monitor> monitors, double x, double y,
                                              PointUnits units) {
    std::optional<std::size_t> best;
    double best_distance = 0;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const platform::RectI& frame = monitors[i].frame;
        // In logical mode a frame at x 3840, 3840 wide, with scale 2 spans 1920 to 3840. Callers
        // must pass a point in the same units.
        const double divisor = units == PointUnits::logical ? monitors[i].scale : 1.0;
        const double left = static_cast<double>(frame.x) / divisor;
        const double top = static_cast<double>(frame.y) / divisor;
        const double width = static_cast<double>(frame.width) / divisor;
        const double height = static_cast<double>(frame.height) / divisor;
        const double dx = axis_gap(x, left, width);
        const double dy = axis_gap(y, top, height);
        // The square root is left out because only the order matters: 3 to the left and 4 above
        // gives 25.
        const double distance = dx * dx + dy * dy;
        // The empty check accepts the first monitor at any distance, so the initial best_distance
        // of 0 is not compared with anything.
        if (!best || distance < best_distance) {
            best = i;
            best_distance = distance;
        }
    }
    return best;
}

WorkArea work_area_of(const platform::Monitor& monitor) {
    const platform::RectI& work = monitor.work;
    return {static_cast<double>(work.x) / monitor.scale, static_cast<double>(work.y) / monitor.scale,
            static_cast<double>(work.width) / monitor.scale, static_cast<double>(work.height) / monitor.scale};
}

double idle_seconds(const platform::IdleTicks& ticks) {
    // With last_input 4294967000 and now 704 the difference wraps to 1000, which is one second.
    const uint32_t elapsed = ticks.now - ticks.last_input;  // unsigned: wraps modulo 2^32
    return static_cast<double>(elapsed) / 1000.0;
}

ScreenQueries::ScreenQueries(Host& host) : m_host(host) {}

Result<WorkArea> ScreenQueries::pet_work_area(const std::string& window) {
    // Both questions are asked before either answer is used.
    auto current = m_host.platform.windows().current_monitor(window);
    auto primary = m_host.platform.screen().primary_monitor();
    // A failed reading of the current monitor ends the query even if the primary one is known; a
    // successful but empty reading falls through to the primary monitor.
    if (!current) return fail(current.error());
    if (!primary) return fail(primary.error());
    if (*current) return work_area_of(**current);
    if (*primary) return work_area_of(**primary);
    return fail(no_monitor_text);
}

Result<WorkArea> ScreenQueries::pet_work_area_at(double x, double y) {
    auto monitors = m_host.platform.screen().monitors();
    if (!monitors) return fail(monitors.error());
    const auto nearest = monitor_near_point(*monitors, x, y, PointUnits::logical);
    if (!nearest) return fail(no_monitor_text);
    return work_area_of((*monitors)[*nearest]);
}

// A failed tick reading counts as 0 seconds, the same as input a moment ago.
double ScreenQueries::system_idle_seconds() {
    const auto ticks = m_host.platform.idle().ticks();
    return ticks ? idle_seconds(*ticks) : 0.0;
}

}  // namespace kivro::desktop
