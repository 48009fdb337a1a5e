// Worker commands overlap: downloads, deletions and listings of the library from several threads at once must
// neither crash nor show a broken pet (the tsan preset runs this under ThreadSanitizer).
#include <atomic>
#include <thread>

#include "library_fixture.h"
#include "support/http_server.h"

namespace kivro::library::testing {
namespace {

class ConcurrencyTest : public LibraryTest {
protected:
    ConcurrencyTest() {
        HttpReply manifest_reply;
        manifest_reply.body = manifest_text("Busy");
        server.route("/pet.json", manifest_reply);
        HttpReply sheet_reply;
        sheet_reply.body = sheet_bytes(64 * 1024, 'c');
        server.route("/sheet.webp", sheet_reply);
    }
    using HttpReply = kivro::testing::HttpReply;
    kivro::testing::HttpServer server;
};

TEST_F(ConcurrencyTest, DownloadsDeletionsAndListingsOverlap) {
    ASSERT_TRUE(store.pets_folder());
    std::atomic<bool> stop{false};
    std::atomic<int> installed{0}, listed{0}, broken{0};

    std::vector<std::thread> threads;
    // Two installers, each with its own ids (installations of one id never overlap; the pages see to that).
    for (const char* prefix : {"a", "b"}) {
        threads.emplace_back([&, prefix] {
            for (int i = 0; i < 30; ++i) {
                const std::string id = std::string(prefix) + std::to_string(i % 3);
                if (installer.download_pet(id, server.url("/pet.json"), server.url("/sheet.webp"), std::nullopt))
                    ++installed;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            (void)store.delete_pet(std::string(i % 2 ? "a" : "b") + std::to_string(i % 3));
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            while (!stop) {
                auto records = list_records(store);
                if (!records) {
                    ++broken;
                    continue;
                }
                for (const auto& record : *records)
                    if (record["name"] != "Busy" || !record["manifest"]["states"].is_object()) ++broken;
                (void)store.read_pet("a0");
                ++listed;
            }
        });
    }
    threads[0].join();
    threads[1].join();
    stop = true;
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();

    EXPECT_GT(installed.load(), 0);
    EXPECT_GT(listed.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    // Whatever survived is whole, and no staging or aside folder is left behind.
    for (const auto& id : listed_ids()) EXPECT_TRUE(store.read_pet(id)) << id;
    for (const auto& entry : fs::directory_iterator(pets())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".old")) << name;
    }
}

}  // namespace
}  // namespace kivro::library::testing
