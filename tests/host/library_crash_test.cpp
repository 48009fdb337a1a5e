// A pet is never seen half-written, even when the process dies at any instant of an installation, a rename, a
// deletion or a change of the pets on the desktop: a child process does these in a tight loop and is killed with
// SIGKILL at random moments; after each kill a freshly started store must list every pet folder there is, each
// one whole (its manifest and its sheet from the same installation, the sheet complete), leave no partial folder
// behind, and read the list of pets on the desktop whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/json.h"
#include "library_fixture.h"
#include "pet_format/manifest.h"

namespace kivro::library::testing {
namespace {

constexpr std::size_t sheet_size = 32 * 1024;
const std::vector<std::string> pet_ids{"ada", "bo", "cy", "dot"};

std::string versioned_manifest(int version) {
    return R"({"displayName":"Pet","version":)" + std::to_string(version) + R"(,"states":{"idle":{"row":0}}})";
}

char fill_for(int version) {
    return static_cast<char>('a' + version % 26);
}

class CrashTest : public LibraryTest {
protected:
    // Runs in the forked child until it is killed.
    [[noreturn]] void churn(unsigned seed) {
        std::mt19937 random(seed);
        for (int version = 1;; ++version) {
            const std::string& id = pet_ids[random() % pet_ids.size()];
            switch (random() % 6) {
                case 0:
                    (void)store.update_pet(id, "Name " + std::to_string(version), "Renamed at " + std::to_string(version));
                    break;
                case 1:
                    (void)store.delete_pet(id);
                    break;
                case 2:
                    desktop.set_pet_active(id, random() % 2 == 0, 1.0);
                    break;
                default:
                    (void)upload(id, versioned_manifest(version), sheet_bytes(sheet_size, fill_for(version)));
            }
        }
    }

    // What a new process sees: a new store over the same folder.
    void expect_every_pet_whole(int round) {
        PetStore fresh(host, desktop);
        auto records = list_records(fresh);
        ASSERT_TRUE(records) << records.error();
        std::set<std::string> seen;
        for (const auto& record : *records) {
            const std::string id = record["id"].get<std::string>();
            seen.insert(id);
            ASSERT_TRUE(record["manifest"].contains("version")) << "round " << round << ": " << id;
            const int version = record["manifest"]["version"].get<int>();
            const std::string sheet = read_text(record["spritesheet_path"].get<std::string>());
            ASSERT_EQ(sheet, sheet_bytes(sheet_size, fill_for(version))) << "round " << round << ": " << id;
        }
        // Every pet folder there is is listed: none is left half-deleted or half-written under its own name.
        for (const auto& id : pet_ids)
            EXPECT_EQ(fs::exists(pets() / id), seen.contains(id)) << "round " << round << ": " << id;
        for (const auto& entry : fs::directory_iterator(pets()))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".deleted")) << "round " << round;
        // The list of pets on the desktop is whole: absent, or a list (possibly empty) that reads back.
        if (fs::exists(pets() / ".active.json")) {
            const auto list = read_json(read_text(pets() / ".active.json"));
            EXPECT_TRUE(list && list->is_array()) << "round " << round << ": a torn list";
        }
    }
};

TEST_F(CrashTest, KilledAtRandomMomentsNoPetIsLostOrHalfWritten) {
    for (const auto& id : pet_ids) ASSERT_TRUE(upload(id, versioned_manifest(0), sheet_bytes(sheet_size, fill_for(0))));

    std::mt19937 random(20260607);
    int caught_between_renames = 0;
    constexpr int rounds = 500;
    for (int round = 0; round < rounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) churn(static_cast<unsigned>(round));
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child stopped on its own";

        for (const auto& id : pet_ids)
            if (fs::exists(pets() / ("." + id + ".old")) && !fs::exists(pets() / id)) ++caught_between_renames;
        expect_every_pet_whole(round);
        if (HasFatalFailure()) return;
    }
    RecordProperty("caught_between_renames", caught_between_renames);
}

}  // namespace
}  // namespace kivro::library::testing
