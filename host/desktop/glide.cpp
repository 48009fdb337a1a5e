/*
 * Computes where a gliding window stands purely from the time since its start, and drives the
 * windows there from a background ticker. A path is checked once on entry, then kept per label in
 * a map that start, stop and the steps share under one mutex. The ticker thread doesn't touch
 * windows itself: it posts a step to the event loop, which works out the moves under the lock and
 * carries them out after releasing it. Since positions come from the clock and are not added up, a
 * late or skipped tick causes no drift.
 */
#include "desktop/glide.h"

#include <cmath>
#include <vector>

namespace kivro::desktop {

namespace {

// One axis `seconds` in: its value and whether it has reached its end.
std::pair<double, bool> axis_at(double from, double velocity, double acceleration, double to, double seconds) {
    // An axis with no distance to cover is done at once, whatever its velocity, so a purely
    // horizontal walk waits only for x.
    if (from == to) return {to, true};
    const double direction = to > from ? 1 : -1;
    const double value = from + velocity * seconds + 0.5 * acceleration * seconds * seconds;
    // Multiplying by the direction lets one test serve both ways. From 100 to 0 at -200 px/s, 0.6
    // s gives -20; (-20 - 0) * -1 is 20, so the axis has passed its end and answers exactly 0.
    if ((value - to) * direction >= 0 || seconds >= longest_glide_seconds) return {to, true};
    return {value, false};
}

}  // namespace

GlidePoint glide_point(const GlidePath& path, double seconds) {
    const double t = std::max(0.0, seconds);
    const auto [x, x_done] = axis_at(path.from_x, path.velocity_x, path.acceleration_x, path.to_x, t);
    const auto [y, y_done] = axis_at(path.from_y, path.velocity_y, path.acceleration_y, path.to_y, t);
    // An axis that finishes first rests at its end while the other moves on.
    return {x, y, x_done && y_done};
}

Result<GlidePath> glide_path_from(const Json& args) {
    if (!args.is_object()) return fail("a glide needs its path");
    const auto number = [&](const char* name, bool optional) -> Result<double> {
        const auto it = args.find(name);
        if (it == args.end() && optional) return 0.0;
        // Only absence is excused for an optional number: an acceleration that is present but not
        // a number is still refused.
        if (it == args.end() || !it->is_number()) return fail(std::string("the glide's ") + name + " must be a number");
        const double value = it->get<double>();
        if (!std::isfinite(value)) return fail(std::string("the glide's ") + name + " must be a finite number");
        return value;
    };
    GlidePath path;
    // Each row pairs a field of `path` with its key and whether it may be absent; the first bad
    // one ends the parse with its own message.
    for (auto [field, name, optional] : {std::tuple{&path.from_x, "fromX", false},
                                         {&path.from_y, "fromY", false},
                                         {&path.velocity_x, "velocityX", false},
                                         {&path.velocity_y, "velocityY", false},
                                         {&path.acceleration_x, "accelerationX", true},
                                         {&path.acceleration_y, "accelerationY", true},
                                         {&path.to_x, "toX", false},
                                         {&path.to_y, "toY", false}}) {
        auto value = number(name, optional);
        if (!value) return std::unexpected(value.error());
        *field = *value;
    }
    const auto reaches = [](double from, double velocity, double acceleration, double to) {
        if (from == to) return true;
        const double direction = to > from ? 1 : -1;
        // Neither velocity nor acceleration may point away from the end, and at least one must
        // point towards it. From 0 to 100, velocity 0 with acceleration 10 passes; velocity 50
        // with acceleration -10 is refused.
        return velocity * direction >= 0 && acceleration * direction >= 0 &&
               (velocity * direction > 0 || acceleration * direction > 0);
    };
    if (!reaches(path.from_x, path.velocity_x, path.acceleration_x, path.to_x) ||
        !reaches(path.from_y, path.velocity_y, path.acceleration_y, path.to_y))
        return fail("the glide never reaches its end");
    return path;
}

WindowGlides::WindowGlides(Host& host, std::chrono::milliseconds tick)
    : m_shared(std::make_shared<Shared>(host)), m_tick(tick) {}

WindowGlides::~WindowGlides() {
    // The ticker and the steps it posted hold their own share of the state, so a step still queued
    // after this finds the map and mutex alive. The Host is only referenced and must outlive them.
    m_threads.stop_and_wait();
}

void WindowGlides::start(const std::string& label, double id, const GlidePath& path) {
    {
        std::lock_guard lock(m_shared->mutex);
        // `placed` starts empty, so the first step positions the window even if it hardly moved.
        m_shared->glides[label] = Glide{id, path, std::chrono::steady_clock::now(), std::nullopt};
    }
    // Must follow the insertion: a ticker about to end then either sees the new glide or has
    // already cleared `ticking`, and a new one is spawned.
    ensure_ticking();
}

std::optional<GlidePoint> WindowGlides::stop(const std::string& label) {
    std::lock_guard lock(m_shared->mutex);
    const auto it = m_shared->glides.find(label);
    if (it == m_shared->glides.end()) return std::nullopt;
    // Taken from the clock, not from the last step, so the answer can be fractional and slightly
    // ahead of where the window was last placed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - it->second.started).count();
    GlidePoint point = glide_point(it->second.path, seconds);
    m_shared->glides.erase(it);
    return point;
}

void WindowGlides::ensure_ticking() {
    if (m_shared->ticking.exchange(true)) return;
    // The ticker posts one step per tick while any window glides, then ends; the next glide starts another.
    m_threads.spawn([shared = m_shared, tick = m_tick](const StopToken& token) {
        while (token.sleep_for(tick)) {
            shared->host.platform.loop().post([shared] { step(shared); });
            // The emptiness check and the clearing of `ticking` share one lock, so no glide can
            // slip in between them and be left without a ticker.
            std::lock_guard lock(shared->mutex);
            if (shared->glides.empty()) {
                shared->ticking = false;
                return;
            }
        }
        shared->ticking = false;
    });
}

void WindowGlides::step(const std::shared_ptr<Shared>& shared) {
    struct Move {
        std::string label;
        int x, y;
        bool arrived;
        double id;
        GlidePoint point;
    };
    // Collected first so that the mutex is not held during window calls and events.
    std::vector<Move> moves;
    {
        std::lock_guard lock(shared->mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = shared->glides.begin(); it != shared->glides.end();) {
            Glide& glide = it->second;
            const GlidePoint point =
                glide_point(glide.path, std::chrono::duration<double>(now - glide.started).count());
            const std::pair rounded{static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y))};
            // At 10 px/s a 33 ms tick covers a third of a pixel, so most ticks ask nothing of the
            // window. An arrival goes through even when the pixel is unchanged, because the page
            // awaits its event.
            if (rounded != glide.placed || point.arrived) {
                moves.push_back({it->first, rounded.first, rounded.second, point.arrived, glide.id, point});
                glide.placed = rounded;
            }
            it = point.arrived ? shared->glides.erase(it) : std::next(it);
        }
    }
    auto& windows = shared->host.platform.windows();
    for (const Move& move : moves) {
        if (!windows.set_position_logical(move.label, move.x, move.y)) {
            // The window is gone: so is its glide.
            std::lock_guard lock(shared->mutex);
            shared->glides.erase(move.label);
            continue;
        }
        if (move.arrived) {
            // The entry has already left the map, so the id and the unrounded end point come from
            // the copy in `move`.
            shared->host.events.emit_to(move.label, "pet-glide-end",
                                        OrderedJson{{"id", move.id}, {"x", move.point.x}, {"y", move.point.y}});
        }
    }
}

}  // namespace kivro::desktop
