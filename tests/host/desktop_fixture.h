// A host on the simulated desktop for the desktop module's tests: its own data folder, a recorder of every
// emitted event, a pet library seam that knows a fixed set of pets, and a main window like the app's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "core/pets.h"
#include "desktop/desktop.h"
#include "platform/sim/sim.h"

namespace kivro::desktop::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;            // compact JSON text
    std::optional<std::string> to;  // empty: all windows
};

class EventLog {
public:
    void add(RecordedEvent event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    std::vector<RecordedEvent> all() {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<RecordedEvent> named(const std::string& name) {
        std::vector<RecordedEvent> out;
        for (auto& event : all())
            if (event.name == name) out.push_back(event);
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<RecordedEvent> m_events;
};

// The library seam: the pets in `installed` read fine, others answer the library's own texts. Each installed
// pet has a sheet file of its own (the sim's sprite layer only checks that it is there) and a pixel-art manifest
// of 192 x 208 cells, 8 columns, `idle` on row 0 (6 frames) and `wave` on row 7 (4 frames).
class FakeLibrary final : public PetLibrary {
public:
    FakeLibrary()
        : m_sheets(std::filesystem::temp_directory_path() /
                   ("kivro-fake-sheets-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_sheets);
    }
    ~FakeLibrary() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_sheets, ignored);
    }
    FakeLibrary(const FakeLibrary&) = delete;
    FakeLibrary& operator=(const FakeLibrary&) = delete;

    std::filesystem::path sheet_of(const std::string& id) const { return m_sheets / (id + ".webp"); }
    // `manifest`, when given, in place of the standard one.
    void install(const std::string& id, std::optional<OrderedJson> manifest = std::nullopt) {
        std::ofstream(sheet_of(id), std::ios::binary) << "RIFF";
        std::lock_guard lock(m_mutex);
        m_installed.insert(id);
        if (manifest) m_manifests[id] = std::move(*manifest);
    }
    void remove(const std::string& id) {
        std::lock_guard lock(m_mutex);
        m_installed.erase(id);
    }
    Result<OrderedJson> read_pet(const std::string& id) override {
        if (!valid_pet_id(id)) return fail(invalid_pet_id_text);
        std::lock_guard lock(m_mutex);
        if (!m_installed.contains(id)) return fail("pet " + id + " is not installed");
        if (const auto own = m_manifests.find(id); own != m_manifests.end())
            return OrderedJson{{"id", id}, {"spritesheet_path", sheet_of(id).string()}, {"manifest", own->second}};
        return OrderedJson{
            {"id", id},
            {"spritesheet_path", sheet_of(id).string()},
            {"manifest",
             {{"cell", {{"width", 192}, {"height", 208}}},
              {"columns", 8},
              {"style", "pixel"},
              {"states", {{"idle", {{"row", 0}, {"frames", 6}}}, {"wave", {{"row", 7}, {"frames", 4}}}}}}}};
    }

private:
    std::filesystem::path m_sheets;
    std::mutex m_mutex;
    std::set<std::string> m_installed;
    std::map<std::string, OrderedJson> m_manifests;
};

inline platform::sim::SimMonitor sim_monitor(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                             platform::RectI work, double scale, bool primary) {
    return {platform::Monitor{{x, y, width, height}, work, scale}, primary};
}

// Waits until `condition` holds; false after `limit` (a bound for a hung thread, not a speed check).
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class DesktopTest : public ::testing::Test {
protected:
    DesktopTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_home =
            std::filesystem::temp_directory_path() / ("kivro-desktop-" + std::string(info->test_suite_name()) + "-" +
                                                      info->name() + "-" + std::to_string(std::random_device{}()));
        std::filesystem::remove_all(m_home);
        std::filesystem::create_directories(m_home);
        sim.set_data_home(m_home);
        events.set_observer(
            [this](std::string_view name, const OrderedJson& payload, const std::optional<std::string>& to) {
                log.add({std::string(name), payload.dump(), to});
            });
    }
    ~DesktopTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // The app's main window (decorated, 1050 x 730, placed by the window system).
    static platform::WindowSpec main_window_spec() {
        platform::WindowSpec spec;
        spec.label = "main";
        spec.url = "index.html";
        spec.width = 1050;
        spec.height = 730;
        return spec;
    }
    void open_main_window() { ASSERT_TRUE(sim.windows().create(main_window_spec())); }

    std::filesystem::path pets_folder() const { return *host.data_folder() / "pets"; }
    std::filesystem::path active_file() const { return pets_folder() / ".active.json"; }
    std::string active_text() const {
        std::ifstream in(active_file(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void write_active_text(const std::string& text) {
        std::filesystem::create_directories(pets_folder());
        std::ofstream(active_file(), std::ios::binary) << text;
    }

    platform::sim::SimPlatform sim;
    Events events{sim.windows()};
    HostState state;
    int main_window_requests = 0;
    Host host{sim, events, state, [this] {
                  ++main_window_requests;
                  auto& windows = sim.windows();
                  if (windows.exists("main")) {
                      (void)windows.unminimize("main");
                      (void)windows.show("main");
                      (void)windows.focus("main");
                      return;
                  }
                  (void)windows.create(main_window_spec());
              }};
    EventLog log;

private:
    std::filesystem::path m_home;
};

}  // namespace kivro::desktop::testing
