// Windows on a real X server with openbox and xcompmgr: window-manager states, focus, transparency, geometry,
// lifecycle, and requests carried from other threads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <fstream>
#include <future>
#include <set>

#include "gtk_fixture.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
// Xlib macros that clash with the names used below.
#undef Status
#undef None
#undef Bool

namespace kivro::gtk_test {
namespace {

// The red square fills x 0..20, y 0..20 and the rest of the page has no background, so one window
// offers both an opaque and a clear pixel to read. The report waits through two nested animation
// frames, so the first frame's callbacks have run by then. It still doesn't prove that the pixels
// reached the X window, so a test that reads them must poll.
const std::string painted_page = std::string(R"(<!doctype html><html><head><style>
html,body{margin:0;background:transparent}
#dot{position:absolute;left:0;top:0;width:20px;height:20px;background:#ff0000}
</style></head><body><div id="dot"></div><script>)") +
                                 report_js +
                                 "requestAnimationFrame(()=>requestAnimationFrame(()=>report('painted')));"
                                 "</script></body></html>";

// Reports as soon as its script runs, with no wait for a frame, so "loaded" says that the page's
// script works but not that anything is painted or mapped.
const std::string plain_page =
    std::string("<!doctype html><html><body><script>") + report_js + "report('loaded');</script></body></html>";

// Pages are registered before a test and withdrawn after it, and the windows go in between. The
// cleanup works from the labels the backend still lists, so a test stopped halfway by a failed
// ASSERT leaves no window whose label would clash in a later test.
class WindowsTest : public testing::Test {
protected:
    void SetUp() override {
        Pages::instance().add("/painted.html", painted_page);
        Pages::instance().add("/plain.html", plain_page);
    }
    void TearDown() override {
        for (const auto& label : backend().windows().labels()) (void)backend().windows().destroy(label);
        // The loop runs between the destruction and the removal of the pages, so work the
        // destroyed windows leave behind is carried out while their pages are still registered.
        pump_for(100ms);
        Pages::instance().clear();
    }

    platform::Windows& windows() { return backend().windows(); }

    // Shown on the screen: managed and mapped by the window manager, not only asked to be.
    bool mapped(const std::string& label) {
        unsigned long xid = xid_of(label);
        // No X window yet counts as not mapped, so callers can poll this straight after create.
        if (!xid) return false;
        XWindowAttributes attributes{};
        XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), xid, &attributes);
        // IsViewable also needs each ancestor to be mapped, so a window inside a window manager's
        // frame counts only once the frame is up. The zeroed struct reads as IsUnmapped if the
        // query fills in nothing.
        return attributes.map_state == IsViewable;
    }

    // An ordinary window for contrast with pet_spec: what isn't set here keeps the defaults of
    // WindowSpec. The 400 x 300 is the inner size; a frame comes on top of it.
    platform::WindowSpec normal_spec(const std::string& label, double x, double y) {
        platform::WindowSpec spec;
        spec.label = label;
        spec.url = "plain.html";
        spec.width = 400;
        spec.height = 300;
        spec.x = x;
        spec.y = y;
        return spec;
    }
};

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::ranges::find(list, item) != list.end();
}

TEST_F(WindowsTest, PetWindowIsAboveEverywhereOffTheTaskbarAndLeavesTheFocusAlone) {
    ASSERT_TRUE(windows().create(normal_spec("anchor", 600, 100)));
    ASSERT_TRUE(wait_report("anchor", "loaded"));
    // The anchor must hold the focus before the pet exists, or the later check that the pet didn't
    // take it would prove nothing.
    ASSERT_TRUE(pump_until([&] { return active_window() == xid_of("anchor"); }, 5s))
        << "the normal window got no focus";

    ASSERT_TRUE(windows().create(pet_spec("pet-a", "painted.html", 100, 500)));
    ASSERT_TRUE(wait_report("pet-a", "painted"));
    pump_until([&] { return mapped("pet-a"); });
    // The window manager sets its state properties and settles the focus in its own time. The
    // pause lets a late focus change happen before it is checked.
    pump_for(300ms);

    unsigned long pet = xid_of("pet-a");
    auto state = net_wm_state(pet);
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_TASKBAR"));
    EXPECT_TRUE(contains(state, "_NET_WM_STATE_SKIP_PAGER"));
    // Openbox keeps a window on every desktop as desktop 0xFFFFFFFF rather than a sticky state.
    EXPECT_EQ(wm_desktop(pet), 0xFFFFFFFFul);
    EXPECT_EQ(active_window(), xid_of("anchor")) << "the pet took the focus when it appeared";
    // Not minimizable, maximizable or resizable: asked through the Motif functions (openbox reads only the
    // resize part of them) and the fixed size.
    auto motif = cardinal_list(pet, "_MOTIF_WM_HINTS");
    // The property is a list of longs, the flags first and the functions second; both are indexed
    // below, so a shorter list has to stop the test.
    ASSERT_GE(motif.size(), 2u);
    EXPECT_TRUE(motif[0] & 1) << "no functions given";
    // The mask is 27, which leaves move (4) and close (32) free: functions 4 gives 4 & 27 = 0 and
    // passes, 6 gives 2 and fails. Bit 1 must be clear too, as it means all functions, with the
    // other bits then taking functions away.
    EXPECT_EQ(motif[1] & (1 | 2 | 8 | 16), 0u) << "functions " << motif[1];  // all, resize, minimize, maximize
    auto actions = atom_list(pet, "_NET_WM_ALLOWED_ACTIONS");
    // Finding one allowed action shows that the list was really read; with an empty list the
    // refusals below would pass for nothing.
    EXPECT_TRUE(contains(actions, "_NET_WM_ACTION_MOVE"));
    for (const char* refused : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_RESIZE"})
        EXPECT_FALSE(contains(actions, refused)) << refused;

    // Still shown after switching to another desktop, where the normal window is not.
    ASSERT_EQ(sh("xdotool set_desktop 1"), 0);
    pump_for(300ms);
    XWindowAttributes attributes{};
    XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), pet, &attributes);
    EXPECT_EQ(attributes.map_state, IsViewable);
    // The current desktop belongs to the X server and TearDown doesn't reset it, so it is put back
    // here for the focus check below and for later tests.
    ASSERT_EQ(sh("xdotool set_desktop 0"), 0);
    pump_for(200ms);

    // Focusable later on request.
    ASSERT_TRUE(windows().focus("pet-a"));
    EXPECT_TRUE(pump_until([&] { return active_window() == pet; }, 5s)) << "the pet could not be focused later";
}

TEST_F(WindowsTest, TransparentPixelsReadBackTransparent) {
    ASSERT_TRUE(windows().create(pet_spec("pet-clear", "painted.html", 300, 500)));
    ASSERT_TRUE(wait_report("pet-clear", "painted"));
    pump_until([&] { return mapped("pet-clear"); });
    unsigned long xid = xid_of("pet-clear");
    // The page paints on the next frames; wait until the red square is there.
    ASSERT_TRUE(pump_until([&] { return window_pixel(xid, 5, 5) == 0xFFFF0000u; }, 5s))
        << std::hex << window_pixel(xid, 5, 5).value_or(0);
    auto empty = window_pixel(xid, 70, 150);
    ASSERT_TRUE(empty);
    // The top byte is alpha: 0xFFFF0000 >> 24 is 0xFF, opaque, while a clear pixel gives 0. The
    // colour bytes are left out of the check.
    EXPECT_EQ(*empty >> 24, 0u) << "pixel " << std::hex << *empty;
}

TEST_F(WindowsTest, PetWindowsShareOneWebProcess) {
    // Finds the direct children of this process that are web processes, by walking /proc. A stat
    // line such as "1234 (WebKitWebProces) S 1200" yields pid 1234 if this process is 1200.
    auto web_processes = [] {
        std::set<int> found;
        std::string self = std::to_string(getpid());
        DIR* dir = opendir("/proc");
        while (dirent* entry = readdir(dir)) {
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string pid, comm, state, parent;
            // Entries that aren't processes have no readable stat file, so the read fails and they
            // are skipped; so is a process that ended during the walk.
            if (!(stat >> pid >> comm >> state >> parent)) continue;
            // The kernel cuts a process name to 15 characters, which is why the last letter is
            // missing; the full name would never match.
            if (parent == self && comm.find("WebKitWebProces") != std::string::npos) found.insert(std::stoi(pid));
        }
        closedir(dir);
        return found;
    };
    ASSERT_TRUE(windows().create(pet_spec("pet-one", "plain.html", 100, 100)));
    ASSERT_TRUE(wait_report("pet-one", "loaded"));
    // Taken once the first pet has loaded, so its web process is already counted. Comparing sizes,
    // instead of expecting exactly one, allows for other web processes of this program.
    auto before = web_processes();
    ASSERT_TRUE(windows().create(pet_spec("pet-two", "plain.html", 300, 100)));
    ASSERT_TRUE(windows().create(pet_spec("pet-three", "plain.html", 500, 100)));
    ASSERT_TRUE(wait_report("pet-two", "loaded"));
    ASSERT_TRUE(wait_report("pet-three", "loaded"));
    auto after = web_processes();
    EXPECT_EQ(after.size(), before.size()) << "each added pet started a web process of its own";

    // Their web process ends: every pet's page starts again, in a new one, instead of leaving the pet blank.
    const auto loads = [](const char* label) {
        // Reports add up over a window's life, so a page that starts again shows as a higher
        // count, for example from 1 to 2.
        return std::ranges::count(Pages::instance().reports(label), std::string("loaded"));
    };
    // Read before the kill: the old reports stay in the list, so only growth past these counts
    // proves a new start.
    const auto two = loads("pet-two"), three = loads("pet-three");
    // SIGKILL can't be caught, so the processes end as in a crash, with no goodbye to the host.
    // Every web process found is killed, so the test needn't know which one serves the pets. The
    // long wait covers starting a new process and loading the pages again.
    for (int pid : after) kill(pid, SIGKILL);
    EXPECT_TRUE(pump_until([&] { return loads("pet-two") > two && loads("pet-three") > three; }, 15s))
        << "the pets' pages were not started again";
}

TEST_F(WindowsTest, GeometryIsOuterAndPhysicalAndFollowsRequests) {
    platform::WindowSpec bare = pet_spec("geo", "plain.html", 200, 150);
    bare.width = 300;
    bare.height = 200;
    ASSERT_TRUE(windows().create(bare));
    ASSERT_TRUE(pump_until([&] { return mapped("geo"); }));
    // The result is left unchecked on purpose: the comparison below fails if the wait ran out and
    // prints the position actually found.
    pump_until([&] { return windows().outer_position("geo") == platform::PointI{200, 150}; }, 3s);
    EXPECT_EQ(windows().outer_position("geo").value_or(platform::PointI{-1, -1}), (platform::PointI{200, 150}));
    EXPECT_EQ(windows().outer_size("geo").value_or(platform::SizeU{}), (platform::SizeU{300, 200}));
    EXPECT_EQ(windows().scale_factor("geo"), 1.0);
    auto monitor = windows().current_monitor("geo");
    // Two layers to check: the query may fail, or succeed and find no monitor.
    ASSERT_TRUE(monitor && *monitor);
    EXPECT_EQ((*monitor)->frame, (platform::RectI{0, 0, 1920, 1080}));

    ASSERT_TRUE(windows().set_position_physical("geo", 400, 300));
    EXPECT_TRUE(pump_until([&] { return windows().outer_position("geo") == platform::PointI{400, 300}; }, 3s));
    // Logical positions are rounded to the nearest physical pixel: at scale 1.0, 420.4 becomes 420
    // and 310.6 becomes 311. Plain truncation would give 310 and fail.
    ASSERT_TRUE(windows().set_position_logical("geo", 420.4, 310.6));
    EXPECT_TRUE(pump_until([&] { return windows().outer_position("geo") == platform::PointI{420, 311}; }, 3s));
    ASSERT_TRUE(windows().set_inner_size("geo", 320, 240));
    EXPECT_TRUE(pump_until(
        [&] {
            return windows().outer_size("geo") == platform::SizeU{320, 240};
        },
        3s))
        << "fixed-size windows take new sizes from the host";
    // Smaller again: the page's own size (which fills the view) does not hold the window at its largest.
    ASSERT_TRUE(windows().set_inner_size("geo", 140, 154));
    EXPECT_TRUE(pump_until([&] { return windows().outer_size("geo") == platform::SizeU{140, 154}; }, 3s))
        << "a fixed-size window shrinks when the host asks";
    // A size with a zero side is refused, even when the other side is valid.
    EXPECT_FALSE(windows().set_inner_size("geo", 0, 10));
    // Read back at once, before the window manager has carried them out, a resize and a move answer what was
    // asked, not where the window is leaving from (a page that reads its place right after would go back there).
    ASSERT_TRUE(windows().set_inner_size("geo", 196, 140));
    // Nothing pumps the loop between these requests and the two reads after them, so a value that
    // waited for an event from the X server would still be the old one.
    ASSERT_TRUE(windows().set_position_logical("geo", 455, 377));
    EXPECT_EQ(windows().outer_position("geo").value_or(platform::PointI{}), (platform::PointI{455, 377}));
    EXPECT_EQ(windows().outer_size("geo").value_or(platform::SizeU{}), (platform::SizeU{196, 140}));
    pump_for(200ms);
    // The same values must hold once the events have come in; a late event carrying the old
    // geometry mustn't overwrite the requested one for good.
    EXPECT_EQ(windows().outer_position("geo").value_or(platform::PointI{}), (platform::PointI{455, 377}));
    EXPECT_EQ(windows().outer_size("geo").value_or(platform::SizeU{}), (platform::SizeU{196, 140}));
    // The geometry is kept between changes; a move made by another client (a user, the window manager) shows.
    const auto geo = std::to_string(xid_of("geo"));
    // xdotool is a separate X client, so the host learns of this move only from the server's
    // events. The second, smaller move shows that the kept position goes on being refreshed after
    // the first.
    ASSERT_EQ(sh("xdotool windowmove " + geo + " 600 500"), 0);
    EXPECT_TRUE(pump_until([&] { return windows().outer_position("geo") == platform::PointI{600, 500}; }, 3s));
    ASSERT_EQ(sh("xdotool windowmove " + geo + " 610 505"), 0);
    EXPECT_TRUE(pump_until([&] { return windows().outer_position("geo") == platform::PointI{610, 505}; }, 3s));

    // A framed window: the outer rectangle is the window manager's frame, placed at the requested corner.
    ASSERT_TRUE(windows().create(normal_spec("framed", 100, 100)));
    ASSERT_TRUE(pump_until([&] { return mapped("framed"); }));
    pump_for(300ms);
    auto position = windows().outer_position("framed");
    auto size = windows().outer_size("framed");
    ASSERT_TRUE(position && size);
    EXPECT_EQ(*position, (platform::PointI{100, 100}));
    // The height must be strictly more than the 300 asked for, since the title bar adds to it. The
    // width may stay at 400, because a theme can have side borders of no width.
    EXPECT_GT(size->height, 300u) << "no title bar counted";
    EXPECT_GE(size->width, 400u);
}

TEST_F(WindowsTest, QueriesFromOtherThreadsAreCarriedToTheLoop) {
    ASSERT_TRUE(windows().create(pet_spec("pet-far", "plain.html", 50, 60)));
    ASSERT_TRUE(pump_until([&] { return mapped("pet-far"); }));
    pump_until([&] { return windows().outer_position("pet-far") == platform::PointI{50, 60}; }, 3s);

    // std::launch::async forces a real second thread; a deferred task would run inside get() on
    // the loop's own thread and carry nothing across.
    auto answer = std::async(std::launch::async, [&] {
        EXPECT_FALSE(backend().loop().is_loop_thread());
        // Read before the move below, so the expected answer is still {50, 60}.
        auto position = windows().outer_position("pet-far");
        auto moved = windows().set_position_physical("pet-far", 70, 80);
        auto missing = windows().outer_size("nobody");
        auto created = windows().create(pet_spec("pet-late", "plain.html", 0, 0));
        auto duplicate = windows().create(pet_spec("pet-late", "plain.html", 0, 0));
        return std::make_tuple(position, moved, missing, created, duplicate);
    });
    // This thread must keep running the loop while the worker waits for its answers. Calling get()
    // straight away would block the loop that has to serve those calls, and neither side would go
    // on.
    ASSERT_TRUE(pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    auto [position, moved, missing, created, duplicate] = answer.get();
    EXPECT_EQ(position, (platform::PointI{50, 60}));
    EXPECT_TRUE(moved);
    EXPECT_EQ(missing.error(), "no window labelled nobody");
    EXPECT_TRUE(created);
    EXPECT_EQ(duplicate.error(), "a window labelled pet-late exists");
    auto labels = windows().labels();
    EXPECT_TRUE(contains(labels, "pet-late") && contains(labels, "pet-far"));
}

TEST_F(WindowsTest, VisibilityShowAndUnminimize) {
    platform::WindowSpec hidden = normal_spec("hidden", 300, 300);
    hidden.visible = false;
    ASSERT_TRUE(windows().create(hidden));
    // Comparing with false, instead of negating the result, makes an error answer fail as well.
    EXPECT_EQ(windows().is_visible("hidden"), false);
    ASSERT_TRUE(windows().show("hidden"));
    EXPECT_EQ(windows().is_visible("hidden"), true);
    ASSERT_TRUE(pump_until([&] { return mapped("hidden"); }));

    gtk_window_iconify(GTK_WINDOW(backend().gtk_windows().widget("hidden")));
    // The hidden state has to be seen first; without this wait the check after unminimize could
    // pass before the window was ever minimized.
    ASSERT_TRUE(pump_until([&] { return contains(net_wm_state(xid_of("hidden")), "_NET_WM_STATE_HIDDEN"); }, 5s));
    ASSERT_TRUE(windows().unminimize("hidden"));
    EXPECT_TRUE(pump_until([&] { return !contains(net_wm_state(xid_of("hidden")), "_NET_WM_STATE_HIDDEN"); }, 5s));
}

TEST_F(WindowsTest, StartDraggingHandsTheHeldWindowToTheWindowManager) {
    platform::WindowSpec spec = pet_spec("dragged", "plain.html", 100, 100);
    spec.focus_on_create = true;
    ASSERT_TRUE(windows().create(spec));
    ASSERT_TRUE(wait_report("dragged", "loaded"));
    ASSERT_TRUE(pump_until([&] { return windows().outer_position("dragged") == platform::PointI{100, 100}; }));

    FakeMouse mouse;
    mouse.move(150, 150);
    pump_for(100ms);
    // The pointer is inside the window but no button is down, so there is no press to hand over
    // and the call must fail.
    EXPECT_EQ(windows().start_dragging("dragged").error(), "the mouse button is not held");

    mouse.button(1, true);
    // The press travels through the X server to the window, so the loop needs time to receive it
    // before the drag is asked for.
    pump_for(200ms);
    ASSERT_TRUE(windows().start_dragging("dragged"));
    pump_for(200ms);
    // The pointer moves in small steps, as a hand would. Over ten steps it goes 300 right and 200
    // down, so a window that starts at {100, 100} ends at {400, 300}.
    for (int step = 1; step <= 10; ++step) {
        mouse.move(150 + step * 30, 150 + step * 20);
        pump_for(30ms);
    }
    // The release ends the window manager's move.
    mouse.button(1, false);
    EXPECT_TRUE(pump_until(
        [&] {
            return windows().outer_position("dragged") == platform::PointI{400, 300};
        },
        3s))
        << "the window did not follow the pointer";
}

TEST_F(WindowsTest, LocalStorageIsSharedByAllWindowsAndKeptInTheDataFolderWithTheCachesInTheCacheFolder) {
    Pages::instance().add("/store.html", std::string("<!doctype html><script>") + report_js +
                                             "localStorage.setItem('kivro.shared', 'from main');report('stored');"
                                             "</script>");
    // Another web process learns of a change a moment later: read until it shows.
    Pages::instance().add("/read.html",
                          std::string("<!doctype html><script>") + report_js +
                              "const t = setInterval(() => { const v = localStorage.getItem('kivro.shared');"
                              " if (v) { clearInterval(t); report('read ' + v); } }, 50);</script>");
    platform::WindowSpec main = pet_spec("main", "store.html", 700, 100);
    main.transparent = false;
    ASSERT_TRUE(windows().create(main));
    ASSERT_TRUE(wait_report("main", "stored"));
    // A pet page runs in the pets' shared web process, yet sees the same origin's storage.
    ASSERT_TRUE(windows().create(pet_spec("pet-reader", "read.html", 900, 100)));
    EXPECT_TRUE(wait_report("pet-reader", "read from main", 5s));
    // Both XDG variables must be set in the environment by now, since a path can't be built from
    // the null that getenv gives for an unset one.
    auto profile = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.dovrelanta.kivro" / "webview";
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(profile / "localstorage"); }, 5s))
        << "nothing under " << profile;
    // What may be thrown away goes under the cache folder, not into the data folder.
    auto cache = std::filesystem::path(std::getenv("XDG_CACHE_HOME")) / "com.dovrelanta.kivro" / "webview";
    EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(cache); }, 5s)) << "nothing under " << cache;
    // Checked last, when the cache folder is known to exist: by then a cache put in the wrong
    // place would have had its chance to appear.
    EXPECT_FALSE(std::filesystem::exists(profile / "cache"));
}

// Runs this program on a display of its own (with or without a compositing manager) in the child mode that
// opens two transparent windows; answers what it wrote.
std::string transparent_windows_output(bool compositor) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink adds no terminator, so the path is built from its length. It is quoted against
    // spaces, and 2>&1 brings in what the child writes to stderr along with its normal output.
    std::string command = std::string(KIVRO_SOURCE_DIR) + "/scripts/run-under-xvfb --wm " +
                          (compositor ? "--compositor " : "") + "-- '" + std::string(exe, static_cast<size_t>(n)) +
                          "' --child-transparent 2>&1";
    std::string output;
    // If the command can't be started the answer is an empty string, which the callers' search for
    // the child's own line turns into a failure.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t got = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
        pclose(pipe);
    }
    return output;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Needs no fixture, as the windows live in the child process. Two windows with one warning shows
// that it is given once per process, not once per window.
TEST(CompositorTest, TransparentWindowsWithoutCompositingManagerWarnOnce) {
    const std::string warning = "[window] no compositing manager is running";
    std::string bare = transparent_windows_output(false);
    EXPECT_EQ(count_of(bare, warning), 1u) << bare;
    EXPECT_NE(bare.find("transparent windows: 2"), std::string::npos) << bare;
    std::string composited = transparent_windows_output(true);
    EXPECT_EQ(count_of(composited, warning), 0u) << composited;
    // No warning would also be the result of a child that never ran, so its line about two windows
    // must be there too.
    EXPECT_NE(composited.find("transparent windows: 2"), std::string::npos) << composited;
}

// Asks the window manager to close a window, as its close button does.
void wm_close(unsigned long xid) {
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    // Source 2 marks the request as a direct user action, as a pager or taskbar would send it.
    event.xclient.data.l[1] = 2;
    // The message goes to the root window with the substructure masks, which is how it reaches the
    // window manager; the window to close is named only inside the event.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Xlib buffers requests, so without the flush the message could stay in this process.
    XFlush(display);
}

TEST_F(WindowsTest, CloseRequestsAndWindowGone) {
    std::vector<std::string> asked;
    std::vector<std::string> gone;
    windows().on_close_request([&](const std::string& label) {
        EXPECT_TRUE(backend().loop().is_loop_thread());
        asked.push_back(label);
        // True keeps the window open and false lets it close, so "keep-open" stays and "let-go"
        // goes.
        return label.starts_with("keep");
    });
    windows().on_window_gone([&](const std::string& label) {
        // By the time this is called the label must already be free, so a listener could create a
        // window under the same name.
        EXPECT_FALSE(windows().exists(label));
        gone.push_back(label);
    });

    ASSERT_TRUE(windows().create(normal_spec("keep-open", 100, 100)));
    ASSERT_TRUE(windows().create(normal_spec("let-go", 600, 100)));
    ASSERT_TRUE(windows().create(normal_spec("destroyed", 300, 500)));
    ASSERT_TRUE(pump_until([&] { return mapped("keep-open") && mapped("let-go") && mapped("destroyed"); }));

    wm_close(xid_of("keep-open"));
    wm_close(xid_of("let-go"));
    ASSERT_TRUE(pump_until([&] { return asked.size() == 2 && !gone.empty(); }));
    // Both requests have been answered; the extra time would let "keep-open" disappear if its
    // refusal were ignored.
    pump_for(200ms);
    EXPECT_TRUE(windows().exists("keep-open"));
    EXPECT_FALSE(windows().exists("let-go"));
    EXPECT_EQ(gone, std::vector<std::string>{"let-go"});

    ASSERT_TRUE(windows().destroy("destroyed"));
    // Checked with no pumping in between: destroy has to report the window gone before it returns.
    EXPECT_EQ(gone, (std::vector<std::string>{"let-go", "destroyed"}));
    EXPECT_EQ(asked.size(), 2u) << "destroy raised a close request";
    EXPECT_EQ(windows().destroy("destroyed").error(), "no window labelled destroyed");

    // The callbacks hold references to this test's local lists, and TearDown destroys "keep-open"
    // after those are gone, so both are removed first.
    windows().on_close_request(nullptr);
    windows().on_window_gone(nullptr);
}

}  // namespace
}  // namespace kivro::gtk_test
