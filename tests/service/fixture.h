// The service suite's fixture: the real service (HTTP server, SQLite store, file blobs, workers, marketplace)
// in-process on 127.0.0.1 at a free port, with a temporary data folder and no pacing, reached over real HTTP with
// cpp-httplib's client. Tests that need other settings call `restart` with their options.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/instance.h"
#include "base/json.h"

namespace kivro::service::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        m_path = std::filesystem::temp_directory_path() /
                 ("kivro-service-test-" + std::to_string(random()) + "-" + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

struct ServiceSettings {
    std::vector<std::string> allowed_origins;
    std::optional<maker::Maker> maker;  // the service's photo maker when not given
    int workers = 1;                    // 0: jobs stay queued
    double pace_seconds = 0;
    bool auto_approve = true;
};

// Jobs are taken in but never made: they stay queued.
inline ServiceSettings queue_only() {
    ServiceSettings settings;
    settings.workers = 0;
    return settings;
}

// An answer as the tests look at it.
struct Answer {
    int status = 0;  // 0: no answer at all
    std::string body;
    httplib::Headers headers;

    Json json() const { return Json::parse(body, nullptr, false); }
    std::string error() const {
        const Json parsed = json();
        return parsed.is_object() && parsed.contains("error") && parsed["error"].is_string()
                   ? parsed["error"].get<std::string>()
                   : std::string("<no error member>");
    }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void TearDown() override { stop(); }

    // Stops the running service (if any) and starts one with `settings` on the same data folder.
    void restart(ServiceSettings settings) {
        stop();
        start(std::move(settings));
    }

    void start(ServiceSettings settings) {
        app::Options options;
        options.data = m_data.path();
        options.port = 0;
        options.allowed_origins = settings.allowed_origins;
        options.workers = settings.workers;
        options.pace_seconds = settings.pace_seconds;
        options.auto_approve = settings.auto_approve;
        options.access_log = false;
        options.maker = settings.maker;
        auto opened = app::Instance::open(options);
        ASSERT_TRUE(opened) << opened.error();
        m_instance = std::move(*opened);
        auto bound = m_instance->bind();
        ASSERT_TRUE(bound) << bound.error();
        m_base_url = m_instance->base_url();
        m_port = std::stoi(m_base_url.substr(m_base_url.rfind(':') + 1));
        m_thread = std::thread([this] { (void)m_instance->run(); });
    }

    void stop() {
        if (!m_instance) return;
        m_instance->stop();
        if (m_thread.joinable()) m_thread.join();
        m_instance.reset();
    }

    // A client of the running service; paths are sent exactly as given (no encoding of their own).
    std::unique_ptr<httplib::Client> client() const {
        auto made = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        made->set_url_encode(false);
        made->set_read_timeout(30, 0);
        made->set_write_timeout(30, 0);
        return made;
    }

    static Answer answer_of(const httplib::Result& result) {
        Answer answer;
        if (!result) return answer;
        answer.status = result->status;
        answer.body = result->body;
        answer.headers = result->headers;
        return answer;
    }

    Answer get(const std::string& path, const httplib::Headers& headers = {}) const {
        return answer_of(client()->Get(path, headers));
    }

    Answer post_json(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) const {
        return answer_of(client()->Post(path, headers, body, "application/json"));
    }

    Answer post_form(const std::string& path, const httplib::MultipartFormDataItems& items,
                     const httplib::Headers& headers = {}) const {
        return answer_of(client()->Post(path, headers, items));
    }

    // Polls until `done` holds or `timeout` passes; gives whether it held.
    static bool wait_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    const std::filesystem::path& data() const { return m_data.path(); }
    const std::string& base_url() const { return m_base_url; }
    int port() const { return m_port; }

private:
    TempFolder m_data;
    std::unique_ptr<app::Instance> m_instance;
    std::thread m_thread;
    std::string m_base_url;
    int m_port = 0;
};

}  // namespace kivro::service::testing
