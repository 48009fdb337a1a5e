// The window layer and the tray against the real Win32 API: a pet window's styles and geometry, the main
// window's frame, close requests, the tray icon and its menu. No web view here (no WebView2 runtime under wine).
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <set>

#include "core/assets.h"
#include "desktop/pet_window_layout.h"
#include "platform/win32/frame.h"
#include "platform/win32/system/text.h"
#include "platform/win32/tray.h"
#include "platform/win32/windows.h"
#include "win32_fixture.h"

namespace kivro::platform::win32 {
namespace {

using testing::pump_until;
using testing::test_loop;

// GoogleTest builds a new fixture for each test, so every test starts with no windows and an empty
// `gone` list, while the loop is shared by the whole program.
class Win32WindowsTest : public ::testing::Test {
protected:
    Win32Windows windows{test_loop()};
    std::vector<std::string> gone;

    void SetUp() override {
        // Labels are kept in the order the windows went. Tests compare the whole list, so a window
        // reported twice, or one that should have stayed, fails them too.
        windows.on_window_gone([this](const std::string& label) { gone.push_back(label); });
    }
};

TEST_F(Win32WindowsTest, PetWindowIsLayeredTopmostOffTheTaskbarAndNeverActivated) {
    // A window of another program has the foreground; showing the pet must not take it.
    WindowSpec other;
    other.label = "other";
    other.x = 700;
    other.y = 100;
    ASSERT_TRUE(windows.create(other));
    HWND other_window = windows.handle("other");
    ::SetForegroundWindow(other_window);
    // Windows may refuse a foreground change, so the result is not checked. Whatever window has
    // the foreground afterwards is noted below, and that is the one the pet must leave in place.
    pump_until([&] { return ::GetForegroundWindow() == other_window; }, std::chrono::milliseconds(2000));
    const HWND foreground_before = ::GetForegroundWindow();

    const WindowSpec spec = desktop::pet_window_spec("kivro", 0.7, desktop::Position{300, 500});
    ASSERT_TRUE(windows.create(spec));
    HWND pet = windows.handle(spec.label);
    ASSERT_NE(pet, nullptr);
    // Runs the loop for the full 200 ms, so an activation that comes late would still show in the
    // checks below.
    pump_until([] { return false; }, std::chrono::milliseconds(200));

    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(pet, GWL_STYLE));
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(pet, GWL_EXSTYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_FALSE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_THICKFRAME);
    // In turn these bits allow the colour key, keep the window above others, keep it off the
    // taskbar, and stop a click from activating it.
    for (const DWORD wanted : {DWORD{WS_EX_LAYERED}, DWORD{WS_EX_TOPMOST}, DWORD{WS_EX_TOOLWINDOW}, DWORD{WS_EX_NOACTIVATE}})
        EXPECT_TRUE(extended & wanted) << std::hex << wanted;
    EXPECT_FALSE(extended & WS_EX_APPWINDOW);
    COLORREF key = 0;
    BYTE alpha = 0;
    DWORD flags = 0;
    ASSERT_TRUE(::GetLayeredWindowAttributes(pet, &key, &alpha, &flags));
    // The key colour has effect only with this flag set, so the flag is checked as well as the
    // colour.
    EXPECT_EQ(flags & LWA_COLORKEY, DWORD{LWA_COLORKEY});
    EXPECT_EQ(key, transparent_key);

    EXPECT_TRUE(::IsWindowVisible(pet));
    EXPECT_EQ(::GetForegroundWindow(), foreground_before);
    EXPECT_NE(::GetForegroundWindow(), pet);

    // No frame: the outer geometry is the `WindowSpec` logical geometry at the monitor's scale.
    auto scale = windows.scale_factor(spec.label);
    ASSERT_TRUE(scale);
    if (const char* expected = std::getenv("KIVRO_EXPECT_SCALE")) EXPECT_DOUBLE_EQ(*scale, std::strtod(expected, nullptr));
    auto position = windows.outer_position(spec.label);
    auto size = windows.outer_size(spec.label);
    ASSERT_TRUE(position && size);
    // A logical x of 300 at scale 1.5 is expected at 450. Halves round away from zero, as lround
    // does: 333 * 1.5 = 499.5 becomes 500.
    EXPECT_EQ(*position, (PointI{static_cast<int32_t>(std::lround(*spec.x * *scale)),
                                 static_cast<int32_t>(std::lround(*spec.y * *scale))}));
    EXPECT_EQ(*size, (SizeU{static_cast<uint32_t>(std::lround(spec.width * *scale)),
                            static_cast<uint32_t>(std::lround(spec.height * *scale))}));
    auto monitor = windows.current_monitor(spec.label);
    ASSERT_TRUE(monitor && *monitor);
    EXPECT_EQ((*monitor)->frame.x, 0);

    // Physical positions are not scaled: 40, 60 reads back as 40, 60 at any DPI.
    ASSERT_TRUE(windows.set_position_physical(spec.label, 40, 60));
    EXPECT_EQ(*windows.outer_position(spec.label), (PointI{40, 60}));
    ASSERT_TRUE(windows.destroy(spec.label));
    EXPECT_FALSE(windows.exists(spec.label));
    // The loop is not run after `destroy`, so the report has to arrive before that call returns.
    // The window "other" is still open and is not in the list.
    EXPECT_EQ(gone, std::vector<std::string>{spec.label});
}

TEST_F(Win32WindowsTest, MainWindowHasAFrameATaskbarButtonAndAMinimumSize) {
    WindowSpec spec;
    spec.label = "main";
    spec.url = "index.html";
    spec.width = 1050;
    spec.height = 730;
    spec.min_width = 820;
    spec.min_height = 560;
    ASSERT_TRUE(windows.create(spec));
    HWND main = windows.handle("main");
    const auto style = static_cast<DWORD>(::GetWindowLongPtrW(main, GWL_STYLE));
    const auto extended = static_cast<DWORD>(::GetWindowLongPtrW(main, GWL_EXSTYLE));
    // WS_OVERLAPPEDWINDOW is several bits together. Comparing with the whole mask demands all of
    // them, where a plain truth test would pass with one.
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, DWORD{WS_OVERLAPPEDWINDOW});
    EXPECT_TRUE(extended & WS_EX_APPWINDOW);
    for (const DWORD unwanted : {DWORD{WS_EX_LAYERED}, DWORD{WS_EX_TOPMOST}, DWORD{WS_EX_TOOLWINDOW}, DWORD{WS_EX_NOACTIVATE}})
        EXPECT_FALSE(extended & unwanted) << std::hex << unwanted;
    // Sizes are logical: physical ones are the monitor's scale times them.
    auto scale = windows.scale_factor("main");
    ASSERT_TRUE(scale);
    const auto physical = [&](double logical) { return static_cast<LONG>(std::lround(logical * *scale)); };
    RECT client{};
    ::GetClientRect(main, &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height. The spec's
    // size is the inner one, without the frame: at scale 1.5 it is 1575 by 1095 pixels.
    EXPECT_EQ(client.right, physical(1050));
    EXPECT_EQ(client.bottom, physical(730));

    // The user cannot make it smaller than its minimum inner size.
    ASSERT_TRUE(windows.set_inner_size("main", 400, 300));
    // Asks the window for its limits as the system does when the user drags an edge.
    MINMAXINFO limits{};
    ::SendMessageW(main, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The limits are outer sizes, so the minimum inner size is grown by the frame the window's own
    // styles give. That makes left and top negative, hence the subtractions: with 8 pixels on each
    // side, -8 to 828 is 836 wide for an inner 820.
    RECT minimum{0, 0, physical(820), physical(560)};
    ::AdjustWindowRectEx(&minimum, style, FALSE, extended);
    EXPECT_EQ(limits.ptMinTrackSize.x, minimum.right - minimum.left);
    EXPECT_EQ(limits.ptMinTrackSize.y, minimum.bottom - minimum.top);
}

TEST_F(Win32WindowsTest, CloseRequestKeepsOrEndsTheWindowAsTheHandlerAnswers) {
    std::set<std::string> keep = {"kept"};
    std::vector<std::string> asked;
    // Answering true keeps the window open, false lets it end.
    windows.on_close_request([&](const std::string& label) {
        asked.push_back(label);
        return keep.contains(label);
    });
    for (const char* label : {"kept", "closed"}) {
        WindowSpec spec;
        spec.label = label;
        ASSERT_TRUE(windows.create(spec));
        ::PostMessageW(windows.handle(label), WM_CLOSE, 0, 0);
    }
    // The close messages are only posted, so nothing happens until the loop runs. Both conditions
    // are awaited, since being asked comes before the window is gone.
    EXPECT_TRUE(pump_until([&] { return asked.size() == 2 && !windows.exists("closed"); }));
    EXPECT_TRUE(windows.exists("kept"));
    EXPECT_EQ(gone, std::vector<std::string>{"closed"});
    EXPECT_FALSE(windows.create(WindowSpec{.label = "kept"})) << "a label is unique among open windows";
}

TEST(Win32Tray, IconAndMenuAreCreatedAndItemsReachTheHandler) {
    Win32Tray tray(test_loop());
    const auto png = assets::find("/tray-icon.png");
    ASSERT_TRUE(png);
    // The entry with an empty id and text stands for the separator. It takes a row of its own, so
    // "tray_quit" is row 3.
    TraySpec spec{"kivro-tray", "Kivro", std::vector<uint8_t>(png->begin(), png->end()),
                  {{"tray_open", "Open Kivro"}, {"tray_hide_pets", "Hide All Pets"}, {"", ""}, {"tray_quit", "Quit Kivro"}}};
    std::vector<std::string> chosen;
    ASSERT_TRUE(tray.create(spec, [&](const std::string& id) { chosen.push_back(id); }));
    EXPECT_TRUE(tray.shown());
    // The second call must leave the first icon's menu as it was, since that menu is examined
    // next.
    EXPECT_FALSE(tray.create(spec, [](const std::string&) {})) << "the tray icon is created once";

    HMENU menu = tray.menu();
    ASSERT_EQ(::GetMenuItemCount(menu), 4);
    const char* texts[] = {"Open Kivro", "Hide All Pets", nullptr, "Quit Kivro"};
    for (UINT i = 0; i < 4; ++i) {
        // Built anew for each row, because the call replaces `cch` with the length of the text it
        // found.
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        wchar_t text[64] = {};
        item.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE;
        item.dwTypeData = text;
        // One less than the buffer, so its last character stays zero and the text is always
        // terminated.
        item.cch = 63;
        // TRUE makes `i` a position in the menu and not a command id, so the separator can be
        // looked up too.
        ASSERT_TRUE(::GetMenuItemInfoW(menu, i, TRUE, &item));
        if (texts[i] == nullptr) {
            EXPECT_TRUE(item.fType & MFT_SEPARATOR);
        } else {
            EXPECT_EQ(narrow(text), texts[i]);
            EXPECT_FALSE(item.fState & MFS_DISABLED);
        }
    }
    // Choosing an item, as the menu does, reaches the handler with the item's id; the separator is no item.
    ::PostMessageW(tray.window(), WM_COMMAND, Win32Tray::first_command + 3, 0);
    ::PostMessageW(tray.window(), WM_COMMAND, Win32Tray::first_command + 2, 0);
    ::PostMessageW(tray.window(), WM_COMMAND, Win32Tray::first_command + 0, 0);
    EXPECT_TRUE(pump_until([&] { return chosen.size() == 2; }));
    // Commands are numbered by row, separator included: 3 is "tray_quit", 0 is "tray_open". Row 2
    // was posted between them, so by the time the second id arrives the separator's turn has
    // passed without adding one.
    EXPECT_EQ(chosen, (std::vector<std::string>{"tray_quit", "tray_open"}));
}

TEST(Win32Tray, UnreadableIconFailsTheCreation) {
    Win32Tray tray(test_loop());
    // These nine bytes are no image, so creation has to fail at decoding.
    auto created = tray.create(TraySpec{"kivro-tray", "Kivro", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}}, [](const std::string&) {});
    ASSERT_FALSE(created);
    // Only the start of the message is compared, which leaves the rest free to carry details of
    // the failure.
    EXPECT_TRUE(created.error().starts_with("could not read the tray icon's image")) << created.error();
}

}  // namespace
}  // namespace kivro::platform::win32
