#include "app/app.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/modules.h"
#include "core/assets.h"
#include "core/config.h"
#include "desktop/screen.h"

namespace kivro {

namespace {
constexpr const char* main_label = "main";
constexpr auto restore_delay = std::chrono::milliseconds(800);
// How long an installed update waits for the main page to restart or close before the app ends on its own (the
// page asks at once; this covers a page that is gone or hung).
constexpr auto end_after_update_grace = std::chrono::seconds(10);
}  // namespace

App::App(platform::Platform& platform, AppOptions options)
    : m_platform(platform),
      m_options(std::move(options)),
      m_events(platform.windows()),
      m_host{platform, m_events, m_state, [this] { show_main_window(); },
             [this](const std::string& label) { return init_script(label); }},
      m_bridge(platform.loop(), 8),
      m_version(m_options.version.empty() ? std::string(config::version) : m_options.version),
      m_modules(std::make_unique<Modules>(m_host)),
      m_updater(std::make_unique<update::Updater>(platform, update_config())) {
    add_commands(m_bridge, *this, *m_modules);
    m_updater->on_installed([this] { m_platform.loop().post([this] { end_after_update(); }); });
    // An installed update ends this version only by starting the new one: when that fails, this one goes on.
    m_updater->on_restart_failed([this](const std::string& text) {
        std::fprintf(stderr, "[updater] %s\n", text.c_str());
        m_restart_failed.store(true);
    });
}

void App::end_after_update() {
    if (m_update_installed) return;
    m_update_installed = true;
    if (!m_platform.windows().exists(main_label)) {
        quit();
        return;
    }
    spawn_thread([this] {
        std::this_thread::sleep_for(end_after_update_grace);
        m_platform.loop().post([this] {
            if (!m_restart_failed.load()) quit();
        });
    });
}

update::UpdaterConfig App::update_config() const {
    update::UpdaterConfig updates;
    updates.running_version = m_version;
    updates.manifest_urls = m_options.update_urls;
    if (updates.manifest_urls.empty()) {
        for (const auto url : {config::update_url, config::update_fallback_url})
            if (!url.empty()) updates.manifest_urls.emplace_back(url);
    }
    updates.public_key =
        m_options.update_public_key.empty() ? std::string(config::update_public_key) : m_options.update_public_key;
    updates.target = config::update_target;
    updates.kind = m_options.package_kind.empty() ? std::string(config::package_kind) : m_options.package_kind;
    return updates;
}

App::~App() {
    // The service this app started ends with it, after the windows are gone.
    if (m_local_service) m_local_service->stop();
}

OrderedJson App::service_status() const {
    if (!m_local_service) return OrderedJson{{"state", "remote"}, {"message", ""}};
    return m_local_service->status();
}

void App::make_local_service() {
    if (!m_options.keep_local_service || !loopback_address(service_base_url())) return;
    auto folder = m_host.data_folder();
    auto programs = m_platform.process().program_folder();
    if (!folder || !programs) return;
    LocalService::Options options;
    options.base_url = service_base_url();
    options.data_folder = *folder / "service";
    options.program = *programs / "kivro-service";
    m_local_service = std::make_unique<LocalService>(m_platform, std::move(options), [this](const OrderedJson& status) {
        m_events.emit_to(main_label, "service-status", status);
    });
}

std::string App::service_base_url() const {
    return m_options.service_base_url.empty() ? std::string(config::service_base_url) : m_options.service_base_url;
}

namespace {

// `'sha256-…'` sources, each preceded by a space, for the inline scripts of `html` (a `<script>` without `src`).
std::string inline_script_hashes(std::string_view html) {
    std::string sources;
    for (size_t at = html.find("<script"); at != std::string_view::npos; at = html.find("<script", at)) {
        const size_t tag_end = html.find('>', at);
        if (tag_end == std::string_view::npos) break;
        const size_t close = html.find("</script", tag_end);
        if (close == std::string_view::npos) break;
        const std::string_view tag = html.substr(at, tag_end - at);
        at = close;
        if (tag.find(" src=") != std::string_view::npos) continue;
        const std::string_view body = html.substr(tag_end + 1, close - tag_end - 1);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
        char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
        sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
        sources += " 'sha256-";
        sources += encoded;
        sources += '\'';
    }
    return sources;
}

}  // namespace

std::string App::content_security_policy(std::string_view page) const {
    // The origin (scheme, host, port) of the service address; the pages append "/api/...".
    std::string service = service_base_url();
    if (const auto scheme = service.find("://"); scheme != std::string::npos) {
        if (const auto path = service.find('/', scheme + 3); path != std::string::npos) service.resize(path);
    }
    // A value that could end the directive is left out rather than trusted.
    if (service.find_first_of(" ;,'\"\r\n") != std::string::npos) service.clear();
    return "default-src 'self'; script-src 'self'" + inline_script_hashes(page) +
           "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
           "img-src 'self' data: blob: https: " + service + "; media-src 'self' data: blob: " + service +
           "; connect-src 'self' " + service + "; worker-src 'self' blob:; object-src 'none'; base-uri 'none'; "
           "form-action 'none'";
}

std::string App::init_script(const std::string& label) const {
    OrderedJson page_config = {{"label", label},
                               {"version", m_version},
                               {"serviceBaseUrl", service_base_url()},
                               {"support",
                                {{"website", std::string(config::website_url)},
                                 {"email", std::string(config::support_email)},
                                 {"x", std::string(config::x_profile_url)}}},
                               // Pet pages leave their frames to the window's sprite layer (`pet_sprite`)
                               // where the backend draws one.
                               {"spriteLayer", m_platform.windows().draws_sprites()}};
    // The main page shares pets with the app's own service, which lists them at once only for requests that carry
    // its owner's key; pet pages send it nothing.
    if (label == main_label && m_local_service) page_config["serviceOwnerKey"] = m_local_service->owner_key();
    std::string script = "window.__KIVRO__=" + compact_text(page_config) + ";";
    if (m_options.extra_init_script) script += m_options.extra_init_script(label);
    return script;
}

platform::WindowSpec App::main_window_spec() const {
    platform::WindowSpec spec;
    spec.label = main_label;
    spec.url = "index.html";
    spec.title = "";
    if (auto logo = assets::find("/logo.png")) spec.icon_png.assign(logo->begin(), logo->end());
    spec.width = 1050;
    spec.height = 730;
    spec.min_width = 820;
    spec.min_height = 560;
    spec.init_script = init_script(main_label);
    fit_to_work_area(spec);
    return spec;
}

void App::show_main_window() {
    auto& windows = m_platform.windows();
    if (windows.exists(main_label)) {
        (void)windows.unminimize(main_label);
        (void)windows.show(main_label);
        (void)windows.focus(main_label);
        return;
    }
    if (windows.create(main_window_spec())) (void)windows.focus(main_label);
}

void App::keep_in_taskbar() {
    (void)m_platform.windows().minimize(main_label);
    if (m_told_taskbar) return;
    m_told_taskbar = true;
    std::fprintf(stderr, "[app] no tray icon shows, so closing the main window minimizes it\n");
    m_platform.tray().notify("Kivro is still running",
                             "There's no tray icon here, so Kivro waits in the taskbar with your pets out. Open it "
                             "from there, or quit it with Quit Kivro in its sidebar.");
}

void App::fit_to_work_area(platform::WindowSpec& spec) const {
    // The window opens on the primary monitor (window managers place new windows there, or where the pointer is);
    // on a small screen it takes what the work area leaves, frame included, and stands in its middle.
    const auto primary = m_platform.screen().primary_monitor();
    if (!primary || !*primary) return;
    const desktop::WorkArea area = desktop::work_area_of(**primary);
    constexpr double frame_width = 16;    // room for a window manager's borders
    constexpr double frame_height = 48;   // and its title bar
    const double room_width = area.width - frame_width;
    const double room_height = area.height - frame_height;
    if (room_width <= 0 || room_height <= 0) return;
    if (spec.width <= room_width && spec.height <= room_height) return;
    spec.width = std::min(spec.width, room_width);
    spec.height = std::min(spec.height, room_height);
    spec.min_width = std::min(*spec.min_width, spec.width);
    spec.min_height = std::min(*spec.min_height, spec.height);
    spec.x = area.x + (area.width - spec.width - frame_width) / 2;
    spec.y = area.y + (area.height - spec.height - frame_height) / 2;
}

platform::WindowSpec App::minimized_main_window_spec() const {
    auto spec = main_window_spec();
    spec.minimized = true;
    spec.focus_on_create = false;
    return spec;
}

void App::quit() {
    m_state.quitting.store(true);
    m_platform.process().exit(0);
}

void App::set_close_hook(const std::string& label, bool enabled) {
    std::lock_guard lock(m_hooks_mutex);
    if (enabled)
        m_close_hooks.insert(label);
    else
        m_close_hooks.erase(label);
}

int App::run() {
    auto& process = m_platform.process();
    // First, so that a second launch is diverted before anything else starts.
    if (!process.claim_single_instance(std::string(config::app_id), [this] { show_main_window(); })) return 0;

    auto& windows = m_platform.windows();
    windows.on_close_request([this](const std::string& label) {
        bool hooked = false;
        {
            std::lock_guard lock(m_hooks_mutex);
            hooked = m_close_hooks.contains(label);
        }
        if (hooked) {
            m_events.emit_to(label, "close-requested", nullptr);
            return true;
        }
        // Without a tray icon a closed main window would leave no way back but launching again: it goes to the
        // taskbar instead.
        if (label == main_label && !m_platform.tray().shown()) {
            keep_in_taskbar();
            return true;
        }
        return false;
    });
    windows.on_window_gone([this](const std::string& label) {
        set_close_hook(label, false);
        // Closing the main window installed an update: the old version ends with it.
        if (label == main_label && m_update_installed && !m_restart_failed.load()) quit();
    });
    m_platform.serve_pages(
        [this](platform::PageRequest request, platform::Responder respond) {
            handle_page_request(std::move(request), std::move(respond));
        });

    // Closing the last window never ends the loop; only `Process::exit` (the tray's quit, an update) does.
    return m_platform.run([this] {
        // Made before the main window, whose page is handed the service's owner key; started by `setup`.
        make_local_service();
        if (!m_options.login_start) {
            if (auto created = m_platform.windows().create(main_window_spec()); !created)
                fatal("error while building the Kivro app: " + created.error());
        }
        setup();
    });
}

void App::setup() {
    // The pets come out this long after the main window, however long the rest of the setup takes.
    const auto restore_due = std::chrono::steady_clock::now() + restore_delay;
    if (auto pets = m_modules->store.pets_folder(); !pets) fatal(pets.error());
    (void)m_modules->store.install_default_pet();

    platform::TraySpec tray{"kivro-tray", "Kivro", {}, {}};
    if (auto icon = assets::find("/tray-icon.png")) tray.png.assign(icon->begin(), icon->end());
    tray.items = {{"tray_open", "Open Kivro"},
                  {"tray_hide_pets", "Hide All Pets"},
                  {"tray_show_pets", "Show All Pets"},
                  {"", ""},
                  {"tray_quit", "Quit Kivro"}};
    // Where no tray host shows the icon, the main page offers Quit itself; it follows this event.
    m_platform.tray().on_shown_changed([this](bool shown) {
        m_events.emit_all("tray-visible", OrderedJson(shown));
        // No tray to open it from (a login start, or a tray that went away with the window closed): the main
        // window waits in the taskbar.
        if (!shown && !m_state.quitting.load() && !m_platform.windows().exists(main_label))
            (void)m_platform.windows().create(minimized_main_window_spec());
    });
    auto tray_created = m_platform.tray().create(tray, [this](const std::string& item) {
        if (item == "tray_open") {
            show_main_window();
        } else if (item == "tray_hide_pets") {
            m_modules->pet_windows.hide_all();
        } else if (item == "tray_show_pets") {
            // Opening windows waits for the window system's answers: not on the loop.
            spawn_thread([this] { m_modules->pet_windows.show_all(); });
        } else if (item == "tray_quit") {
            quit();
        }
    });
    if (!tray_created) fatal(tray_created.error());

    // The main page tells the user when pets would sit in black boxes; it follows this event.
    m_platform.screen().on_transparency_changed(
        [this](bool shows) { m_events.emit_all("composited-changed", OrderedJson(shows)); });
    if (m_local_service) m_local_service->start();
    // This version has started: what an update left of the version it replaced can go.
    spawn_thread([this] { m_updater->tidy_after_start(); });
    desktop::start_battery_watcher(m_host);
    m_modules->drags.start_cursor_watcher();
    spawn_thread([this, due = restore_due] {
        m_modules->pet_windows.prepare_restore(due);
        std::this_thread::sleep_until(due);
        m_platform.loop().post([this] {
            m_modules->pet_windows.restore_pets();
            if (m_options.on_restored) m_options.on_restored();
        });
    });
    if (m_options.on_ready) m_options.on_ready();
}

}  // namespace kivro
