// The marketplace: shared pets, likes and downloads, submissions and their review, and the seeded pets a new
// user finds. Kept on its own tables of the service's database; its files live in the service's blobs under
// `market/{slug}/{rev}/…` and `submissions/{id}/…`. Its endpoints are in api/market_api.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "blobs/blobs.h"
#include "market/store.h"

namespace kivro::service::market {

struct Options {
    std::filesystem::path database;  // the service's SQLite file (shared with the jobs; own tables)
    blobs::Blobs* blobs = nullptr;   // not owned; outlives the Market
    // Every submission is listed at once, not only the service owner's (see `submit`), which always are.
    bool auto_approve = false;
    std::string pg_target;  // when set: the PostgreSQL database instead of `database`
    // A revision's files stay this long after a newer revision replaced it, for pages that read a listing just
    // before (ms).
    int64_t retired_files_after_ms = int64_t{24} * 60 * 60 * 1000;
};

// A pet checked for sharing: its manifest in the canonical form, its sheet and the idle preview strip.
struct PetFiles {
    Json manifest;
    std::string sheet;
    std::string preview;
    std::string name;
    std::string description;
};

// The checks an install makes, the layout the cards need, and a sheet that decodes; the name falls back to
// `fallback_name`. Errors are sentences for the user.
Result<PetFiles> check_pet(std::string_view manifest, std::string sheet, const std::string& fallback_name);

// The blob key of a published revision's file ("pet.json", "spritesheet.webp" or "preview.webp").
std::string file_key(const std::string& slug, int64_t rev, const char* name);

// Every method is safe to call from several threads.
class Market {
public:
    virtual ~Market() = default;

    // What the endpoints (api/market_api.h) read and change. A store failure is the error.
    virtual Result<std::vector<Pet>> list(const ListQuery& query) = 0;
    // The pet's likes after `client_key` liked it or took the like back; nothing when there is no such pet.
    virtual Result<std::optional<int64_t>> like(const std::string& slug, const std::string& client_key,
                                                bool liked) = 0;
    // False when there is no such pet.
    virtual Result<bool> count_download(const std::string& slug) = 0;
    // The latest submission of each of `source_ids` that `client_key` sent.
    virtual Result<std::vector<Submission>> latest_submissions(const std::vector<std::string>& source_ids,
                                                               const std::string& client_key) = 0;
    // Keeps a checked pet as `client_key`'s pending submission of `source_id` (its earlier pending one is
    // replaced), published at once when the marketplace approves automatically or `from_owner` (the service
    // owner's: `http::Request::from_owner`).
    virtual Status submit(const std::string& source_id, const std::string& client_key, PetFiles files,
                          bool from_owner) = 0;
    // Moves with every change this process makes to the records; what was read at one value holds until it
    // moves, or until `changes_elsewhere` does (nothing: the store cannot tell what other processes change).
    virtual uint64_t changes() const = 0;
    virtual std::optional<int64_t> changes_elsewhere() = 0;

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
