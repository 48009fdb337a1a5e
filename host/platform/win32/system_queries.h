// Monitors, the pointer, idle time and power on Windows, read straight from the system on the calling thread
// (none of these calls needs the loop).
//
// Units: the process is per-monitor DPI aware (see `make_dpi_aware`), so every position and size here is in
// physical pixels, and a monitor's scale is its effective DPI over 96.
#pragma once

#include "platform/platform.h"

namespace kivro::platform::win32 {

// Makes the process per-monitor DPI aware (version 2 where the system has it, else version 1); before any window
// is created. Answers false when the system keeps another awareness (set by a manifest, or an older Windows).
bool make_dpi_aware();

class Win32Screen final : public Screen {
public:
    Result<std::vector<Monitor>> monitors() override;
    Result<std::optional<Monitor>> primary_monitor() override;
};

// The monitor `point` (physical) is on, or the one nearest to it.
Result<Monitor> monitor_at(PointI point);

class Win32Input final : public Pointer, public Idle {
public:
    Result<PointI> position() override;
    // The right button when the user swapped the buttons (SM_SWAPBUTTON), else the left one; held now, by the
    // asynchronous key state's most significant bit.
    bool primary_button_down() override;
    // GetTickCount and GetLastInputInfo, both 32-bit millisecond ticks that wrap after 49.7 days.
    std::optional<IdleTicks> ticks() override;
};

class Win32Power final : public Power {
public:
    // One GetSystemPowerStatus reading, as the system gives it.
    std::optional<PowerReading> read() override;
};

}  // namespace kivro::platform::win32
