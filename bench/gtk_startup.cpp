// Start-up: the real app from launch to its main page loaded, against a bare GTK window with one web view
// loading one page. Each run is a fresh process with fresh data and runtime folders; median of 9 each,
// alternating the two so that drift on a shared machine hits both alike.
//
// "Loaded" is detected the same way in both: a script injected at document start waits for the page's `load`
// event and then fetches `/bench/loaded` from the page's own scheme; the process answers it by printing a
// marker line, which the parent times from just before it started the process.
//
//   bench-gtk_startup            the benchmark (runs this program again as its children)
//   bench-gtk_startup --bare     one GTK window, one web view, one page
//   bench-gtk_startup --app      the app (App over GtkPlatform, as build/bin/kivro runs it)
//   bench-gtk_startup --bare-app-page   the bare program loading the app's own main page and its files (its
//                                       commands fail): splits the app's cost into page weight and host work
//   bench-gtk_startup --app-pet  the app until its first pet is drawn (the restored default pet's sprite layer shows
//                                a frame): the time beyond the restore delay, against --bare-sheet, a bare window
//                                with one web view showing the pet's sheet, from launch to its page loaded
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_child.h"
#include "core/assets.h"
#include "platform/gtk/gtk_platform.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int runs = 9;
constexpr int run_timeout_ms = 60000;
constexpr const char* marker = "@@kivro-bench loaded";
// The app brings its pets out this long after start.
constexpr double restore_delay_ms = 800;

constexpr const char* loaded_script =
    "addEventListener('load', () => { fetch('/bench/loaded', { method: 'POST' }); });";

constexpr const char* bare_page =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body><p>One page in one web view.</p></body></html>";

void report_loaded() {
    std::printf("%s\n", marker);
    std::fflush(stdout);
}

// ---- --bare: the baseline ----

bool serve_app_page = false;
bool serve_sheet = false;

constexpr const char* sheet_page =
    "<!doctype html><html><head><meta charset=utf-8><title>sheet</title>"
    "<style>html,body{margin:0;background:transparent;overflow:hidden}</style></head>"
    "<body><img src=/sheet.webp></body></html>";

void bare_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = raw_path ? raw_path : "";
    const bool loaded = path == "/bench/loaded";
    std::string_view body = loaded ? std::string_view() : std::string_view(bare_page);
    std::string type = loaded ? "text/plain" : "text/html";
    if (serve_sheet && !loaded) {
        static const auto sheet = kivro::assets::find("/sample/kivro.webp");
        if (path == "/sheet.webp" && sheet) {
            body = std::string_view(reinterpret_cast<const char*>(sheet->data()), sheet->size());
            type = "image/webp";
        } else {
            body = sheet_page;
        }
    }
    if (serve_app_page && !loaded) {
        auto bytes = kivro::assets::find(path);
        if (!bytes) {
            GInputStream* empty = g_memory_input_stream_new();
            WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response, "text/plain");
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(empty);
            return;
        }
        body = std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        type = std::string(kivro::assets::mime_type(path));
    }
    // The bytes are static (a literal or a built-in file that lives until the process ends).
    GInputStream* stream =
        g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
    g_object_unref(stream);
    if (loaded) {
        report_loaded();
        g_idle_add(+[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }, nullptr);
    }
}

int run_bare(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "kivro", &bare_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kivro");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kivro");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(loaded_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The app paints on the CPU (no GL on virtual displays); the baseline does the same.
    WebKitSettings* settings = WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy",
                                                            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                              "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1050, 730);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "kivro://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    gtk_widget_destroy(window);
    g_object_unref(context);
    return 0;
}

// ---- --app: the real app ----

int run_app(int argc, char** argv) {
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        return 1;
    }
    auto& gtk = **platform;
    kivro::AppOptions options;
    options.extra_init_script = [](const std::string& label) { return label == "main" ? loaded_script : ""; };
    options.intercept_request = [&gtk](kivro::platform::PageRequest& request, kivro::platform::Responder& respond) {
        if (request.path != "/bench/loaded") return false;
        kivro::platform::PageResponse response;
        response.status = 204;
        response.content_type = "text/plain";
        respond(response);
        report_loaded();
        gtk.process().exit(0);
        return true;
    };
    kivro::App app(gtk, options);
    return app.run();
}

// ---- --app-pet: the app until its first pet is drawn ----

int run_app_pet(int argc, char** argv) {
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        return 1;
    }
    auto& gtk = **platform;
    kivro::AppOptions options;
    // Looks every 2 ms for a pet window whose sprite layer shows a frame.
    options.on_ready = [&gtk] {
        g_timeout_add(
            2,
            +[](gpointer data) -> gboolean {
                auto& windows = static_cast<kivro::platform::gtk::GtkPlatform*>(data)->windows();
                for (const auto& label : windows.labels()) {
                    if (!label.starts_with("pet-")) continue;
                    const auto frame = windows.sprite_frame(label);
                    if (frame && *frame) {
                        report_loaded();
                        static_cast<kivro::platform::gtk::GtkPlatform*>(data)->process().exit(0);
                        return G_SOURCE_REMOVE;
                    }
                }
                return G_SOURCE_CONTINUE;
            },
            &gtk);
    };
    kivro::App app(gtk, options);
    return app.run();
}

// ---- the benchmark ----

// Starts this program in `mode`; answers milliseconds from the start to the loaded marker, or nothing when the
// child failed or took too long.
std::optional<double> time_one(const char* mode) {
    const auto start = Clock::now();
    std::optional<double> elapsed;
    kivro::bench::run_self(mode, run_timeout_ms, [&](const std::string& seen) {
        if (seen.find(marker) != std::string::npos)
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        return elapsed.has_value();
    });
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return run_bare(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--bare-app-page") == 0) {
        serve_app_page = true;
        return run_bare(argc, argv);
    }
    if (argc > 1 && std::strcmp(argv[1], "--app") == 0) return run_app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--app-pet") == 0) return run_app_pet(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--bare-sheet") == 0) {
        serve_sheet = true;
        return run_bare(argc, argv);
    }

    const char* modes[] = {"--bare", "--app", "--bare-app-page", "--app-pet", "--bare-sheet"};
    constexpr size_t mode_count = std::size(modes);
    std::vector<double> times[mode_count];
    // One unmeasured run each first: it pays for the disk cache, which later runs would not.
    for (int i = -1; i < runs; ++i) {
        for (size_t m = 0; m < mode_count; ++m) {
            auto ms = time_one(modes[m]);
            if (!ms) {
                std::fprintf(stderr, "start-up: a %s run did not reach its loaded page\n", modes[m]);
                return 1;
            }
            if (i >= 0) times[m].push_back(*ms);
        }
    }
    using kivro::bench::median;
    const double bare = median(times[0]);
    const double app = median(times[1]);
    const double app_page = median(times[2]);
    std::printf("start-up: ratio %.2f (%.0f ms vs %.0f ms bare web view; median of %d each; target <= 1.2x)\n",
                app / bare, app, bare, runs);
    std::printf("start-up, the app's page in the bare program: ratio %.2f (%.0f ms vs %.0f ms bare web view)\n",
                app_page / bare, app_page, bare);
    const double pet = median(times[3]) - restore_delay_ms;
    const double sheet = median(times[4]);
    std::printf("first pet drawn: %.0f ms beyond the %.0f ms restore delay (goal <= 100 ms), %.2f x a bare web view "
                "showing the sheet from launch (%.0f ms)\n",
                pet, restore_delay_ms, pet / sheet, sheet);
    return 0;
}
