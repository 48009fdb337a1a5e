// Pet-making jobs: the job records the pages poll, and the queue the workers take them from. `JobStore` is the
// interface; `sqlite_jobs` keeps them in the service's SQLite file (one process), `pg_jobs` in a PostgreSQL
// database that any number of API and worker processes share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace kivro::service::store {

// A new job id: 26 characters of lower-case base32 (a-z, 2-7) from 128 random bits. Such an id is a valid pet id,
// is never "kivro" and never begins with "market-", so the pet installed under it replaces no other pet.
std::string new_job_id();
// Whether `id` has the shape of `new_job_id`'s ids.
bool valid_job_id(std::string_view id);

// Blob keys of a job's files: the uploaded photo, and the finished files of revision `rev` (public under /files/).
std::string photo_key(const std::string& job_id);
std::string pet_file_key(const std::string& job_id, int64_t rev, const std::string& file);

// The progress of a job nothing of which is drawn yet: the base and one entry per animation the maker draws, each
// "pending" (the shape of `Job::progress`).
Json pending_progress();

// Statuses; the first two count as working.
inline constexpr const char* queued = "queued";
inline constexpr const char* running = "running";
inline constexpr const char* done = "done";
inline constexpr const char* failed = "failed";
inline constexpr const char* interrupted = "interrupted";

struct Job {
    std::string id;
    std::string name;
    std::string notes;
    std::string style;
    std::string quality;
    std::string status;
    std::string step;        // "queued", "base", "animations", "assembling", "done"
    Json progress;           // {"base": "pending"|"done", "animations": {name: "pending"|"done"}}
    std::string error;       // set when failed or interrupted
    int64_t created_at = 0;  // ms since the epoch
    int64_t updated_at = 0;
    int64_t rev = 1;           // version of the finished files
    std::string photo_key;     // the uploaded photo's blob key; empty once it is deleted
    std::string manifest_key;  // blob keys of the finished files; empty until done
    std::string sheet_key;
    int64_t attempts = 0;     // claims so far
    int64_t lease_until = 0;  // ms; a running job whose lease passed is taken back by the reaper
    std::string worker;       // who holds the lease
    std::string client_key;
};

struct NewJob {
    std::string id;
    std::string name;
    std::string notes;
    std::string style;
    std::string quality;
    std::string photo_key;
    std::string client_key;
    Json progress;  // every entry pending
};

// The outcome of a lease that ran out, for the caller to delete the photos of jobs that end here.
struct Reaped {
    std::vector<std::string> requeued;
    std::vector<Job> interrupted;
};

// Something running for a caller until it is destroyed.
class Watch {
public:
    virtual ~Watch() = default;
};

class JobStore {
public:
    virtual ~JobStore() = default;

    // Whether other processes may hold jobs of this store. When not, every running job found at start-up was
    // left by a process that ended; when so, only an expired lease says that its worker is gone.
    virtual bool shared() const { return false; }
    // Calls `on_queued` (from a thread of its own) soon after any process queues a job or a lease is taken back,
    // until the Watch is destroyed. Nothing for a store that only this process writes.
    virtual std::unique_ptr<Watch> watch_queue(std::function<void()> on_queued) {
        (void)on_queued;
        return nullptr;
    }

    // A count that moves whenever a job changes, through this process or another; nothing when the store cannot
    // tell cheaply. An answer built from the jobs while it read N is still right while it reads N.
    virtual std::optional<int64_t> version() { return std::nullopt; }

    // Adds a queued job, created and updated `now`.
    virtual Result<Job> create(const NewJob& job, int64_t now) = 0;
    virtual Result<std::optional<Job>> get(const std::string& id) = 0;
    // Number of queued and running jobs of one client.
    virtual Result<int64_t> working_count(const std::string& client_key) = 0;
    // Creates the job unless its client already has `max_working` queued or running jobs (nothing then). The
    // count and the insert are one step for every process of the store: parallel requests through any number of
    // API processes never pass the limit together.
    virtual Result<std::optional<Job>> create_within_limit(const NewJob& job, int64_t now, int64_t max_working) = 0;

    // Takes the oldest queued job: running, step "base", one more attempt, leased to `worker` until `lease_until`.
    virtual Result<std::optional<Job>> claim(const std::string& worker, int64_t now, int64_t lease_until) = 0;
    // Writes the step and progress of a job `worker` holds and extends its lease. Fails with `lease_lost_text`
    // when the job is no longer running under that worker.
    virtual Status progress(const std::string& id, const std::string& worker, const std::string& step,
                            const Json& progress, int64_t now, int64_t lease_until) = 0;
    // Extends the lease alone (no change the pages see).
    virtual Status heartbeat(const std::string& id, const std::string& worker, int64_t lease_until) = 0;
    // Ends a job `worker` holds: done with its files, failed with a reason, or interrupted with a reason.
    virtual Status finish_done(const std::string& id, const std::string& worker, int64_t rev,
                               const std::string& manifest_key, const std::string& sheet_key, int64_t now) = 0;
    virtual Status finish_failed(const std::string& id, const std::string& worker, const std::string& status,
                                 const std::string& error, int64_t now) = 0;

    // Running jobs whose lease ended before `now` (every running job when `all_running`, as at start-up, when no
    // worker of this store can be alive): back to the queue while they have had fewer than `max_attempts`
    // claims, else interrupted with `error`.
    virtual Result<Reaped> reap(int64_t now, bool all_running, int64_t max_attempts, const std::string& error) = 0;
    // Ended jobs that still name a photo (their end was written, the deletion had not happened yet).
    virtual Result<std::vector<Job>> ended_with_photo() = 0;
    // Forgets the photo key once the photo is deleted.
    virtual Status clear_photo(const std::string& id) = 0;

    // One more first-run answer for `source`.
    virtual Status count_source(const std::string& source) = 0;
    virtual Result<int64_t> source_count(const std::string& source) = 0;
};

inline constexpr const char* lease_lost_text = "the job is no longer held by this worker";

// Opens the jobs tables in the SQLite file (created or upgraded when needed).
Result<std::unique_ptr<JobStore>> sqlite_jobs(const std::filesystem::path& database);
// Opens the jobs tables in a PostgreSQL database (created or upgraded when needed; several processes may start at
// once). `target` is a libpq connection string or URI; its password, if any, is best left to PGPASSWORD or a
// password file. Claims take the oldest queued job with FOR UPDATE SKIP LOCKED; a new job is announced with
// NOTIFY on the channel "kivro_jobs".
Result<std::unique_ptr<JobStore>> pg_jobs(const std::string& target);

}  // namespace kivro::service::store
