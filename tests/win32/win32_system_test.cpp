// The OS-query layer against the real Win32 API (under wine on the build machine): monitors and work areas,
// the cursor, the primary button with swapped buttons, idle ticks, power, the data folder, single instance.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/win32/process.h"
#include "platform/win32/system/text.h"
#include "platform/win32/system_queries.h"
#include "win32_fixture.h"

namespace kivro::platform::win32 {
namespace {

using testing::pump_until;
using testing::test_loop;

// The expected size and scale are asked of the system directly, not of Win32Screen, and then each
// listed monitor is held to two rules: its work area lies inside its frame, and its scale is the
// system's.
TEST(Win32Screen, MonitorsTileTheVirtualScreenWithOnePrimaryAtTheOrigin) {
    Win32Screen screen;
    auto monitors = screen.monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_FALSE(monitors->empty());
    auto primary = screen.primary_monitor();
    // The result wraps an optional monitor, so both layers are checked before the double
    // dereferences below: a failed query and a query that found no primary each end the test here.
    ASSERT_TRUE(primary && *primary);
    // The primary monitor is the one at the origin, as big as the system's screen metrics say.
    EXPECT_EQ((*primary)->frame, (RectI{0, 0, static_cast<uint32_t>(::GetSystemMetrics(SM_CXSCREEN)),
                                        static_cast<uint32_t>(::GetSystemMetrics(SM_CYSCREEN))}));
    HDC screen_dc = ::GetDC(nullptr);
    // 96 DPI is scale 1, so 144 DPI gives 144 / 96.0 = 1.5. With an integer divisor the fraction
    // would be lost and the scale would be 1.
    const double system_scale = ::GetDeviceCaps(screen_dc, LOGPIXELSX) / 96.0;
    ::ReleaseDC(nullptr, screen_dc);
    for (const auto& monitor : *monitors) {
        EXPECT_GE(monitor.work.x, monitor.frame.x);
        EXPECT_GE(monitor.work.y, monitor.frame.y);
        // Sizes are widened to a signed 64-bit type before the addition, so a monitor left of the
        // origin compares properly: x = -1920 with width 1000 gives -920 and not a huge unsigned
        // number.
        EXPECT_LE(monitor.work.x + static_cast<int64_t>(monitor.work.width), monitor.frame.x + static_cast<int64_t>(monitor.frame.width));
        EXPECT_LE(monitor.work.y + static_cast<int64_t>(monitor.work.height), monitor.frame.y + static_cast<int64_t>(monitor.frame.height));
        // The device context knows one DPI for the whole desktop, so this holds only where no
        // monitor has a scale of its own.
        EXPECT_DOUBLE_EQ(monitor.scale, system_scale);
    }
    // Set by the run on a 144 DPI desktop (dpi_test.sh), so a backend that ignored the DPI would not pass there.
    if (const char* expected = std::getenv("KIVRO_EXPECT_SCALE")) {
        EXPECT_DOUBLE_EQ((*primary)->scale, std::strtod(expected, nullptr));
    }
}

// The primary monitor's work area is the one the system reports for the desktop (wine takes it from the window
// manager's _NET_WORKAREA), and the monitor of a point is found from its corner.
TEST(Win32Screen, PrimaryWorkAreaIsTheSystemsWorkArea) {
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    Win32Screen screen;
    auto primary = screen.primary_monitor();
    ASSERT_TRUE(primary && *primary);
    // RECT holds edges, RectI a position and a size: edges 0, 30, 1920, 1080 become {0, 30, 1920,
    // 1050}.
    EXPECT_EQ((*primary)->work, (RectI{work.left, work.top, static_cast<uint32_t>(work.right - work.left),
                                       static_cast<uint32_t>(work.bottom - work.top)}));
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    // A frame's right and bottom edges are exclusive, so the last point of a 1920 by 1080 screen
    // is 1919, 1079; one pixel further is outside the primary monitor.
    for (const PointI corner : {PointI{0, 0}, PointI{width - 1, height - 1}}) {
        auto at = monitor_at(corner);
        ASSERT_TRUE(at) << at.error();
        EXPECT_EQ(at->frame, (*primary)->frame);
    }
}

TEST(Win32Input, CursorPositionIsWhereTheSystemPutIt) {
    Win32Input input;
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    for (const PointI point : {PointI{0, 0}, PointI{100, 200}, PointI{width - 1, height - 1}}) {
        ASSERT_TRUE(::SetCursorPos(point.x, point.y));
        // The position is asked repeatedly while the loop runs, so a move that is reported late
        // still passes. A failed read counts as "not there yet".
        ASSERT_TRUE(pump_until([&] {
            auto position = input.position();
            return position && *position == point;
        })) << "cursor never reported at " << point.x << "," << point.y;
    }
}

// Presses or releases one physical button, as the mouse would.
void press(DWORD flag) {
    INPUT event{};
    event.type = INPUT_MOUSE;
    event.mi.dwFlags = flag;
    // An ASSERT leaves only this helper, not the test that called it: after a failed press the
    // test goes on, with the failure recorded.
    ASSERT_EQ(::SendInput(1, &event, sizeof event), 1u);
}

TEST(Win32Input, PrimaryButtonIsTheRightOneWhenTheButtonsAreSwapped) {
    Win32Input input;
    struct Case {
        bool swapped;
        DWORD down;
        DWORD up;
        bool primary;
    };
    // The flags name physical buttons, and the swap decides which of them is primary: the right
    // one counts in the third case and not in the second, though the same event is sent.
    const Case cases[] = {
        {false, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, true},
        {false, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, false},
        {true, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, true},
        {true, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, false},
    };
    // Read before the first case changes it, because the swap is a system-wide setting and not one
    // of this process.
    const BOOL was_swapped = ::GetSystemMetrics(SM_SWAPBUTTON);
    for (const auto& c : cases) {
        ::SwapMouseButton(c.swapped ? TRUE : FALSE);
        ASSERT_EQ(::GetSystemMetrics(SM_SWAPBUTTON) != 0, c.swapped);
        // Needs every button to be up, which is why each case ends by waiting for its release to
        // be seen.
        EXPECT_FALSE(input.primary_button_down());
        press(c.down);
        // The outcome of the wait is not checked here; the comparison after it fails instead and
        // names the case.
        pump_until([&] { return input.primary_button_down() == c.primary; }, std::chrono::milliseconds(1000));
        EXPECT_EQ(input.primary_button_down(), c.primary) << "swapped " << c.swapped << ", flag " << c.down;
        press(c.up);
        EXPECT_TRUE(pump_until([&] { return !input.primary_button_down(); }, std::chrono::milliseconds(1000)));
    }
    ::SwapMouseButton(was_swapped);
}

TEST(Win32Input, IdleTicksCountFromTheLastInput) {
    Win32Input input;
    INPUT move{};
    move.type = INPUT_MOUSE;
    // Without MOUSEEVENTF_ABSOLUTE this is a relative move by one unit, enough to count as input.
    move.mi.dx = 1;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    ASSERT_EQ(::SendInput(1, &move, sizeof move), 1u);
    // The condition is never true, so this just runs the loop for 50 ms, giving the move time to
    // arrive before the ticks are read.
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    auto fresh = input.ticks();
    ASSERT_TRUE(fresh);
    // Differences are taken modulo 2^32, as the logic takes them: right after input the idle time is short.
    EXPECT_LT(static_cast<uint32_t>(fresh->now - fresh->last_input), 1000u);
    // No input is sent during the sleep, so the idle time grows by about 600 ms. The check below
    // asks for 500, which leaves room for a tick count that advances in coarse steps.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    auto later = input.ticks();
    ASSERT_TRUE(later);
    // Real input during the sleep would change this value, so the test needs a session nobody is
    // using.
    EXPECT_EQ(later->last_input, fresh->last_input);
    // Unsigned subtraction stays right when the counter wraps: now = 304 and last_input =
    // 4294967000 give 600.
    EXPECT_GE(static_cast<uint32_t>(later->now - later->last_input), 500u);
    EXPECT_EQ(later->now - fresh->now < 5000u, true);
}

TEST(Win32Power, ReadingIsTheSystemPowerStatus) {
    Win32Power power;
    auto reading = power.read();
    ASSERT_TRUE(reading);
    SYSTEM_POWER_STATUS status{};
    ASSERT_TRUE(::GetSystemPowerStatus(&status));
    // The fields are expected exactly as the system gives them. The two readings are taken one
    // after the other, so the power state has to stay the same between them.
    EXPECT_EQ(reading->ac_line, status.ACLineStatus);
    EXPECT_EQ(reading->battery_flag, status.BatteryFlag);
    EXPECT_EQ(reading->percent, status.BatteryLifePercent);
    // 255 is the system's value for "unknown", both here and for the percentage.
    EXPECT_TRUE(reading->ac_line == 0 || reading->ac_line == 1 || reading->ac_line == 255);
    EXPECT_TRUE(reading->percent <= 100 || reading->percent == 255);
}

TEST(Win32Process, DataHomeIsTheRoamingApplicationDataFolder) {
    Win32Process process(test_loop(), {});
    auto home = process.user_data_home();
    ASSERT_TRUE(home) << home.error();
    wchar_t expected[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected)));
    EXPECT_EQ(home->native(), std::wstring(expected));
    EXPECT_TRUE(std::filesystem::is_directory(*home));
    const DWORD length = ::GetEnvironmentVariableW(L"APPDATA", expected, MAX_PATH);
    // Zero means the variable is not set, and then there is nothing to compare. Otherwise the
    // length leaves out the terminator, as the string constructor below needs.
    if (length > 0) {
        EXPECT_EQ(home->native(), std::wstring(expected, length));
    }
}

TEST(Win32Process, SecondLaunchTellsTheFirstAndEnds) {
    // The process id keeps two test runs at the same time from taking each other for the first
    // launch.
    const std::string app_id = "com.dovrelanta.kivro.test-" + std::to_string(::GetCurrentProcessId());
    Win32Process first(test_loop(), {});
    std::atomic<int> shown{0};
    ASSERT_TRUE(first.claim_single_instance(app_id, [&] { ++shown; }));
    // Claiming again in the same process keeps the claim.
    ASSERT_TRUE(first.claim_single_instance(app_id, [&] { ++shown; }));

    // The child is this test program itself. Its exit code tells what it found, and the counter
    // tells that its message reached the handler here.
    const std::wstring line = command_line(testing::own_program(), {L"--claim", wide(app_id)});
    EXPECT_EQ(testing::run_and_wait(line), 0) << "the second launch did not find the first";
    EXPECT_TRUE(pump_until([&] { return shown.load() == 1; }));
    // A repeated launch shows that the claim still stands after one message: the count goes from 1
    // to 2.
    EXPECT_EQ(testing::run_and_wait(line), 0);
    EXPECT_TRUE(pump_until([&] { return shown.load() == 2; }));

    // Another identifier is another application: that launch is the first of its own.
    EXPECT_EQ(testing::run_and_wait(command_line(testing::own_program(), {L"--claim", wide(app_id + ".other")})), 1);
}

TEST(Win32Process, LoginStartIsTheRunKeyValueNamingThisProgram) {
    Win32Process process(test_loop(), {});
    const std::string app_id = "com.dovrelanta.kivro.test-" + std::to_string(::GetCurrentProcessId());
    constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    // Reads the registry without going through Win32Process, so what was written is checked apart
    // from `starts_at_login`. A missing value, or one that is not a string, gives nullopt.
    const auto value = [&]() -> std::optional<std::wstring> {
        wchar_t text[2048] = {};
        // The size is in bytes, 4096 for 2048 characters, and is set anew on each call because
        // RegGetValueW overwrites it.
        DWORD size = sizeof text;
        if (::RegGetValueW(HKEY_CURRENT_USER, run_key, wide(app_id).c_str(), RRF_RT_REG_SZ, nullptr, text, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(text);
    };
    EXPECT_EQ(process.starts_at_login(app_id), false);
    ASSERT_TRUE(process.set_starts_at_login(app_id, true));
    EXPECT_EQ(process.starts_at_login(app_id), true);
    EXPECT_EQ(value(), command_line(testing::own_program(), {L"--autostart"}));
    // A value naming another program (an older installation elsewhere) is not this program's login start.
    ::RegSetKeyValueW(HKEY_CURRENT_USER, run_key, wide(app_id).c_str(), REG_SZ, L"C:\\Old\\kivro.exe --autostart",
                      static_cast<DWORD>(sizeof(L"C:\\Old\\kivro.exe --autostart")));
    EXPECT_EQ(process.starts_at_login(app_id), false);
    // Switching off removes the value even though it now names another program.
    ASSERT_TRUE(process.set_starts_at_login(app_id, false));
    EXPECT_FALSE(value());
    EXPECT_EQ(process.starts_at_login(app_id), false);
    EXPECT_TRUE(process.set_starts_at_login(app_id, false)) << "switching off twice is no failure";
}

TEST(Win32Process, CommandLinesReadBackAsTheArgumentsGiven) {
    // Each argument strains one quoting rule: a space, an inner quote, a backslash that would
    // escape a closing quote, an empty word that would vanish unquoted. The last has two
    // backslashes before a quote, which must be written as five backslashes and the quote.
    const std::vector<std::wstring> args = {L"plain", L"two words", L"quote\"inside", L"trailing\\", L"", L"a\\\\\"b"};
    const std::wstring line = command_line(L"C:\\Program Files\\Kivro\\kivro.exe", args);
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(words, nullptr);
    // The program is word 0, so six arguments make seven words and argument i is word i + 1.
    // Stopping here on a wrong count also keeps the loop inside the array.
    ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
    EXPECT_EQ(std::wstring(words[0]), L"C:\\Program Files\\Kivro\\kivro.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(std::wstring(words[i + 1]), args[i]) << i;
    ::LocalFree(words);
}

}  // namespace
}  // namespace kivro::platform::win32
