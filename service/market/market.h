// The marketplace: shared pets, likes and downloads, submissions and their review, and the seeded pets a new
// user finds. Kept on its own tables of the service's database; its files live in the service's blobs under
// `market/{slug}/{rev}/…` and `submissions/{id}/…`.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "blobs/blobs.h"
#include "http/route.h"

namespace kivro::service::market {

struct Options {
    std::filesystem::path database;  // the service's SQLite file (shared with the jobs; own tables)
    blobs::Blobs* blobs = nullptr;   // not owned; outlives the Market
    bool auto_approve = false;       // submissions are listed at once (a single user's local service)
    std::string pg_target;           // when set: the PostgreSQL database instead of `database`
    // A revision's files stay this long after a newer revision replaced it, for pages that read a listing just
    // before (ms).
    int64_t retired_files_after_ms = int64_t{24} * 60 * 60 * 1000;
};

class Market {
public:
    virtual ~Market() = default;
    // Adds GET /api/marketplace/pets, POST …/pets/{slug}/like, POST …/pets/{slug}/download,
    // GET /api/marketplace/submissions and POST /api/marketplace/submit. Handlers may run on several threads.
    virtual void add_routes(http::Routes& routes) = 0;
    // Puts the seeded pets in when the marketplace has never been seeded; does nothing afterwards.
    virtual Status seed() = 0;
    // Removes the files of revisions that a newer revision of the same pet replaced longer than
    // `retired_files_after_ms` ago: no listing names them any more. Run at start-up and after a publication.
    virtual Status tidy() = 0;
    // `kivro-service review list | approve ID | reject ID REASON`: the arguments after "review". Prints to
    // `out`, errors to `err`; gives the process exit code.
    virtual int review(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) = 0;
};

Result<std::unique_ptr<Market>> open(const Options& options);

}  // namespace kivro::service::market
