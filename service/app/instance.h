// One running service: the data folder (service.db, blobs/), the job store, the marketplace, the workers and the
// HTTP server, wired together. `kivro-service serve` runs one; the service suite runs one in-process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "maker/maker.h"

namespace kivro::service::market {
class Market;
}

namespace kivro::service::app {

// What one process does: answer the API, make pets, or both (the embedded service).
enum class Role { all, api, worker };

struct Options {
    std::filesystem::path data;  // created when missing; holds the blobs, and the SQLite file unless `database`
    // Where jobs and the marketplace live: empty for the SQLite file in `data`, else a PostgreSQL connection
    // string or URI that any number of api and worker processes share.
    std::string database;
    Role role = Role::all;
    // Where bytes live: empty for files in `data`, else `s3://BUCKET?endpoint=URL` (see blobs::blobs_from).
    std::string blobs;
    std::string host = "127.0.0.1";
    int port = 8787;  // 0: any free port
    std::vector<std::string> allowed_origins;
    int workers = 1;
    double pace_seconds = 0;
    int64_t lease_ms = 30'000;       // a worker that stops renewing its job loses it after this long
    int max_working_per_client = 3;  // queued and running jobs of one client at once
    // Public mode: any interface, any origin (CORS "*"), no Host check; callers named by the trusted proxies'
    // X-Real-IP and keyed with `client_key_secret` (required), so limits and like marks hold across processes.
    bool public_mode = false;
    std::vector<std::string> trusted_proxies;
    std::string client_key_secret;
    // Every shared pet is listed at once, with no review (a service only its owner reaches).
    bool auto_approve = false;
    // Requests carrying this key (the X-Kivro-Owner-Key header) are the service owner's: their shared pets are
    // listed at once while everyone else's wait for review. The app hands its own service a new one at every
    // start. Empty: nobody's. A secret: never logged.
    std::string owner_key;
    // How long a replaced marketplace revision's files stay (ms; market::Options::retired_files_after_ms).
    int64_t retired_files_after_ms = int64_t{24} * 60 * 60 * 1000;
    bool access_log = true;
    bool log_reads = true;   // false: the access log leaves out reads answered without an error (routine polls)
    std::optional<maker::Maker> maker;  // the photo maker (GrabCut cut-out) when not given
};

class Instance {
public:
    // Opens the data folder, the stores and the marketplace (seeded once) and builds the routes. Does not listen.
    static Result<std::unique_ptr<Instance>> open(Options options);
    ~Instance();

    // Binds the listening socket; on failure `address_in_use` tells whether another program holds the address.
    // A worker process listens nowhere: nothing to bind, and its base address is empty.
    Status bind();
    bool address_in_use() const;
    std::string base_url() const;
    // Starts the workers and serves until `stop` (blocking); a worker process only works until then.
    Status run();
    // Any thread: the server stops accepting, the workers bring the jobs in hand to an end; `run` then returns.
    void stop();

private:
    struct Parts;
    explicit Instance(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

// `$XDG_DATA_HOME/kivro/service`, else `~/.local/share/kivro/service`.
std::filesystem::path default_data_folder();

}  // namespace kivro::service::app
