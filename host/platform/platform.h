// The only door from the host's logic to the operating system.
//
// `core`, `library` and `desktop` talk to the machine exclusively through the interfaces below. A backend
// (`gtk` for GTK 3 + WebKitGTK + X11, `sim` for the in-memory test desktop, later Win32 + WebView2) implements
// all of them; which one is linked is decided by the build, never by `#ifdef` in the logic.
//
// Units: "physical" means device pixels of the window system, "logical" means physical divided by the scale
// factor of the window or monitor concerned. Every query answers `std::unexpected(text)` with a human-readable
// text when the window system refuses; callers decide whether to pass the text on or ignore it.
//
// Threads: unless a method says otherwise it may be called from any thread. Calls made off the event-loop thread
// are carried to the loop and wait for its answer; the loop never waits on another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivro::platform {

template <typename T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

struct PointI {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const PointI&) const = default;
};

struct SizeU {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const SizeU&) const = default;
};

// A rectangle in physical pixels: signed position, unsigned size.
struct RectI {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const RectI&) const = default;
};

struct Monitor {
    RectI frame;        // the whole monitor, physical pixels
    RectI work;         // the part not covered by panels and docks, physical pixels
    double scale = 1.0; // physical pixels per logical pixel
    bool operator==(const Monitor&) const = default;
};

// ---------------------------------------------------------------------------------------------------------------
// Event loop

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Runs `task` on the event-loop thread, after tasks posted before it. Never runs it inline.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_loop_thread() const = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Windows and web views

// How a window is created. Sizes and positions are logical pixels of the monitor the window lands on.
struct WindowSpec {
    std::string label;                 // unique among open windows
    std::string url;                   // page address relative to the app's pages, e.g. "pet.html?id=kivro&scale=0.7"
    std::string title;                 // empty: the window system names the window after the app
    std::vector<uint8_t> icon_png;     // the window's icon in frames, task switchers and docks; empty: none
    double width = 800;                // inner size
    double height = 600;
    std::optional<double> min_width;   // minimum inner size
    std::optional<double> min_height;
    std::optional<double> x;           // outer top-left; both unset: the window system chooses
    std::optional<double> y;
    bool decorations = true;           // system title bar and frame
    bool shadow = true;
    bool transparent = false;          // window and page background fully transparent
    bool always_on_top = false;
    bool skip_taskbar = false;         // also kept off pagers and switchers
    bool all_workspaces = false;       // shown on every virtual desktop
    bool focus_on_create = true;       // false: mapped without taking the keyboard focus
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool visible = true;
    bool minimized = false;            // a visible window starts minimized (the taskbar shows it)
    bool file_drop = false;            // native file-drop handling; false lets the page see ordinary drag events
    // Script run in every document of the window before any page script (the window's label and the page
    // configuration are handed over this way).
    std::string init_script;
};

// A pet window's sprite layer: the host draws the pet's frames itself, under the window's transparent page, so a
// frame change costs the page nothing. The sheet is decoded once per sheet and scale, its frames cut and scaled
// once, and shared by every window that shows the same sheet at the same scale; it is freed with the last of them.
struct SpriteSheet {
    std::filesystem::path file;   // PNG or WebP, absolute
    SizeU cell;                   // one frame, in the manifest's pixels
    // Frames per sheet row. A sheet `columns` cells wide is cut into exact cells whatever its pixel size; 0: the
    // sheet is taken at its natural size, a frame being `cell × scale` sheet pixels.
    uint32_t columns = 0;
    double scale = 1.0;           // logical pixels per cell pixel; the frame stands at the window's bottom centre
    bool pixel_art = false;       // crisp (nearest-neighbour) scaling where the scale is near a whole number
    // The frames the pet uses, cut when the sheet is read: (sheet row, frame count) pairs.
    std::vector<std::pair<uint32_t, uint32_t>> rows;
};

// One animation: the columns of one sheet row shown in turn, each for its own time. A loop starts again at the
// first column after the last; otherwise the last column stays.
struct SpriteAnimation {
    uint32_t row = 0;
    std::vector<uint32_t> columns;
    std::vector<uint32_t> durations_ms;   // one per column, each at least 1
    bool loop = true;
};

// Where one sheet row's frames are drawn: the bounds of their clearly opaque pixels together, in the manifest's
// pixels from a cell's top-left corner (`right` is one past the last drawn column). One row holds one
// animation, so a speech bubble standing on them stands on the pet whatever frame it shows.
struct SpriteRowBounds {
    uint32_t row = 0;
    double top = 0;
    double left = 0;
    double right = 0;
    bool operator==(const SpriteRowBounds&) const = default;
};

// The frame a sprite layer shows now.
struct SpriteFrame {
    uint32_t row = 0;
    uint32_t column = 0;
    double scale = 1.0;
    bool operator==(const SpriteFrame&) const = default;
};

// Called on the loop thread when the user asks to close a window (title-bar button, window-manager close).
// Answer true to keep the window open (the page's close hook takes over), false to let it be destroyed.
using CloseRequestHandler = std::function<bool(const std::string& label)>;
// Called on the loop thread after a window is gone, however it ended.
using WindowGoneHandler = std::function<void(const std::string& label)>;

class Windows {
public:
    virtual ~Windows() = default;

    // Creates the window and its web view and starts loading its page. Answers once the window exists
    // (the page may still be loading). Fails when the label is taken or the window system refuses.
    virtual Status create(const WindowSpec& spec) = 0;
    virtual bool exists(const std::string& label) = 0;
    // Labels of all open windows, in no particular order; a snapshot taken under the window list's lock.
    virtual std::vector<std::string> labels() = 0;

    virtual Result<PointI> outer_position(const std::string& label) = 0;   // physical, frame included
    virtual Result<SizeU> outer_size(const std::string& label) = 0;        // physical, frame included
    virtual Result<double> scale_factor(const std::string& label) = 0;
    // The monitor the window is on; an empty optional when the window system cannot tell.
    virtual Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;
    virtual Result<bool> is_visible(const std::string& label) = 0;

    virtual Status minimize(const std::string& label) = 0;
    virtual Status unminimize(const std::string& label) = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    virtual Status set_inner_size(const std::string& label, double width, double height) = 0;   // logical
    virtual Status set_position_logical(const std::string& label, double x, double y) = 0;      // outer top-left
    virtual Status set_position_physical(const std::string& label, int32_t x, int32_t y) = 0;   // outer top-left
    // Starts a window-manager move of the window by the mouse (the button currently held).
    virtual Status start_dragging(const std::string& label) = 0;
    // Ends the window at once; no close request is raised.
    virtual Status destroy(const std::string& label) = 0;
    // Queues `script` for evaluation in the window's page; does not wait for the script's result.
    virtual Status run_script(const std::string& label, const std::string& script) = 0;

    // Whether the backend paints pet frames itself, on a sprite layer under the page; where it does not, pet pages
    // draw their own frames (their init script says which). The sprite calls below behave alike either way.
    virtual bool draws_sprites() const = 0;
    // Gives the window's sprite layer its sheet (read now, or shared with a window already showing it). The row
    // and column shown stay, drawn from the new sheet. Fails with a readable text when the sheet cannot be read;
    // the layer then keeps what it had.
    virtual Status set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) = 0;
    // Reads `sheet` ahead of the window that will show it (the pets restored at start), on the calling thread where
    // the backend can, so that the window's first frame does not wait for the decoding. What was read is kept for
    // a few seconds. A backend may do nothing.
    virtual void prepare_sprite_sheet(const SpriteSheet& sheet) { (void)sheet; }
    // Starts `animation` at its first column now; frames flip on the backend's own timer. Fails when the window
    // has no sheet yet or the animation has no column.
    virtual Status play_sprite(const std::string& label, const SpriteAnimation& animation) = 0;
    // What the sprite layer shows now; empty before anything was played.
    virtual Result<std::optional<SpriteFrame>> sprite_frame(const std::string& label) = 0;
    // The drawn bounds of every row of the window's sheet that has anything drawn, by row; empty before the window
    // has a sheet, or where the backend does not read the sheet's pixels.
    virtual Result<std::vector<SpriteRowBounds>> sprite_row_bounds(const std::string& label) {
        (void)label;
        return std::vector<SpriteRowBounds>{};
    }

    // Whether the window takes the pointer at (x, y), logical pixels from its outer top-left corner: whether its
    // input shape (what it draws) holds the point. A backend that gives windows no input shape answers true.
    virtual Result<bool> takes_input_at(const std::string& label, double x, double y) {
        (void)label;
        (void)x;
        (void)y;
        return true;
    }
    // `labels` reordered top-most first, as the window system stacks them; a label it cannot place keeps its
    // place after the ones it can. A backend that cannot tell answers them in the order given.
    virtual std::vector<std::string> top_first(std::vector<std::string> labels) { return labels; }

    // Registration happens once, before the loop starts.
    virtual void on_close_request(CloseRequestHandler handler) = 0;
    virtual void on_window_gone(WindowGoneHandler handler) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Page requests: every request a page makes to the app's own scheme (`kivro://app/...`) reaches the host as one
// of these. The backend knows the calling window from the web view that made the request.

struct PageRequest {
    std::string window;                          // label of the calling window ("" when unknown)
    std::string method;                          // "GET", "POST", ...
    std::string path;                            // percent-decoded path, starting with "/", without the query
    std::string query;                           // raw query string without "?"
    std::map<std::string, std::string> headers;  // names lower-cased
    std::vector<uint8_t> body;
};

struct PageResponse {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::map<std::string, std::string> headers;
    std::vector<uint8_t> body;

    // A plain-text answer; a page's bridge client turns a non-2xx one into a rejection carrying `text`.
    static PageResponse text(int status, std::string_view text) {
        PageResponse response;
        response.status = status;
        response.content_type = "text/plain; charset=utf-8";
        response.body.assign(text.begin(), text.end());
        return response;
    }
};

// Answers exactly once, from any thread.
using Responder = std::function<void(PageResponse)>;
using PageRequestHandler = std::function<void(PageRequest, Responder)>;

// ---------------------------------------------------------------------------------------------------------------
// Screen, pointer, idle time, power

class Screen {
public:
    virtual ~Screen() = default;
    // All monitors in the window system's own order.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // The primary monitor; an empty optional when there is none.
    virtual Result<std::optional<Monitor>> primary_monitor() = 0;
    // Whether the transparent parts of windows show what is behind them (on X11: a compositing manager runs);
    // where they do not, they show black. Any thread.
    virtual bool shows_transparency() { return true; }
    // `handler` runs on the loop thread each time `shows_transparency` changes. Set once, on the loop thread.
    virtual void on_transparency_changed(std::function<void(bool shows)> handler) { (void)handler; }
};

class Pointer {
public:
    virtual ~Pointer() = default;
    // Cursor position in physical pixels; unexpected when the window system cannot tell.
    virtual Result<PointI> position() = 0;
    // Whether the primary mouse button (the right one when the user swapped the buttons) is held now.
    virtual bool primary_button_down() = 0;
};

// Millisecond tick counts, 32-bit, wrapping: the caller takes differences modulo 2^32.
struct IdleTicks {
    uint32_t now = 0;
    uint32_t last_input = 0;
};

class Idle {
public:
    virtual ~Idle() = default;
    // Empty when the system cannot report the last input.
    virtual std::optional<IdleTicks> ticks() = 0;
};

// One power reading, in the terms of a classic system power status:
// ac_line 0 offline, 1 online, 255 unknown; battery_flag 128 no system battery, 255 unknown, other values a
// battery is present (8 charging); percent 0..100, or 255 unknown.
struct PowerReading {
    uint8_t ac_line = 255;
    uint8_t battery_flag = 255;
    uint8_t percent = 255;
};

class Power {
public:
    virtual ~Power() = default;
    // Empty when the reading itself failed.
    virtual std::optional<PowerReading> read() = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// Tray

struct TrayItem {
    std::string id;    // empty id: a separator
    std::string text;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    std::vector<uint8_t> png;   // icon image, PNG bytes
    std::vector<TrayItem> items;
};

class Tray {
public:
    virtual ~Tray() = default;
    // Creates the tray icon once. `on_item` runs on the loop thread with the chosen item's id.
    virtual Status create(const TraySpec& spec, std::function<void(const std::string& item_id)> on_item) = 0;
    // True while some tray host shows the icon (many desktops have none: then the tray's menu is out of reach).
    // Before the desktop has answered, the backend's best guess. Any thread.
    virtual bool shown() = 0;
    // `handler` runs on the loop thread each time `shown` changes. Set before `create`.
    virtual void on_shown_changed(std::function<void(bool shown)> handler) = 0;
    // A passing desktop notification from the app, where the desktop shows them; nothing where it does not.
    // Does not wait for the desktop. Any thread.
    virtual void notify(const std::string& title, const std::string& body) {
        (void)title;
        (void)body;
    }
};

// ---------------------------------------------------------------------------------------------------------------
// Process: single instance, exit, restart, the desktop's opener, folders, programs run beside the app

// A program the app started beside itself. It is ended when the app ends, however the app ends (quit, crash,
// kill); `stop` ends it earlier. Dropping the object does not end the program. Any thread.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    // The first line the program writes to its standard output, without the line end. Fails when the program
    // ends, closes its output or stays silent for `timeout` first. Later output is read and dropped, so the
    // program never blocks on a full pipe.
    virtual Result<std::string> first_line(std::chrono::milliseconds timeout) = 0;
    // Nothing while it runs; once ended, its exit code (128 + the signal's number when a signal ended it).
    virtual std::optional<int> exit_code() = 0;
    // Asks the program to end (SIGTERM or the platform's equal), waits up to `grace`, then ends it by force.
    virtual void stop(std::chrono::milliseconds grace) = 0;
};

struct ChildSpec {
    std::filesystem::path program;       // absolute
    std::vector<std::string> args;       // without the program itself
    std::filesystem::path error_log;     // its error output is added to this file (made when missing); empty: discarded
    // Variables set for it on top of this process's environment (a name given replaces the inherited value).
    // The way to hand a child a secret: unlike its arguments, only the user it runs as can read them.
    std::vector<std::pair<std::string, std::string>> environment;
};

class Process {
public:
    virtual ~Process() = default;
    // Claims the application identifier for this process. Answers true when this is the first instance; then
    // `on_second_launch` runs on the loop thread whenever another launch is diverted here. Answers false when
    // another instance runs (which has been told); the caller then ends without opening anything.
    virtual bool claim_single_instance(const std::string& app_id, std::function<void()> on_second_launch) = 0;
    // Ends the process with `code` after the loop has stopped. Callable from any thread.
    virtual void exit(int code) = 0;
    // Starts the program again in a new process, then ends this one. Fails with a readable text when the new
    // process cannot be started; this one then keeps running.
    virtual Status restart() = 0;
    // Starts `program` (an installed newer version of this program) with this process's arguments in its place,
    // then ends this one; as `restart` otherwise.
    virtual Status restart_into(const std::filesystem::path& program) = 0;
    // Installs the system package in `file` (a Debian package on Linux) with administrator rights, which the
    // desktop's own password dialog asks the user for. Blocks until the package manager is done: call from a
    // worker. Fails with a readable text when the user refuses or the package manager fails.
    virtual Status install_package(const std::filesystem::path& file) = 0;
    // Hands `url` to the user's default program for it (browser, mail program).
    virtual Status open_url(const std::string& url) = 0;
    // The per-user folder for application data (on Linux $XDG_DATA_HOME or ~/.local/share).
    virtual Result<std::filesystem::path> user_data_home() = 0;
    // The folder holding the running program's own file, where the programs shipped with it are.
    virtual Result<std::filesystem::path> program_folder() = 0;
    // Starts a program beside the app; see `ChildProcess`. Its standard input is empty. Fails with a readable
    // text when it cannot be started (missing, not executable).
    virtual Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec) = 0;
    // Whether the desktop starts this program when the user logs in, under `app_id`'s name (on Linux an XDG
    // autostart entry), and switching it. A login start runs the program with `--autostart`. Any thread; fails
    // with a readable text. Where a platform offers no such thing, both fail.
    virtual Result<bool> starts_at_login(const std::string& app_id) {
        (void)app_id;
        return std::unexpected("starting at login is not available on this system");
    }
    virtual Status set_starts_at_login(const std::string& app_id, bool enabled) {
        (void)app_id;
        (void)enabled;
        return std::unexpected("starting at login is not available on this system");
    }
};

// ---------------------------------------------------------------------------------------------------------------
// HTTP

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;   // sent as given, nothing added
    long timeout_seconds = 60;        // whole request, connect to last byte
    uint64_t max_body_bytes = 0;      // 0: unbounded; past it the request fails with a clear text
};

struct HttpResponse {
    long status = 0;
    std::vector<uint8_t> body;
};

class Http {
public:
    virtual ~Http() = default;
    // GET with TLS verification on. Unexpected: the transport's description of the failure. Blocking; call
    // from a worker, never from the loop.
    virtual Result<HttpResponse> get(const HttpRequest& request) = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// The whole platform, owned by the composition root.

class Platform {
public:
    virtual ~Platform() = default;
    virtual EventLoop& loop() = 0;
    virtual Windows& windows() = 0;
    virtual Screen& screen() = 0;
    virtual Pointer& pointer() = 0;
    virtual Idle& idle() = 0;
    virtual Power& power() = 0;
    virtual Tray& tray() = 0;
    virtual Process& process() = 0;
    virtual Http& http() = 0;

    // The image on the system clipboard as PNG bytes; nothing when it holds none. Off the loop thread only (the
    // loop asks the clipboard's owner and this waits for the answer). Backends whose web view hands pasted images
    // to the page itself keep this default.
    virtual Result<std::optional<std::vector<uint8_t>>> clipboard_image() {
        return std::optional<std::vector<uint8_t>>();
    }

    // Installs the handler for every page request. Called once, before the first window is created.
    virtual void serve_pages(PageRequestHandler handler) = 0;
    // Runs the event loop on the calling thread until `Process::exit`; `on_started` runs on the loop first.
    // Answers the exit code.
    virtual int run(std::function<void()> on_started) = 0;
};

}  // namespace kivro::platform
