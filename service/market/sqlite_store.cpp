// The marketplace's tables in the service's SQLite file. Every value is bound; the few SQL texts that vary are
// put together from constant pieces only (sort order, whether a search is given), never from a request.
#include <mutex>

#include "base/json.h"
#include "market/search.h"
#include "market/store.h"
#include "market/store_rows.h"
#include "store/sqlite.h"

namespace kivro::service::market {

const char* status_text(SubmissionStatus status) {
    switch (status) {
        case SubmissionStatus::pending:
            return "pending";
        case SubmissionStatus::approved:
            return "approved";
        case SubmissionStatus::rejected:
            return "rejected";
        case SubmissionStatus::replaced:
            return "replaced";
    }
    return "pending";
}

namespace {

using store::CommitWatch;
using store::Db;
using store::Row;
using store::Value;

// migrate writes this number once its steps have run. A further schema text needs a higher number
// here and its own version test there, or existing files would not get it.
constexpr int schema_version = 2;

// Version 1. `market_pets.id` is the search index's row id (a declared INTEGER PRIMARY KEY, so VACUUM keeps it).
constexpr const char* schema_v1 = R"sql(
CREATE TABLE market_pets(
    id INTEGER PRIMARY KEY,
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    states TEXT NOT NULL,
    likes INTEGER NOT NULL DEFAULT 0 CHECK (likes >= 0),
    downloads INTEGER NOT NULL DEFAULT 0 CHECK (downloads >= 0),
    rev INTEGER NOT NULL,
    approved_at INTEGER NOT NULL,
    source_submission TEXT
) STRICT;
CREATE INDEX market_pets_recent ON market_pets(approved_at DESC, slug);
CREATE INDEX market_pets_liked ON market_pets(likes DESC, slug);
CREATE INDEX market_pets_downloaded ON market_pets(downloads DESC, slug);

CREATE VIRTUAL TABLE market_search USING fts5(name, description, content='market_pets', content_rowid='id',
    tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER market_pets_search_insert AFTER INSERT ON market_pets BEGIN
    INSERT INTO market_search(rowid, name, description) VALUES (new.id, new.name, new.description);
END;
CREATE TRIGGER market_pets_search_delete AFTER DELETE ON market_pets BEGIN
    INSERT INTO market_search(market_search, rowid, name, description)
        VALUES ('delete', old.id, old.name, old.description);
END;
CREATE TRIGGER market_pets_search_update AFTER UPDATE OF name, description ON market_pets BEGIN
    INSERT INTO market_search(market_search, rowid, name, description)
        VALUES ('delete', old.id, old.name, old.description);
    INSERT INTO market_search(rowid, name, description) VALUES (new.id, new.name, new.description);
END;

CREATE TABLE like_marks(
    slug TEXT NOT NULL,
    client_key TEXT NOT NULL,
    PRIMARY KEY (slug, client_key)
) STRICT, WITHOUT ROWID;

CREATE TABLE submissions(
    id TEXT PRIMARY KEY,
    seq INTEGER NOT NULL UNIQUE,
    source_id TEXT NOT NULL,
    name TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected', 'replaced')),
    reject_reason TEXT NOT NULL DEFAULT '',
    slug TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL,
    reviewed_at INTEGER NOT NULL DEFAULT 0,
    client_key TEXT NOT NULL DEFAULT ''
) STRICT;
CREATE INDEX submissions_by_source ON submissions(source_id, seq DESC);
CREATE INDEX submissions_pending ON submissions(status, seq);
)sql";

// Version 2: whether the files of an approved submission's revision are gone (once a newer one replaced it).
constexpr const char* schema_v2 = R"sql(
ALTER TABLE submissions ADD COLUMN files_removed INTEGER NOT NULL DEFAULT 0;
)sql";

// One connection behind one mutex. Each public method but changes_elsewhere takes the lock itself,
// because changes() speaks of the last statement on the connection and must be read before another
// thread runs one. The mutex is not recursive: the private helpers expect it to be held and must
// not call a public method. Statements that belong together run in a transaction, whose callback
// undoes them by returning an error.
class SqliteStore final : public MarketStore {
public:
    SqliteStore(std::unique_ptr<Db> db, const std::filesystem::path& file) : m_db(std::move(db)), m_commits(file) {}

    // Brings a file of any earlier schema up to date. market_meta is made ahead of the
    // transaction, since the version is read from it; on a file that has it already the statement
    // does nothing.
    Status migrate() {
        std::lock_guard lock(m_mutex);
        if (auto made = m_db->exec("CREATE TABLE IF NOT EXISTS market_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
                                   "STRICT");
            !made) {
            return made;
        }
        return m_db->transaction([&]() -> Status {
            // Without a stored row the version stays 0 and both steps run; a file at 1 gets only
            // the second, one at 2 neither. Steps and number commit together, so a failed step
            // leaves the old number beside the old tables.
            int64_t version = 0;
            if (auto read = m_db->run("SELECT CAST(value AS INTEGER) FROM market_meta WHERE key = 'schema'", {},
                                      [&](const Row& row) { version = row.integer(0); });
                !read) {
                return read;
            }
            // Without this stop the write at the end would put a lower number on tables that a
            // newer schema has shaped.
            if (version > schema_version) {
                return fail("the marketplace tables are newer than this program (schema " + std::to_string(version) +
                            ")");
            }
            if (version < 1) {
                if (auto made = m_db->exec(schema_v1); !made) return made;
            }
            if (version < 2) {
                if (auto made = m_db->exec(schema_v2); !made) return made;
            }
            return m_db->run(
                "INSERT INTO market_meta(key, value) VALUES ('schema', ?) "
                "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                {std::to_string(schema_version)});
        });
    }

    // Builds the statement piece by piece. Each piece with a ? adds its values at once, so params
    // keeps the order of the placeholders; WHERE 1 lets every condition begin with AND. The lock
    // is taken only for the query, as the building touches nothing shared.
    Result<std::vector<Pet>> list(const ListQuery& query) override {
        const Search search = search_terms(query.text);
        std::string sql = std::string("SELECT ") + pet_columns + " FROM market_pets WHERE 1";
        std::vector<Value> params;
        for (const SearchWord& word : search.words) {
            // One group per word, so a pet must satisfy every word. The index finds beginnings of
            // words with accents folded, LIKE finds the word inside others. The newline joins name
            // and description without letting a word match across the seam, since no word holds
            // whitespace.
            sql +=
                " AND (id IN (SELECT rowid FROM market_search WHERE market_search MATCH ?)"
                " OR (name || char(10) || description) LIKE ? ESCAPE '\\')";
            params.emplace_back(word.match);
            params.emplace_back(word.like);
        }
        if (!search.like.empty()) {
            sql += " AND (name || char(10) || description) LIKE ? ESCAPE '\\'";
            params.emplace_back(search.like);
        }
        // The slugs travel as one JSON text, so their number does not change the SQL. No list
        // means no condition; a list that is present but empty still adds it.
        if (query.slugs) {
            sql += " AND slug IN (SELECT value FROM json_each(?))";
            params.emplace_back(json_array(*query.slugs));
        }
        const char* key = query.sort == Sort::liked        ? "likes"
                          : query.sort == Sort::downloaded ? "downloads"
                                                           : "approved_at";
        // Continues after the last row given, in the order of ORDER BY: falling key, then rising
        // slug. After key 5 and slug "fox" come the pets with 5 and a later slug such as "owl",
        // then those below 5. The key must belong to the same sort as the query.
        if (query.after) {
            sql += std::string(" AND (") + key + " < ? OR (" + key + " = ? AND slug > ?))";
            params.emplace_back(query.after->key);
            params.emplace_back(query.after->key);
            params.emplace_back(query.after->slug);
        }
        sql += std::string(" ORDER BY ") + key + " DESC, slug LIMIT ?";
        params.emplace_back(int64_t{query.limit});

        std::vector<Pet> pets;
        std::lock_guard lock(m_mutex);
        if (auto read = m_db->run(sql, params, [&](const Row& row) { pets.push_back(pet_of(row)); }); !read) {
            return std::unexpected(read.error());
        }
        return pets;
    }

    Result<std::optional<Pet>> pet(const std::string& slug) override {
        std::lock_guard lock(m_mutex);
        return pet_locked(slug);
    }

    // Looks only at published pets, not at submissions. The answer can be outdated once the lock
    // is released; publish finds that out through the unique slug and reports a conflict.
    Result<bool> slug_taken(const std::string& slug) override {
        std::lock_guard lock(m_mutex);
        bool taken = false;
        if (auto read =
                m_db->run("SELECT 1 FROM market_pets WHERE slug = ?", {slug}, [&](const Row&) { taken = true; });
            !read) {
            return std::unexpected(read.error());
        }
        return taken;
    }

    // The mark in like_marks decides whether the counter moves, so repeating a like or an unlike
    // changes nothing. Both are written in one transaction to keep them in step.
    Result<std::optional<int64_t>> like(const std::string& slug, const std::string& client_key, bool liked) override {
        std::lock_guard lock(m_mutex);
        std::optional<int64_t> likes;
        auto done = m_db->transaction([&]() -> Status {
            bool known = false;
            if (auto read =
                    m_db->run("SELECT 1 FROM market_pets WHERE slug = ?", {slug}, [&](const Row&) { known = true; });
                !read || !known) {
                // For an unknown slug read is a success, so the transaction ends without error and
                // likes stays empty, which tells the caller that there is no such pet.
                return read;
            }
            if (liked) {
                if (auto mark = m_db->run("INSERT OR IGNORE INTO like_marks(slug, client_key) VALUES (?, ?)",
                                          {slug, client_key});
                    !mark) {
                    return mark;
                }
                // An ignored insert changes no row: the first like of a client takes 4 to 5, its
                // second leaves 5.
                if (m_db->changes() == 1) {
                    if (auto up = m_db->run("UPDATE market_pets SET likes = likes + 1 WHERE slug = ?", {slug}); !up) {
                        return up;
                    }
                }
            } else {
                if (auto mark =
                        m_db->run("DELETE FROM like_marks WHERE slug = ? AND client_key = ?", {slug, client_key});
                    !mark) {
                    return mark;
                }
                if (m_db->changes() == 1) {
                    // The floor keeps the column's CHECK satisfied; at 0 the plain subtraction
                    // would fail and undo the removal of the mark too.
                    if (auto down =
                            m_db->run("UPDATE market_pets SET likes = MAX(likes - 1, 0) WHERE slug = ?", {slug});
                        !down) {
                        return down;
                    }
                }
            }
            return m_db->run("SELECT likes FROM market_pets WHERE slug = ?", {slug},
                             [&](const Row& row) { likes = row.integer(0); });
        });
        if (!done) return std::unexpected(done.error());
        return likes;
    }

    Result<bool> count_download(const std::string& slug) override {
        std::lock_guard lock(m_mutex);
        if (auto up = m_db->run("UPDATE market_pets SET downloads = downloads + 1 WHERE slug = ?", {slug}); !up) {
            return std::unexpected(up.error());
        }
        return m_db->changes() == 1;
    }

    // Leaves one pending submission per source and client: older ones become 'replaced' and are
    // handed back, and the new one takes their place in the same transaction.
    Result<Added> add_submission(const Submission& submission) override {
        std::lock_guard lock(m_mutex);
        Added added;
        auto done = m_db->transaction([&]() -> Status {
            const std::string select =
                std::string("SELECT ") + submission_columns +
                " FROM submissions WHERE source_id = ? AND client_key = ? AND status = 'pending'";
            // Read before the UPDATE, as its condition finds nothing afterwards. The copies
            // therefore show the rows as they were while pending.
            if (auto read = m_db->run(select, {submission.source_id, submission.client_key},
                                      [&](const Row& row) { added.replaced.push_back(submission_of(row)); });
                !read) {
                return read;
            }
            if (auto mark = m_db->run("UPDATE submissions SET status = 'replaced' WHERE source_id = ? AND "
                                      "client_key = ? AND status = 'pending'",
                                      {submission.source_id, submission.client_key});
                !mark) {
                return mark;
            }
            // The next seq is one above the highest: 1 in an empty table, 8 after 7. No statement
            // here deletes submissions, so a number is not given twice.
            if (auto insert = m_db->run("INSERT INTO submissions(id, seq, source_id, name, status, created_at, "
                                        "client_key) VALUES (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM submissions), "
                                        "?, ?, 'pending', ?, ?)",
                                        {submission.id, submission.source_id, submission.name, submission.created_at,
                                         submission.client_key});
                !insert) {
                return insert;
            }
            const std::string again = std::string("SELECT ") + submission_columns + " FROM submissions WHERE id = ?";
            return m_db->run(again, {submission.id}, [&](const Row& row) { added.submission = submission_of(row); });
        });
        if (!done) return std::unexpected(done.error());
        return added;
    }

    Result<std::optional<Submission>> submission(const std::string& id) override {
        std::lock_guard lock(m_mutex);
        std::optional<Submission> found;
        const std::string select = std::string("SELECT ") + submission_columns + " FROM submissions WHERE id = ?";
        if (auto read = m_db->run(select, {id}, [&](const Row& row) { found = submission_of(row); }); !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    Result<std::vector<Submission>> latest_submissions(const std::vector<std::string>& source_ids,
                                                       const std::string& client_key) override {
        std::lock_guard lock(m_mutex);
        std::vector<Submission> found;
        // The inner query picks the highest seq per source and client among rows not replaced: of
        // 3 approved, 5 rejected and 7 replaced, it is 5. A source without such a row is missing
        // from the result, and the order is that of seq, not of source_ids.
        const std::string select =
            std::string("SELECT ") + submission_columns +
            " FROM submissions s WHERE s.source_id IN (SELECT value FROM json_each(?)) AND s.client_key = ? AND "
            "s.status != 'replaced' AND s.seq = (SELECT MAX(seq) FROM submissions t WHERE t.source_id = s.source_id "
            "AND t.client_key = s.client_key AND t.status != 'replaced') ORDER BY s.seq";
        if (auto read = m_db->run(select, {json_array(source_ids), client_key},
                                  [&](const Row& row) { found.push_back(submission_of(row)); });
            !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    Result<std::vector<Submission>> pending() override {
        std::lock_guard lock(m_mutex);
        std::vector<Submission> found;
        const std::string select =
            std::string("SELECT ") + submission_columns + " FROM submissions WHERE status = 'pending' ORDER BY seq";
        if (auto read = m_db->run(select, {}, [&](const Row& row) { found.push_back(submission_of(row)); }); !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    // The join drops approvals whose pet is no longer published, so an older approval with a pet
    // still there is used before giving up. Pending submissions do not count.
    Result<std::optional<std::string>> published_slug(const std::string& source_id,
                                                      const std::string& client_key) override {
        std::lock_guard lock(m_mutex);
        std::optional<std::string> slug;
        if (auto read = m_db->run("SELECT s.slug FROM submissions s JOIN market_pets p ON p.slug = s.slug "
                                  "WHERE s.source_id = ? AND s.client_key = ? AND s.status = 'approved' "
                                  "ORDER BY s.seq DESC LIMIT 1",
                                  {source_id, client_key}, [&](const Row& row) { slug = row.text(0); });
            !read) {
            return std::unexpected(read.error());
        }
        return slug;
    }

    // A revision is retired when it is not the pet's current one and a later approval of the same
    // slug was reviewed before the given time. The wait thus counts from the successor's review,
    // not its own: with seq 4 and 9 approved, 9 reviewed at 100 and the pet's rev 9, a limit of
    // 101 returns 4 and a limit of 100 nothing.
    Result<std::vector<Retired>> retired_revisions(int64_t replaced_before) override {
        std::lock_guard lock(m_mutex);
        std::vector<Retired> found;
        if (auto read = m_db->run(
                "SELECT s.id, s.slug, s.seq FROM submissions s JOIN market_pets p ON p.slug = s.slug "
                "WHERE s.status = 'approved' AND s.files_removed = 0 AND p.rev <> s.seq AND EXISTS (SELECT 1 FROM "
                "submissions t WHERE t.slug = s.slug AND t.status = 'approved' AND t.seq > s.seq AND t.reviewed_at < "
                "?) "
                "ORDER BY s.seq",
                {replaced_before},
                [&](const Row& row) {
                    found.push_back({row.text(0), row.text(1), row.integer(2)});
                });
            !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    // The mark takes the revision out of retired_revisions, so it belongs after the files are
    // removed; set earlier, files whose removal failed would not be listed again. An unknown id
    // changes no row and gives no error.
    Status forget_revision_files(const std::string& submission_id) override {
        std::lock_guard lock(m_mutex);
        return m_db->run("UPDATE submissions SET files_removed = 1 WHERE id = ?", {submission_id});
    }

    // Approves the submission and stores the pet in one transaction, so neither happens without
    // the other. An empty submission_id skips the approval; an empty replaces asks for a new slug,
    // a number for the update of exactly that revision.
    Result<Change> publish(const Pet& pet, std::optional<int64_t> replaces, const std::string& submission_id,
                           int64_t reviewed_at) override {
        std::lock_guard lock(m_mutex);
        // Set inside the callback before it fails on purpose, so that a refusal can be told from a
        // database error after the rollback.
        Change change = Change::done;
        auto done = m_db->transaction([&]() -> Status {
            if (!submission_id.empty()) {
                if (auto mark = m_db->run("UPDATE submissions SET status = 'approved', slug = ?, reviewed_at = ? "
                                          "WHERE id = ? AND status = 'pending'",
                                          {pet.slug, reviewed_at, submission_id});
                    !mark) {
                    return mark;
                }
                // No row changes either when the submission was already decided or replaced, so it
                // cannot be approved twice.
                if (m_db->changes() != 1) {
                    change = Change::unknown;
                    return fail("not pending");  // rolls back; reported as `unknown` below
                }
            }
            auto stored = store_pet(pet, replaces);
            if (!stored) return std::unexpected(stored.error());
            // The rollback takes back the approval above as well: the submission is pending again
            // and can still be published under another slug or revision.
            if (!*stored) {
                change = Change::conflict;
                return fail("conflict");
            }
            return {};
        });
        if (!done && change == Change::done) return std::unexpected(done.error());
        return change;
    }

    Result<Change> reject(const std::string& id, const std::string& reason, int64_t reviewed_at) override {
        std::lock_guard lock(m_mutex);
        if (auto mark = m_db->run("UPDATE submissions SET status = 'rejected', reject_reason = ?, reviewed_at = ? "
                                  "WHERE id = ? AND status = 'pending'",
                                  {reason, reviewed_at, id});
            !mark) {
            return std::unexpected(mark.error());
        }
        return m_db->changes() == 1 ? Change::done : Change::unknown;
    }

    Result<bool> seeded() override {
        std::lock_guard lock(m_mutex);
        return seeded_locked();
    }

    // Moves with every commit to the file (the review command, another service on the same data, this process's
    // own too), read without the store's lock: the listing asks on every request.
    std::optional<int64_t> changes_elsewhere() override { return m_commits.current(); }

    // Happens once per file: pets and mark commit together, and a marked file is left alone even
    // if the list has grown since. The result is true when this call set the mark, including when
    // every seed was left out for a taken slug.
    Result<bool> publish_seeds(const std::vector<Pet>& pets) override {
        std::lock_guard lock(m_mutex);
        bool inserted = false;
        auto done = m_db->transaction([&]() -> Status {
            auto already = seeded_locked();
            if (!already) return std::unexpected(already.error());
            if (*already) return {};
            for (const Pet& pet : pets) {
                // A user's pet may hold the slug already; that pet stays and the seed is left out.
                if (auto added = m_db->run(std::string("INSERT OR IGNORE INTO market_pets(") +
                                               "slug, name, description, states, rev, approved_at) "
                                               "VALUES (?, ?, ?, ?, ?, ?)",
                                           {pet.slug, pet.name, pet.description, pet.states, pet.rev, pet.approved_at});
                    !added) {
                    return added;
                }
            }
            inserted = true;
            // A plain INSERT: if the mark exists after all, the primary key makes it fail and the
            // seeds are rolled back with it.
            return m_db->run("INSERT INTO market_meta(key, value) VALUES ('seeded', '1')");
        });
        if (!done) return std::unexpected(done.error());
        return inserted;
    }

private:
    Result<std::optional<Pet>> pet_locked(const std::string& slug) {
        std::optional<Pet> found;
        const std::string select = std::string("SELECT ") + pet_columns + " FROM market_pets WHERE slug = ?";
        if (auto read = m_db->run(select, {slug}, [&](const Row& row) { found = pet_of(row); }); !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    // Apart from seeded because publish_seeds already holds the mutex and would lock itself out by
    // calling the public method.
    Result<bool> seeded_locked() {
        bool marked = false;
        if (auto read =
                m_db->run("SELECT 1 FROM market_meta WHERE key = 'seeded'", {}, [&](const Row&) { marked = true; });
            !read) {
            return std::unexpected(read.error());
        }
        return marked;
    }

    // Inside a transaction: a new slug, or the next revision of an existing one. False on conflict.
    Result<bool> store_pet(const Pet& pet, std::optional<int64_t> replaces) {
        const Value source = pet.source_submission.empty() ? Value(nullptr) : Value(pet.source_submission);
        if (!replaces) {
            if (auto added =
                    m_db->run("INSERT OR IGNORE INTO market_pets(slug, name, description, states, rev, "
                              "approved_at, source_submission) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              {pet.slug, pet.name, pet.description, pet.states, pet.rev, pet.approved_at, source});
                !added) {
                return std::unexpected(added.error());
            }
            return m_db->changes() == 1;
        }
        // The condition on rev catches a concurrent update: if two callers both saw revision 4 and
        // the first stored 9, the second matches no row. approved_at, likes and downloads are not
        // set, so an updated pet keeps its counts and its place in the recent order.
        if (auto updated = m_db->run("UPDATE market_pets SET name = ?, description = ?, states = ?, rev = ?, "
                                     "source_submission = ? WHERE slug = ? AND rev = ?",
                                     {pet.name, pet.description, pet.states, pet.rev, source, pet.slug, *replaces});
            !updated) {
            return std::unexpected(updated.error());
        }
        // SQLite leaves rows written by triggers out of this count, so the upkeep of market_search
        // does not disturb it.
        return m_db->changes() == 1;
    }

    std::mutex m_mutex;
    std::unique_ptr<Db> m_db;
    CommitWatch m_commits;
};

}  // namespace

// Hands out a store only after migrate succeeded, so the other methods can count on the tables
// being there.
Result<std::unique_ptr<MarketStore>> open_sqlite_store(const std::filesystem::path& file) {
    auto db = Db::open(file);
    if (!db) return std::unexpected(db.error());
    auto store = std::make_unique<SqliteStore>(std::move(*db), file);
    if (auto migrated = store->migrate(); !migrated) return std::unexpected(migrated.error());
    return store;
}

}  // namespace kivro::service::market
