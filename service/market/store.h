// Where the marketplace keeps its records: published pets with their counters, the like marks, the submissions
// and a few markers. The files themselves live in the service's blobs; records only name their revision. Every
// method is safe to call from several threads. The SQLite store is the local one; a PostgreSQL store keeps the
// same contract.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kivro::service::market {

// A published pet. Its files are `market/{slug}/{rev}/pet.json|spritesheet.webp|preview.webp`.
struct Pet {
    std::string slug;
    std::string name;
    std::string description;
    std::string states;  // the manifest's `states` object as compact JSON
    int64_t likes = 0;
    int64_t downloads = 0;
    // The publication the files belong to: the sequence number of the submission it came from (0 for a seeded
    // pet), so two publications never share a folder, even when two reviewers race for one slug.
    int64_t rev = 0;
    int64_t approved_at = 0;        // ms since the epoch of the first publication; the "recent" order
    std::string source_submission;  // empty for seeded pets
};

enum class Sort { recent, liked, downloaded };

// A place in one sort order: the sort key of a row (approved_at, likes or downloads) and its slug. Rows come in
// descending key, then ascending slug, so a (key, slug) pair names one gap between two rows whatever the counts do.
struct Position {
    int64_t key = 0;
    std::string slug;
};

struct ListQuery {
    Sort sort = Sort::recent;
    std::string text;                               // search text as typed (trimmed); empty: every pet
    std::optional<std::vector<std::string>> slugs;  // only these pets (nothing: no filter)
    std::optional<Position> after;                  // rows strictly after this place
    int limit = 36;
};

enum class SubmissionStatus { pending, approved, rejected, replaced };
const char* status_text(SubmissionStatus status);

struct Submission {
    std::string id;
    int64_t seq = 0;  // order of arrival, from 1; the `rev` of the pet it publishes
    std::string source_id;
    std::string name;  // the pet's name as sent
    SubmissionStatus status = SubmissionStatus::pending;
    std::string reject_reason;
    std::string slug;  // set once published
    int64_t created_at = 0;
    int64_t reviewed_at = 0;
    std::string client_key;
};

enum class Change { done, unknown, conflict };

class MarketStore {
public:
    virtual ~MarketStore() = default;

    // Up to `limit` approved pets in the query's order.
    virtual Result<std::vector<Pet>> list(const ListQuery& query) = 0;
    virtual Result<std::optional<Pet>> pet(const std::string& slug) = 0;
    virtual Result<bool> slug_taken(const std::string& slug) = 0;

    // Sets or clears the like mark of (slug, client) and gives the pet's like count afterwards; a second like or
    // an unlike without a mark changes nothing. Nothing when the slug is unknown.
    virtual Result<std::optional<int64_t>> like(const std::string& slug, const std::string& client_key, bool liked) = 0;
    // Counts one more install. False when the slug is unknown.
    virtual Result<bool> count_download(const std::string& slug) = 0;

    // Submissions belong to the client that sent them (`client_key`): two clients may share pets of the same local
    // id, and neither replaces, sees or republishes the other's.
    //
    // Stores a new pending submission and gives it back with its `seq`; earlier pending submissions of the same
    // source by the same client become `replaced` and are given back too, so their files can go.
    struct Added {
        Submission submission;
        std::vector<Submission> replaced;
    };
    virtual Result<Added> add_submission(const Submission& submission) = 0;
    virtual Result<std::optional<Submission>> submission(const std::string& id) = 0;
    // The client's latest submission of each of these source ids that has one (replaced ones never count).
    virtual Result<std::vector<Submission>> latest_submissions(const std::vector<std::string>& source_ids,
                                                               const std::string& client_key) = 0;
    // Pending submissions, oldest first.
    virtual Result<std::vector<Submission>> pending() = 0;
    // The slug of the pet published from the client's earlier submission of this source, if it still exists.
    virtual Result<std::optional<std::string>> published_slug(const std::string& source_id,
                                                              const std::string& client_key) = 0;

    // Publishes `pet` from a pending submission and marks that submission approved, in one transaction. Without
    // `replaces` the slug is new and goes in with zero counts; with it, the pet at that revision gets the new one
    // (its counts and first publication time stay). `conflict`: the slug was taken, or its revision moved,
    // meanwhile; `unknown`: the submission is no longer pending.
    virtual Result<Change> publish(const Pet& pet, std::optional<int64_t> replaces, const std::string& submission_id,
                                   int64_t reviewed_at) = 0;
    // Revisions published from submissions and replaced by a newer revision of the same pet approved before
    // `replaced_before` (ms since the epoch), whose files have not been removed yet: nothing refers to them.
    struct Retired {
        std::string submission_id;
        std::string slug;
        int64_t rev = 0;
    };
    virtual Result<std::vector<Retired>> retired_revisions(int64_t replaced_before) = 0;
    // The files of the revision published from this submission are gone; it is not listed as retired again.
    virtual Status forget_revision_files(const std::string& submission_id) = 0;

    // Marks a pending submission rejected with the reason shown to its sender. `unknown`: not pending.
    virtual Result<Change> reject(const std::string& id, const std::string& reason, int64_t reviewed_at) = 0;

    // A number that changes whenever another connection or process has changed the records since it was last
    // asked; nothing when the store cannot tell cheaply (callers then take every answer as possibly changed).
    virtual std::optional<int64_t> changes_elsewhere() { return std::nullopt; }

    // Seeded pets: published together with the marker, once. False when the marker was already there (nothing
    // is inserted then).
    virtual Result<bool> seeded() = 0;
    virtual Result<bool> publish_seeds(const std::vector<Pet>& pets) = 0;
};

// The store in the service's SQLite file, on its own tables and its own schema version.
Result<std::unique_ptr<MarketStore>> open_sqlite_store(const std::filesystem::path& file);
// The store in a PostgreSQL database (libpq connection string or URI), shared by any number of processes.
Result<std::unique_ptr<MarketStore>> open_pg_store(const std::string& target);

}  // namespace kivro::service::market
