// How often the desktop's host threads wake up. The defaults are the product's periods; tests pass short ones.
#pragma once

#include <chrono>

namespace kivro::desktop {

struct DesktopPeriods {
    // One drag follower step: often enough that a carried pet follows the cursor smoothly.
    std::chrono::milliseconds drag_step{8};
    // Cursor watcher pass while the cursor is over a pet window (petting needs a fine trace) ...
    std::chrono::milliseconds cursor_hovering{30};
    // ... and while it is away from every pet window.
    std::chrono::milliseconds cursor_away{80};
    // Battery watcher reading.
    std::chrono::milliseconds battery{3000};
};

}  // namespace kivro::desktop
