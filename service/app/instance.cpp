/*
 * Builds one service process from its options and controls its run and shutdown. `open` fills a
 * `Parts` in dependency order: stores, then workers, then, unless the role is worker, the
 * marketplace, the routes and the server that takes them. `run` starts the workers and blocks,
 * either in the server or on a condition variable, until `stop` is called from elsewhere. A null
 * `server` marks a worker process, and the other methods branch on it.
 */
#include "app/instance.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "api/jobs_api.h"
#include "api/market_api.h"
#include "blobs/blobs.h"
#include "http/server.h"
#include "maker/photo_maker.h"
#include "market/market.h"
#include "store/jobs.h"
#include "worker/workers.h"

namespace kivro::service::app {

// Members are destroyed in reverse order, so the server and the workers go before the stores they
// were built on. Keep a new member below whatever it points into.
struct Instance::Parts {
    std::unique_ptr<blobs::Blobs> blobs;
    std::unique_ptr<store::JobStore> jobs;
    std::unique_ptr<market::Market> market;
    std::unique_ptr<worker::Workers> workers;
    std::unique_ptr<http::Server> server;  // none in a worker process
    // A worker process waits here until `stop`.
    std::mutex stop_lock;
    std::condition_variable stopped;
    // Guarded by `stop_lock`. It is never reset, so a stopped worker process does not wait again.
    bool stopping = false;
};

Instance::Instance(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

Instance::~Instance() {
    // Stopping first means the threads are told to end while the stores they use still exist.
    stop();
}

Result<std::unique_ptr<Instance>> Instance::open(Options options) {
    std::error_code error;
    // Creates the data folder along with `blobs` inside it, even when the bytes or the database
    // live elsewhere.
    std::filesystem::create_directories(options.data / "blobs", error);
    if (error) return fail("could not create the data folder " + options.data.string() + ": " + error.message());
    const std::filesystem::path database = options.data / "service.db";
    const bool shared_database = !options.database.empty();
    // A worker process is exempt because it builds no HTTP server to hand the secret to. The
    // length is counted in bytes.
    if (options.public_mode && options.role != Role::worker && options.client_key_secret.size() < 32) {
        return fail("a public service needs a client key secret of at least 32 characters (KIVRO_CLIENT_KEY_SECRET)");
    }

    auto parts = std::make_unique<Parts>();
    if (options.blobs.empty()) {
        parts->blobs = blobs::file_blobs(options.data / "blobs");
    } else {
        auto opened = blobs::blobs_from(options.blobs);
        if (!opened) return std::unexpected(opened.error());
        parts->blobs = std::move(*opened);
    }
    // Both calls give the same kind of store, so the code below does not depend on which database
    // is behind it.
    auto jobs = shared_database ? store::pg_jobs(options.database) : store::sqlite_jobs(database);
    if (!jobs) return std::unexpected(jobs.error());
    parts->jobs = std::move(*jobs);

    worker::Options work;
    // An api process still gets a `Workers` object, with no workers in it, because the job routes
    // call `wake` on it and `run` starts it.
    work.workers = options.role == Role::api ? 0 : options.workers;
    work.pace_seconds = options.pace_seconds;
    work.lease_ms = options.lease_ms;
    // The interval is capped at one lease: with `lease_ms` 1000 it is at most 1000, however long
    // the default is.
    work.reap_every_ms = std::min<int64_t>(work.reap_every_ms, options.lease_ms);
    parts->workers = std::make_unique<worker::Workers>(*parts->jobs, *parts->blobs,
                                                       options.maker ? *options.maker : maker::photo_maker(), work);
    // A worker process ends here with `market` and `server` still null. Plain `new` is needed
    // because the constructor is private, out of reach of `make_unique`.
    if (options.role == Role::worker) return std::unique_ptr<Instance>(new Instance(std::move(parts)));

    auto market = market::open(
        {database, parts->blobs.get(), options.auto_approve, options.database, options.retired_files_after_ms});
    if (!market) return std::unexpected(market.error());
    parts->market = std::move(*market);
    // A failed seeding stops the opening, whereas a failed tidy below is only reported and the
    // service starts anyway.
    if (auto seeded = parts->market->seed(); !seeded) return std::unexpected(seeded.error());
    // Housekeeping: files of marketplace revisions replaced long enough ago.
    if (auto tidied = parts->market->tidy(); !tidied) {
        std::fprintf(stderr, "kivro-service: old marketplace revisions could not be removed: %s\n",
                     tidied.error().c_str());
    }

    http::Routes routes;
    // The wake callback captures this plain pointer because `parts` is moved into the instance
    // later; the `Workers` object itself stays at the same address.
    worker::Workers* workers = parts->workers.get();
    // A paced service takes its pace, and the drawing's own time on top.
    const int making_seconds =
        std::max(api::typical_making_seconds, static_cast<int>(std::ceil(options.pace_seconds)) + 2);
    // With `pace_seconds` 7.5, `making_seconds` is at least 8 + 2 = 10.
    api::add_job_routes(routes, {parts->jobs.get(), parts->blobs.get(), [workers] { workers->wake(); },
                                 options.max_working_per_client, making_seconds, !options.auto_approve});
    api::add_market_routes(routes, {parts->market.get()});

    http::ServerOptions serving;
    serving.host = options.host;
    serving.port = options.port;
    serving.allowed_origins = options.allowed_origins;
    serving.access_log = options.access_log;
    serving.log_reads = options.log_reads;
    serving.local = !options.public_mode;
    serving.trusted_proxies = options.trusted_proxies;
    serving.client_key_secret = options.client_key_secret;
    serving.owner_key = options.owner_key;
    parts->server = std::make_unique<http::Server>(std::move(serving), std::move(routes));
    return std::unique_ptr<Instance>(new Instance(std::move(parts)));
}

Status Instance::bind() {
    return m_parts->server ? m_parts->server->bind() : Status{};
}

bool Instance::address_in_use() const {
    return m_parts->server && m_parts->server->address_in_use();
}

std::string Instance::base_url() const {
    return m_parts->server ? m_parts->server->base_url() : std::string();
}

Status Instance::run() {
    // If the workers cannot start, nothing is served and the error goes back to the caller.
    if (auto started = m_parts->workers->start(); !started) return started;
    if (m_parts->server) {
        m_parts->server->run();
    } else {
        std::unique_lock guard(m_parts->stop_lock);
        // The predicate covers a `stop` that came before this wait, as well as spurious wake-ups.
        m_parts->stopped.wait(guard, [&] { return m_parts->stopping; });
    }
    m_parts->workers->stop();
    return {};
}

void Instance::stop() {
    if (m_parts->server) m_parts->server->stop();
    {
        std::lock_guard guard(m_parts->stop_lock);
        m_parts->stopping = true;
        m_parts->stopped.notify_all();
    }
    // `run` and the destructor also lead to this call, so `Workers::stop` has to accept being
    // called repeatedly.
    m_parts->workers->stop();
}

std::filesystem::path default_data_folder() {
    // Only an absolute path counts; a relative or empty value falls through to `HOME`.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return std::filesystem::path(data) / "kivro" / "service";
    }
    const char* home = std::getenv("HOME");
    // With `HOME` unset or empty the folder is relative to the current directory:
    // `./.local/share/kivro/service`.
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "kivro" / "service";
}

}  // namespace kivro::service::app
