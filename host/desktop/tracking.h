// Carrying a pet (the drag follower) and watching the cursor over pet windows (the cursor watcher). Both are
// one step of work per call, run in a loop by their thread; the classes keep the state between steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/host.h"
#include "core/host_state.h"
#include "platform/platform.h"

namespace kivro::desktop {

// A double as a window coordinate: rounded half away from zero, limited to the 32-bit signed range; NaN is 0.
int32_t to_window_coordinate(double value);

// Outer top-left corner (physical) that puts the grab point (logical, from the window's top-left corner) under
// the cursor (physical) at scale factor `factor`.
platform::PointI drag_target(platform::PointI cursor, double grab_x, double grab_y, double factor);

// One carry of one pet window: moves the window with the cursor while the primary button is held.
class DragFollower {
public:
    DragFollower(Host& host, std::string label, double grab_x, double grab_y, StopFlag stop);

    // One step; answers false when the carry is over and the thread should end. Ends silently when the stop flag
    // is set; when the button is found released it claims the ending with an atomic exchange and, if it won,
    // emits "pet-drag-end" to the window.
    bool step();

private:
    Host& m_host;
    std::string m_label;
    double m_grab_x;
    double m_grab_y;
    StopFlag m_stop;
    std::optional<platform::PointI> m_last_cursor;
};

// Tells a pet page where the cursor is inside its window ("pet-cursor" with x, y in logical pixels from the
// window's top-left corner) when that changes, and when it has left (x, y both -1).
class CursorWatcher {
public:
    explicit CursorWatcher(Host& host);

    // One pass over the pet windows (the caller sleeps between passes).
    void pass();
    // Whether the cursor was inside a pet window at the last pass: the next pass then comes sooner.
    bool hovering() const { return m_hovered.has_value(); }

private:
    void emit_left(const std::string& label);

    Host& m_host;
    std::optional<std::string> m_hovered;
    // The point last sent to the hovered window.
    std::optional<std::pair<double, double>> m_last_sent;
};

// Whether a window label names a pet window.
bool is_pet_window_label(const std::string& label);

}  // namespace kivro::desktop
