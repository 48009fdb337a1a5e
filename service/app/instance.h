// One running service: the data folder (service.db, blobs/), the job store, the marketplace, the workers and the
// HTTP server, wired together. `kivro-service serve` runs one; the service suite runs one in-process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "maker/maker.h"

namespace kivro::service::market {
class Market;
}

namespace kivro::service::app {

struct Options {
    std::filesystem::path data;  // created when missing
    std::string host = "127.0.0.1";
    int port = 8787;  // 0: any free port
    std::vector<std::string> allowed_origins;
    int workers = 1;
    double pace_seconds = 0;
    bool auto_approve = false;
    bool access_log = true;
    std::optional<maker::Maker> maker;  // the photo maker (GrabCut cut-out) when not given
};

class Instance {
public:
    // Opens the data folder, the stores and the marketplace (seeded once) and builds the routes. Does not listen.
    static Result<std::unique_ptr<Instance>> open(Options options);
    ~Instance();

    // Binds the listening socket; on failure `address_in_use` tells whether another program holds the address.
    Status bind();
    bool address_in_use() const;
    std::string base_url() const;
    // Starts the workers and serves until `stop` (blocking).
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
