// The parts under the endpoints: route matching, blob keys and writes on real files, job ids and times. The
// stores' own contract is in store_contract_test.cpp, run on each database engine.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "api/jobs_api.h"
#include "blobs/blobs.h"
#include "fixture.h"
#include "http/route.h"
#include "pet_format/pet_id.h"
#include "store/clock.h"
#include "store/jobs.h"

namespace kivro::service::testing {
namespace {

// Handlers built on this answer 200 with their name as the error text, so a test can tell from the
// body which handler a match returned.
http::Response named(const std::string& name) {
    return http::Response::error(200, name);
}

TEST(ServiceRoutes, LiteralSegmentsWinOverCapturesAndSegmentsAreDecodedOnce) {
    http::Routes routes;
    routes.add("GET", "/api/pets/{id}", [](const http::Request&) { return named("pet"); });
    routes.add("GET", "/api/marketplace/pets/{slug}/like", [](const http::Request&) { return named("like get"); });
    routes.add("POST", "/api/marketplace/pets/{slug}/like", [](const http::Request&) { return named("like"); });
    routes.add("POST", "/api/marketplace/{what}/submit", [](const http::Request&) { return named("capture"); });
    // Added after the {what} route, which fits this path too, so a table that took the first fit
    // would answer "capture" for it.
    routes.add("POST", "/api/marketplace/pets/submit", [](const http::Request&) { return named("literal"); });
    // A {key...} capture takes the rest of the path across slashes but needs at least one segment:
    // "/files/" and "/files" match nothing.
    routes.add("GET", "/files/{key...}", [](const http::Request&) { return named("file"); });
    struct Case {
        std::string method, path;
        std::string handler;  // "" for no match
        // True with an empty handler when the path fits a route of another method only, as POST
        // does on /api/pets/abc.
        bool path_known;
        std::map<std::string, std::string> captures;
    };
    // Decoding once turns "a%20b%2525" into "a b%25"; a second pass would lose the 25 as well. An
    // encoded slash stays inside an {id} capture, but a {key...} path that holds one is refused,
    // since it would look like a separator there. "%2e%2e" still comes through as "..", so the
    // blob key check has to refuse it.
    const std::vector<Case> cases = {
        {"GET", "/api/pets/abc", "pet", true, {{"id", "abc"}}},
        {"GET", "/api/pets/a%20b%2525", "pet", true, {{"id", "a b%25"}}},
        {"GET", "/api/pets/a%2Fb", "pet", true, {{"id", "a/b"}}},
        {"GET", "/api/pets/", "", false, {}},
        {"GET", "/api/pets/a/b", "", false, {}},
        {"POST", "/api/pets/abc", "", true, {}},
        {"POST", "/api/marketplace/pets/submit", "literal", true, {}},
        {"POST", "/api/marketplace/other/submit", "capture", true, {{"what", "other"}}},
        {"POST", "/api/marketplace/pets/smoke/like", "like", true, {{"slug", "smoke"}}},
        {"GET", "/files/pets/a/1/pet.json", "file", true, {{"key", "pets/a/1/pet.json"}}},
        {"GET", "/files/%2e%2e/x", "file", true, {{"key", "../x"}}},
        {"GET", "/files/pets%2F..%2Fx", "", false, {}},
        {"GET", "/files/", "", false, {}},
        {"GET", "/files", "", false, {}},
        {"GET", "relative", "", false, {}},
    };
    for (const Case& c : cases) {
        const auto match = routes.match(c.method, c.path);
        EXPECT_EQ(match.path_known, c.path_known) << c.method << " " << c.path;
        if (c.handler.empty()) {
            EXPECT_EQ(match.handler, nullptr) << c.method << " " << c.path;
            continue;
        }
        // An assertion that ends the test, because the next line dereferences the handler.
        ASSERT_NE(match.handler, nullptr) << c.method << " " << c.path;
        EXPECT_EQ((*match.handler)({}).body, named(c.handler).body) << c.method << " " << c.path;
        EXPECT_EQ(match.captures, c.captures) << c.method << " " << c.path;
    }
}

TEST(ServiceRoutes, ABodyLimitIsThatOfTheRouteThePathLeadsToUnderAnyMethod) {
    http::Routes routes;
    const auto handler = [](const http::Request&) { return named(""); };
    routes.add("GET", "/api/pets/{id}", handler);
    // The text of a limit serves as its label here: the cases compare it to learn which route's
    // limit was found.
    routes.add("POST", "/api/pets", handler, http::BodyLimit{16, "photo"});
    routes.add("POST", "/api/{what}/upload", handler, http::BodyLimit{8, "capture"});
    routes.add("POST", "/api/market/upload", handler, http::BodyLimit{32, "literal"});
    struct Case {
        std::string path;
        std::string limit;  // "" for none
    };
    // "/api/%70ets" decodes to the photo route, while "/api%2Fpets" is a single segment and fits
    // nothing. "/api/pets/abc" leads to a route without a limit, which must not borrow that of
    // "/api/pets".
    const std::vector<Case> cases = {
        {"/api/pets", "photo"},
        {"/api/%70ets", "photo"},
        {"/api/pets/abc", ""},
        {"/api/pets/", ""},
        {"/api%2Fpets", ""},
        {"/api/other/upload", "capture"},
        {"/api/market/upload", "literal"},
        {"/elsewhere", ""},
        {"relative", ""},
    };
    for (const Case& c : cases) {
        // No method is passed, so the path alone picks the limit; a null pointer means none.
        const http::BodyLimit* limit = routes.body_limit(c.path);
        EXPECT_EQ(limit ? limit->too_large_text : "", c.limit) << c.path;
    }
    // The greatest of 16, 8 and 32; a table without routes gives 0.
    EXPECT_EQ(routes.largest_body_limit(), 32u);
    EXPECT_EQ(http::Routes().largest_body_limit(), 0u);
}

TEST(ServiceBlobs, KeysAreCheckedSegmentsAndWritesReplaceWholeFiles) {
    // The last key has eight segments and passes; the same key with a ninth is refused below,
    // which pins the depth limit.
    for (const std::string key : {"pets/a/1/pet.json", "photos/abc", "market/x_y/2/preview.webp", "a/b/c/d/e/f/g/h"}) {
        EXPECT_TRUE(blobs::valid_key(key)) << key;
    }
    for (const std::string& key :
         std::vector<std::string>{"", "/pets", "pets/", "pets//a", "../x", "pets/../x", "pets/.x", "pets/./x",
                                  "pets/a b", "pets/a%2Fb", "pets\\a", "a/b/c/d/e/f/g/h/i", std::string(101, 'a')}) {
        EXPECT_FALSE(blobs::valid_key(key)) << key;
    }
    TempFolder folder;
    auto store = blobs::file_blobs(folder.path());
    ASSERT_TRUE(store->put("pets/a/1/pet.json", "first"));
    ASSERT_TRUE(store->put("pets/a/1/pet.json", "second"));
    // value() unwraps the result of the read and throws if it failed, so an absent blob, an empty
    // optional inside a good result, is not mistaken for an error.
    EXPECT_EQ(store->get("pets/a/1/pet.json").value(), std::optional<std::string>("second"));
    EXPECT_EQ(store->get("pets/a/1").value(), std::nullopt);  // a folder is not a blob
    EXPECT_EQ(store->get("pets/none").value(), std::nullopt);
    EXPECT_FALSE(store->put("../outside", "x"));
    // "../outside" joined to the folder would land in its parent, so that is where a stray file
    // would show up.
    EXPECT_FALSE(std::filesystem::exists(folder.path().parent_path() / "outside"));
    ASSERT_TRUE(store->remove("pets/a/1/pet.json"));
    ASSERT_TRUE(store->remove("pets/a/1/pet.json"));  // already gone: fine
    EXPECT_EQ(store->get("pets/a/1/pet.json").value(), std::nullopt);
    // No temporary file is left beside the stored ones.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
        // Temporary files have names that start with a dot, which valid_key refuses in a segment,
        // so no stored blob can be taken for one.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

TEST(ServiceBlobs, OpeningTheFolderRemovesWritesAKillLeftBehindButNoneStillRunning) {
    namespace fs = std::filesystem;
    TempFolder folder;
    {
        // This store is destroyed at the end of the block, before the leftovers are planted, so
        // the next file_blobs call is a fresh opening.
        auto store = blobs::file_blobs(folder.path());
        ASSERT_TRUE(store->put("pets/a/1/pet.json", "kept"));
    }
    // What a kill between creating and renaming leaves, a moment ago (a restart follows a kill at once), and one
    // that a write in another process holds right now, as every write holds its temporary file.
    const fs::path killed_write = folder.path() / "pets" / "a" / "1" / ".pet.json.Ab3dEf";
    const fs::path running_write = folder.path() / "pets" / "a" / "1" / ".spritesheet.webp.Zz9yXx";
    for (const auto& path : {killed_write, running_write}) std::ofstream(path) << "half";
    const pid_t writer = ::fork();
    if (writer == 0) {
        // Opened after the fork, so the lock belongs to the child's own open file and ends when
        // the child is killed. The pause keeps it held until then.
        const int fd = ::open(running_write.c_str(), O_RDWR);
        ::flock(fd, LOCK_EX);
        ::pause();
        ::_exit(0);
    }
    // A failed fork gives -1, and kill with -1 would signal every process this one may signal, so
    // the test has to stop here.
    ASSERT_GT(writer, 0);
    // The other process holds the lock once a lock of ours can no longer be had.
    for (int tries = 0; tries < 500; ++tries) {
        // A fresh open conflicts with the child's lock, and closing it gives back a lock won too
        // early. The child's own flock call blocks, so such a try only delays it. With 500 tries
        // 10 ms apart the wait is about five seconds at most.
        const int fd = ::open(running_write.c_str(), O_RDONLY);
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        if (!free) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto store = blobs::file_blobs(folder.path());
    EXPECT_FALSE(fs::exists(killed_write));
    // The lock is what tells the two files apart: both have temporary names and were written at
    // the same moment.
    EXPECT_TRUE(fs::exists(running_write));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(store->get("pets/a/1/pet.json").value(), std::optional<std::string>("kept"));
    // Once its writer is gone, it is a leftover like any other.
    (void)blobs::file_blobs(folder.path());
    EXPECT_FALSE(fs::exists(running_write));
}

TEST(ServiceJobIds, AreValidPetIdsThatCannotCollideWithOtherPets) {
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = store::new_job_id();
        ASSERT_TRUE(store::valid_job_id(id)) << id;
        // A job's id also becomes the id in the pet's manifest, so it has to pass the pet check as
        // well.
        ASSERT_TRUE(valid_pet_id(id)) << id;
        ASSERT_FALSE(id.starts_with("market-")) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so its size reaches 2000 only if no id came twice.
    EXPECT_EQ(seen.size(), 2000u);
    // Besides names such as kivro and market-smoke, near misses are refused: a digit 1 at the end,
    // or upper case letters.
    for (const std::string id : {"kivro", "market-smoke", "", "aaaaaaaaaaaaaaaaaaaaaaaaa1",
                                 "AAAAAAAAAAAAAAAAAAAAAAAAAA", "aaaaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        EXPECT_FALSE(store::valid_job_id(id)) << id;
    }
}

TEST(ServiceTimes, AreWrittenAsFixedWidthUtcText) {
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00.000Z");
    // The argument is milliseconds since 1970: 1767225600 seconds are 20454 whole days, which is
    // the start of 2026, and the last three digits become .123.
    EXPECT_EQ(utc_text(1'767'225'600'123), "2026-01-01T00:00:00.123Z");
    // Fixed width makes text order equal time order: "00:00:00.999Z" sorts before "00:00:01.000Z".
    EXPECT_LT(utc_text(999), utc_text(1000));
}

}  // namespace
}  // namespace kivro::service::testing
