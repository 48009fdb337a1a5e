/*
 * Keeps the job queue in SQLite and makes the ids and blob keys that go with it. A job enters as
 * queued, `claim` hands it to a worker under a lease, `progress` and `heartbeat` extend that
 * lease, and a finish call ends it; `reap` puts jobs with a lapsed lease back in the queue or
 * gives them up. Writes share one connection behind a mutex, while reads use a connection per
 * thread. `sqlite_jobs` is the way in, since it starts libsodium and brings the tables up to date
 * before handing out the store.
 */
#include "store/jobs.h"

#include <sodium.h>

#include <array>
#include <map>
#include <mutex>
#include <thread>

#include "maker/maker.h"
#include "store/job_rows.h"
#include "store/sqlite.h"

namespace kivro::service::store {

namespace {

// Has exactly 32 symbols, so a 5-bit value is always a valid index.
constexpr std::string_view base32_alphabet = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t job_id_length = 26;  // ceil(128 / 5)
constexpr int64_t schema_version = 1;

// STRICT makes SQLite refuse values of the wrong type. `jobs_queue` serves the search in `claim`
// (one status, oldest first), and `jobs_client` serves the count of a client's unfinished jobs.
constexpr const char* schema_v1 = R"sql(
CREATE TABLE jobs(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  notes TEXT NOT NULL,
  style TEXT NOT NULL,
  quality TEXT NOT NULL,
  status TEXT NOT NULL,
  step TEXT NOT NULL,
  progress TEXT NOT NULL,
  error_code TEXT,
  error TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  rev INTEGER NOT NULL DEFAULT 1,
  photo_key TEXT,
  manifest_key TEXT,
  sheet_key TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  lease_until INTEGER,
  worker TEXT,
  client_key TEXT NOT NULL,
  finished_at INTEGER
) STRICT;
CREATE INDEX jobs_queue ON jobs(status, created_at);
CREATE INDEX jobs_client ON jobs(client_key, status);
CREATE TABLE onboarding_sources(source TEXT PRIMARY KEY, count INTEGER NOT NULL) STRICT;
)sql";

// Methods that write take `m_write_lock` themselves, and it is not recursive: calling one of them
// from another while the lock is held would deadlock.
class SqliteJobs final : public JobStore {
public:
    SqliteJobs(std::filesystem::path database, std::unique_ptr<Db> writer)
        : m_database(std::move(database)), m_writer(std::move(writer)), m_commits(m_database) {}

    // The version check, the tables and the new version number share one transaction, so the
    // number is not committed without the tables it describes.
    Status migrate() {
        std::lock_guard lock(m_write_lock);
        return m_writer->transaction([&]() -> Status {
            if (auto made = m_writer->exec("CREATE TABLE IF NOT EXISTS jobs_meta(key TEXT PRIMARY KEY, "
                                           "value INTEGER NOT NULL) STRICT");
                !made) {
                return made;
            }
            // Stays 0 when the row is missing, which is how a fresh database is recognised.
            int64_t version = 0;
            if (auto read = m_writer->run("SELECT value FROM jobs_meta WHERE key = 'schema'", {},
                                          [&](const Row& row) { version = row.integer(0); });
                !read) {
                return read;
            }
            // Has to come before the upsert below, which would otherwise lower the stored number
            // to this program's.
            if (version > schema_version) {
                return fail("the jobs tables are newer than this program (schema " + std::to_string(version) + ")");
            }
            // `schema_v1` creates its tables without IF NOT EXISTS, so running it again on a file
            // already at version 1 would fail.
            if (version < 1) {
                if (auto made = m_writer->exec(schema_v1); !made) return made;
            }
            return m_writer->run(
                "INSERT INTO jobs_meta(key, value) VALUES ('schema', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {schema_version});
        });
    }

    // Applies no limit per client. The returned job is built by `queued_job`, not read back, so
    // the values in this INSERT and in that function have to agree. A repeated id fails on the
    // primary key.
    Result<Job> create(const NewJob& job, int64_t now) override {
        std::lock_guard lock(m_write_lock);
        const std::string progress = compact_text(job.progress);
        auto inserted = m_writer->run(
            "INSERT INTO jobs(id, name, notes, style, quality, status, step, progress, created_at, updated_at, "
            "photo_key, client_key) VALUES (?, ?, ?, ?, ?, 'queued', 'queued', ?, ?, ?, ?, ?)",
            {job.id, job.name, job.notes, job.style, job.quality, progress, now, now, job.photo_key, job.client_key});
        if (!inserted) return std::unexpected(inserted.error());
        return queued_job(job, now);
    }

    // The count and the insert are one statement. With `max_working` 2 and two jobs queued or
    // running, 2 < 2 is false, the SELECT yields no row and the result is an empty optional, not
    // an error. Ended jobs do not count.
    Result<std::optional<Job>> create_within_limit(const NewJob& job, int64_t now, int64_t max_working) override {
        std::lock_guard lock(m_write_lock);
        const std::string progress = compact_text(job.progress);
        bool created = false;
        // BEGIN IMMEDIATE: the write lock of the database file is held from before the count, so no other process
        // adds a job in between.
        auto done = m_writer->transaction([&]() -> Status {
            auto inserted = m_writer->run(
                "INSERT INTO jobs(id, name, notes, style, quality, status, step, progress, created_at, updated_at, "
                "photo_key, client_key) SELECT ?, ?, ?, ?, ?, 'queued', 'queued', ?, ?, ?, ?, ? WHERE (SELECT count(*) "
                "FROM jobs WHERE client_key = ? AND status IN ('queued', 'running')) < ?",
                {job.id, job.name, job.notes, job.style, job.quality, progress, now, now, job.photo_key, job.client_key,
                 job.client_key, max_working});
            if (!inserted) return inserted;
            // Read before another statement runs on this connection, as that would overwrite the
            // number.
            created = m_writer->changes() == 1;
            return {};
        });
        if (!done) return std::unexpected(done.error());
        if (!created) return std::optional<Job>();
        return std::optional<Job>(queued_job(job, now));
    }

    // Every commit to the file moves it, the marketplace's included: a little more often than needed, never less.
    std::optional<int64_t> version() override { return m_commits.current(); }

    // An unknown id is a success with an empty optional; errors are kept for failed reads.
    Result<std::optional<Job>> get(const std::string& id) override {
        auto reader = this->reader();
        if (!reader) return std::unexpected(reader.error());
        std::optional<Job> found;
        static const std::string sql = with_columns("SELECT ", " FROM jobs WHERE id = ?");
        auto read = (*reader)->run(sql, {id}, [&](const Row& row) { found = job_of(row); });
        if (!read) return std::unexpected(read.error());
        return found;
    }

    // Counts by the same condition as `create_within_limit`, but as a snapshot: another job may
    // arrive right after, so the limit itself has to be enforced there.
    Result<int64_t> working_count(const std::string& client_key) override {
        auto reader = this->reader();
        if (!reader) return std::unexpected(reader.error());
        int64_t count = 0;
        auto read = (*reader)->run("SELECT count(*) FROM jobs WHERE client_key = ? AND status IN ('queued', 'running')",
                                   {client_key}, [&](const Row& row) { count = row.integer(0); });
        if (!read) return std::unexpected(read.error());
        return count;
    }

    // Takes the oldest queued job; rowid settles ties within one millisecond. Choosing and marking
    // are one UPDATE, so two workers cannot get the same job. With an empty queue the subquery is
    // NULL, no id equals it, and `claimed` stays empty. RETURNING gives the row after the update,
    // so `attempts` already includes this claim.
    Result<std::optional<Job>> claim(const std::string& worker, int64_t now, int64_t lease_until) override {
        std::lock_guard lock(m_write_lock);
        std::optional<Job> claimed;
        static const std::string sql = with_columns(
            "UPDATE jobs SET status = 'running', step = 'base', attempts = attempts + 1, lease_until = ?, "
            "worker = ?, updated_at = ? WHERE id = (SELECT id FROM jobs WHERE status = 'queued' "
            "ORDER BY created_at, rowid LIMIT 1) RETURNING ");
        auto done_claim = m_writer->transaction([&]() -> Status {
            return m_writer->run(sql, {lease_until, worker, now}, [&](const Row& row) { claimed = job_of(row); });
        });
        if (!done_claim) return std::unexpected(done_claim.error());
        return claimed;
    }

    // Saves the step and extends the lease in one write. The WHERE clause is the ownership check:
    // once `reap` has requeued the job, or another worker has claimed it, no row matches and the
    // caller learns that its lease is lost. The lease time itself is not compared, so a late
    // worker that has not been reaped yet still succeeds.
    Status progress(const std::string& id, const std::string& worker, const std::string& step, const Json& progress,
                    int64_t now, int64_t lease_until) override {
        std::lock_guard lock(m_write_lock);
        auto written = m_writer->run(
            "UPDATE jobs SET step = ?, progress = ?, updated_at = ?, lease_until = ? "
            "WHERE id = ? AND status = 'running' AND worker = ?",
            {step, compact_text(progress), now, lease_until, id, worker});
        if (!written) return written;
        if (m_writer->changes() == 0) return fail(lease_lost_text);
        return {};
    }

    // Leaves `updated_at` alone, so keeping a lease alive does not look like progress.
    Status heartbeat(const std::string& id, const std::string& worker, int64_t lease_until) override {
        std::lock_guard lock(m_write_lock);
        auto written =
            m_writer->run("UPDATE jobs SET lease_until = ? WHERE id = ? AND status = 'running' AND worker = ?",
                          {lease_until, id, worker});
        if (!written) return written;
        if (m_writer->changes() == 0) return fail(lease_lost_text);
        return {};
    }

    // The row leaves 'running' here, so a second finish call for the same claim matches nothing
    // and gets the lease error.
    Status finish_done(const std::string& id, const std::string& worker, int64_t rev, const std::string& manifest_key,
                       const std::string& sheet_key, int64_t now) override {
        std::lock_guard lock(m_write_lock);
        auto written = m_writer->run(
            "UPDATE jobs SET status = 'done', step = 'done', rev = ?, manifest_key = ?, sheet_key = ?, "
            "updated_at = ?, finished_at = ?, lease_until = NULL WHERE id = ? AND status = 'running' AND worker = ?",
            {rev, manifest_key, sheet_key, now, now, id, worker});
        if (!written) return written;
        if (m_writer->changes() == 0) return fail(lease_lost_text);
        return {};
    }

    // `step` and `progress` keep their last values, which show where the job stopped. The status
    // comes from the caller; `ended_with_photo` finds the job later only if it is one of the three
    // it lists.
    Status finish_failed(const std::string& id, const std::string& worker, const std::string& status,
                         const std::string& error, int64_t now) override {
        std::lock_guard lock(m_write_lock);
        auto written = m_writer->run(
            "UPDATE jobs SET status = ?, error = ?, updated_at = ?, finished_at = ?, lease_until = NULL "
            "WHERE id = ? AND status = 'running' AND worker = ?",
            {status, error, now, now, id, worker});
        if (!written) return written;
        if (m_writer->changes() == 0) return fail(lease_lost_text);
        return {};
    }

    // Decides by attempts already made. With `max_attempts` 3, a job lost on its first or second
    // claim is requeued; on the third, 3 < 3 is false and it becomes interrupted. `all_running`
    // ignores leases and so also takes jobs from workers that are still alive.
    Result<Reaped> reap(int64_t now, bool all_running, int64_t max_attempts, const std::string& error) override {
        std::lock_guard lock(m_write_lock);
        Reaped reaped;
        auto done_reap = m_writer->transaction([&]() -> Status {
            std::vector<Job> expired;
            // The comparison is strict: a lease ending exactly at `now` still holds.
            static const std::string sql =
                with_columns("SELECT ", " FROM jobs WHERE status = 'running' AND (? OR lease_until < ?)");
            // The rows are gathered first, so the updates below do not change the table while it
            // is being read.
            auto read = m_writer->run(sql, {int64_t{all_running ? 1 : 0}, now},
                                      [&](const Row& row) { expired.push_back(job_of(row)); });
            if (!read) return read;
            for (Job& job : expired) {
                if (job.attempts < max_attempts) {
                    // `attempts` and `created_at` stay: the cap keeps counting across restarts,
                    // and the job returns to its old place in the queue, ahead of later ones.
                    auto written = m_writer->run(
                        "UPDATE jobs SET status = 'queued', step = 'queued', progress = ?, updated_at = ?, "
                        "lease_until = NULL, worker = NULL WHERE id = ?",
                        {compact_text(reset_progress(job.progress)), now, job.id});
                    if (!written) return written;
                    reaped.requeued.push_back(job.id);
                } else {
                    auto written = m_writer->run(
                        "UPDATE jobs SET status = 'interrupted', error = ?, updated_at = ?, finished_at = ?, "
                        "lease_until = NULL WHERE id = ?",
                        {error, now, now, job.id});
                    if (!written) return written;
                    // This copy was read before the update, so the new status and error are set on
                    // it by hand for the caller.
                    job.status = interrupted;
                    job.error = error;
                    reaped.interrupted.push_back(std::move(job));
                }
            }
            return {};
        });
        if (!done_reap) return std::unexpected(done_reap.error());
        return reaped;
    }

    // A job stays listed until `clear_photo` is called for it. Removing the photo first and
    // clearing the key afterwards means a failed removal comes up again on the next call.
    Result<std::vector<Job>> ended_with_photo() override {
        auto reader = this->reader();
        if (!reader) return std::unexpected(reader.error());
        std::vector<Job> jobs;
        static const std::string sql = with_columns(
            "SELECT ", " FROM jobs WHERE photo_key IS NOT NULL AND status IN ('done', 'failed', 'interrupted')");
        auto read = (*reader)->run(sql, {}, [&](const Row& row) { jobs.push_back(job_of(row)); });
        if (!read) return std::unexpected(read.error());
        return jobs;
    }

    // Checks neither status nor existence; an unknown id changes nothing and still succeeds.
    Status clear_photo(const std::string& id) override {
        std::lock_guard lock(m_write_lock);
        return m_writer->run("UPDATE jobs SET photo_key = NULL WHERE id = ?", {id});
    }

    // The first sighting inserts 1; later ones hit the primary key and add 1 to the stored count.
    Status count_source(const std::string& source) override {
        std::lock_guard lock(m_write_lock);
        return m_writer->run(
            "INSERT INTO onboarding_sources(source, count) VALUES (?, 1) "
            "ON CONFLICT(source) DO UPDATE SET count = count + 1",
            {source});
    }

    // A source never counted gives 0, not an error.
    Result<int64_t> source_count(const std::string& source) override {
        auto reader = this->reader();
        if (!reader) return std::unexpected(reader.error());
        int64_t count = 0;
        auto read = (*reader)->run("SELECT count FROM onboarding_sources WHERE source = ?", {source},
                                   [&](const Row& row) { count = row.integer(0); });
        if (!read) return std::unexpected(read.error());
        return count;
    }

private:
    // Reads go through one connection per calling thread, opened on first use: the pages' polling neither waits
    // behind a worker's write (WAL) nor queues on one shared connection.
    Result<Db*> reader() {
        // Guards the map and the opening of a connection, not the queries. The pointer handed out
        // stays valid when other threads add entries, because each Db is held by its own
        // unique_ptr. Entries last as long as the store, so a new thread that is given an ended
        // thread's id takes over its connection.
        std::lock_guard lock(m_readers_lock);
        auto& slot = m_readers[std::this_thread::get_id()];
        if (!slot) {
            auto opened = Db::open(m_database);
            if (!opened) {
                // Drops the empty slot that the lookup above has just created.
                m_readers.erase(std::this_thread::get_id());
                return std::unexpected(opened.error());
            }
            slot = std::move(*opened);
        }
        return slot.get();
    }

    // Has to stay declared before `m_commits`: members are initialised in this order, and the
    // constructor builds `m_commits` from this path after the parameter has been moved from.
    std::filesystem::path m_database;
    std::mutex m_write_lock;  // one writer connection
    std::unique_ptr<Db> m_writer;
    std::mutex m_readers_lock;
    std::map<std::thread::id, std::unique_ptr<Db>> m_readers;
    CommitWatch m_commits;
};

}  // namespace

// Writes 128 random bits as 5-bit symbols, high bits first. The first byte gives one symbol and
// leaves 3 bits; the second makes 11, which gives two and leaves 1. After 16 bytes there are 25
// symbols and 3 bits over.
std::string new_job_id() {
    std::array<unsigned char, 16> bits{};
    randombytes_buf(bits.data(), bits.size());
    std::string id;
    id.reserve(job_id_length);
    unsigned buffer = 0;
    int held = 0;
    for (const unsigned char byte : bits) {
        // Used bits are not cleared. They drift off the top of the unsigned value, which is well
        // defined, and the mask below ignores them; at most 12 bits are still unread here.
        buffer = (buffer << 8) | byte;
        held += 8;
        while (held >= 5) {
            id.push_back(base32_alphabet[(buffer >> (held - 5)) & 31u]);
            held -= 5;
        }
    }
    // Pads the last 3 bits with two zeros to form the 26th symbol.
    if (held > 0) id.push_back(base32_alphabet[(buffer << (5 - held)) & 31u]);
    return id;
}

// Checks the form only, not that the job exists. Upper case, slashes and dots fail, so an accepted
// id stays a single segment in the keys below.
bool valid_job_id(std::string_view id) {
    if (id.size() != job_id_length) return false;
    return id.find_first_not_of(base32_alphabet) == std::string_view::npos;
}

std::string photo_key(const std::string& job_id) {
    return "photos/" + job_id;
}

// Job "abc", revision 2 and "pet.json" give "pets/abc/2/pet.json". With the revision in the path,
// a new one does not overwrite the files of the one before. The parts are joined unchecked.
std::string pet_file_key(const std::string& job_id, int64_t rev, const std::string& file_name) {
    return "pets/" + job_id + "/" + std::to_string(rev) + "/" + file_name;
}

// `reset_progress` relies on this shape, a "base" entry and an "animations" object, when a job
// starts over.
Json pending_progress() {
    Json animations = Json::object();
    for (const std::string& name : maker::animation_names()) animations[name] = "pending";
    return Json{{"base", "pending"}, {"animations", animations}};
}

// `sodium_init` returns 1 when it has already run, so only a negative result is a failure. The
// path goes to the store along with the open writer because readers open their own connections
// from it.
Result<std::unique_ptr<JobStore>> sqlite_jobs(const std::filesystem::path& database) {
    if (sodium_init() < 0) return fail("could not start the random number source");
    auto writer = Db::open(database);
    if (!writer) return std::unexpected(writer.error());
    auto store = std::make_unique<SqliteJobs>(database, std::move(*writer));
    if (auto migrated = store->migrate(); !migrated) return std::unexpected(migrated.error());
    return std::unique_ptr<JobStore>(std::move(store));
}

}  // namespace kivro::service::store
