// The jobs tables in PostgreSQL: the job records and the queue in one table, so a job's state and its place in
// the queue change in one transaction and no job is lost or made twice across a crash. Claims skip rows another
// claimer holds (FOR UPDATE SKIP LOCKED); new jobs are announced with NOTIFY, which the database sends on commit.
#include <poll.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "store/job_rows.h"
#include "store/jobs.h"
#include "store/pg.h"

namespace kivro::service::store {

namespace {

// The payload is empty because a listener only learns that it is time to look; the job itself is
// found by claim. Run inside the transaction that queues the job, it reaches no one if that
// transaction rolls back.
constexpr const char* channel_notify = "SELECT pg_notify('kivro_jobs', '')";

// `seq` breaks ties between jobs created in the same millisecond, in order of arrival.
constexpr std::string_view schema_v1 = R"sql(
CREATE TABLE jobs(
  seq BIGSERIAL NOT NULL UNIQUE,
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
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  rev BIGINT NOT NULL DEFAULT 1,
  photo_key TEXT,
  manifest_key TEXT,
  sheet_key TEXT,
  attempts BIGINT NOT NULL DEFAULT 0,
  lease_until BIGINT,
  worker TEXT,
  client_key TEXT NOT NULL,
  finished_at BIGINT
);
CREATE INDEX jobs_queue ON jobs(created_at, seq) WHERE status = 'queued';
CREATE INDEX jobs_leases ON jobs(lease_until) WHERE status = 'running';
CREATE INDEX jobs_client ON jobs(client_key, status);
CREATE INDEX jobs_ended_with_photo ON jobs(id) WHERE photo_key IS NOT NULL AND status IN ('done', 'failed', 'interrupted');
CREATE TABLE onboarding_sources(source TEXT PRIMARY KEY, count BIGINT NOT NULL);
)sql";

// Waits on its own connection for the channel's notifications and calls back for each batch.
class QueueWatch final : public Watch {
public:
    // The thread starts inside the initializer list and uses the other members at once. Members
    // are initialized in the order of their declaration, so m_thread must stay the last one.
    QueueWatch(std::string target, std::function<void()> on_queued)
        : m_target(std::move(target)), m_queued(std::move(on_queued)), m_thread([this] { loop(); }) {}
    // Once this returns, no further callback comes. It waits for the current poll or pause, and
    // for a connection attempt or callback in progress. The callback must not destroy the watch
    // itself, as the thread would then join itself.
    ~QueueWatch() override {
        m_stopping = true;
        m_thread.join();
    }

private:
    // Connects, listens and waits in rounds until asked to stop; a lost connection sends it back
    // to the connecting part.
    void loop() {
        std::unique_ptr<PgConn> conn;
        while (!m_stopping) {
            if (!conn) {
                auto opened = PgConn::open(m_target);
                // LISTEN belongs to the session that issued it, so this connection is kept here
                // and not borrowed from the pool. If LISTEN fails, the new connection is closed
                // when opened goes out of scope.
                if (!opened || !(*opened)->exec("LISTEN kivro_jobs")) {
                    pause(std::chrono::seconds(1));
                    continue;
                }
                conn = std::move(*opened);
                // Anything queued while no one listened is found by the workers' own periodic look, but a
                // reconnection is a good moment to look at once.
                m_queued();
            }
            // The wait ends after 200 ms even in silence, so that m_stopping is looked at about
            // five times a second.
            pollfd watched{libpq().PQsocket(conn->raw()), POLLIN, 0};
            // A negative result, such as a wait broken by a signal, only starts another round.
            if (::poll(&watched, 1, 200) < 0) continue;
            // PQnotifies hands out only what has already been read from the socket, so the input
            // has to be consumed first.
            if (!libpq().PQconsumeInput(conn->raw())) {
                conn.reset();  // the server went away; reconnect
                continue;
            }
            bool any = false;
            // The queue is emptied before the callback, so ten notifications that arrive together
            // cause one call. libpq allocates each one and the receiver frees it.
            while (PGnotify* note = libpq().PQnotifies(conn->raw())) {
                any = true;
                libpq().PQfreemem(note);
            }
            if (any) m_queued();
        }
    }

    // Sleeps in slices of 100 ms, so a stop during the one-second wait is noticed within about one
    // slice.
    void pause(std::chrono::milliseconds span) {
        for (auto left = span; left.count() > 0 && !m_stopping; left -= std::chrono::milliseconds(100)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string m_target;
    std::function<void()> m_queued;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

// Keeps the jobs in PostgreSQL and borrows a pooled connection for each operation. Work of a
// single statement relies on that statement being atomic; work of several runs in a transaction. A
// body that already holds a connection must not call another method of the store: once all
// connections are lent to such bodies, they would wait for each other forever. version() keeps the
// interface's answer of nothing.
class PgJobs final : public JobStore {
public:
    // Opens no connection yet; up to 8 are opened as callers need them, the first by migrate.
    explicit PgJobs(const std::string& target) : m_pool(target, 8) {}

    Status migrate() {
        // The store:: prefix is needed because this method hides the free function of the same
        // name. A schema change is a new step after schema_v1: a database already at version 1
        // never runs the first step again.
        return m_pool.with_status([](PgConn& conn) { return store::migrate(conn, "jobs", {schema_v1}); });
    }

    bool shared() const override { return true; }

    std::unique_ptr<Watch> watch_queue(std::function<void()> on_queued) override {
        // The watch opens its own connection, in addition to the pool's 8, so waiting for jobs
        // never takes one from the other calls.
        return std::make_unique<QueueWatch>(m_pool.target(), std::move(on_queued));
    }

    // Row and notification share one transaction, so a listener that is woken can already see the
    // job. An id that exists breaks the primary key and comes back as an error. No limit is
    // checked here.
    Result<Job> create(const NewJob& job, int64_t now) override {
        auto written = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                if (auto inserted = conn.run(
                        "INSERT INTO jobs(id, name, notes, style, quality, status, step, progress, created_at, "
                        "updated_at, photo_key, client_key) VALUES ($1, $2, $3, $4, $5, 'queued', 'queued', $6, $7, "
                        "$7, $8, $9)",
                        {job.id, job.name, job.notes, job.style, job.quality, compact_text(job.progress), now,
                         job.photo_key, job.client_key});
                    !inserted) {
                    return inserted;
                }
                return conn.run(channel_notify);
            });
        });
        if (!written) return std::unexpected(written.error());
        // Built from the input and not read back from the table.
        return queued_job(job, now);
    }

    Result<std::optional<Job>> create_within_limit(const NewJob& job, int64_t now, int64_t max_working) override {
        bool created = false;
        auto written = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                // One client's jobs are added one at a time across every process: the count after the lock sees
                // every job committed before it.
                if (auto locked =
                        conn.run("SELECT pg_advisory_xact_lock(hashtext('jobs-of:' || $1))", {job.client_key});
                    !locked) {
                    return locked;
                }
                // With max_working 2 and one job running, two parallel requests go in turn: the
                // first counts 1 and inserts; the second waits, counts 2, and as 2 < 2 is false
                // inserts nothing. RETURNING gives a row only for a real insert, which is what
                // sets created.
                if (auto inserted = conn.run(
                        "INSERT INTO jobs(id, name, notes, style, quality, status, step, progress, created_at, "
                        "updated_at, photo_key, client_key) SELECT $1, $2, $3, $4, $5, 'queued', 'queued', $6, $7, "
                        "$7, $8, $9 WHERE (SELECT count(*) FROM jobs WHERE client_key = $9 AND status IN ('queued', "
                        "'running')) < $10 RETURNING id",
                        {job.id, job.name, job.notes, job.style, job.quality, compact_text(job.progress), now,
                         job.photo_key, job.client_key, max_working},
                        [&](const PgRow&) { created = true; });
                    !inserted) {
                    return inserted;
                }
                // Reaching the limit is a normal outcome: the transaction ends without a write, no
                // one is notified, and the caller gets an empty optional instead of an error.
                if (!created) return Status{};
                return conn.run(channel_notify);
            });
        });
        if (!written) return std::unexpected(written.error());
        if (!created) return std::optional<Job>();
        return std::optional<Job>(queued_job(job, now));
    }

    Result<std::optional<Job>> get(const std::string& id) override {
        return m_pool.with<std::optional<Job>>([&](PgConn& conn) -> Result<std::optional<Job>> {
            std::optional<Job> found;
            // Built once, and the same text each time, so that each connection prepares it a
            // single time.
            static const std::string sql = with_columns("SELECT ", " FROM jobs WHERE id = $1");
            if (auto read = conn.run(sql, {id}, [&](const PgRow& row) { found = job_of(row); }); !read) {
                return std::unexpected(read.error());
            }
            // Empty when no row has this id; only a database failure is an error.
            return found;
        });
    }

    Result<int64_t> working_count(const std::string& client_key) override {
        return count("SELECT count(*) FROM jobs WHERE client_key = $1 AND status IN ('queued', 'running')", client_key);
    }

    // Choosing and marking the job is one statement, so no explicit transaction is needed. With
    // jobs A and B waiting, a second worker skips A while the first has it locked and takes B. The
    // attempt is counted here and not at the end, so a worker that dies has still used one.
    // RETURNING gives the row after the change; an empty queue gives nothing.
    Result<std::optional<Job>> claim(const std::string& worker, int64_t now, int64_t lease_until) override {
        return m_pool.with<std::optional<Job>>([&](PgConn& conn) -> Result<std::optional<Job>> {
            std::optional<Job> claimed;
            static const std::string sql = with_columns(
                "UPDATE jobs SET status = 'running', step = 'base', attempts = attempts + 1, lease_until = $1, "
                "worker = $2, updated_at = $3 WHERE id = (SELECT id FROM jobs WHERE status = 'queued' "
                "ORDER BY created_at, seq LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING ");
            if (auto read = conn.run(sql, {lease_until, worker, now}, [&](const PgRow& row) { claimed = job_of(row); });
                !read) {
                return std::unexpected(read.error());
            }
            return claimed;
        });
    }

    Status progress(const std::string& id, const std::string& worker, const std::string& step, const Json& progress,
                    int64_t now, int64_t lease_until) override {
        // The worker in the WHERE clause stops a late write: once the job has been requeued or
        // claimed under another name, no row matches.
        return held_write(
            "UPDATE jobs SET step = $1, progress = $2, updated_at = $3, lease_until = $4 "
            "WHERE id = $5 AND status = 'running' AND worker = $6",
            {step, compact_text(progress), now, lease_until, id, worker});
    }

    Status heartbeat(const std::string& id, const std::string& worker, int64_t lease_until) override {
        // updated_at is left alone, so a heartbeat does not look like progress.
        return held_write("UPDATE jobs SET lease_until = $1 WHERE id = $2 AND status = 'running' AND worker = $3",
                          {lease_until, id, worker});
    }

    Status finish_done(const std::string& id, const std::string& worker, int64_t rev, const std::string& manifest_key,
                       const std::string& sheet_key, int64_t now) override {
        // photo_key stays set, which lets ended_with_photo find the job until clear_photo runs. As
        // the status is no longer running, a second finish of the same job matches no row and
        // fails.
        return held_write(
            "UPDATE jobs SET status = 'done', step = 'done', rev = $1, manifest_key = $2, sheet_key = $3, "
            "updated_at = $4, finished_at = $4, lease_until = NULL WHERE id = $5 AND status = 'running' "
            "AND worker = $6",
            {rev, manifest_key, sheet_key, now, id, worker});
    }

    Status finish_failed(const std::string& id, const std::string& worker, const std::string& status,
                         const std::string& error, int64_t now) override {
        // The caller chooses the status, failed or interrupted. The step is not touched and so
        // still shows how far the job came.
        return held_write(
            "UPDATE jobs SET status = $1, error = $2, updated_at = $3, finished_at = $3, lease_until = NULL "
            "WHERE id = $4 AND status = 'running' AND worker = $5",
            {status, error, now, id, worker});
    }

    Result<Reaped> reap(int64_t now, bool all_running, int64_t max_attempts, const std::string& error) override {
        Reaped reaped;
        auto done = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                // Rows another reaper (or a late heartbeat) holds are left to it.
                std::vector<Job> expired;
                static const std::string sql =
                    with_columns("SELECT ",
                                 " FROM jobs WHERE status = 'running' AND ($1 OR lease_until < $2) "
                                 "ORDER BY created_at, seq FOR UPDATE SKIP LOCKED");
                // The flag is sent as text, which PostgreSQL reads as the boolean OR needs. The
                // comparison is strict: a lease that ends exactly at now is still good. Rows are
                // collected first because the callback cannot return the failure of an update.
                if (auto read = conn.run(sql, {std::string(all_running ? "true" : "false"), now},
                                         [&](const PgRow& row) { expired.push_back(job_of(row)); });
                    !read) {
                    return read;
                }
                for (Job& job : expired) {
                    // With max_attempts 3, a job claimed twice is queued again and one claimed
                    // three times is interrupted.
                    if (job.attempts < max_attempts) {
                        // created_at and attempts are kept, so the job returns to its old place in
                        // the order and its claims go on counting. Clearing worker makes later
                        // writes of the former holder match nothing.
                        if (auto written = conn.run(
                                "UPDATE jobs SET status = 'queued', step = 'queued', progress = $1, updated_at = $2, "
                                "lease_until = NULL, worker = NULL WHERE id = $3",
                                {compact_text(reset_progress(job.progress)), now, job.id});
                            !written) {
                            return written;
                        }
                        reaped.requeued.push_back(job.id);
                    } else {
                        if (auto written =
                                conn.run("UPDATE jobs SET status = 'interrupted', error = $1, updated_at = $2, "
                                         "finished_at = $2, lease_until = NULL WHERE id = $3",
                                         {error, now, job.id});
                            !written) {
                            return written;
                        }
                        // The row was read before the update, so the copy handed to the caller is
                        // brought into line with it.
                        job.status = interrupted;
                        job.error = error;
                        reaped.interrupted.push_back(std::move(job));
                    }
                }
                // One notification covers all requeued jobs; interrupted ones alone give a worker
                // nothing to take.
                if (reaped.requeued.empty()) return {};
                return conn.run(channel_notify);
            });
        });
        // After a rollback none of the changes hold, so the lists gathered so far are dropped with
        // the error.
        if (!done) return std::unexpected(done.error());
        return reaped;
    }

    Result<std::vector<Job>> ended_with_photo() override {
        return m_pool.with<std::vector<Job>>([&](PgConn& conn) -> Result<std::vector<Job>> {
            std::vector<Job> jobs;
            // The condition repeats that of the index jobs_ended_with_photo; PostgreSQL can use a
            // partial index only where the query implies its condition, so the two should change
            // together.
            static const std::string sql = with_columns(
                "SELECT ", " FROM jobs WHERE photo_key IS NOT NULL AND status IN ('done', 'failed', 'interrupted')");
            if (auto read = conn.run(sql, {}, [&](const PgRow& row) { jobs.push_back(job_of(row)); }); !read) {
                return std::unexpected(read.error());
            }
            return jobs;
        });
    }

    Status clear_photo(const std::string& id) override {
        // Neither status nor worker is checked, and an unknown id succeeds too, so repeating the
        // call does no harm.
        return m_pool.with_status(
            [&](PgConn& conn) { return conn.run("UPDATE jobs SET photo_key = NULL WHERE id = $1", {id}); });
    }

    Status count_source(const std::string& source) override {
        return m_pool.with_status([&](PgConn& conn) {
            // A single statement, so parallel answers are all counted: the first for a source
            // inserts 1, the next finds the row and makes it 2.
            return conn.run(
                "INSERT INTO onboarding_sources(source, count) VALUES ($1, 1) "
                "ON CONFLICT(source) DO UPDATE SET count = onboarding_sources.count + 1",
                {source});
        });
    }

    Result<int64_t> source_count(const std::string& source) override {
        return count("SELECT count FROM onboarding_sources WHERE source = $1", source);
    }

private:
    // Runs a query with one key and one number in its result. No row gives 0, as for a source
    // never counted.
    Result<int64_t> count(const char* sql, const std::string& key) {
        return m_pool.with<int64_t>([&](PgConn& conn) -> Result<int64_t> {
            int64_t found = 0;
            if (auto read = conn.run(sql, {key}, [&](const PgRow& row) { found = row.integer(0); }); !read) {
                return std::unexpected(read.error());
            }
            return found;
        });
    }

    // A write to a job the worker must still hold.
    Status held_write(const char* sql, const std::vector<Value>& params) {
        return m_pool.with_status([&](PgConn& conn) -> Status {
            if (auto written = conn.run(sql, params); !written) return written;
            // No changed row means that the id is unknown, the job has ended or was requeued, or
            // another worker has it; all get the same error. The count belongs to the connection,
            // so it is read before the connection goes back to the pool.
            if (conn.changes() == 0) return fail(lease_lost_text);
            return {};
        });
    }

    PgPool m_pool;
};

}  // namespace

Result<std::unique_ptr<JobStore>> pg_jobs(const std::string& target) {
    // sodium_init returns 1 when the library is already started, so only a negative result is a
    // failure.
    if (sodium_init() < 0) return fail("could not start the random number source");
    auto store = std::make_unique<PgJobs>(target);
    // The store is handed out only after its tables are up to date, so its methods can rely on
    // them; a database that cannot be reached is reported here.
    if (auto migrated = store->migrate(); !migrated) return std::unexpected(migrated.error());
    return std::unique_ptr<JobStore>(std::move(store));
}

}  // namespace kivro::service::store
