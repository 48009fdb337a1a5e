// Memory per pet window: what each pet the real app puts on the desktop adds to the PSS of the whole process tree
// (the app and its WebKit web and network processes), against what a bare web view adds when it is created
// related to a main view (one shared web process, one shared WebKitSettings with hardware acceleration off) and
// shows an <img> of the same sprite sheet.
//
// Each side runs as a child process with fresh data and runtime folders. Both start with one view of the sheet
// out (the app restores its default pet on first start), so no figure carries the cost of starting the first
// view; each then adds views up to 5, 20 and 50 in all and prints the tree's PSS at 1 and at each count. The
// cost of one added pet at N is (PSS(N) - PSS(1)) / (N - 1). The two sides take turns, median of the runs.
//
//   bench-gtk_pet_memory          the benchmark (runs this program again as its children)
//   bench-gtk_pet_memory --app    the app (App over GtkPlatform), then `show_pet` for copies of the default pet
//   bench-gtk_pet_memory --bare   a GTK window with a main web view, then bare related views of the sheet
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "bench_child.h"
#include "core/assets.h"
#include "platform/gtk/gtk_platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The numbers of views out at each reading after the first (one view).
constexpr int pet_counts[] = {5, 20, 50};
constexpr int most_pets = 50;
constexpr int runs = 3;
constexpr int run_timeout_ms = 240000;
// Time for pages to finish loading, decode their sheets and for the web process's allocators to calm down.
constexpr guint settle_ms = 5000;
constexpr const char* marker = "@@kivro-bench pss ";  // followed by "<views> <kB>"
constexpr double goal = 0.5;
constexpr int pet_width = 140;
constexpr int pet_height = 196;

// ---- PSS of this process and everything it started ----

std::vector<pid_t> children_of(pid_t pid) {
    // A child is listed under the thread that started it, so every thread's list is read.
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", error)) {
        std::ifstream in(task.path() / "children");
        pid_t child = 0;
        while (in >> child) found.push_back(child);
    }
    return found;
}

// Kilobytes of PSS, or 0 for a process that is gone.
long pss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Pss:", 0) == 0) return std::strtol(line.c_str() + 4, nullptr, 10);
    }
    return 0;
}

long tree_pss_kb() {
    std::vector<pid_t> pending{getpid()};
    std::set<pid_t> seen;
    long total = 0;
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        if (!seen.insert(pid).second) continue;
        total += pss_kb(pid);
        for (pid_t child : children_of(pid)) pending.push_back(child);
    }
    return total;
}

// The median of five readings 300 ms apart with `views` out (blocks the loop for that long: nothing else is
// measured meanwhile).
void report(int views) {
    std::vector<long> readings;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) g_usleep(300 * 1000);
        readings.push_back(tree_pss_kb());
    }
    std::sort(readings.begin(), readings.end());
    std::printf("%s%d %ld\n", marker, views, readings[2]);
    std::fflush(stdout);
}

// Runs `then` on the GTK loop after `ms`.
void after_ms(guint ms, std::function<void()> then) {
    auto* task = new std::function<void()>(std::move(then));
    g_timeout_add(
        ms,
        +[](gpointer data) -> gboolean {
            auto* run = static_cast<std::function<void()>*>(data);
            (*run)();
            delete run;
            return G_SOURCE_REMOVE;
        },
        task);
}

// Calls `check` every 100 ms until it answers true, then runs `then`.
void when(std::function<bool()> check, std::function<void()> then) {
    if (check()) {
        then();
        return;
    }
    after_ms(100,
             [check = std::move(check), then = std::move(then)]() mutable { when(std::move(check), std::move(then)); });
}

// Reads at one view out, then has `add` put out views up to each of `pet_counts` in turn (`loaded` answering
// how many have loaded), reading at each, then runs `done`.
void read_counts(std::function<void(int from, int to)> add, std::function<int()> loaded, std::function<void()> done,
                 size_t next = 0, int out = 1) {
    after_ms(settle_ms, [=] {
        report(out);
        if (next == std::size(pet_counts)) return done();
        const int to = pet_counts[next];
        add(out, to);
        when([=] { return loaded() >= to; }, [=] { read_counts(add, loaded, done, next + 1, to); });
    });
}

// ---- --app: the real app ----

constexpr const char* loaded_script =
    "addEventListener('load', () => { fetch('/bench/loaded', { method: 'POST' }); });";

int run_app(int argc, char** argv) {
    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!platform) {
        std::fprintf(stderr, "%s\n", platform.error().c_str());
        return 1;
    }
    auto& gtk = **platform;
    std::atomic<int> pages_loaded{0};
    bool restored = false;
    kivro::AppOptions options;
    options.extra_init_script = [](const std::string&) { return loaded_script; };
    options.intercept_request = [&pages_loaded](kivro::platform::PageRequest& request,
                                                kivro::platform::Responder& respond) {
        if (request.path != "/bench/loaded") return false;
        kivro::platform::PageResponse response;
        response.status = 204;
        response.content_type = "text/plain";
        respond(response);
        ++pages_loaded;
        return true;
    };
    options.on_restored = [&restored] { restored = true; };
    kivro::App* running = nullptr;
    // The main page and the restored default pet: two loaded pages.
    options.on_ready = [&] {
        kivro::App& app = *running;
        when([&] { return restored && pages_loaded >= 2; },
             [&] {
                 auto data = app.host().data_folder();
                 if (!data) {
                     std::fprintf(stderr, "no data folder: %s\n", data.error().c_str());
                     gtk.process().exit(1);
                     return;
                 }
                 const fs::path pets = *data / "pets";
                 // Pet views loaded: the main page is one of the pages.
                 read_counts(
                     [&app, pets](int from, int to) {
                         for (int i = from; i < to; ++i) {
                             const std::string id = "kivro-bench-" + std::to_string(i);
                             fs::copy(pets / "kivro", pets / id, fs::copy_options::recursive);
                             kivro::Call call;
                             call.command = "show_pet";
                             call.window = "main";
                             call.args = kivro::Json{{"id", id}, {"scale", 0.7}};
                             app.bridge().dispatch(std::move(call), [id](kivro::CommandResult result) {
                                 if (!result)
                                     std::fprintf(stderr, "show_pet %s: %s\n", id.c_str(), result.error().c_str());
                             });
                         }
                     },
                     [&pages_loaded] { return pages_loaded.load() - 1; }, [&gtk] { gtk.process().exit(0); });
             });
    };
    kivro::App app(gtk, options);
    running = &app;
    return app.run();
}

// ---- --bare: the baseline ----

constexpr const char* main_page =
    "<!doctype html><html><head><meta charset=utf-8><title>main</title></head>"
    "<body><p>The main view.</p></body></html>";
// Each view asks for the sheet under its own query, as each pet page does (and as each pet has its own sheet
// file): one address shared by all views would be decoded once for all of them.
constexpr const char* sheet_page =
    "<!doctype html><html><head><meta charset=utf-8><title>sheet</title>"
    "<style>html,body{margin:0;background:transparent;overflow:hidden}img{width:100%;height:100%;"
    "object-fit:none;object-position:0 0}</style></head><body><img id=sheet>"
    "<script>document.getElementById('sheet').src = '/sheet.webp' + location.search;</script></body></html>";

struct Bare {
    WebKitWebView* main_view = nullptr;
    WebKitSettings* settings = nullptr;
    int loaded = 0;
};

void bare_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    const std::string path = raw_path ? raw_path : "";
    std::string_view body = main_page;
    std::string type = "text/html";
    if (path == "/sheet.html") {
        body = sheet_page;
    } else if (path == "/sheet.webp") {
        static const auto sheet = kivro::assets::find("/sample/kivro.webp");
        if (sheet) body = std::string_view(reinterpret_cast<const char*>(sheet->data()), sheet->size());
        type = "image/webp";
    }
    // The bytes are static (a literal or a built-in file that lives until the process ends).
    GInputStream* stream = g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
    g_object_unref(stream);
}

void count_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Bare*>(data)->loaded;
}

// A transparent, undecorated window of the pet's size with a view related to the main one, showing the sheet.
void add_sheet_view(Bare& bare) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), pet_width, pet_height);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", bare.main_view, "settings", bare.settings, nullptr));
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "load-changed", G_CALLBACK(&count_load), &bare);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    static int views = 0;
    const std::string address = "kivro://app/sheet.html?view=" + std::to_string(++views);
    webkit_web_view_load_uri(view, address.c_str());
    gtk_widget_show_all(window);
}

int run_bare(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "cannot open the X display\n");
        return 1;
    }
    Bare bare;
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "kivro", &bare_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kivro");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kivro");
    // Built with the policy already set and shared by every view: setting it later on a related view is unsafe.
    bare.settings = WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy",
                                                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr));
    bare.main_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", bare.settings, nullptr));
    g_signal_connect(bare.main_view, "load-changed", G_CALLBACK(&count_load), &bare);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1050, 730);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.main_view));
    webkit_web_view_load_uri(bare.main_view, "kivro://app/index.html");
    gtk_widget_show_all(window);

    // As the app: the main view loads first, then one view of the sheet is out before the first reading.
    when([&] { return bare.loaded >= 1; },
         [&] {
             add_sheet_view(bare);
             when([&] { return bare.loaded >= 2; },
                  [&] {
                      read_counts(
                          [&bare](int from, int to) {
                              for (int i = from; i < to; ++i) add_sheet_view(bare);
                          },
                          [&bare] { return bare.loaded - 1; }, [] { gtk_main_quit(); });
                  });
         });
    gtk_main();
    g_object_unref(bare.settings);
    return 0;
}

// ---- the benchmark ----

// The readings a child printed: views out -> kB.
std::map<int, long> readings_of(const std::string& text) {
    std::map<int, long> found;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        int views = 0;
        long kb = 0;
        if (std::sscanf(text.c_str() + at + std::strlen(marker), "%d %ld", &views, &kb) == 2) found[views] = kb;
    }
    return found;
}

// Runs this program in `mode`; answers the PSS each added view cost at each count (kB), or nothing when the
// child failed or took too long.
std::optional<std::map<int, double>> measure_one(const char* mode) {
    std::map<int, long> readings;
    kivro::bench::run_self(mode, run_timeout_ms, [&](const std::string& seen) {
        readings = readings_of(seen);
        return readings.contains(most_pets);
    });
    if (!readings.contains(1) || !readings.contains(most_pets)) return std::nullopt;
    std::map<int, double> per_view;
    for (int count : pet_counts) {
        per_view[count] = static_cast<double>(readings.at(count) - readings.at(1)) / (count - 1);
    }
    per_view[1] = static_cast<double>(readings.at(1));
    return per_view;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--app") == 0) return run_app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return run_bare(argc, argv);

    const char* modes[] = {"--bare", "--app"};
    std::map<int, std::vector<double>> per_view[2];
    for (int i = 0; i < runs; ++i) {
        for (size_t m = 0; m < 2; ++m) {
            // Turns alternate which side goes first, so that drift on a shared machine hits both alike.
            const size_t side = i % 2 ? 1 - m : m;
            auto kb = measure_one(modes[side]);
            if (!kb) {
                std::fprintf(stderr, "pet memory: a %s run did not finish\n", modes[side]);
                return 1;
            }
            for (const auto& [count, value] : *kb) per_view[side][count].push_back(value);
        }
    }
    using kivro::bench::median;
    std::printf(
        "memory (PSS of the process tree) per added pet / one more related bare web view of the same sheet "
        "(median of %d; goal <= %.1fx):\n",
        runs, goal);
    for (int count : pet_counts) {
        const double bare = median(per_view[0][count]) / 1024.0;
        const double app = median(per_view[1][count]) / 1024.0;
        std::printf("  N = %2d: %.2fx (%.1f MB per pet vs %.1f MB per bare view)\n", count, app / bare, app, bare);
    }
    std::printf("  with one pet out: the app %.0f MB, the bare program %.0f MB\n", median(per_view[1][1]) / 1024.0,
                median(per_view[0][1]) / 1024.0);
    return 0;
}
