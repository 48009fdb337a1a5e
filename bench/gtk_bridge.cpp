// Bridge round trip against a plain fetch of a built-in file from the same scheme, both from the main page of
// the real app (App over GtkPlatform, fresh data and runtime folders).
//
// The page runs the two kinds in alternating blocks of sequential fetches. Times are taken in the host, where
// each request arrives: the gap between two arrivals of one block is one whole round trip of that kind (page →
// host → page → next request). The page's own clock is coarsened to a millisecond, too coarse for ~0.4 ms calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "platform/gtk/gtk_platform.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int blocks = 10;
constexpr int per_block = 50;   // round trips per block and kind: 500 of each in all
constexpr auto give_up_after = std::chrono::minutes(3);

constexpr const char* bridge_path = "/ipc/app_version";
constexpr const char* asset_path = "/sample/kivro.json";

std::string timing_script() {
    return R"JS(
addEventListener("load", () => setTimeout(async () => {
  const bridge = () => fetch("/ipc/app_version", { method: "POST", headers: { "content-type": "application/json" },
                                                   body: "{}" }).then((r) => r.text());
  const asset = () => fetch("/sample/kivro.json").then((r) => r.text());
  for (let i = 0; i < 20; i++) { await bridge(); await asset(); }
  for (let b = 0; b < )JS" +
           std::to_string(blocks) + R"JS(; b++) {
    for (const [kind, call] of [["bridge", bridge], ["asset", asset]]) {
      await fetch("/bench/block?" + kind);
      for (let i = 0; i <= )JS" +
           std::to_string(per_block) + R"JS(; i++) await call();
    }
  }
  await fetch("/bench/done");
}, 1500));
)JS";
}

double median_ms(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t mid = samples.size() / 2;
    double value = samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
    return value * 1000.0;
}

kivro::platform::PageResponse empty_response() {
    kivro::platform::PageResponse response;
    response.status = 204;
    response.content_type = "text/plain";
    return response;
}

// Folders of the run's own, so that the bench neither touches a user's data nor meets a running instance.
std::filesystem::path make_temp_dir(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    const auto data_home = make_temp_dir("kivro-bench-data");
    const auto runtime_dir = make_temp_dir("kivro-bench-run");
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);

    std::thread([] {
        std::this_thread::sleep_for(give_up_after);
        std::fprintf(stderr, "bridge round trip: no result within %d s\n",
                     static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(give_up_after).count()));
        std::_Exit(1);
    }).detach();

    auto platform = kivro::platform::gtk::GtkPlatform::create(argc, argv);
    if (!platform) {
        std::fprintf(stderr, "bridge round trip: %s\n", platform.error().c_str());
        return 1;
    }
    auto& gtk = **platform;

    // Touched on the loop thread only (the scheme handler runs there).
    std::map<std::string, std::vector<double>> samples;
    std::string kind;
    std::optional<Clock::time_point> last;
    bool done = false;

    kivro::AppOptions options;
    options.extra_init_script = [](const std::string& label) { return label == "main" ? timing_script() : ""; };
    options.intercept_request = [&](kivro::platform::PageRequest& request, kivro::platform::Responder& respond) {
        const auto now = Clock::now();
        if (request.path == "/bench/block") {
            kind = request.query;
            last.reset();
            respond(empty_response());
            return true;
        }
        if (request.path == "/bench/done") {
            respond(empty_response());
            done = true;
            gtk.process().exit(0);
            return true;
        }
        const bool counted = (kind == "bridge" && request.path == bridge_path) ||
                             (kind == "asset" && request.path == asset_path);
        if (counted) {
            if (last) samples[kind].push_back(std::chrono::duration<double>(now - *last).count());
            last = now;
        }
        return false;
    };

    int code = 0;
    {
        kivro::App app(gtk, options);
        code = app.run();
    }
    platform->reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_home, ignored);
    std::filesystem::remove_all(runtime_dir, ignored);

    if (!done || code != 0) {
        std::fprintf(stderr, "bridge round trip: the app ended (%d) before the page finished\n", code);
        return 1;
    }
    const double bridge = median_ms(samples["bridge"]);
    const double asset = median_ms(samples["asset"]);
    std::printf("bridge round trip: ratio %.2f (%.2f ms vs %.2f ms plain asset fetch; median of %zu and %zu; "
                "target <= 2x)\n",
                asset > 0 ? bridge / asset : 0.0, bridge, asset, samples["bridge"].size(), samples["asset"].size());
    return 0;
}
