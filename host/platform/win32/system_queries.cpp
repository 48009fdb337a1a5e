/*
 * Answers questions about monitors, the pointer, idle time and power by asking Windows afresh on
 * each call; what it keeps between calls is the address of `GetDpiForMonitor`. Monitor queries
 * meet in `describe`, which turns a monitor handle into its rectangles, scale and primary flag:
 * the two list queries reach it through the enumeration callback, `monitor_at` straight from a
 * point. Nothing here checks that `make_dpi_aware` ran first, though the pixel units depend on it.
 */
#include "platform/win32/system_queries.h"

#include <windows.h>
#include <shellscalingapi.h>

#include <algorithm>

#include "platform/win32/system/text.h"

namespace kivro::platform::win32 {

namespace {

// A RECT's right and bottom edges are exclusive, so their differences are the size: left -1920 and
// right 0 give x -1920, width 1920. The clamp comes before the cast, because a negative width of
// -5 would turn into 4294967291.
RectI rect_of(const RECT& rect) {
    return RectI{rect.left, rect.top, static_cast<uint32_t>(std::max<LONG>(rect.right - rect.left, 0)),
                 static_cast<uint32_t>(std::max<LONG>(rect.bottom - rect.top, 0))};
}

// GetDpiForMonitor lives in shcore.dll, which Windows 7 lacks: looked up once, at run time.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

// The static is filled by the first call, and a null result is kept as well, so a system without
// the function is not searched again. The library is never freed, which keeps the returned pointer
// valid.
GetDpiForMonitorFunction dpi_for_monitor() {
    static const auto function = [] {
        HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
        return shcore == nullptr
                   ? nullptr
                   : reinterpret_cast<GetDpiForMonitorFunction>(
                         reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")));
    }();
    return function;
}

// 96 DPI is scale 1.0, so an effective DPI of 144 gives 1.5.
double scale_of(HMONITOR monitor) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (auto function = dpi_for_monitor(); function && SUCCEEDED(function(monitor, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y)) &&
                                           dpi_x > 0)
        return dpi_x / 96.0;
    // Without per-monitor DPI every monitor has the system's.
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    // With no usable reading the answer is 1.0 and not 0, since callers multiply sizes by it.
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

// The bool tells whether this is the primary monitor. Empty when Windows no longer knows the
// handle, for instance after the monitor was unplugged.
std::optional<std::pair<Monitor, bool>> describe(HMONITOR handle) {
    MONITORINFO info{};
    // GetMonitorInfoW refuses a structure whose size is not filled in.
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(handle, &info)) return std::nullopt;
    return std::pair{Monitor{rect_of(info.rcMonitor), rect_of(info.rcWork), scale_of(handle)},
                     (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
}

struct Enumerated {
    std::vector<std::pair<Monitor, bool>> monitors;
};

// Runs synchronously inside EnumDisplayMonitors, so `data` may point at a local of `enumerate`. A
// monitor that cannot be described is left out; returning FALSE instead would stop the listing and
// make it count as failed.
BOOL CALLBACK add_monitor(HMONITOR handle, HDC, LPRECT, LPARAM data) {
    auto* enumerated = reinterpret_cast<Enumerated*>(data);
    if (auto monitor = describe(handle)) enumerated->monitors.push_back(*monitor);
    return TRUE;
}

Result<std::vector<std::pair<Monitor, bool>>> enumerate() {
    Enumerated enumerated;
    if (!::EnumDisplayMonitors(nullptr, nullptr, &add_monitor, reinterpret_cast<LPARAM>(&enumerated)))
        return fail("could not list the monitors: " + last_error_text());
    return enumerated.monitors;
}

}  // namespace

// Tries the newest interface first and falls through on each refusal. The functions are looked up
// by name because a direct import would stop the program from loading on a Windows without them.
bool make_dpi_aware() {
    using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
    if (auto set_context = reinterpret_cast<SetContext>(
            reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
        if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
        if (set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE)) return true;
    }
    using SetAwareness = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        if (auto set_awareness = reinterpret_cast<SetAwareness>(
                reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness"))))
            return SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE));
    }
    return false;
}

Result<std::vector<Monitor>> Win32Screen::monitors() {
    auto enumerated = enumerate();
    if (!enumerated) return fail(enumerated.error());
    std::vector<Monitor> result;
    for (const auto& [monitor, primary] : *enumerated) result.push_back(monitor);
    return result;
}

Result<std::optional<Monitor>> Win32Screen::primary_monitor() {
    auto enumerated = enumerate();
    if (!enumerated) return fail(enumerated.error());
    for (const auto& [monitor, primary] : *enumerated)
        if (primary) return std::optional<Monitor>(monitor);
    // No primary monitor is a success holding an empty optional, distinct from a failed listing.
    return std::optional<Monitor>{};
}

Result<Monitor> monitor_at(PointI point) {
    const HMONITOR handle = ::MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST);
    auto monitor = describe(handle);
    if (!monitor) return fail("could not read the monitor: " + last_error_text());
    return monitor->first;
}

Result<PointI> Win32Input::position() {
    POINT point{};
    // Physical pixels whatever the calling thread's DPI awareness (the plain GetCursorPos scales for unaware ones).
    if (!::GetPhysicalCursorPos(&point) && !::GetCursorPos(&point))
        return fail("could not read the cursor position: " + last_error_text());
    return PointI{point.x, point.y};
}

// The asynchronous key state follows the physical buttons and ignores the user's swap, so the swap
// is applied here. The mask drops the low "pressed since the last call" bit.
bool Win32Input::primary_button_down() {
    const int key = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
    return (static_cast<unsigned short>(::GetAsyncKeyState(key)) & 0x8000u) != 0;
}

std::optional<IdleTicks> Win32Input::ticks() {
    LASTINPUTINFO last{};
    last.cbSize = sizeof(LASTINPUTINFO);   // 8: the size field and the 32-bit tick
    // The last input is read before the current tick, so the tick cannot be the older one. Callers
    // need 32-bit unsigned subtraction: now 5 and last 4294967290 give 11 ms across the wrap.
    if (!::GetLastInputInfo(&last)) return std::nullopt;
    return IdleTicks{static_cast<uint32_t>(::GetTickCount()), static_cast<uint32_t>(last.dwTime)};
}

// The bytes pass through unconverted, so a reader has to expect 255, by which Windows means
// unknown.
std::optional<PowerReading> Win32Power::read() {
    SYSTEM_POWER_STATUS status{};
    if (!::GetSystemPowerStatus(&status)) return std::nullopt;
    return PowerReading{status.ACLineStatus, status.BatteryFlag, status.BatteryLifePercent};
}

}  // namespace kivro::platform::win32
