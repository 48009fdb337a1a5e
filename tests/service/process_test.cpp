// The kivro-service program itself: the line it prints once listening, its exit codes, a clean stop on SIGTERM,
// and a job that survives a kill -9 in the middle: after a restart it ends done, with whole files and no photo.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>

#include "fixture.h"
#include "market_support.h"
#include "pet_format/manifest.h"
#include "photos.h"
#include "programs.h"

namespace kivro::service::testing {
namespace {

// The pet as the service reports it now, or null when the service does not answer, so a polling
// test can simply ask again.
Json pet_at(int port, const std::string& id) {
    httplib::Client client("127.0.0.1", port);
    auto answer = client.Get("/api/pets/" + id);
    if (!answer) return Json();
    return Json::parse(answer->body, nullptr, false)["pet"];
}

// Three launches: one that serves until told to stop, one that finds the address taken and one
// with a bad option. Each must end with its own exit code: 0, 3 and 2.
TEST(ServiceProgram, PrintsItsAddressStopsCleanlyAndRefusesATakenPort) {
    TempFolder data;
    TempFolder logs;
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number is
    // read from the first line printed.
    auto first = launch({"serve", "--listen", "127.0.0.1:0", "--data", data.path().string()}, logs.path() / "first");
    ASSERT_TRUE(first);
    // `regex_match` needs the whole line to fit, so nothing may stand before or after the address.
    ASSERT_TRUE(std::regex_match(first->first_line, std::regex("http://127\\.0\\.0\\.1:[0-9]+"))) << first->first_line;
    const int port = port_of(first->first_line);
    httplib::Client client("127.0.0.1", port);
    auto meta = client.Get("/api/meta");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, 200);

    const std::string taken = "127.0.0.1:" + std::to_string(port);
    // Started while the first still runs, on its exact address and with its data folder; the
    // complaint must be about the address.
    auto second = launch({"serve", "--listen", taken, "--data", data.path().string()}, logs.path() / "second");
    ASSERT_TRUE(second);
    // A program that never came to listen prints no address.
    EXPECT_EQ(second->first_line, "");
    EXPECT_EQ(second->wait(), 3);
    // Compared whole, so the message has to be the only thing on the error output.
    EXPECT_EQ(second->read_all_err(), "kivro-service: " + taken + " is in use by another program\n");

    ::kill(first->pid, SIGTERM);
    // A program ended by the signal itself would give 128 + 15 = 143; 0 shows that it handled
    // SIGTERM and left by its own exit.
    EXPECT_EQ(first->wait(), 0);

    auto usage = launch({"serve", "--workers", "many"}, logs.path() / "usage");
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->wait(), 2);
}

// Two runs share one data folder: the first is killed with the job unfinished, the second must
// finish that job from what is on disk, without being asked again.
TEST(ServiceProgram, AJobKilledMidwayIsFinishedAfterARestart) {
    TempFolder data;
    TempFolder logs;
    const std::string folder = data.path().string();
    auto first = launch({"serve", "--listen", "127.0.0.1:0", "--data", folder, "--pace", "60"}, logs.path() / "first");
    ASSERT_TRUE(first);
    const int port = port_of(first->first_line);
    httplib::Client client("127.0.0.1", port);
    auto made =
        client.Post("/api/pets", httplib::MultipartFormDataItems{{"name", "Pip", "", ""},
                                                                 {"notes", "A blue cat", "", ""},
                                                                 {"style", "sticker", "", ""},
                                                                 {"image", png_photo(64, 64), "photo", "image/png"}});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    const std::string id = Json::parse(made->body)["pet"]["id"];
    // Killed once the job is under way (base drawn, animations in progress).
    ASSERT_TRUE(wait_for([&] { return pet_at(port, id)["step"] == "animations"; }, std::chrono::seconds(30)));
    ::kill(first->pid, SIGKILL);
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137, so the service did
    // not exit by itself before the kill.
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    // The photo is still there while the job is unfinished. Seeing it here gives the later check
    // its meaning: the photo was removed, not merely never stored.
    EXPECT_TRUE(std::filesystem::exists(data.path() / "blobs" / "photos" / id));

    auto second = launch({"serve", "--listen", "127.0.0.1:0", "--data", folder, "--pace", "0"}, logs.path() / "second");
    ASSERT_TRUE(second);
    // The second run has a port of its own, so the first client is of no use any more.
    const int again = port_of(second->first_line);
    Json pet;
    ASSERT_TRUE(wait_for(
        [&] {
            // Kept outside the lambda: the last state seen goes into the failure message, and the
            // finished pet's file addresses are read from it below.
            pet = pet_at(again, id);
            // `is_object` comes first because `pet` is null while the service gives no answer.
            return pet.is_object() && pet["status"] == "done";
        },
        std::chrono::seconds(30)))
        << pet;
    EXPECT_FALSE(std::filesystem::exists(data.path() / "blobs" / "photos" / id));
    httplib::Client files("127.0.0.1", again);
    // The addresses come from the pet's own record, so this also checks that the record leads to
    // files the service really serves.
    auto manifest = files.Get(pet["files"]["petJson"].get<std::string>());
    auto sheet = files.Get(pet["files"]["spritesheet"].get<std::string>());
    ASSERT_TRUE(manifest && sheet);
    EXPECT_TRUE(
        manifest::check(std::span(reinterpret_cast<const uint8_t*>(manifest->body.data()), manifest->body.size())));
    EXPECT_TRUE(
        manifest::valid_sheet(std::span(reinterpret_cast<const uint8_t*>(sheet->body.data()), sheet->body.size())));
    // Neither the killed run nor the second may leave hidden files among the blobs.
    EXPECT_EQ(hidden_files(data.path() / "blobs"), std::vector<std::filesystem::path>{});
    ::kill(second->pid, SIGTERM);
    EXPECT_EQ(second->wait(), 0);
}

// A thread keeps sharing pets while the main thread kills the service. After a restart, each
// submission answered with 201 must be listed, and each listed pet must have its files complete.
TEST(ServiceProgram, SubmissionsKilledMidwayLeaveWholeRecordsAndFiles) {
    using market::testing::default_sheet;
    using market::testing::pet_manifest;
    TempFolder data;
    TempFolder logs;
    const std::string folder = data.path().string();
    auto first =
        launch({"serve", "--listen", "127.0.0.1:0", "--data", folder, "--auto-approve"}, logs.path() / "first");
    ASSERT_TRUE(first);
    const int port = port_of(first->first_line);
    // Submissions keep arriving, each one published at once, until the service is killed in the middle of one.
    std::atomic<int> answered{0};
    // The counter is atomic because this thread raises it while the main thread polls it.
    std::thread sender([&] {
        httplib::Client client("127.0.0.1", port);
        for (int i = 0; i < 200; ++i) {
            // Every round has its own name and source id, so each one is a new pet and not a
            // revision of the last.
            const std::string manifest = manifest::write(pet_manifest("Crash cat " + std::to_string(i)));
            auto sent = client.Post(
                "/api/marketplace/submit",
                httplib::MultipartFormDataItems{{"sourceId", "crash-cat-" + std::to_string(i), "", ""},
                                                {"petJson", manifest, "pet.json", "application/json"},
                                                {"spritesheet", default_sheet(), "spritesheet.webp", "image/webp"}});
            // No answer means that the service is gone. Ending here is what lets the `join` below
            // return soon after the kill.
            if (!sent) return;
            // Counts only submissions whose 201 reached the client, the ones the service has
            // promised to keep.
            if (sent->status == 201) ++answered;
        }
    });
    // Three answers make sure there is something to lose before the kill.
    ASSERT_TRUE(wait_for([&] { return answered >= 3; }, std::chrono::seconds(30)));
    ::kill(first->pid, SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    // From here on `answered` no longer changes and can be compared with the list.
    sender.join();

    // Without `--auto-approve` this time: pets published in the first run have to stay listed
    // without it.
    auto second = launch({"serve", "--listen", "127.0.0.1:0", "--data", folder}, logs.path() / "second");
    ASSERT_TRUE(second);
    httplib::Client client("127.0.0.1", port_of(second->first_line));
    auto listed = client.Get("/api/marketplace/pets?q=&sort=recent&cursor=0&limit=100");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    int shared = 0;
    const Json page = Json::parse(listed->body);
    for (const Json& pet : page["pets"]) {
        // Passes over pets this test did not send, so `shared` counts its own alone.
        if (!pet["name"].get<std::string>().starts_with("Crash cat")) continue;
        ++shared;
        // Every pet the marketplace lists has every file, whole.
        auto manifest = client.Get(pet["petJsonUrl"].get<std::string>());
        auto sheet = client.Get(pet["spritesheetUrl"].get<std::string>());
        auto preview = client.Get(pet["previewUrl"].get<std::string>());
        ASSERT_TRUE(manifest && sheet && preview);
        EXPECT_EQ(manifest->status, 200) << pet["slug"];
        EXPECT_TRUE(
            manifest::check(std::span(reinterpret_cast<const uint8_t*>(manifest->body.data()), manifest->body.size())))
            << pet["slug"];
        // The sheet must come back byte for byte as it was sent, so a file cut short by the kill
        // would show here.
        EXPECT_EQ(sheet->body, default_sheet()) << pet["slug"];
        EXPECT_EQ(preview->status, 200) << pet["slug"];
    }
    // More than answered is fine: a submission may have been stored when the kill cut off its
    // answer. With 3 answered, 4 listed passes, but 2 would mean that a confirmed one was lost.
    EXPECT_GE(shared, answered.load()) << listed->body.substr(0, 2000);
    EXPECT_EQ(hidden_files(data.path() / "blobs"), std::vector<std::filesystem::path>{});
    ::kill(second->pid, SIGTERM);
    EXPECT_EQ(second->wait(), 0);
}

TEST(ServiceProgram, OnlyTheOwnersSharedPetsAreListedAtOnce) {
    // The owner's key reaches the service through its environment, as the app hands it over; other users of the
    // computer reach the same loopback address without it.
    using market::testing::default_sheet;
    using market::testing::pet_manifest;
    TempFolder data;
    TempFolder logs;
    // 64 characters, so that its first half, tried below, is itself 32 long, the shortest length a
    // key may have.
    const std::string key(64, 'k');
    // `env` sets the variable for this one program and leaves the test's own environment alone. It
    // then becomes the service, keeping the process id, so the SIGTERM below reaches the service
    // itself.
    auto service = launch_program("/usr/bin/env",
                                  {"KIVRO_OWNER_KEY=" + key, KIVRO_SERVICE_BINARY, "serve", "--listen", "127.0.0.1:0",
                                   "--data", data.path().string()},
                                  logs.path() / "service");
    ASSERT_TRUE(service);
    httplib::Client client("127.0.0.1", port_of(service->first_line));
    const auto with_key = [](const std::string& given) {
        // An empty key sends no header at all, which is not the same as sending an empty one.
        return given.empty() ? httplib::Headers{} : httplib::Headers{{"X-Kivro-Owner-Key", given}};
    };
    struct Case {
        const char* who;
        std::string key;
        bool listed;
    };
    // The half key and the longer key show that the whole key has to match, not just its
    // beginning. The owner comes last, so after the loop `n` is 5 and names the owner's
    // submission.
    const std::vector<Case> cases = {
        {"another user, no key", "", false},
        {"a wrong key", std::string(64, 'x'), false},
        {"the key's first half", key.substr(0, 32), false},
        {"the key and more", key + "k", false},
        {"the owner", key, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        auto meta = client.Get("/api/meta", with_key(c.key));
        ASSERT_TRUE(meta) << c.who;
        // The service tells each caller whether its pets wait for a review: false for the owner
        // alone.
        EXPECT_EQ(Json::parse(meta->body)["reviewed"], !c.listed) << c.who;
        const std::string name = "Owner test " + std::to_string(++n);
        auto sent = client.Post("/api/marketplace/submit", with_key(c.key),
                                httplib::MultipartFormDataItems{
                                    {"sourceId", "owner-test-" + std::to_string(n), "", ""},
                                    {"petJson", manifest::write(pet_manifest(name)), "pet.json", "application/json"},
                                    {"spritesheet", default_sheet(), "spritesheet.webp", "image/webp"}});
        ASSERT_TRUE(sent) << c.who;
        // A missing or wrong key is no error: the submission is accepted all the same and only its
        // listing differs.
        ASSERT_EQ(sent->status, 201) << c.who << ": " << sent->body;
        // Fetched without a key, so this is the list as everybody sees it.
        auto listed = client.Get("/api/marketplace/pets?q=&sort=recent&cursor=0&limit=100");
        ASSERT_TRUE(listed) << c.who;
        const Json page = Json::parse(listed->body);
        const bool found = std::ranges::any_of(page["pets"], [&](const Json& pet) { return pet["name"] == name; });
        EXPECT_EQ(found, c.listed) << c.who;
    }
    // What the owner shared is theirs alone: another user on the same address neither sees its status nor
    // revises it by sending the same source id.
    const std::string owners = "owner-test-" + std::to_string(n);
    // How many submissions of the owner's source id a caller with the given key gets to see.
    const auto statuses = [&](const std::string& given) {
        auto answer = client.Get("/api/marketplace/submissions?ids=" + owners, with_key(given));
        EXPECT_TRUE(answer && answer->status == 200);
        return answer ? Json::parse(answer->body)["submissions"].size() : 0u;
    };
    EXPECT_EQ(statuses(key), 1u);
    EXPECT_EQ(statuses(""), 0u) << "another user read the owner's submission";
    // Sent without the key but under the owner's source id. It is accepted with 201, yet must not
    // touch the owner's record.
    auto resent =
        client.Post("/api/marketplace/submit",
                    httplib::MultipartFormDataItems{
                        {"sourceId", owners, "", ""},
                        {"petJson", manifest::write(pet_manifest("Not yours")), "pet.json", "application/json"},
                        {"spritesheet", default_sheet(), "spritesheet.webp", "image/webp"}});
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->status, 201) << resent->body;
    EXPECT_EQ(statuses(key), 1u);
    auto owner_view = client.Get("/api/marketplace/submissions?ids=" + owners, with_key(key));
    ASSERT_TRUE(owner_view);
    // Still the one approved entry, so the pet sent under the same id has not taken its place.
    EXPECT_EQ(Json::parse(owner_view->body)["submissions"][0]["status"], "approved") << owner_view->body;
    ::kill(service->pid, SIGTERM);
    EXPECT_EQ(service->wait(), 0);
    // Read after the service has ended, so the log is complete, shutdown included.
    EXPECT_EQ(service->read_all_err().find(key), std::string::npos) << "the key was logged";

    // A key short enough to guess is refused.
    auto weak = launch_program("/usr/bin/env",
                               {"KIVRO_OWNER_KEY=short", KIVRO_SERVICE_BINARY, "serve", "--listen", "127.0.0.1:0",
                                "--data", data.path().string()},
                               logs.path() / "weak");
    ASSERT_TRUE(weak);
    // The same exit code as for a bad option: the service refuses to start with the 5-character
    // key instead of running without an owner.
    EXPECT_EQ(weak->wait(), 2);
    EXPECT_NE(weak->read_all_err().find("KIVRO_OWNER_KEY must be at least 32 characters"), std::string::npos);
}

}  // namespace
}  // namespace kivro::service::testing
