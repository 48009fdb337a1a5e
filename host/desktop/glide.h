// Pet windows moved along paths their pages hand over (a walk, a fall): the page says where the window starts, how
// fast it goes and where it stops, and the host moves it there on its own clock and tells the page when it has
// arrived. One host timer serves every gliding window: each tick is one task on the event loop that moves them
// all, so a walking pet costs its page nothing between the start of the walk and its end.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "core/host.h"
#include "desktop/thread_group.h"

namespace kivro::desktop {

// A straight path of a window's outer top-left corner, logical pixels: each axis starts at `from`, moves at
// `velocity` px/s, gaining `acceleration` px/s² every second, and stops at `to`, never passing it.
struct GlidePath {
    double from_x = 0, from_y = 0;
    double velocity_x = 0, velocity_y = 0;
    double acceleration_x = 0, acceleration_y = 0;
    double to_x = 0, to_y = 0;
};

struct GlidePoint {
    double x = 0;
    double y = 0;
    bool arrived = false;  // both axes at `to`
};

// The longest a glide may take; a path that would take longer ends at `to` then.
inline constexpr double longest_glide_seconds = 120;

// Where a window on `path` stands `seconds` after its start.
GlidePoint glide_point(const GlidePath& path, double seconds);

// A path as a page sends it (`fromX`, `fromY`, `velocityX`, `velocityY`, `accelerationX`, `accelerationY`, `toX`,
// `toY`; the accelerations may be left out). Refuses numbers that are not finite and a path that never reaches
// its end (an axis whose end differs from its start must move towards it).
Result<GlidePath> glide_path_from(const Json& args);

class WindowGlides {
public:
    explicit WindowGlides(Host& host, std::chrono::milliseconds tick = std::chrono::milliseconds(33));
    ~WindowGlides();
    WindowGlides(const WindowGlides&) = delete;
    WindowGlides& operator=(const WindowGlides&) = delete;

    // Starts moving `label` along `path` now, in place of any glide it had. When the window arrives, its page
    // gets "pet-glide-end" with `{id, x, y}` (where the window stands, logical pixels).
    void start(const std::string& label, double id, const GlidePath& path);
    // Ends the window's glide where it is now; answers that point, or nothing when the window was not gliding.
    std::optional<GlidePoint> stop(const std::string& label);

private:
    struct Glide {
        double id = 0;
        GlidePath path;
        std::chrono::steady_clock::time_point started;
        std::optional<std::pair<int, int>> placed;  // the rounded position last asked of the window
    };
    struct Shared {
        explicit Shared(Host& owner) : host(owner) {}
        Host& host;
        std::mutex mutex;
        std::map<std::string, Glide> glides;
        std::atomic<bool> ticking{false};
    };
    // One step of every glide: moves each window whose rounded position changed, reports arrivals. Loop thread.
    static void step(const std::shared_ptr<Shared>& shared);
    void ensure_ticking();

    std::shared_ptr<Shared> m_shared;
    std::chrono::milliseconds m_tick;
    ThreadGroup m_threads;
};

}  // namespace kivro::desktop
