// The command table: every command the pages can call, its arguments, its thread and its handler.
#include <cmath>

#include "app/modules.h"
#include "core/config.h"
#include "core/text.h"
#include "desktop/pet_sprite.h"
#include "desktop/pet_window_layout.h"
#include "platform/common/page_requests.h"

namespace kivro {

namespace {

using enum ArgType;

// Answers a command that succeeded with nothing to tell, or a lookup that found nothing.
OrderedJson null_reply() {
    return OrderedJson(nullptr);
}

// Wraps a module's result for the bridge: the error text passes through unchanged and the value,
// which must convert to `OrderedJson`, is moved into the reply.
template <typename T>
CommandResult json_reply(Result<T> result) {
    if (!result) return fail(result.error());
    return Reply(OrderedJson(std::move(*result)));
}

// Keeps text that is already JSON as `JsonText`, so the page server sends it as it stands instead
// of printing a JSON tree.
CommandResult text_reply(Result<JsonText> result) {
    if (!result) return fail(result.error());
    return Reply(std::move(*result));
}

CommandResult status_reply(const Status& status) {
    if (!status) return fail(status.error());
    return Reply(null_reply());
}

CommandResult work_area_reply(const Result<desktop::WorkArea>& area) {
    if (!area) return fail(area.error());
    return Reply(area->to_json());
}

}  // namespace

// The checks run from body to id to length, and the first that fails gives the error. Manifest and
// sheet are views, so the result must not outlive `call`; `save_pet_files` uses it up inside its
// handler.
Result<library::PetUpload> pet_upload_of(const Call& call) {
    if (!call.raw) return fail("no pet files were sent");
    library::PetUpload upload;
    upload.id = text::header_value(call.headers, "x-pet-id").value_or("");
    if (!valid_pet_id(upload.id)) return fail(invalid_pet_id_text);
    const auto length_header = text::header_value(call.headers, "x-manifest-length");
    const auto length = length_header ? text::parse_decimal_u64(*length_header) : std::nullopt;
    if (!length) return fail("missing pet details length");
    const std::span<const uint8_t> body(*call.raw);
    // Both parts must hold at least one byte: for a body of 1000 bytes the lengths 1 to 999 pass,
    // 0 would leave no manifest and 1000 no sheet. Comparing before the value is narrowed to
    // `size_t` means a huge length is refused, not cut down to one that fits.
    if (*length == 0 || *length >= body.size()) return fail("the pet files were incomplete");
    const auto split = static_cast<std::size_t>(*length);
    // With a body of 1000 bytes and a length of 200, the manifest is bytes 0 to 199 and the sheet
    // bytes 200 to 999.
    upload.manifest = body.first(split);
    upload.sheet = body.subspan(split);
    return upload;
}

// The one thing checked here is that a body came; an absent header becomes an empty string, and
// key, extension and pet are handed on as read.
Result<library::SoundUpload> sound_upload_of(const Call& call) {
    if (!call.raw) return fail("no sound file was sent");
    const auto header = [&](const char* name) {
        return text::ascii_lower(text::header_value(call.headers, name).value_or(""));
    };
    library::SoundUpload sound;
    sound.key = header("x-sound-key");
    sound.extension = header("x-sound-ext");
    sound.pet = header("x-sound-pet");
    sound.bytes = *call.raw;
    return sound;
}

Status open_link(platform::Process& process, const std::string& url) {
    if (!platform::openable_link(url)) return fail("Kivro only opens https and mailto links.");
    return process.open_url(url);
}

// The handlers keep references to `app`, `m` and the platform, so these must outlive the bridge
// and its jobs. `str`, `num` and `flag` throw on a missing name, so each name a handler reads
// through them must be a required one in its entry's list. Worker entries can run at the same time
// as each other and as loop entries, while loop entries run one after another in call order.
// `c.window` is the caller's own label, taken from the request and not from the arguments.
void add_commands(Bridge& bridge, App& app, App::Modules& m) {
    auto& platform = app.host().platform;
    auto& windows = platform.windows();
    const auto add = [&bridge](std::string name, RunsOn runs_on, std::vector<ArgSpec> args, Handler handler) {
        bridge.add(Command{std::move(name), runs_on, std::move(args), false, std::move(handler)});
    };
    // Raw-body commands run on the loop and have no argument list, so the handler itself must
    // check that a body came; a JSON call leaves `c.raw` empty.
    const auto add_raw = [&bridge](std::string name, Handler handler) {
        bridge.add(Command{std::move(name), RunsOn::loop, {}, true, std::move(handler)});
    };

    // ---- pet library ----
    add("list_pets", RunsOn::loop, {}, [&m](const Call&) { return text_reply(m.store.list_pets()); });
    add("get_pet", RunsOn::loop, {{"id", string}},
        [&m](const Call& c) { return json_reply(m.store.read_pet(c.str("id"))); });
    add("update_pet", RunsOn::loop, {{"id", string}, {"name", string}, {"description", string}}, [&m](const Call& c) {
        return json_reply(m.store.update_pet(c.str("id"), c.str("name"), c.str("description")));
    });
    add("delete_pet", RunsOn::worker, {{"id", string}},
        [&m](const Call& c) { return status_reply(m.store.delete_pet(c.str("id"))); });
    // `Bytes` in the reply makes the page server answer with `application/octet-stream` instead of
    // JSON.
    add("pet_files", RunsOn::loop, {{"id", string}}, [&m](const Call& c) -> CommandResult {
        auto bytes = m.installer.pet_files(c.str("id"));
        if (!bytes) return fail(bytes.error());
        return Reply(std::move(*bytes));
    });
    add_raw("save_pet_files", [&m](const Call& c) -> CommandResult {
        auto upload = pet_upload_of(c);
        if (!upload) return fail(upload.error());
        return json_reply(m.installer.save_pet_files(*upload));
    });
    add("download_pet", RunsOn::worker,
        {{"id", string}, {"petJsonUrl", string}, {"spritesheetUrl", string}, {"apiKey", optional_string}},
        [&m](const Call& c) {
            // An `apiKey` left out or sent as null arrives as an empty optional; a number there is
            // refused before this runs.
            return json_reply(m.installer.download_pet(c.str("id"), c.str("petJsonUrl"), c.str("spritesheetUrl"),
                                                       c.opt_str("apiKey")));
        });
    add_raw("save_sound", [&m](const Call& c) -> CommandResult {
        auto sound = sound_upload_of(c);
        if (!sound) return fail(sound.error());
        return json_reply(m.sounds.save_sound(*sound));
    });

    // ---- clipboard ----
    // A picture pasted on Create Pet: WebKitGTK hands the page no image from the clipboard. The main window's only.
    add("read_clipboard_image", RunsOn::worker, {}, [&platform](const Call& c) -> CommandResult {
        if (c.window != "main") return fail("Only the main window reads the clipboard.");
        auto image = platform.clipboard_image();
        if (!image) return fail(image.error());
        // Two layers: the result says whether reading worked, the optional inside it whether there
        // was a picture. No picture is a success with JSON null.
        if (!*image) return Reply(null_reply());
        return Reply(std::move(**image));
    });

    // ---- outside links ----
    add("open_link", RunsOn::worker, {{"url", string}},
        [&platform](const Call& c) { return status_reply(open_link(platform.process(), c.str("url"))); });

    // ---- pets on the desktop ----
    add("show_pet", RunsOn::worker, {{"id", string}, {"scale", number}}, [&m](const Call& c) {
        // A pet shown again is resized and its page reloaded: a walk or fall its old page handed over ends here,
        // or the window would go on along a path laid out for the old size and the new page's ground.
        (void)m.glides.stop(desktop::pet_window_label(c.str("id")));
        return status_reply(m.pet_windows.show_pet(c.str("id"), c.num("scale")));
    });
    add("hide_pet", RunsOn::worker, {{"id", string}},
        [&m](const Call& c) { return status_reply(m.pet_windows.hide_pet(c.str("id"))); });
    add("hide_all_pets", RunsOn::worker, {}, [&m](const Call&) -> CommandResult {
        m.pet_windows.hide_all();
        return Reply(null_reply());
    });
    add("show_all_pets", RunsOn::worker, {}, [&m](const Call&) -> CommandResult {
        m.pet_windows.show_all();
        return Reply(null_reply());
    });
    add("active_pets", RunsOn::loop, {}, [&m](const Call&) -> CommandResult {
        // Starting from an array makes the answer `[]` when there are no ids; a default value
        // would be null.
        OrderedJson ids = OrderedJson::array();
        for (auto& id : m.pet_windows.pet_ids_on_desktop()) ids.push_back(std::move(id));
        return Reply(std::move(ids));
    });
    add("open_pet_settings", RunsOn::loop, {{"id", string}},
        [&m](const Call& c) { return status_reply(m.pet_windows.open_pet_settings(c.str("id"))); });
    add("take_pending_pet", RunsOn::loop, {}, [&m](const Call&) -> CommandResult {
        auto id = m.pet_windows.take_pending_pet();
        return Reply(id ? OrderedJson(*id) : null_reply());
    });
    add("start_pet_drag", RunsOn::loop, {{"grabX", number}, {"grabY", number}}, [&m](const Call& c) -> CommandResult {
        (void)m.glides.stop(c.window);
        // The glide is stopped first, or it and the drag would both be moving the same window.
        m.drags.start_pet_drag(c.window, c.num("grabX"), c.num("grabY"));
        return Reply(null_reply());
    });
    add("end_pet_drag", RunsOn::worker, {},
        [&m](const Call& c) { return work_area_reply(m.drags.end_pet_drag(c.window)); });
    add("pet_work_area", RunsOn::worker, {},
        [&m](const Call& c) { return work_area_reply(m.screen.pet_work_area(c.window)); });
    add("pet_work_area_at", RunsOn::worker, {{"x", number}, {"y", number}},
        [&m](const Call& c) { return work_area_reply(m.screen.pet_work_area_at(c.num("x"), c.num("y"))); });
    // The pet page's animation, drawn by the window's sprite layer: one call per animation change.
    add("pet_sprite", RunsOn::loop, {{"row", number}, {"frames", any}, {"durationsMs", any}, {"loop", boolean}},
        [&windows](const Call& c) -> CommandResult {
            // The argument table has no list type, so `frames` and `durationsMs` are `any` and
            // pass the bridge whatever they hold, even when missing. `sprite_animation_from` reads
            // the whole argument object, and its error goes back to the page.
            auto animation = desktop::sprite_animation_from(c.args);
            if (!animation) return fail(animation.error());
            return status_reply(windows.play_sprite(c.window, *animation));
        });
    // Where the calling pet window's sheet rows are drawn, for the page's bubble to stand on the pet:
    // `[{row, top, left, right}...]`, in the manifest's pixels of a cell; empty when the window does not know.
    add("pet_sprite_bounds", RunsOn::loop, {}, [&windows](const Call& c) -> CommandResult {
        auto rows = windows.sprite_row_bounds(c.window);
        if (!rows) return fail(rows.error());
        OrderedJson answer = OrderedJson::array();
        for (const auto& r : *rows)
            answer.push_back({{"row", r.row}, {"top", r.top}, {"left", r.left}, {"right", r.right}});
        return Reply(std::move(answer));
    });
    add("system_idle_seconds", RunsOn::worker, {},
        [&m](const Call&) -> CommandResult { return Reply(OrderedJson(m.screen.system_idle_seconds())); });

    // ---- the calling page's own window ----
    add("window_outer_position", RunsOn::loop, {}, [&windows](const Call& c) -> CommandResult {
        // These are physical pixels, while `window_set_position` takes logical ones. Dividing by
        // `window_scale_factor` leads from one to the other: x 300 at factor 1.5 is 200.
        auto position = windows.outer_position(c.window);
        if (!position) return fail(position.error());
        return Reply(OrderedJson{{"x", position->x}, {"y", position->y}});
    });
    add("window_scale_factor", RunsOn::loop, {},
        [&windows](const Call& c) { return json_reply(windows.scale_factor(c.window)); });
    add("window_set_position", RunsOn::loop, {{"x", number}, {"y", number}}, [&windows, &m](const Call& c) {
        (void)m.glides.stop(c.window);
        return status_reply(windows.set_position_logical(c.window, c.num("x"), c.num("y")));
    });
    // A move worked out from where the page last read the window: made only while the window still stands there
    // (logical pixels, within one), so that a page never puts back a window the host has moved since, as it does
    // when it resizes a pet around its bottom middle. Answers whether the window moved.
    add("window_set_position_if_at", RunsOn::loop, {{"x", number}, {"y", number}, {"atX", number}, {"atY", number}},
        [&windows, &m](const Call& c) -> CommandResult {
            const auto position = windows.outer_position(c.window);
            if (!position) return fail(position.error());
            const auto factor = windows.scale_factor(c.window);
            if (!factor) return fail(factor.error());
            // Keeps the divisions below from dividing by zero or flipping signs; a factor of 0
            // counts as 1.
            const double f = *factor > 0 ? *factor : 1;
            // The physical position is brought to logical pixels before comparing. At factor 1.5
            // with `atX` 200, a window at 301 stands at 200.67 and may move, one at 303 stands at
            // 202 and may not. One axis being off is enough for false, which is a successful
            // answer, not an error.
            if (std::abs(position->x / f - c.num("atX")) >= 1 || std::abs(position->y / f - c.num("atY")) >= 1)
                return Reply(OrderedJson(false));
            (void)m.glides.stop(c.window);
            // By now the glide has been stopped; a refused move returned earlier and left it
            // running.
            if (auto moved = windows.set_position_logical(c.window, c.num("x"), c.num("y")); !moved)
                return fail(moved.error());
            return Reply(OrderedJson(true));
        });
    // A walk or a fall: the host moves the window along the path and sends "pet-glide-end" on arrival.
    add("window_glide", RunsOn::loop,
        {{"id", number},
         {"fromX", number},
         {"fromY", number},
         {"velocityX", number},
         {"velocityY", number},
         {"accelerationX", any},
         {"accelerationY", any},
         {"toX", number},
         {"toY", number}},
        [&windows, &m](const Call& c) -> CommandResult {
            // Missing or null accelerations pass the bridge, as they are `any`, and are left to
            // `glide_path_from`. The path and the window are both checked before `start`, so a bad
            // call leaves a glide already under way as it was.
            auto path = desktop::glide_path_from(c.args);
            if (!path) return fail(path.error());
            if (!windows.exists(c.window)) return fail("no window labelled " + c.window);
            m.glides.start(c.window, c.num("id"), *path);
            return Reply(null_reply());
        });
    add("window_stop_glide", RunsOn::loop, {}, [&m](const Call& c) -> CommandResult {
        // The other commands drop this result; here the page gets the point `stop` reports, or
        // null when there is none.
        const auto point = m.glides.stop(c.window);
        return Reply(point ? OrderedJson{{"x", point->x}, {"y", point->y}} : null_reply());
    });
    // Does the same as `window_destroy` below: both end in `windows.destroy` for the calling
    // window.
    add("window_close", RunsOn::loop, {},
        [&windows](const Call& c) { return status_reply(windows.destroy(c.window)); });
    add("window_destroy", RunsOn::loop, {},
        [&windows](const Call& c) { return status_reply(windows.destroy(c.window)); });
    add("window_start_dragging", RunsOn::loop, {},
        [&windows](const Call& c) { return status_reply(windows.start_dragging(c.window)); });
    add("window_close_hook", RunsOn::loop, {{"enabled", boolean}}, [&app](const Call& c) -> CommandResult {
        app.set_close_hook(c.window, c.flag("enabled"));
        return Reply(null_reply());
    });
    add("emit_event", RunsOn::loop, {{"event", string}, {"payload", any}, {"to", optional_string}},
        [&app](const Call& c) -> CommandResult {
            // `payload` may be missing, and `at` would throw then, so null stands in; listeners
            // cannot tell the two apart. One branch is a temporary, so the conditional makes a
            // copy, and the const reference keeps that copy alive to the end of the handler.
            const auto& payload = c.args.contains("payload") ? c.args.at("payload") : Json(nullptr);
            app.events().emit(c.str("event"), OrderedJson(payload), c.opt_str("to"));
            return Reply(null_reply());
        });

    // ---- application ----
    add("app_version", RunsOn::loop, {},
        [&app](const Call&) -> CommandResult { return Reply(OrderedJson(app.version())); });
    add("app_restart", RunsOn::loop, {}, [&app](const Call&) { return status_reply(app.updater().restart()); });
    // Whether pet windows show the desktop through their clear parts (a compositing manager runs).
    add("desktop_composited", RunsOn::loop, {},
        [&platform](const Call&) -> CommandResult { return Reply(OrderedJson(platform.screen().shows_transparency())); });
    add("tray_visible", RunsOn::loop, {},
        [&platform](const Call&) -> CommandResult { return Reply(OrderedJson(platform.tray().shown())); });
    add("service_status", RunsOn::worker, {},
        [&app](const Call&) -> CommandResult { return Reply(app.service_status()); });
    add("quit_app", RunsOn::loop, {}, [&app](const Call&) -> CommandResult {
        app.quit();
        return Reply(null_reply());
    });
    // Settings' "Start Kivro when I log in".
    add("start_at_login", RunsOn::worker, {}, [&platform](const Call&) -> CommandResult {
        auto enabled = platform.process().starts_at_login(std::string(config::app_id));
        if (!enabled) return fail("Kivro could not tell whether it starts at login: " + enabled.error());
        return Reply(OrderedJson(*enabled));
    });
    add("set_start_at_login", RunsOn::worker, {{"enabled", boolean}}, [&platform](const Call& c) -> CommandResult {
        auto changed = platform.process().set_starts_at_login(std::string(config::app_id), c.flag("enabled"));
        if (!changed) return fail("Kivro could not change starting at login: " + changed.error());
        return Reply(null_reply());
    });

    // ---- updates ----
    add("update_check", RunsOn::worker, {}, [&app](const Call&) -> CommandResult {
        auto offer = app.updater().check();
        if (!offer) return fail(offer.error());
        // No offer is a success with JSON null; a check that could not be made is the error above.
        return Reply(*offer ? std::move(**offer) : null_reply());
    });
    // Checking, downloading and installing are separate jobs, and two sent together may overlap on
    // different workers, so a page has to await the download's answer before it asks for the
    // install.
    add("update_download", RunsOn::worker, {}, [&app](const Call&) { return status_reply(app.updater().download()); });
    add("update_install", RunsOn::worker, {}, [&app](const Call&) { return status_reply(app.updater().install()); });
}

}  // namespace kivro
