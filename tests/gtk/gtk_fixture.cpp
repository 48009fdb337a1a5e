/*
 * Runs the GTK tests in one process and gives them their helpers. `main` builds a private
 * environment, creates the single platform inside it, sends every page request to `Pages` and then
 * runs the tests. Requests, page reports and window events arrive through the GTK loop, so a test
 * has to turn it with `pump_until` or a helper built on that while it waits. The X11 readers use
 * GDK's own connection, while `FakeMouse` opens a separate one.
 */
#include "gtk_fixture.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
// Xlib macros that clash with the names used below.
#undef Status
#undef None
#undef Bool

namespace kivro::gtk_test {
namespace {

// Set by `main` before the tests and reset after them; `backend` dereferences it unchecked, so it
// is usable only in between.
std::unique_ptr<gtk::GtkPlatform> g_platform;
std::filesystem::path g_root;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Isolates the run: private runtime, data and config homes, and a desktop opener that records URLs.
void isolate_environment() {
    // A writable array, because `mkdtemp` replaces the X's in place.
    char pattern[] = "/tmp/kivro-gtk-tests.XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) std::abort();
    g_root = made;
    auto runtime = g_root / "run";
    std::filesystem::create_directories(runtime);
    // The XDG rules want the runtime folder open to its owner alone.
    chmod(runtime.c_str(), 0700);
    // The variables must be set before GTK starts, since GLib reads these folders once and
    // remembers them.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_root / "cache").c_str(), 1);

    auto opener = g_root / "opener.sh";
    // Appends, so each opened URL adds one line and `opened_urls` returns them in order.
    write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_urls_file().string() + "'\n");
    chmod(opener.c_str(), 0755);
    write_file(g_root / "data" / "applications" / "kivro-test-opener.desktop",
               "[Desktop Entry]\nType=Application\nName=Test opener\nExec=" + opener.string() +
                   " %u\nNoDisplay=true\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                   "x-scheme-handler/mailto;x-scheme-handler/tel;\n");
    std::string defaults = "[Default Applications]\n";
    // Makes the recorder the default for the four schemes, so a link opened by a test does not
    // start a real browser or mail program.
    for (const char* scheme : {"http", "https", "mailto", "tel"})
        defaults += std::string("x-scheme-handler/") + scheme + "=kivro-test-opener.desktop\n";
    write_file(g_root / "config" / "mimeapps.list", defaults);
}

Display* xdisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

}  // namespace

gtk::GtkPlatform& backend() {
    return *g_platform;
}
const std::filesystem::path& run_root() {
    return g_root;
}
std::filesystem::path opened_urls_file() {
    return g_root / "opened.txt";
}

std::vector<std::string> opened_urls() {
    std::vector<std::string> urls;
    // Before the first URL is opened the file does not exist, and the list is simply empty.
    std::ifstream in(opened_urls_file());
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // `done` is asked before the clock, so a condition that already holds succeeds even with a
    // zero timeout, and the last turn of the loop still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Does not block: with nothing to dispatch it naps for 2 ms, so changes that bring no
        // event to the loop, such as a file being written, are noticed too.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
}

void pump_for(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    // The condition ends the wait; the extra second only keeps the timeout from coming first. For
    // 100 ms the timeout is 1100 ms.
    pump_until([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

Pages& Pages::instance() {
    static Pages pages;
    return pages;
}

void Pages::add(const std::string& path, std::string html) {
    std::lock_guard lock(m_mutex);
    m_pages[path] = std::move(html);
}

void Pages::route(const std::string& path, std::function<void(platform::PageRequest, platform::Responder)> handler) {
    std::lock_guard lock(m_mutex);
    m_routes[path] = std::move(handler);
}

std::vector<std::string> Pages::reports(const std::string& label) {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so the caller can read it without the lock. A label that has not reported
    // gets an empty list.
    return m_reports[label];
}

std::vector<platform::PageRequest> Pages::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// The fixed pages stay; a later `add` for the same path replaces the old text.
void Pages::clear() {
    std::lock_guard lock(m_mutex);
    m_reports.clear();
    m_requests.clear();
    m_routes.clear();
}

// The first match answers: a route, then `/report`, then a fixed page, else 404. A route can
// therefore also take over `/report`.
void Pages::handle(platform::PageRequest request, platform::Responder respond) {
    std::function<void(platform::PageRequest, platform::Responder)> route;
    platform::PageResponse response;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (auto it = m_routes.find(request.path); it != m_routes.end()) {
            // Copied here and called after the lock is released, so a handler can use `Pages`
            // itself without a deadlock.
            route = it->second;
        } else if (request.path == "/report") {
            m_reports[request.window].emplace_back(request.body.begin(), request.body.end());
            response.content_type = "text/plain";
        } else if (auto page = m_pages.find(request.path); page != m_pages.end()) {
            response.content_type = "text/html";
            response.body.assign(page->second.begin(), page->second.end());
        } else {
            response.status = 404;
            response.content_type = "text/plain";
            std::string text = "no page " + request.path;
            response.body.assign(text.begin(), text.end());
        }
    }
    if (route) {
        route(std::move(request), std::move(respond));
        return;
    }
    respond(std::move(response));
}

bool wait_report(const std::string& label, const std::string& text, std::chrono::milliseconds timeout) {
    return pump_until(
        [&] {
            auto reports = Pages::instance().reports(label);
            // The whole text has to match. Reports pile up until `clear`, so one that came before
            // this call counts as well.
            return std::ranges::find(reports, text) != reports.end();
        },
        timeout);
}

platform::WindowSpec pet_spec(const std::string& label, const std::string& url, double x, double y) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.url = url;
    spec.title = "Kivro pet";
    spec.width = 140;
    spec.height = 196;
    spec.x = x;
    spec.y = y;
    spec.decorations = false;
    spec.shadow = false;
    spec.transparent = true;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.all_workspaces = true;
    spec.focus_on_create = false;
    spec.resizable = false;
    spec.maximizable = false;
    spec.minimizable = false;
    return spec;
}

unsigned long xid_of(const std::string& label) {
    GtkWidget* widget = backend().gtk_windows().widget(label);
    // A widget has no GDK window until it is realized; 0 stands for that and for an unknown label.
    if (!widget || !gtk_widget_get_window(widget)) return 0;
    return GDK_WINDOW_XID(gtk_widget_get_window(widget));
}

std::vector<std::string> atom_list(unsigned long xid, const char* property) {
    Display* display = xdisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    // Reads up to 64 atoms and leaves the property in place. A missing property or one of another
    // type gives an empty list.
    if (XGetWindowProperty(display, xid, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        // Xlib delivers 32-bit items as an array of longs, which is the size of `Atom`, even where
        // a long has 64 bits.
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            char* name = XGetAtomName(display, atoms[i]);
            names.emplace_back(name);
            XFree(name);
        }
        XFree(data);
    }
    return names;
}

namespace {
// The 32-bit items of a window property (of type `kind`), at most `limit` of them. Xlib hands them over as
// longs, sign-extended.
std::vector<unsigned long> property_items(unsigned long xid, const char* property, Atom kind, long limit) {
    Display* display = xdisplay();
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    Atom name = XInternAtom(display, property, False);
    if (XGetWindowProperty(display, xid, name, 0, limit, False, kind, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        // Items of 8 or 16 bits are packed differently, so such a property yields an empty list.
        if (format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            // Undoes the sign extension: the desktop value 0xFFFFFFFF, meaning all desktops,
            // arrives as 0xFFFFFFFFFFFFFFFF where longs have 64 bits.
            for (unsigned long i = 0; i < count; ++i) items.push_back(values[i] & 0xFFFFFFFFul);
        }
        XFree(data);
    }
    return items;
}

std::optional<unsigned long> cardinal_property(unsigned long xid, const char* property, Atom kind) {
    // With a limit of 1, a longer property gives its first item and only an absent or empty one
    // gives nothing.
    auto items = property_items(xid, property, kind, 1);
    if (items.size() != 1) return std::nullopt;
    return items.front();
}
}  // namespace

std::optional<unsigned long> wm_desktop(unsigned long xid) {
    return cardinal_property(xid, "_NET_WM_DESKTOP", XA_CARDINAL);
}

std::vector<unsigned long> cardinal_list(unsigned long xid, const char* property) {
    return property_items(xid, property, AnyPropertyType, 64);
}

unsigned long active_window() {
    // The window manager keeps this on the root window; 0 means that no active window is known.
    return cardinal_property(DefaultRootWindow(xdisplay()), "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
}

std::optional<uint32_t> window_pixel(unsigned long xid, int x, int y) {
    Display* display = xdisplay();
    // Lets the server work through earlier requests on this connection before the pixel is read.
    XSync(display, False);
    XImage* image = XGetImage(display, xid, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    auto pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0));
    XDestroyImage(image);
    return pixel;
}

FakeMouse::FakeMouse() : m_display(XOpenDisplay(nullptr)) {}

FakeMouse::~FakeMouse() {
    // The button mapping belongs to the server and would outlast this connection, so it is put
    // back before closing.
    set_swapped(false);
    XCloseDisplay(m_display);
}

void FakeMouse::move(int x, int y) {
    // Screen -1 is the one the pointer is on, and the position is relative to its root window, not
    // to a test window.
    XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
    // Nothing else flushes this connection, so without the sync the event could stay in Xlib's
    // buffer.
    XSync(m_display, False);
}

void FakeMouse::button(unsigned physical, bool down) {
    XTestFakeButtonEvent(m_display, physical, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

// Entry i holds the logical button for physical button i + 1. Swapped, a press of physical 1
// arrives as button 3; other entries stay as read. Release the buttons first, as the server
// refuses to remap one that is held down.
void FakeMouse::set_swapped(bool swapped) {
    unsigned char map[32];
    int count = XGetPointerMapping(m_display, map, 32);
    map[0] = swapped ? 3 : 1;
    map[2] = swapped ? 1 : 3;
    XSetPointerMapping(m_display, map, count);
    XSync(m_display, False);
}

int sh(const std::string& command) {
    int status = std::system(command.c_str());
    // -1 means that the shell was ended by a signal or could not be started; a command the shell
    // cannot find gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kivro::gtk_test

int child_main(int argc, char** argv);  // gtk_process_test.cpp

int main(int argc, char** argv) {
    // Child runs branch off first, so they create no temporary folder and no platform here.
    if (argc > 1 && std::string(argv[1]).starts_with("--child-")) return child_main(argc, argv);
    // Takes the test framework's own flags out of `argv` before the platform sees it.
    testing::InitGoogleTest(&argc, argv);
    kivro::gtk_test::isolate_environment();
    auto created = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().c_str());
        return 1;
    }
    kivro::gtk_test::g_platform = std::move(*created);
    kivro::gtk_test::g_platform->serve_pages(
        [](kivro::platform::PageRequest request, kivro::platform::Responder respond) {
            kivro::gtk_test::Pages::instance().handle(std::move(request), std::move(respond));
        });
    int result = RUN_ALL_TESTS();
    // The platform goes before the folder its environment points to, and while `Pages` still
    // exists.
    kivro::gtk_test::g_platform.reset();
    std::error_code ignored;
    // A failed cleanup does not change the test result.
    std::filesystem::remove_all(kivro::gtk_test::g_root, ignored);
    return result;
}
