#include "app/instance.h"

#include <cstdlib>
#include <system_error>

#include "api/jobs_api.h"
#include "blobs/blobs.h"
#include "http/server.h"
#include "maker/photo_maker.h"
#include "market/market.h"
#include "store/jobs.h"
#include "worker/workers.h"

namespace kivro::service::app {

struct Instance::Parts {
    std::unique_ptr<blobs::Blobs> blobs;
    std::unique_ptr<store::JobStore> jobs;
    std::unique_ptr<market::Market> market;
    std::unique_ptr<worker::Workers> workers;
    std::unique_ptr<http::Server> server;
};

Instance::Instance(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}

Instance::~Instance() {
    stop();
}

Result<std::unique_ptr<Instance>> Instance::open(Options options) {
    std::error_code error;
    std::filesystem::create_directories(options.data / "blobs", error);
    if (error) return fail("could not create the data folder " + options.data.string() + ": " + error.message());
    const std::filesystem::path database = options.data / "service.db";

    auto parts = std::make_unique<Parts>();
    parts->blobs = blobs::file_blobs(options.data / "blobs");
    auto jobs = store::sqlite_jobs(database);
    if (!jobs) return std::unexpected(jobs.error());
    parts->jobs = std::move(*jobs);
    auto market = market::open({database, parts->blobs.get(), options.auto_approve, {}});
    if (!market) return std::unexpected(market.error());
    parts->market = std::move(*market);
    if (auto seeded = parts->market->seed(); !seeded) return std::unexpected(seeded.error());

    worker::Options work;
    work.workers = options.workers;
    work.pace_seconds = options.pace_seconds;
    parts->workers = std::make_unique<worker::Workers>(*parts->jobs, *parts->blobs,
                                                       options.maker ? *options.maker : maker::photo_maker(), work);

    http::Routes routes;
    worker::Workers* workers = parts->workers.get();
    api::add_job_routes(routes, {parts->jobs.get(), parts->blobs.get(), [workers] { workers->wake(); }});
    parts->market->add_routes(routes);

    http::ServerOptions serving;
    serving.host = options.host;
    serving.port = options.port;
    serving.allowed_origins = options.allowed_origins;
    serving.access_log = options.access_log;
    parts->server = std::make_unique<http::Server>(std::move(serving), std::move(routes));
    return std::unique_ptr<Instance>(new Instance(std::move(parts)));
}

Status Instance::bind() {
    return m_parts->server->bind();
}

bool Instance::address_in_use() const {
    return m_parts->server->address_in_use();
}

std::string Instance::base_url() const {
    return m_parts->server->base_url();
}

Status Instance::run() {
    if (auto started = m_parts->workers->start(); !started) return started;
    m_parts->server->run();
    m_parts->workers->stop();
    return {};
}

void Instance::stop() {
    m_parts->server->stop();
    m_parts->workers->stop();
}

std::filesystem::path default_data_folder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
        return std::filesystem::path(data) / "kivro" / "service";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "kivro" / "service";
}

}  // namespace kivro::service::app
