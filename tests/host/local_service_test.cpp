// The app's keeper of the local pet-making service, on the simulated desktop with real HTTP on loopback: it uses
// a service that answers, starts its own where nothing answers, reports a port held by another program, starts
// a child that stopped again, and ends its child when it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "library_fixture.h"
#include "local_service/local_service.h"
#include "support/http_server.h"
#include "support/tools.h"

namespace kivro {
namespace {

using namespace std::chrono_literals;
using library::testing::LibraryPlatform;

// A stand-in for the service program: ready at once (or never), ends when told or when the test says so.
struct FakeChild final : platform::ChildProcess {
    // The test keeps its own shared_ptr to this, so it can still read `stopped` after the keeper
    // has destroyed the child. The mutex is there because the keeper and the test may touch it
    // from different threads.
    struct State {
        std::mutex mutex;
        std::optional<int> code;
        bool stopped = false;
    };
    FakeChild(std::shared_ptr<State> state, std::optional<std::string> line) : m_state(std::move(state)), m_line(std::move(line)) {}
    // The time limit is ignored, since the answer is known at construction: a line means the child
    // became ready, no line means it ended first.
    Result<std::string> first_line(std::chrono::milliseconds) override {
        if (m_line) return *m_line;
        return std::unexpected("the program ended before it was ready");
    }
    std::optional<int> exit_code() override {
        // An empty code means the child is still running. A test lets a child die by writing a
        // code here, without calling stop().
        std::lock_guard lock(m_state->mutex);
        return m_state->code;
    }
    void stop(std::chrono::milliseconds) override {
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
        // A code that is already set is kept, so a child that ended by itself with 139 does not
        // turn into 143 when it is stopped afterwards.
        if (!m_state->code) m_state->code = 143;
    }
    std::shared_ptr<State> m_state;
    std::optional<std::string> m_line;
};

class LocalServiceTest : public ::testing::Test {
protected:
    // m_platform is built from the other two, so m_sim and m_http have to stay declared before it.
    LocalServiceTest() : m_platform(m_sim, m_http) {}

    LocalService::Options options(uint16_t port) {
        LocalService::Options o;
        o.base_url = "http://127.0.0.1:" + std::to_string(port) + "/";
        o.data_folder = std::filesystem::temp_directory_path() / ("kivro-local-service-" + std::to_string(kivro::testing::process_id()));
        o.program = "/opt/kivro/kivro-service";
        o.probe_timeout = 1000ms;
        o.check_every = 50ms;
        o.first_retry = 20ms;
        o.max_retry = 40ms;
        return o;
    }

    // Waits until the last reported state is `state`.
    bool reaches(const std::string& state, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before any waiting, so a state that was reported earlier and
        // still stands returns true at once. Since just the latest report is kept, a state that is
        // quickly replaced by another can pass unseen. Before the first report the object is empty
        // and the lookup gives "".
        return m_changed.wait_for(lock, limit, [&] { return m_last.value("state", "") == state; });
    }
    std::function<void(const OrderedJson&)> recorder() {
        // The callback holds `this`, so a keeper must end before the fixture does. In these tests
        // the keeper is a local of the test body, which is destroyed first.
        return [this](const OrderedJson& status) {
            std::lock_guard lock(m_mutex);
            m_last = status;
            m_changed.notify_all();
        };
    }

    platform::sim::SimPlatform m_sim;
    platform::Http& m_http = platform::shared_http();
    LibraryPlatform m_platform;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    OrderedJson m_last = OrderedJson::object();
};

TEST(LoopbackAddress, OnlyPlainHttpOnThisMachineWithAPort) {
    struct Case {
        const char* url;
        const char* host;
        int port;
    };
    // Ports 1 and 65535 are the two ends of the accepted range, and the IPv6 host keeps its
    // brackets.
    for (const Case& c : {Case{"http://127.0.0.1:8787", "127.0.0.1", 8787}, Case{"http://localhost:1/", "localhost", 1},
                          Case{"http://[::1]:65535", "[::1]", 65535}}) {
        auto address = loopback_address(c.url);
        ASSERT_TRUE(address) << c.url;
        EXPECT_EQ(address->host, c.host);
        EXPECT_EQ(address->port, c.port);
    }
    for (const char* url : {"https://127.0.0.1:8787", "http://api.example.com:8787", "http://127.0.0.1",
                            "http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:80/api",
                            "http://127.0.0.1:8x", "http://127.0.0.10:80", ""}) {
        EXPECT_FALSE(loopback_address(url)) << url;
    }
}

TEST_F(LocalServiceTest, AServiceThatAnswersIsSharedAndNothingIsStarted) {
    testing::HttpServer server;
    server.route("/api/meta", {.body = R"({"styles":[],"service":"kivro-service"})"});
    LocalService keeper(m_platform, options(server.port()), recorder());
    keeper.start();
    EXPECT_TRUE(reaches("shared"));
    EXPECT_TRUE(m_sim.started_children().empty());
    // The keeper may ask again every 50 ms, so the number of requests depends on timing and just a
    // lower bound can be tested.
    EXPECT_EQ(server.requests_for("/api/meta").size() >= 1, true);
}

TEST_F(LocalServiceTest, APortHeldByAnotherProgramIsReportedInPlainWords) {
    testing::HttpServer server;
    server.route("/api/meta", {.status = 404, .body = "<html>not here</html>"});
    LocalService keeper(m_platform, options(server.port()), recorder());
    keeper.start();
    // The message belongs to this state, so the test gives up here rather than read a status from
    // an earlier moment.
    ASSERT_TRUE(reaches("unavailable"));
    EXPECT_TRUE(m_sim.started_children().empty());
    const std::string message = keeper.status()["message"];
    EXPECT_NE(message.find("another program is using port " + std::to_string(server.port())), std::string::npos)
        << message;
}

TEST_F(LocalServiceTest, WhereNothingAnswersItsOwnServiceStartsAndEndsWithIt) {
    const uint16_t port = testing::refused_port();
    auto state = std::make_shared<FakeChild::State>();
    m_sim.set_child_starter([&](const platform::ChildSpec&) -> Result<std::unique_ptr<platform::ChildProcess>> {
        return std::make_unique<FakeChild>(state, "http://127.0.0.1:" + std::to_string(port));
    });
    auto o = options(port);
    {
        LocalService keeper(m_platform, o, recorder());
        keeper.start();
        ASSERT_TRUE(reaches("running"));
        const auto children = m_sim.started_children();
        ASSERT_EQ(children.size(), 1u);
        EXPECT_EQ(children[0].program, o.program);
        EXPECT_EQ(children[0].args, (std::vector<std::string>{"serve", "--listen", "127.0.0.1:" + std::to_string(port),
                                                              "--data", o.data_folder.string(), "--quiet-reads"}));
        EXPECT_EQ(children[0].error_log, o.data_folder / "service.log");
        // The owner's key goes through the environment, never the command line that every user can read; each
        // start of the app makes a new one.
        EXPECT_EQ(children[0].environment,
                  (std::vector<std::pair<std::string, std::string>>{{"KIVRO_OWNER_KEY", keeper.owner_key()}}));
        EXPECT_TRUE(std::regex_match(keeper.owner_key(), std::regex("[0-9a-f]{64}"))) << keeper.owner_key();
        EXPECT_NE(LocalService(m_platform, o, nullptr).owner_key(), keeper.owner_key());
    }
    EXPECT_TRUE(state->stopped) << "the child outlived the keeper";
    EXPECT_EQ(m_last["state"], "stopped");
    std::filesystem::remove_all(o.data_folder);
}

TEST_F(LocalServiceTest, TheServicesLogGoesOnAcrossStartsAndIsSetAsideOnlyPastItsCap) {
    const uint16_t port = testing::refused_port();
    auto state = std::make_shared<FakeChild::State>();
    m_sim.set_child_starter([&](const platform::ChildSpec&) -> Result<std::unique_ptr<platform::ChildProcess>> {
        return std::make_unique<FakeChild>(state, "http://127.0.0.1:" + std::to_string(port));
    });
    auto o = options(port);
    o.log_cap_bytes = 64;
    std::filesystem::create_directories(o.data_folder);
    const auto log = o.data_folder / "service.log";
    const auto kept = o.data_folder / "service.log.1";
    using library::testing::read_text;
    using library::testing::write_text;
    const auto start_once = [&] {
        state = std::make_shared<FakeChild::State>();   // a new program each start, not the one stopped before
        LocalService keeper(m_platform, o, recorder());
        keeper.start();
        EXPECT_TRUE(reaches("running"));
    };
    // Under the cap the log stays where it is (the child adds to it).
    write_text(log, "an earlier start\n");
    start_once();
    EXPECT_EQ(read_text(log), "an earlier start\n");
    EXPECT_FALSE(std::filesystem::exists(kept));
    // Past it, it is set aside in place of the one set aside before.
    write_text(kept, "older still\n");
    write_text(log, std::string(64, 'x'));
    start_once();
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(read_text(kept), std::string(64, 'x'));
    std::filesystem::remove_all(o.data_folder);
}

TEST_F(LocalServiceTest, AChildThatEndsIsStartedAgainAndOneThatCannotListenIsReported) {
    const uint16_t port = testing::refused_port();
    // The starter can run on the keeper's thread while the test body reads `states`, hence this
    // mutex and the atomic flag.
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeChild::State>> states;
    std::atomic<bool> in_use{false};
    m_sim.set_child_starter([&](const platform::ChildSpec&) -> Result<std::unique_ptr<platform::ChildProcess>> {
        auto state = std::make_shared<FakeChild::State>();
        {
            std::lock_guard lock(mutex);
            states.push_back(state);
        }
        if (in_use) {
            // The code is stored before the child is handed over, so when first_line() fails the
            // reason can already be read from exit_code().
            state->code = 3;  // the program's own code for an address held by another program
            return std::make_unique<FakeChild>(state, std::nullopt);
        }
        // The line here is plain "ready" and not an address as in the test above, and the keeper
        // is expected to reach "running" all the same.
        return std::make_unique<FakeChild>(state, "ready");
    });
    LocalService keeper(m_platform, options(port), recorder());
    keeper.start();
    ASSERT_TRUE(reaches("running"));
    // The child dies; meanwhile another program takes the port, so the next start fails with code 3.
    in_use = true;
    {
        std::lock_guard lock(mutex);
        // Two locks are needed: the outer one for the list, the inner one for the child's state,
        // which exit_code() reads under that same mutex.
        std::lock_guard child_lock(states.back()->mutex);
        states.back()->code = 139;
    }
    ASSERT_TRUE(reaches("unavailable"));
    EXPECT_NE(keeper.status()["message"].get<std::string>().find("another program is using port"), std::string::npos);
    // The port is free again: the keeper gets its service back on its own.
    in_use = false;
    // The last report seen was "unavailable", so this can come true just through a new "running"
    // report, not through the one from the start of the test.
    EXPECT_TRUE(reaches("running"));
    std::lock_guard lock(mutex);
    // One child ran first, at least one failed with code 3, and one ran after the port was free.
    // Retries 20 to 40 ms apart can add more failed ones, so three is the minimum.
    EXPECT_GE(states.size(), 3u);
}

TEST_F(LocalServiceTest, AMissingProgramIsReported) {
    // No child starter is set on the simulator here, and that is what plays the part of the
    // missing program.
    LocalService keeper(m_platform, options(testing::refused_port()), recorder());
    keeper.start();
    ASSERT_TRUE(reaches("unavailable"));
    EXPECT_NE(keeper.status()["message"].get<std::string>().find("missing from this installation"), std::string::npos);
}

}  // namespace
}  // namespace kivro
