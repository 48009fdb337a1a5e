#include "desktop/tracking.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "base/json.h"
#include "desktop/desktop.h"
#include "desktop/screen.h"

namespace kivro::desktop {

bool is_pet_window_label(const std::string& label) {
    return label.starts_with("pet-");
}

int32_t to_window_coordinate(double value) {
    if (std::isnan(value)) return 0;
    const double rounded = std::round(value);
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. Both limits are exact as doubles, and infinities end here too.
    if (rounded <= lowest) return std::numeric_limits<int32_t>::min();
    if (rounded >= highest) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(rounded);
}

platform::PointI drag_target(platform::PointI cursor, double grab_x, double grab_y, double factor) {
    // With the cursor at 500, a grab point of 20 and factor 1.5, the window's edge goes to 470.
    return {to_window_coordinate(static_cast<double>(cursor.x) - grab_x * factor),
            to_window_coordinate(static_cast<double>(cursor.y) - grab_y * factor)};
}

// ---- drag follower ----------------------------------------------------------------------------------------------

DragFollower::DragFollower(Host& host, std::string label, double grab_x, double grab_y, StopFlag stop)
    : m_host(host), m_label(std::move(label)), m_grab_x(grab_x), m_grab_y(grab_y), m_stop(std::move(stop)) {}

bool DragFollower::step() {
    if (m_stop->load()) return false;
    if (!m_host.platform.pointer().primary_button_down()) {
        // `end_pet_drag` may be ending this carry at the same moment; whoever sets the flag first wins, so
        // "pet-drag-end" goes out at most once. The `Drags` entry stays until `end_pet_drag` or the next
        // `start_pet_drag` of the window removes it.
        if (!m_stop->exchange(true)) m_host.events.emit_to(m_label, "pet-drag-end", m_label);
        return false;
    }
    const auto cursor = m_host.platform.pointer().position();
    // m_last_cursor starts empty, so the first readable position moves the window even if the
    // mouse is still. A failed reading skips the move but keeps the carry going.
    if (cursor && cursor != m_last_cursor) {
        auto& windows = m_host.platform.windows();
        // Read anew for a move, since the window may have crossed to a monitor with another scale.
        const double factor = windows.scale_factor(m_label).value_or(1.0);
        const platform::PointI target = drag_target(*cursor, m_grab_x, m_grab_y, factor);
        (void)windows.set_position_physical(m_label, target.x, target.y);
        m_last_cursor = *cursor;
    }
    return true;
}

// ---- cursor watcher ---------------------------------------------------------------------------------------------

namespace {

// A pet window whose rectangle holds the cursor, and the cursor's point in it (logical pixels).
struct Candidate {
    std::string label;
    std::pair<double, double> point;
};

// Of the windows under the cursor (at least one), the pet drawn there: pet windows are larger than their pets
// and overlap often, so the rectangle alone would give the cursor to a neighbour. Among the windows whose input
// shape holds the point, the top-most; where none does (or the backend cannot tell), the first one listed. One
// window is taken as it is, with no question to the window system.
const Candidate& drawn_under_cursor(platform::Windows& windows, const std::vector<Candidate>& under) {
    if (under.size() == 1) return under.front();
    std::vector<std::string> drawn;
    for (const auto& c : under) {
        const auto takes = windows.takes_input_at(c.label, c.point.first, c.point.second);
        if (takes && *takes) drawn.push_back(c.label);
    }
    if (drawn.empty()) return under.front();
    const std::vector<std::string> ordered = drawn.size() > 1 ? windows.top_first(drawn) : drawn;
    const std::string& top = ordered.empty() ? drawn.front() : ordered.front();
    const auto it = std::ranges::find(under, top, &Candidate::label);
    return it != under.end() ? *it : under.front();
}

}  // namespace

CursorWatcher::CursorWatcher(Host& host) : m_host(host) {}

void CursorWatcher::emit_left(const std::string& label) {
    m_host.events.emit_to(label, "pet-cursor", OrderedJson{{"label", label}, {"x", -1}, {"y", -1}});
}

void CursorWatcher::pass() {
    auto& windows = m_host.platform.windows();
    std::vector<std::string> pets = windows.labels();
    std::erase_if(pets, [](const std::string& label) { return !is_pet_window_label(label); });
    if (pets.empty()) {
        m_hovered.reset();
        m_last_sent.reset();
        return;
    }
    const auto cursor = m_host.platform.pointer().position();
    if (!cursor) return;
    const auto cx = static_cast<int64_t>(cursor->x);
    const auto cy = static_cast<int64_t>(cursor->y);

    std::vector<Candidate> under;  // the pet windows whose rectangle holds the cursor
    for (const auto& label : pets) {
        const auto position = windows.outer_position(label);
        const auto size = windows.outer_size(label);
        const auto factor = windows.scale_factor(label);
        if (!position || !size || !factor) continue;
        const auto x = static_cast<int64_t>(position->x);
        const auto y = static_cast<int64_t>(position->y);
        const bool inside = x <= cx && cx < x + static_cast<int64_t>(size->width) && y <= cy &&
                            cy < y + static_cast<int64_t>(size->height);
        if (!inside) continue;
        under.push_back({label, {static_cast<double>(cx - x) / *factor, static_cast<double>(cy - y) / *factor}});
    }
    if (!under.empty()) {
        const Candidate& chosen = drawn_under_cursor(windows, under);
        if (m_hovered && *m_hovered != chosen.label) {
            emit_left(*m_hovered);
            m_last_sent.reset();
        }
        m_hovered = chosen.label;
        // A resting cursor over a resting window tells the page nothing new.
        if (m_last_sent == chosen.point) return;
        m_last_sent = chosen.point;
        m_host.events.emit_to(
            chosen.label, "pet-cursor",
            OrderedJson{{"label", chosen.label}, {"x", chosen.point.first}, {"y", chosen.point.second}});
        return;
    }
    if (m_hovered) {
        emit_left(*m_hovered);
        m_hovered.reset();
        m_last_sent.reset();
    }
}

// ---- commands ----------------------------------------------------------------------------------------------------

DragTracker::DragTracker(Host& host, DesktopPeriods periods) : m_host(host), m_periods(periods) {}

DragTracker::~DragTracker() {
    m_threads.stop_and_wait();
}

void DragTracker::start_pet_drag(const std::string& window, double grab_x, double grab_y) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // A second start for the same window takes over: the earlier follower sees its flag at its
    // next step and ends without "pet-drag-end".
    if (StopFlag previous = m_host.state.drags.replace(window, stop)) previous->store(true);
    m_threads.spawn(
        [&host = m_host, window, grab_x, grab_y, stop, period = m_periods.drag_step](const StopToken& token) {
            DragFollower follower(host, window, grab_x, grab_y, stop);
            while (follower.step()) {
                if (!token.sleep_for(period)) return;
            }
        });
}

Result<WorkArea> DragTracker::end_pet_drag(const std::string& window) {
    // Raising the flag first keeps a follower that has not yet claimed the ending from sending its
    // event. With no carry recorded, the work area is still answered.
    if (StopFlag flag = m_host.state.drags.remove(window)) flag->exchange(true);
    const auto cursor = m_host.platform.pointer().position();
    if (!cursor) return fail("no cursor position");
    const auto monitors = m_host.platform.screen().monitors();
    if (!monitors) return fail(no_monitor_text);
    const auto nearest = monitor_near_point(*monitors, cursor->x, cursor->y, PointUnits::physical);
    if (!nearest) return fail(no_monitor_text);
    return work_area_of((*monitors)[*nearest]);
}

void DragTracker::start_cursor_watcher() {
    // The exchange lets one caller through even when several arrive together, so a single watcher
    // runs.
    if (m_watcher_started.exchange(true)) return;
    m_threads.spawn([&host = m_host, periods = m_periods](const StopToken& token) {
        // The watcher lives on its thread's stack, so its hover state needs no lock. The period is
        // chosen again after each pass, and the first pass comes after one sleep.
        CursorWatcher watcher(host);
        while (token.sleep_for(watcher.hovering() ? periods.cursor_hovering : periods.cursor_away)) watcher.pass();
    });
}

}  // namespace kivro::desktop
