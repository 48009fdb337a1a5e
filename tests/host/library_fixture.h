// A host on the simulated desktop for the pet library's tests: its own data folder (the simulated
// XDG_DATA_HOME), a recorder of every emitted event, the real pet windows of the desktop module, and the system's
// real HTTP client, the app's own (which tests may swap for one that trusts their own certificate).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/bridge.h"
#include "app/modules.h"
#include "core/events.h"
#include "core/host.h"
#include "core/host_state.h"
#include "desktop/desktop.h"
#include "library/library.h"
#include "platform/common/http.h"
#include "platform/sim/sim.h"

namespace kivro::library {

// Reaches the installer's per-request time-out, so that a slow server is tested without waiting 60 s.
struct InstallerTestAccess {
    static void set_timeout_seconds(Installer& installer, long seconds) { installer.m_timeout_seconds = seconds; }
};

namespace testing {

namespace fs = std::filesystem;

// `list_pets` read back as a JSON array.
inline Result<OrderedJson> list_records(PetStore& store) {
    auto text = store.list_pets();
    if (!text) return fail(text.error());
    return OrderedJson::parse(text->text);
}

// The simulated platform in everything but HTTP, which is a real client chosen by the test.
class LibraryPlatform final : public platform::Platform {
public:
    LibraryPlatform(platform::sim::SimPlatform& sim, platform::Http& http) : m_sim(sim), m_http(&http) {}
    void set_http(platform::Http& http) { m_http = &http; }

    platform::EventLoop& loop() override { return m_sim.loop(); }
    platform::Windows& windows() override { return m_sim.windows(); }
    platform::Screen& screen() override { return m_sim.screen(); }
    platform::Pointer& pointer() override { return m_sim.pointer(); }
    platform::Idle& idle() override { return m_sim.idle(); }
    platform::Power& power() override { return m_sim.power(); }
    platform::Tray& tray() override { return m_sim.tray(); }
    platform::Process& process() override { return m_sim.process(); }
    platform::Http& http() override { return *m_http; }
    void serve_pages(platform::PageRequestHandler handler) override { m_sim.serve_pages(std::move(handler)); }
    int run(std::function<void()> on_started) override { return m_sim.run(std::move(on_started)); }

private:
    platform::sim::SimPlatform& m_sim;
    platform::Http* m_http;
};

class EventNames {
public:
    void add(std::string name) {
        std::lock_guard lock(m_mutex);
        m_names.push_back(std::move(name));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_names, {});
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
};

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Bytes that pass the sprite sheet check: a RIFF/WEBP header and `size` bytes in all.
inline std::string sheet_bytes(std::size_t size = 64, char fill = 's') {
    std::string sheet("RIFF\0\0\0\0WEBP", 12);
    sheet.resize(std::max<std::size_t>(size, sheet.size()), fill);
    return sheet;
}

// A small manifest with the given name, unsorted members, an extra member and one animation.
inline std::string manifest_text(const std::string& name = "Biscuit", const std::string& description = "A dog.") {
    return R"({"id":"x","displayName":")" + name + R"(","description":")" + description +
           R"(","extra":{"b":1,"a":[]},"cell":{"width":192,"height":208},"columns":8,"rows":10,)" +
           R"("states":{"idle":{"row":0,"frames":2,"durationsMs":[100,100]}}})";
}

class LibraryTest : public ::testing::Test {
protected:
    LibraryTest() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_home = fs::temp_directory_path() / ("kivro-library-" + std::string(info->test_suite_name()) + "-" +
                                              info->name() + "-" + std::to_string(std::random_device{}()));
        fs::remove_all(m_home);
        fs::create_directories(m_home);
        sim.set_data_home(m_home);
        events.set_observer([this](std::string_view name, const OrderedJson&, const std::optional<std::string>&) {
            event_log.add(std::string(name));
        });
    }
    ~LibraryTest() override {
        std::error_code ignored;
        fs::remove_all(m_home, ignored);
    }

    const fs::path& home() const { return m_home; }
    fs::path data() const { return m_home / "com.dovrelanta.kivro"; }
    fs::path pets() const { return data() / "pets"; }

    // A raw-body call as the bridge hands it over.
    static Call raw_call(const std::string& command, const std::string& body,
                         std::map<std::string, std::string> headers) {
        Call call;
        call.command = command;
        call.window = "main";
        call.raw = bytes_of(body);
        call.headers = std::move(headers);
        return call;
    }

    // A raw-body call as the command table runs it: its request read from the body and headers, then handed to
    // the library.
    Result<OrderedJson> save_pet_files(const Call& call) {
        auto upload = pet_upload_of(call);
        if (!upload) return fail(upload.error());
        return installer.save_pet_files(*upload);
    }
    Result<std::string> save_sound(const Call& call) {
        auto sound = sound_upload_of(call);
        if (!sound) return fail(sound.error());
        return sounds.save_sound(*sound);
    }

    Result<OrderedJson> upload(const std::string& id, const std::string& manifest,
                               const std::string& sheet = sheet_bytes()) {
        return save_pet_files(
            raw_call("save_pet_files", manifest + sheet,
                     {{"x-pet-id", id}, {"x-manifest-length", std::to_string(manifest.size())}}));
    }

    void open_pet_window(const std::string& id) {
        platform::WindowSpec spec;
        spec.label = "pet-" + id;
        spec.url = "pet.html?id=" + id;
        ASSERT_TRUE(sim.windows().create(spec));
    }

    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        auto records = list_records(store);
        EXPECT_TRUE(records) << records.error();
        if (records)
            for (const auto& record : *records) ids.push_back(record["id"].get<std::string>());
        return ids;
    }

    platform::sim::SimPlatform sim;
    platform::Http& http = platform::shared_http();
    LibraryPlatform platform{sim, http};
    Events events{sim.windows()};
    HostState state;
    Host host{platform, events, state, [] {}};
    desktop::PetWindows desktop{host, store};
    PetStore store{host, desktop};
    Installer installer{host, store, desktop};
    SoundStore sounds{host};
    EventNames event_log;

private:
    fs::path m_home;
};

}  // namespace testing
}  // namespace kivro::library
