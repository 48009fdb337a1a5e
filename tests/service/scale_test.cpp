// The service past one machine: two API processes and two worker processes on one PostgreSQL database and one
// blob folder. Every job submitted at once is made exactly once and none is lost; a worker killed with -9 in the
// middle of a job loses it when its lease runs out, and the other worker finishes it; nothing is left half-written.
#include <mutex>
#include <set>

#include "pet_format/manifest.h"
#include "photos.h"
#include "programs.h"
#include "store_backends.h"

namespace kivro::service::testing {
namespace {

struct JobRow {
    std::string status;
    int64_t attempts = 0;
    std::string worker;
    std::string manifest_key;
    std::string sheet_key;
    bool has_photo = false;
};

// The jobs table as the database holds it, by id.
std::map<std::string, JobRow> job_rows(store::PgConn& conn) {
    std::map<std::string, JobRow> rows;
    auto read = conn.run("SELECT id, status, attempts, COALESCE(worker, ''), COALESCE(manifest_key, ''), "
                         "COALESCE(sheet_key, ''), photo_key IS NOT NULL FROM jobs",
                         {}, [&](const store::PgRow& row) {
                             rows[row.text(0)] = {row.text(1), row.integer(2), row.text(3), row.text(4), row.text(5),
                                                  row.text(6) == "t"};
                         });
    EXPECT_TRUE(read) << read.error();
    return rows;
}

TEST(ServiceScale, TwoApiAndTwoWorkerProcessesMakeEveryJobOnceThroughAKill) {
    TestDatabase database(Engine::postgresql);
    KIVRO_SKIP_WITHOUT(database);
    TempFolder data;
    TempFolder logs;
    const std::vector<std::string> shared = {"--db", database.target(), "--data", data.path().string()};
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), shared.begin(), shared.end());
        return args;
    };
    // Every job comes from one address here, so the per-client limit is lifted; leases are short (renewed every
    // 1.7 s) so the test does not wait half a minute for the reaper.
    std::vector<std::unique_ptr<Program>> apis;
    for (int i = 0; i < 2; ++i) {
        apis.push_back(launch(with({"serve", "--role", "api", "--listen", "127.0.0.1:0", "--client-jobs", "1000"}),
                              logs.path() / ("api" + std::to_string(i))));
        ASSERT_TRUE(apis.back() && apis.back()->first_line.starts_with("http://")) << apis.back()->read_all_err();
    }
    std::vector<std::unique_ptr<Program>> workers;
    for (int i = 0; i < 2; ++i) {
        workers.push_back(launch(with({"serve", "--role", "worker", "--workers", "1", "--lease", "5"}),
                                 logs.path() / ("worker" + std::to_string(i))));
        ASSERT_TRUE(workers.back() && workers.back()->first_line == "working") << workers.back()->read_all_err();
    }

    // 200 jobs at once: eight senders, alternating between the two API processes.
    constexpr int job_count = 200;
    // A plain photo: the words name the pet, so each job makes one.
    const std::string photo = png_photo(64, 64);
    std::mutex lock;
    std::vector<std::string> ids;
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 8; ++sender) {
        senders.emplace_back([&, sender] {
            httplib::Client client("127.0.0.1", port_of(apis[static_cast<std::size_t>(sender % 2)]->first_line));
            client.set_read_timeout(30, 0);
            for (int i = 0; i < job_count / 8; ++i) {
                auto made = client.Post("/api/pets", httplib::MultipartFormDataItems{
                                                         {"name", "Pip", "", ""},
                                                         {"notes", "A blue cat", "", ""},
                                                         {"style", "pixel", "", ""},
                                                         {"image", photo, "photo", "image/png"}});
                ASSERT_TRUE(made);
                ASSERT_EQ(made->status, 201) << made->body;
                std::lock_guard guard(lock);
                ids.push_back(Json::parse(made->body)["pet"]["id"]);
            }
        });
    }

    // Meanwhile the first worker is killed while it draws a job (step "base": before any file of it is written).
    auto watcher = store::PgConn::open(database.target());
    ASSERT_TRUE(watcher) << watcher.error();
    const std::string doomed = "worker-" + std::to_string(workers[0]->pid) + "-";
    std::string killed_job;
    ASSERT_TRUE(wait_for(
        [&] {
            auto read = (*watcher)->run(
                "SELECT id FROM jobs WHERE status = 'running' AND step = 'base' AND starts_with(worker, $1)", {doomed},
                [&](const store::PgRow& row) { killed_job = row.text(0); });
            return read && !killed_job.empty();
        },
        std::chrono::seconds(60)));
    ::kill(workers[0]->pid, SIGKILL);
    EXPECT_EQ(workers[0]->wait(), 128 + SIGKILL);
    for (std::thread& sender : senders) sender.join();
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(job_count));

    // Every job ends done, its photo deleted; the one in the dead worker's hands was taken back once and made by
    // the other.
    std::map<std::string, JobRow> rows;
    ASSERT_TRUE(wait_for(
        [&] {
            rows = job_rows(**watcher);
            // The photo is deleted just after the job's end is written.
            return std::ranges::all_of(rows, [](const auto& row) {
                return row.second.status == "done" && !row.second.has_photo;
            });
        },
        std::chrono::seconds(400)))
        << [&] {
               std::map<std::string, int> counts;
               for (const auto& [id, row] : rows) ++counts[row.status + ", try " + std::to_string(row.attempts)];
               std::string text;
               for (const auto& [what, count] : counts) text += what + ": " + std::to_string(count) + "\n";
               return text + workers[1]->read_all_err();
           }();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(job_count));
    const std::string survivor = "worker-" + std::to_string(workers[1]->pid) + "-";
    for (const std::string& id : ids) {
        const JobRow& row = rows.at(id);
        EXPECT_FALSE(std::filesystem::exists(data.path() / "blobs" / "photos" / id)) << id;
        if (id == killed_job) {
            EXPECT_EQ(row.attempts, 2) << id;
            EXPECT_TRUE(row.worker.starts_with(survivor)) << row.worker;
        } else {
            EXPECT_EQ(row.attempts, 1) << id;
        }
    }

    // Whole files behind every record, served by either API process; no temporary file left.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        httplib::Client client("127.0.0.1", port_of(apis[i % 2]->first_line));
        auto pet = client.Get("/api/pets/" + ids[i]);
        ASSERT_TRUE(pet);
        const Json record = Json::parse(pet->body)["pet"];
        ASSERT_EQ(record["status"], "done") << record;
        auto manifest = client.Get(record["files"]["petJson"].get<std::string>());
        auto sheet = client.Get(record["files"]["spritesheet"].get<std::string>());
        ASSERT_TRUE(manifest && sheet);
        EXPECT_TRUE(manifest::check(
            std::span(reinterpret_cast<const uint8_t*>(manifest->body.data()), manifest->body.size())))
            << ids[i];
        EXPECT_TRUE(manifest::valid_sheet(
            std::span(reinterpret_cast<const uint8_t*>(sheet->body.data()), sheet->body.size())))
            << ids[i];
    }
    EXPECT_EQ(hidden_files(data.path() / "blobs"), std::vector<std::filesystem::path>{});

    for (auto& program : apis) ::kill(program->pid, SIGTERM);
    ::kill(workers[1]->pid, SIGTERM);
    for (auto& program : apis) EXPECT_EQ(program->wait(), 0) << program->read_all_err();
    EXPECT_EQ(workers[1]->wait(), 0) << workers[1]->read_all_err();
}

}  // namespace
}  // namespace kivro::service::testing
