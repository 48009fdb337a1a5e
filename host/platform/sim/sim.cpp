/*
 * Stands in for a desktop by keeping its windows, monitors, pointer, tray and child programs as
 * plain data in one Impl object, which SimPlatform hands out under each platform interface it
 * implements. One group of SimPlatform's methods sets that data up, plays the user's part or reads
 * back what the program did. What the user does, such as closing a window or choosing a tray item,
 * becomes a task in a queue, and the program's handler runs only when run or run_pending takes
 * that task. Desktop state and the queue have a mutex each, and handlers are copied out and called
 * with neither held, so that they can call back into the platform.
 */
#include "platform/sim/sim.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/common/http.h"
#include "platform/xdg/xdg_autostart.h"

namespace kivro::platform::sim {

namespace {

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The clamp comes before the cast
// because casting a double outside the range of int32_t is undefined behaviour; infinities and
// NaN, which have no sensible nearest pixel, give 0.
int32_t to_i32(double value) {
    if (!std::isfinite(value)) return 0;
    const double clamped = std::clamp(std::round(value), double(std::numeric_limits<int32_t>::min()),
                                      double(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(clamped);
}

// As to_i32, but for sizes: a negative value gives 0 instead of wrapping to a huge width, and one
// too large stops at the highest uint32_t.
uint32_t to_u32(double value) {
    if (!std::isfinite(value) || value < 0) return 0;
    return static_cast<uint32_t>(std::min(std::round(value), double(std::numeric_limits<uint32_t>::max())));
}

// The left and top edges belong to the rectangle, the right and bottom ones do not, so two
// monitors side by side never both hold a point. The sums are made in 64 bits because x plus width
// can pass the 32-bit range.
bool contains(const RectI& r, int64_t x, int64_t y) {
    return x >= r.x && x < int64_t(r.x) + r.width && y >= r.y && y < int64_t(r.y) + r.height;
}

// Squared distance from a point to the nearest part of the rectangle, 0 inside it or on any edge.
// For a 100 by 100 rectangle at the origin and the point (103, 104), dx is 3 and dy is 4, which
// gives 25. Squares order the same way as distances, so no root is needed to compare them.
double distance2(const RectI& r, double x, double y) {
    const double left = r.x, top = r.y, right = left + r.width, bottom = top + r.height;
    const double dx = x < left ? left - x : (x > right ? x - right : 0);
    const double dy = y < top ? top - y : (y > bottom ? y - bottom : 0);
    return dx * dx + dy * dy;
}

// The frame a sprite layer shows `now`: its animation's frames each stand their own time, a loop starts again,
// and the last frame of one played once stays.
std::optional<SpriteFrame> sprite_at(const SimWindow& w, std::chrono::steady_clock::time_point now) {
    // Reading columns[0] below needs at least one column, and the walk needs one duration for each
    // column; play_sprite refuses an animation that breaks either rule.
    if (!w.sprite_animation || !w.sprite_sheet) return std::nullopt;
    const auto& animation = *w.sprite_animation;
    uint64_t total = 0;
    for (const auto ms : animation.durations_ms) total += ms;
    // A start later than `now` would give a negative time, which would turn into a huge unsigned
    // one; it counts as 0, the first frame.
    auto elapsed = static_cast<uint64_t>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now - w.sprite_started).count()));
    // A loop whose durations add up to 0 must not reach the modulo, which would divide by zero;
    // the walk below then ends on its last frame.
    if (animation.loop && total > 0) elapsed %= total;
    size_t index = 0;
    // Takes whole frame times off until the rest falls inside a frame. With durations 100, 200 and
    // 300 and 750 ms gone, a loop first reduces 750 to 150, then passes the first frame and shows
    // the second, 50 ms in. Played once, 750 passes two frames and stops at the third, because the
    // last index is never passed.
    while (index + 1 < animation.columns.size() && elapsed >= animation.durations_ms[index]) {
        elapsed -= animation.durations_ms[index];
        ++index;
    }
    return SpriteFrame{animation.row, animation.columns[index], w.sprite_sheet->scale};
}

// The address a `location.replace("...")` script sends the page to, as a browser would: relative to the
// page's own folder (the app's pages all sit at its root).
std::optional<std::string> replaced_location(const std::string& script) {
    constexpr std::string_view head = "location.replace(";
    // Only a script that is this one call and nothing else counts. The head ends in "(" and the
    // script must end in ")", so the script is longer than the head and the length worked out
    // below cannot go under zero.
    if (!script.starts_with(head) || !script.ends_with(")")) return std::nullopt;
    const std::string argument = script.substr(head.size(), script.size() - head.size() - 1);
    // The size check keeps a lone quote from being taken as both the opening and the closing one.
    if (argument.size() < 2 || argument.front() != '"' || argument.back() != '"') return std::nullopt;
    std::string url;
    for (size_t i = 1; i + 1 < argument.size(); ++i) {
        if (argument[i] == '\\' && i + 2 < argument.size()) ++i;
        url += argument[i];
    }
    return url;
}

}  // namespace

// One object implements all these interfaces so that they share one state: moving a window, for
// example, reads the monitors that Screen lists. The two `create` methods, for windows and for the
// tray, are told apart by their spec types. No method holds both mutexes at once, which leaves no
// lock order to keep; a change that posts while holding `mutex` would introduce one.
struct SimPlatform::Impl : EventLoop, Windows, Screen, Pointer, Idle, Power, Tray, Process {
    // ---- loop ----
    std::mutex loop_mutex;
    std::condition_variable loop_wake;
    std::deque<std::function<void()>> tasks;
    // Guarded by loop_mutex like the tasks. Nothing clears it, so once it is set, a later run
    // returns the same code at once.
    std::optional<int> exit_code;
    // Starts as the thread that builds the object; run and run_pending set it to the thread that
    // calls them.
    std::thread::id loop_thread = std::this_thread::get_id();

    // ---- desktop ----
    std::mutex mutex;   // guards everything below
    std::vector<SimMonitor> monitors_list{{Monitor{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}, true}};
    // Empty means the pointer's place cannot be told, and position() then fails.
    std::optional<PointI> cursor = PointI{0, 0};
    bool button = false;
    std::optional<IdleTicks> idle_ticks = IdleTicks{0, 0};
    std::optional<PowerReading> power_reading = PowerReading{1, 128, 255};
    std::map<std::string, SimWindow> windows_map;
    // Holds the labels of windows_map in the order the windows were made, which the map, sorted by
    // label, cannot give. create and destroy must change both together.
    std::vector<std::string> creation_order;
    std::vector<std::string> stacking;  // top-most first
    // Names of operations that fail the next time they are tried. As a set, it holds a name once
    // however often fail_next adds it, so two calls before the operation runs still cause one
    // failure.
    std::set<std::string> failing;
    std::optional<TraySpec> tray;
    std::function<void(const std::string&)> tray_handler;
    bool tray_shown = true;
    std::function<void(bool)> tray_shown_handler;
    std::function<void()> second_launch_handler;
    std::vector<std::string> urls;
    std::function<void(const std::string&)> url_observer;
    std::vector<ChildSpec> children;
    std::function<Result<std::unique_ptr<ChildProcess>>(const ChildSpec&)> child_starter;
    std::function<void(int)> exit_observer;
    std::function<void(const std::string&)> restart_observer;
    std::filesystem::path program_folder_path = "/sim/bin";
    std::function<Status(const std::filesystem::path&)> package_installer;
    std::optional<std::filesystem::path> data_home;
    CloseRequestHandler close_handler;
    WindowGoneHandler gone_handler;
    PageRequestHandler page_handler;
    // How far the next window without a position is moved down and right from the one place where
    // the cascade begins.
    int next_offset = 0;

    // Erasing is the test: it removes the name if it is there and tells whether it was, so a
    // failure strikes once and the next try goes through. Callers hold `mutex`. Where a method
    // takes a label, this check comes first, so a planned failure is used up even when the label
    // is unknown.
    bool take_failure(const std::string& op) { return failing.erase(op) > 0; }

    // The monitor whose frame holds the physical point, else the nearest one (first listed on a tie).
    std::optional<SimMonitor> monitor_at(double x, double y) const {
        std::optional<SimMonitor> best;
        double best_d = std::numeric_limits<double>::infinity();
        for (const auto& m : monitors_list) {
            const double d = distance2(m.monitor.frame, x, y);
            // The strict comparison is what keeps the first listed monitor on a tie. Infinity as
            // the start lets any monitor beat it, so the result is empty only when there are no
            // monitors.
            if (d < best_d) best_d = d, best = m;
        }
        return best;
    }
    // The monitor whose logical frame holds the logical point, else the nearest one.
    std::optional<SimMonitor> monitor_at_logical(double x, double y) const {
        std::optional<SimMonitor> best;
        double best_d = std::numeric_limits<double>::infinity();
        for (const auto& m : monitors_list) {
            const auto& f = m.monitor.frame;
            const double s = m.monitor.scale;
            // Frames are kept in physical pixels, so each is divided by its own scale first: a
            // frame at x 1920, 3840 wide, at scale 2 covers 960 to 2880. With mixed scales these
            // logical frames can overlap, and a point in two of them goes to the monitor listed
            // first.
            const double left = f.x / s, top = f.y / s, right = left + f.width / s, bottom = top + f.height / s;
            const double dx = x < left ? left - x : (x > right ? x - right : 0);
            const double dy = y < top ? top - y : (y > bottom ? y - bottom : 0);
            const double d = dx * dx + dy * dy;
            if (d < best_d) best_d = d, best = m;
        }
        return best;
    }
    std::optional<SimMonitor> primary() const {
        for (const auto& m : monitors_list)
            if (m.primary) return m;
        return std::nullopt;
    }
    // A window belongs to the monitor at its centre, not at its corner. Halving as a double keeps
    // the half pixel of an odd size.
    std::optional<SimMonitor> monitor_of(const SimWindow& w) const {
        return monitor_at(w.x + w.width / 2.0, w.y + w.height / 2.0);
    }
    // To be called after anything that moves or resizes a window or changes the monitors. With no
    // monitors at all the window keeps its last scale. Only the scale changes here: the size in
    // physical pixels stays as it was.
    void refresh_scale(SimWindow& w) {
        if (auto m = monitor_of(w)) w.scale = m->monitor.scale;
    }
    // Takes no lock, so the caller must hold `mutex` and must stop using the pointer once it lets
    // go, since destroy may then erase the window.
    SimWindow* find(const std::string& label) {
        auto it = windows_map.find(label);
        return it == windows_map.end() ? nullptr : &it->second;
    }
    static std::string missing(const std::string& label) { return "no window labelled " + label; }

    // ---- EventLoop ----
    void post(std::function<void()> task) override {
        {
            std::lock_guard lock(loop_mutex);
            tasks.push_back(std::move(task));
        }
        // Woken after the lock is released, so that the waiting thread does not wake only to block
        // on it again.
        loop_wake.notify_all();
    }
    bool is_loop_thread() const override { return std::this_thread::get_id() == loop_thread; }

    // ---- Windows ----
    Status create(const WindowSpec& spec) override {
        std::lock_guard lock(mutex);
        if (take_failure("create_window")) return std::unexpected("the window system refused to create the window");
        if (windows_map.contains(spec.label)) return std::unexpected("a window labelled " + spec.label + " exists");
        SimWindow w;
        w.label = spec.label;
        w.url = spec.url;
        w.title = spec.title;
        w.spec = spec;
        w.visible = spec.visible;
        // A window made hidden is never minimized at the start, whatever its spec asks.
        w.minimized = spec.visible && spec.minimized;
        std::optional<SimMonitor> m;
        // The monitor must be known before the position can be turned into pixels, because its
        // scale does the turning. The choice falls from the monitor at the asked place to the
        // primary one, then to the first listed, and with none at all to a scale of 1. A spec with
        // only one of x and y counts as having no position.
        if (spec.x && spec.y) m = monitor_at_logical(*spec.x, *spec.y);
        if (!m) m = primary();
        if (!m && !monitors_list.empty()) m = monitors_list.front();
        const double scale = m ? m->monitor.scale : 1.0;
        w.scale = scale;
        if (spec.x && spec.y) {
            w.x = to_i32(*spec.x * scale);
            w.y = to_i32(*spec.y * scale);
        } else {
            // The window system's choice: cascade from the work area's top-left corner.
            const RectI work = m ? m->monitor.work : RectI{0, 0, 1280, 800};
            w.x = work.x + 50 + next_offset;
            w.y = work.y + 50 + next_offset;
            // Runs through 0, 30, 60 and on to 270, then back to 0, so the eleventh window placed
            // this way lands where the first did. With a work area starting at (0, 0) the first
            // goes to (50, 50) and the second to (80, 80).
            next_offset = (next_offset + 30) % 300;
        }
        w.width = to_u32(spec.width * scale);
        w.height = to_u32(spec.height * scale);
        // At most one window is focused, so the others lose the focus before the new one gets it.
        // A window that starts hidden or minimized leaves the focus where it was.
        if (spec.visible && spec.focus_on_create && !spec.minimized) {
            for (auto& [label, other] : windows_map) other.focused = false;
            w.focused = true;
        }
        windows_map.emplace(spec.label, std::move(w));
        creation_order.push_back(spec.label);
        return {};
    }
    bool exists(const std::string& label) override {
        std::lock_guard lock(mutex);
        return windows_map.contains(label);
    }
    std::vector<std::string> labels() override {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& label : creation_order)
            if (windows_map.contains(label)) out.push_back(label);
        return out;
    }
    Result<PointI> outer_position(const std::string& label) override {
        std::lock_guard lock(mutex);
        if (take_failure("outer_position")) return std::unexpected("outer position query failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        return PointI{w->x, w->y};
    }
    Result<SizeU> outer_size(const std::string& label) override {
        std::lock_guard lock(mutex);
        if (take_failure("outer_size")) return std::unexpected("outer size query failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        return SizeU{w->width, w->height};
    }
    Result<double> scale_factor(const std::string& label) override {
        std::lock_guard lock(mutex);
        if (take_failure("scale_factor")) return std::unexpected("scale factor query failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        return w->scale;
    }
    // Looks for the frame that holds the window's centre and, unlike monitor_of, does not fall
    // back to the nearest one. Callers must tell three answers apart: an error for a failed query
    // or unknown label, a success that holds no monitor, and a success with one.
    Result<std::optional<Monitor>> current_monitor(const std::string& label) override {
        std::lock_guard lock(mutex);
        if (take_failure("current_monitor")) return std::unexpected("current monitor query failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        // Like a real window system, a window entirely off every monitor has none.
        for (const auto& m : monitors_list)
            if (contains(m.monitor.frame, int64_t{w->x} + w->width / 2, int64_t{w->y} + w->height / 2)) return m.monitor;
        return std::optional<Monitor>{};
    }
    Result<bool> is_visible(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        return w->visible;
    }
    Status minimize(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        w->minimized = true;
        // A minimized window gives up the focus and no other window receives it. unminimize does
        // not bring it back; that takes a call of focus.
        w->focused = false;
        return {};
    }
    Status unminimize(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        w->minimized = false;
        return {};
    }
    Status show(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        w->visible = true;
        return {};
    }
    Status focus(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        for (auto& [other_label, other] : windows_map) other.focused = false;
        w->focused = true;
        return {};
    }
    Status set_inner_size(const std::string& label, double width, double height) override {
        std::lock_guard lock(mutex);
        if (take_failure("set_inner_size")) return std::unexpected("resize failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        // The size is turned into pixels with the scale the window has before the change: 300
        // logical at scale 2 gives 600. Growing can carry the centre onto another monitor, so the
        // scale is looked up again afterwards, and the pixels just set are not worked out anew.
        w->width = to_u32(width * w->scale);
        w->height = to_u32(height * w->scale);
        refresh_scale(*w);
        return {};
    }
    Status set_position_logical(const std::string& label, double x, double y) override {
        std::lock_guard lock(mutex);
        if (take_failure("set_position")) return std::unexpected("move failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        // Uses the scale of the monitor the window is on now, not of the one it is going to; the
        // new scale is taken only after the move. create differs, as it uses the scale at the
        // target place.
        w->x = to_i32(x * w->scale);
        w->y = to_i32(y * w->scale);
        refresh_scale(*w);
        return {};
    }
    Status set_position_physical(const std::string& label, int32_t x, int32_t y) override {
        std::lock_guard lock(mutex);
        if (take_failure("set_position")) return std::unexpected("move failed");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        w->x = x;
        w->y = y;
        refresh_scale(*w);
        return {};
    }
    Status start_dragging(const std::string& label) override {
        std::lock_guard lock(mutex);
        // Only the label is checked: the drag itself moves nothing, and a new place has to be set
        // through the position methods.
        if (!find(label)) return std::unexpected(missing(label));
        return {};
    }
    Status destroy(const std::string& label) override {
        WindowGoneHandler gone;
        {
            std::lock_guard lock(mutex);
            if (!windows_map.erase(label)) return std::unexpected(missing(label));
            std::erase(creation_order, label);
            gone = gone_handler;
        }
        // Posted rather than called, and after the lock is released: the handler runs later on the
        // loop's thread, when the window is already absent from exists() and labels(). The handler
        // is the one that was set when the window went.
        if (gone) post([gone, label] { gone(label); });
        return {};
    }
    Status run_script(const std::string& label, const std::string& script) override {
        std::lock_guard lock(mutex);
        if (take_failure("run_script")) return std::unexpected("the page could not run the script");
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        w->scripts.push_back(script);
        // Keeps the latest 200 scripts; the next one pushes out the oldest, so a window that runs
        // scripts for long does not grow without end.
        if (w->scripts.size() > 200) w->scripts.erase(w->scripts.begin());
        // No page is really loaded, so a script that would send the page elsewhere shows up as a
        // change of the window's url.
        if (auto url = replaced_location(script)) w->url = *url;
        return {};
    }
    bool draws_sprites() const override { return true; }
    Status set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        if (sheet.cell.width == 0 || sheet.cell.height == 0) return std::unexpected("the pet has no frame size");
        // Written as "not above zero" so that NaN, for which every comparison is false, is refused
        // too; isfinite then refuses infinity.
        if (!(sheet.scale > 0) || !std::isfinite(sheet.scale)) return std::unexpected("the pet's scale must be positive");
        std::error_code error;
        // With the error argument a missing file or unreadable folder gives false instead of an
        // exception. The file's content is not read here.
        if (!std::filesystem::is_regular_file(sheet.file, error))
            return std::unexpected("could not open the spritesheet " + sheet.file.filename().string());
        // The frame shown stays, from the new sheet: the animation keeps its place.
        w->sprite_sheet = sheet;
        return {};
    }
    Status play_sprite(const std::string& label, const SpriteAnimation& animation) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        if (!w->sprite_sheet) return std::unexpected("the pet's sprite has no sheet yet");
        if (animation.columns.empty() || animation.durations_ms.size() != animation.columns.size())
            return std::unexpected("an animation needs one time for each of its frames");
        w->sprite_animation = animation;
        // The frame shown is worked out from this moment whenever it is asked for, with no timer
        // behind it. Playing the same animation again starts it over from its first frame.
        w->sprite_started = std::chrono::steady_clock::now();
        return {};
    }
    Result<bool> takes_input_at(const std::string& label, double x, double y) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        // No shape means the whole window takes input, while a shape without rectangles takes
        // none, as any_of over nothing is false. The point is compared with the rectangles as
        // given, without adding the window's position or applying its scale.
        if (!w->input_shape) return true;
        return std::ranges::any_of(*w->input_shape, [&](const RectI& r) {
            return r.x <= x && x < static_cast<double>(r.x) + r.width && r.y <= y &&
                   y < static_cast<double>(r.y) + r.height;
        });
    }
    std::vector<std::string> top_first(std::vector<std::string> labels) override {
        std::lock_guard lock(mutex);
        // A label not in `stacking` gets the rank one past its end, so such labels come last, and
        // the stable sort keeps them in the order they were passed. With a stacking of b, a, the
        // labels c, a, b come back as b, a, c.
        const auto rank = [&](const std::string& label) {
            return std::ranges::find(stacking, label) - stacking.begin();
        };
        std::ranges::stable_sort(labels, {}, rank);
        return labels;
    }
    Result<std::optional<SpriteFrame>> sprite_frame(const std::string& label) override {
        std::lock_guard lock(mutex);
        auto* w = find(label);
        if (!w) return std::unexpected(missing(label));
        return sprite_at(*w, std::chrono::steady_clock::now());
    }
    void on_close_request(CloseRequestHandler handler) override {
        std::lock_guard lock(mutex);
        close_handler = std::move(handler);
    }
    void on_window_gone(WindowGoneHandler handler) override {
        std::lock_guard lock(mutex);
        gone_handler = std::move(handler);
    }

    // ---- Screen ----
    Result<std::vector<Monitor>> monitors() override {
        std::lock_guard lock(mutex);
        if (take_failure("monitors")) return std::unexpected("the monitors could not be listed");
        std::vector<Monitor> out;
        out.reserve(monitors_list.size());
        for (const auto& m : monitors_list) out.push_back(m.monitor);
        return out;
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        std::lock_guard lock(mutex);
        if (take_failure("primary_monitor")) return std::unexpected("the primary monitor could not be found");
        if (auto m = primary()) return std::optional<Monitor>(m->monitor);
        return std::optional<Monitor>{};
    }

    // ---- Pointer, Idle, Power ----
    Result<PointI> position() override {
        std::lock_guard lock(mutex);
        if (take_failure("cursor") || !cursor) return std::unexpected("no cursor position");
        return *cursor;
    }
    bool primary_button_down() override {
        std::lock_guard lock(mutex);
        return button;
    }
    std::optional<IdleTicks> ticks() override {
        std::lock_guard lock(mutex);
        return idle_ticks;
    }
    std::optional<PowerReading> read() override {
        std::lock_guard lock(mutex);
        return power_reading;
    }

    // ---- Tray ----
    Status create(const TraySpec& spec, std::function<void(const std::string&)> on_item) override {
        std::lock_guard lock(mutex);
        if (take_failure("tray")) return std::unexpected("the tray icon could not be created");
        tray = spec;
        tray_handler = std::move(on_item);
        return {};
    }
    bool shown() override {
        std::lock_guard lock(mutex);
        return tray_shown;
    }
    void on_shown_changed(std::function<void(bool)> handler) override {
        std::lock_guard lock(mutex);
        tray_shown_handler = std::move(handler);
    }

    // ---- Process ----
    bool claim_single_instance(const std::string&, std::function<void()> on_second_launch) override {
        // Each claim succeeds, whatever the name; the handler is kept for second_launch to post.
        std::lock_guard lock(mutex);
        second_launch_handler = std::move(on_second_launch);
        return true;
    }
    void exit(int code) override {
        std::function<void(int)> observer;
        {
            std::lock_guard lock(mutex);
            observer = exit_observer;
        }
        // The observer runs on the calling thread before the code is stored, so this call cannot
        // let run return until the observer is done.
        if (observer) observer(code);
        {
            std::lock_guard lock(loop_mutex);
            exit_code = code;
        }
        loop_wake.notify_all();
    }
    Status restart() override { return restart_into({}); }
    Status restart_into(const std::filesystem::path& program) override {
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard lock(mutex);
            observer = restart_observer;
        }
        if (observer) observer(program.string());
        // A restart ends the loop as an exit with code 0, so the restart observer is told first
        // and the exit observer after it. restart() comes through here with an empty path.
        exit(0);
        return {};
    }
    Status install_package(const std::filesystem::path& file) override {
        std::function<Status(const std::filesystem::path&)> installer;
        {
            std::lock_guard lock(mutex);
            installer = package_installer;
        }
        if (!installer) return std::unexpected("the simulated desktop installs no packages");
        return installer(file);
    }
    Status open_url(const std::string& url) override {
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard lock(mutex);
            // A planned failure returns before the address is recorded, so opened_urls lists only
            // those that were opened.
            if (take_failure("open_url")) return std::unexpected("no program is set up to open " + url);
            urls.push_back(url);
            observer = url_observer;
        }
        if (observer) observer(url);
        return {};
    }
    Result<std::filesystem::path> user_data_home() override {
        std::lock_guard lock(mutex);
        // A folder set through set_data_home wins, then XDG_DATA_HOME, then .local/share under
        // HOME. A variable that is set but empty counts as not set.
        if (data_home) return *data_home;
        if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::filesystem::path(xdg);
        if (const char* home = std::getenv("HOME"); home && *home)
            return std::filesystem::path(home) / ".local" / "share";
        return std::unexpected("the data folder could not be found: HOME is not set");
    }
    Result<std::filesystem::path> program_folder() override {
        std::lock_guard lock(mutex);
        return program_folder_path;
    }
    // Real entries, like the data folder: tests point XDG_CONFIG_HOME at a folder of their own.
    Result<bool> starts_at_login(const std::string& app_id) override {
        auto folder = xdg::autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        return xdg::autostart_enabled(*folder, app_id);
    }
    Status set_starts_at_login(const std::string& app_id, bool enabled) override {
        auto folder = xdg::autostart_folder();
        if (!folder) return std::unexpected(folder.error());
        // Only the folder is copied under the lock; writing the entry touches the disk and must
        // not hold up the other methods.
        std::filesystem::path program;
        {
            std::lock_guard lock(mutex);
            program = program_folder_path / "kivro";
        }
        return xdg::set_autostart(*folder, app_id, enabled, xdg::autostart_program(program));
    }
    Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec) override {
        std::function<Result<std::unique_ptr<ChildProcess>>(const ChildSpec&)> starter;
        {
            std::lock_guard lock(mutex);
            // Recorded before a starter is looked for, so started_children lists what was asked
            // for, including children that then failed to start.
            children.push_back(spec);
            starter = child_starter;
        }
        if (!starter) return std::unexpected("the simulated desktop runs no programs");
        return starter(spec);
    }
};

SimPlatform::SimPlatform() : m_impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
SimPlatform::~SimPlatform() = default;

EventLoop& SimPlatform::loop() { return *m_impl; }
Windows& SimPlatform::windows() { return *m_impl; }
Screen& SimPlatform::screen() { return *m_impl; }
Pointer& SimPlatform::pointer() { return *m_impl; }
Idle& SimPlatform::idle() { return *m_impl; }
Power& SimPlatform::power() { return *m_impl; }
Tray& SimPlatform::tray() { return *m_impl; }
Process& SimPlatform::process() { return *m_impl; }
Http& SimPlatform::http() { return shared_http(); }

void SimPlatform::serve_pages(PageRequestHandler handler) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->page_handler = std::move(handler);
}

PageRequestHandler& SimPlatform::page_handler() { return m_impl->page_handler; }

int SimPlatform::run(std::function<void()> on_started) {
    auto& impl = *m_impl;
    impl.loop_thread = std::this_thread::get_id();
    // Goes to the back of the queue, so tasks posted before run was called come first.
    if (on_started) impl.post(std::move(on_started));
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(impl.loop_mutex);
            // The condition is tested before waiting as well as after each wake, so a task posted
            // before this point is not missed and a wake without cause does no harm.
            impl.loop_wake.wait(lock, [&] { return impl.exit_code.has_value() || !impl.tasks.empty(); });
            // Checked before the queue, so an exit code wins over waiting tasks: they stay in the
            // queue and run does not call them.
            if (impl.exit_code) return *impl.exit_code;
            task = std::move(impl.tasks.front());
            impl.tasks.pop_front();
        }
        // Called with loop_mutex released, since the task may itself post or exit, and both take
        // that mutex.
        task();
    }
}

// Never waits, and does not look at the exit code. Tasks posted by the running ones are run and
// counted too: with two queued, of which the first posts a third, the answer is 3. A task that
// posts itself again each time would therefore keep this from returning.
size_t SimPlatform::run_pending() {
    auto& impl = *m_impl;
    impl.loop_thread = std::this_thread::get_id();
    size_t count = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(impl.loop_mutex);
            if (impl.tasks.empty()) return count;
            task = std::move(impl.tasks.front());
            impl.tasks.pop_front();
        }
        task();
        ++count;
    }
}

void SimPlatform::stop(int code) { m_impl->exit(code); }

void SimPlatform::set_monitors(std::vector<SimMonitor> monitors) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->monitors_list = std::move(monitors);
    // The windows stay at their pixel positions, and only their scales follow the new monitors.
    for (auto& [label, w] : m_impl->windows_map) m_impl->refresh_scale(w);
}
void SimPlatform::set_cursor(std::optional<PointI> position) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->cursor = position;
}
void SimPlatform::set_button(bool down) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->button = down;
}
Status SimPlatform::set_input_shape(const std::string& label, std::optional<std::vector<RectI>> shape) {
    std::lock_guard lock(m_impl->mutex);
    auto* w = m_impl->find(label);
    if (!w) return std::unexpected("no window " + label);
    w->input_shape = std::move(shape);
    return {};
}
void SimPlatform::set_stacking(std::vector<std::string> top_first) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->stacking = std::move(top_first);
}
void SimPlatform::set_ticks(std::optional<IdleTicks> ticks) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->idle_ticks = ticks;
}
void SimPlatform::set_power(std::optional<PowerReading> reading) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->power_reading = reading;
}
void SimPlatform::fail_next(const std::string& op) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->failing.insert(op);
}
void SimPlatform::set_data_home(std::filesystem::path path) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->data_home = std::move(path);
}

std::vector<SimWindow> SimPlatform::window_list() {
    std::lock_guard lock(m_impl->mutex);
    std::vector<SimWindow> out;
    // One moment for the whole list, so that the sprite frames of different windows belong
    // together.
    const auto now = std::chrono::steady_clock::now();
    for (const auto& label : m_impl->creation_order)
        if (auto* w = m_impl->find(label)) {
            out.push_back(*w);
            // The frame is filled in on the copy alone; the stored window holds just the animation
            // and its start.
            out.back().sprite = sprite_at(*w, now);
        }
    return out;
}

std::optional<SimWindow> SimPlatform::window(const std::string& label) {
    std::lock_guard lock(m_impl->mutex);
    if (auto* w = m_impl->find(label)) {
        SimWindow copy = *w;
        copy.sprite = sprite_at(*w, std::chrono::steady_clock::now());
        return copy;
    }
    return std::nullopt;
}

void SimPlatform::user_close(const std::string& label) {
    m_impl->post([impl = m_impl.get(), label] {
        CloseRequestHandler handler;
        {
            std::lock_guard lock(impl->mutex);
            // The window may have gone between the user's click and this task, for instance
            // through an earlier close in the queue; the handler is then not asked.
            if (!impl->windows_map.contains(label)) return;
            handler = impl->close_handler;
        }
        // A handler that answers true keeps the window open or deals with it itself. With false,
        // or with no handler, the window is destroyed, which posts the window-gone handler in
        // turn.
        if (handler && handler(label)) return;
        (void)impl->destroy(label);
    });
}

void SimPlatform::second_launch() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_impl->mutex);
        handler = m_impl->second_launch_handler;
    }
    if (handler) m_impl->post(handler);
}

// The id goes to the handler as given, without being looked up in the tray's spec. Before a tray
// is created there is no handler and the choice has no effect.
void SimPlatform::choose_tray_item(const std::string& id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_impl->mutex);
        handler = m_impl->tray_handler;
    }
    if (handler) m_impl->post([handler, id] { handler(id); });
}

void SimPlatform::set_tray_shown(bool shown) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(m_impl->mutex);
        // Setting the state it already has tells nobody; the handler hears of real changes only.
        if (m_impl->tray_shown == shown) return;
        m_impl->tray_shown = shown;
        handler = m_impl->tray_shown_handler;
    }
    if (handler) m_impl->post([handler, shown] { handler(shown); });
}

std::optional<TraySpec> SimPlatform::tray_spec() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->tray;
}

std::vector<std::string> SimPlatform::opened_urls() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->urls;
}

void SimPlatform::set_child_starter(std::function<Result<std::unique_ptr<ChildProcess>>(const ChildSpec&)> starter) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->child_starter = std::move(starter);
}

std::vector<ChildSpec> SimPlatform::started_children() {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->children;
}

// Replaces the observer set before, and an empty function removes it. The call comes straight from
// open_url on the caller's thread, not through the queue; the exit and restart observers work the
// same way.
void SimPlatform::on_open_url(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->url_observer = std::move(observer);
}

void SimPlatform::on_exit(std::function<void(int)> observer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->exit_observer = std::move(observer);
}

void SimPlatform::on_restart(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->restart_observer = std::move(observer);
}

void SimPlatform::set_program_folder(std::filesystem::path folder) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->program_folder_path = std::move(folder);
}

// Without an installer, or after an empty one is set, install_package fails. Otherwise the
// installer's own status is what install_package returns, so it can also play a failed
// installation.
void SimPlatform::set_package_installer(std::function<Status(const std::filesystem::path&)> installer) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->package_installer = std::move(installer);
}

}  // namespace kivro::platform::sim
