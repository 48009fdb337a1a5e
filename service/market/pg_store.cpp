// The marketplace's tables in PostgreSQL, shared by every API process and the review CLI. Every value is bound;
// the SQL texts that vary are put together from constant pieces only. Slugs compare byte by byte (COLLATE "C"),
// as in SQLite, so keyset paging holds whatever the database's own collation.
#include "market/search.h"
#include "market/store.h"
#include "market/store_rows.h"
#include "store/pg.h"

namespace kivro::service::market {

namespace {

using store::PgConn;
using store::PgRow;
using store::Value;

// `rev` holds the `seq` of the submission a pet's files came from; `retired_revisions` compares
// the two to tell the current revision from older ones. The `search` column is built with the
// 'simple' configuration, so `list` has to query with 'simple' as well. The three (key DESC, slug)
// indexes match the orders `list` can ask for, and the partial index on `seq` matches `pending`.
constexpr std::string_view schema_v1 = R"sql(
CREATE TABLE market_pets(
    slug TEXT COLLATE "C" PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    states TEXT NOT NULL,
    likes BIGINT NOT NULL DEFAULT 0 CHECK (likes >= 0),
    downloads BIGINT NOT NULL DEFAULT 0 CHECK (downloads >= 0),
    rev BIGINT NOT NULL,
    approved_at BIGINT NOT NULL,
    source_submission TEXT,
    search tsvector GENERATED ALWAYS AS (to_tsvector('simple', name || ' ' || description)) STORED
);
CREATE INDEX market_pets_recent ON market_pets(approved_at DESC, slug);
CREATE INDEX market_pets_liked ON market_pets(likes DESC, slug);
CREATE INDEX market_pets_downloaded ON market_pets(downloads DESC, slug);
CREATE INDEX market_pets_search ON market_pets USING GIN (search);

CREATE TABLE like_marks(
    slug TEXT COLLATE "C" NOT NULL,
    client_key TEXT NOT NULL,
    PRIMARY KEY (slug, client_key)
);

CREATE SEQUENCE submissions_seq;
CREATE TABLE submissions(
    id TEXT PRIMARY KEY,
    seq BIGINT NOT NULL UNIQUE,
    source_id TEXT NOT NULL,
    name TEXT NOT NULL,
    status TEXT NOT NULL CHECK (status IN ('pending', 'approved', 'rejected', 'replaced')),
    reject_reason TEXT NOT NULL DEFAULT '',
    slug TEXT NOT NULL DEFAULT '',
    created_at BIGINT NOT NULL,
    reviewed_at BIGINT NOT NULL DEFAULT 0,
    client_key TEXT NOT NULL DEFAULT ''
);
CREATE INDEX submissions_by_source ON submissions(source_id, seq DESC);
CREATE INDEX submissions_pending ON submissions(seq) WHERE status = 'pending';

CREATE TABLE market_meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
)sql";

// A statement whose parameters are numbered as they are added.
struct Statement {
    std::string sql;
    // The value at index i belongs to placeholder $(i + 1), so values are added through `next` and
    // none is removed or reordered afterwards.
    std::vector<Value> params;
    // Binds a value and gives the placeholder to put in the text: the first call gives "$1", the
    // twelfth "$12". Each placeholder names its own value, so it may stand anywhere in the SQL, or
    // in several places, whatever the order of the calls.
    std::string next(Value value) {
        params.push_back(std::move(value));
        std::string placeholder = std::to_string(params.size());
        placeholder.insert(placeholder.begin(), '$');
        return placeholder;
    }
};

// Whether the files of an approved submission's revision are gone (once a newer one replaced it).
constexpr std::string_view schema_v2 = R"sql(
ALTER TABLE submissions ADD COLUMN files_removed BOOLEAN NOT NULL DEFAULT false;
)sql";

// Each operation borrows a connection from the pool and reports a store failure as an error.
// Operations that must change several rows together run inside `conn.transaction`, where returning
// an error rolls everything back. `conn.changes()` is read right after the statement it counts, on
// the same connection, because the next statement would replace the count.
class PgStore final : public MarketStore {
public:
    explicit PgStore(const std::string& target) : m_pool(target, 8) {}

    // Must succeed before the other methods are used, since they expect the tables to be there. It
    // stands apart from the constructor so that a failure can be returned as a Status;
    // `open_pg_store` makes the call.
    Status migrate() {
        // The order of the steps matters: the second alters the `submissions` table that the first
        // creates.
        return m_pool.with_status([](PgConn& conn) { return store::migrate(conn, "market", {schema_v1, schema_v2}); });
    }

    // Appends one condition per filter to a single SELECT and then reads one page. For one search
    // word with prefixes, no whole-text pattern, no slugs and a cursor, the parameters come out as
    // $1 prefixes, $2 pattern, $3 cursor key, $4 cursor slug and $5 limit.
    Result<std::vector<Pet>> list(const ListQuery& query) override {
        const Search search = search_terms(query.text);
        Statement statement;
        // WHERE true matches all rows and lets each filter below start with AND, whether or not
        // another came before it.
        statement.sql = std::string("SELECT ") + pet_columns + " FROM market_pets WHERE true";
        // A pet has to match each word, but may do so in either of two ways: through the `search`
        // column, or through a pattern on the text, which can also find letters that the text
        // search does not index as a word's beginning.
        for (const SearchWord& word : search.words) {
            const std::string prefixes = tsquery_terms(word.text);
            statement.sql += " AND (";
            // A word that yields no tsquery terms is left to the pattern alone, because an empty
            // tsquery matches nothing.
            if (!prefixes.empty())
                statement.sql += "search @@ to_tsquery('simple', " + statement.next(prefixes) + ") OR ";
            // The newline between name and description keeps an unbroken run of letters from
            // matching half at the end of one and half at the start of the other. The backslash is
            // named as the escape character, so the pattern has to be escaped with it.
            statement.sql += "(name || E'\\n' || description) ILIKE " + statement.next(word.like) + " ESCAPE '\\')";
        }
        // Skipped when empty: an empty pattern matches only empty text, and the joined text holds
        // at least the newline, so the condition would drop every pet.
        if (!search.like.empty()) {
            statement.sql +=
                " AND (name || E'\\n' || description) ILIKE " + statement.next(search.like) + " ESCAPE '\\'";
        }
        // The slugs travel as one JSON parameter, so the statement text does not depend on how
        // many there are. A list that is present but empty matches no pet, while an absent one
        // sets no limit.
        if (query.slugs) {
            statement.sql += " AND slug IN (SELECT jsonb_array_elements_text(" +
                             statement.next(json_array(*query.slugs)) + "::jsonb))";
        }
        // A column name cannot be a bound parameter, so it is picked from these constants; a sort
        // that is neither liked nor downloaded falls to `approved_at`. The cursor's key must come
        // from a page read with the same sort, or the comparison below mixes two different
        // columns.
        const char* key = query.sort == Sort::liked        ? "likes"
                          : query.sort == Sort::downloaded ? "downloads"
                                                           : "approved_at";
        // Continues after the last row already seen. With likes as the key and a cursor of 5 and
        // "cat", the page holds pets with fewer than 5 likes, then those with exactly 5 whose slug
        // sorts after "cat". Without the slug, pets tied at 5 would be skipped or repeated.
        if (query.after) {
            const std::string at = statement.next(query.after->key);
            statement.sql += std::string(" AND (") + key + " < " + at + " OR (" + key + " = " + at + " AND slug > " +
                             statement.next(query.after->slug) + "))";
        }
        // The slug is unique, so it settles all ties and gives one fixed order. This order has to
        // agree with the cursor condition above: key downwards, slug upwards.
        statement.sql += std::string(" ORDER BY ") + key + " DESC, slug LIMIT " + statement.next(int64_t{query.limit});
        return m_pool.with<std::vector<Pet>>([&](PgConn& conn) -> Result<std::vector<Pet>> {
            std::vector<Pet> pets;
            if (auto read =
                    conn.run(statement.sql, statement.params, [&](const PgRow& row) { pets.push_back(pet_of(row)); });
                !read) {
                return std::unexpected(read.error());
            }
            return pets;
        });
    }

    Result<std::optional<Pet>> pet(const std::string& slug) override {
        return m_pool.with<std::optional<Pet>>([&](PgConn& conn) { return pet_in(conn, slug); });
    }

    // The answer holds only for the moment of the read, as another process may take the slug
    // before a pet is stored. The insert in `publish` settles that case and reports a conflict.
    Result<bool> slug_taken(const std::string& slug) override {
        auto found = pet(slug);
        if (!found) return std::unexpected(found.error());
        return found->has_value();
    }

    // Repeating a call changes nothing further: the count moves only when the client's mark does.
    // A pet with 4 likes goes to 5 on a client's first like and stays at 5 on the second.
    Result<std::optional<int64_t>> like(const std::string& slug, const std::string& client_key, bool liked) override {
        std::optional<int64_t> likes;
        auto done = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                // The pet's row is locked first, so the mark and the count change together.
                bool known = false;
                if (auto read = conn.run("SELECT 1 FROM market_pets WHERE slug = $1 FOR UPDATE", {slug},
                                         [&](const PgRow&) { known = true; });
                    !read || !known) {
                    // With no such pet, `read` is a success, so the transaction ends without an
                    // error and `likes` stays empty. The caller sees "no such pet" rather than a
                    // store failure.
                    return read;
                }
                const char* mark =
                    liked ? "INSERT INTO like_marks(slug, client_key) VALUES ($1, $2) ON CONFLICT DO NOTHING"
                          : "DELETE FROM like_marks WHERE slug = $1 AND client_key = $2";
                if (auto marked = conn.run(mark, {slug, client_key}); !marked) return marked;
                // Zero rows means the mark was already there, or already gone, and the count must
                // then stay as it is.
                if (conn.changes() == 1) {
                    // GREATEST stops the count at 0; going below would break the table's CHECK and
                    // fail the whole transaction.
                    const char* count = liked ? "UPDATE market_pets SET likes = likes + 1 WHERE slug = $1"
                                              : "UPDATE market_pets SET likes = GREATEST(likes - 1, 0) WHERE slug = $1";
                    if (auto counted = conn.run(count, {slug}); !counted) return counted;
                }
                // Read while the pet's row is still locked, so the number is the one this call
                // left and not a later client's.
                return conn.run("SELECT likes FROM market_pets WHERE slug = $1", {slug},
                                [&](const PgRow& row) { likes = row.integer(0); });
            });
        });
        if (!done) return std::unexpected(done.error());
        return likes;
    }

    // The addition happens in the database, so downloads counted at the same moment are not lost.
    // An unknown slug updates no row and gives false.
    Result<bool> count_download(const std::string& slug) override {
        return m_pool.with<bool>([&](PgConn& conn) -> Result<bool> {
            if (auto up = conn.run("UPDATE market_pets SET downloads = downloads + 1 WHERE slug = $1", {slug}); !up) {
                return std::unexpected(up.error());
            }
            return conn.changes() == 1;
        });
    }

    // Retires the client's earlier pending submission of the source and inserts the new one in one
    // transaction, so a failed insert leaves the earlier one pending. The result carries both, so
    // the caller can see what was replaced.
    Result<Added> add_submission(const Submission& submission) override {
        Added added;
        auto done = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                // Submissions of one source by one client are added one at a time, so only one of them is ever
                // pending.
                if (auto locked = conn.run("SELECT pg_advisory_xact_lock(hashtext('submission:' || $1 || ':' || $2))",
                                           {submission.source_id, submission.client_key});
                    !locked) {
                    return locked;
                }
                if (auto read = conn.run(std::string("UPDATE submissions SET status = 'replaced' WHERE source_id = $1 "
                                                     "AND client_key = $2 AND status = 'pending' RETURNING ") +
                                             submission_columns,
                                         {submission.source_id, submission.client_key},
                                         [&](const PgRow& row) { added.replaced.push_back(submission_of(row)); });
                    !read) {
                    return read;
                }
                // RETURNING gives the rows as they are after the update, so their status reads
                // 'replaced'. It is set back to the one they had before this call.
                for (Submission& replaced : added.replaced) replaced.status = SubmissionStatus::pending;
                // `seq` is drawn while the lock is held, so for one source and client a later
                // submission has the higher number. A rollback does not give a sequence number
                // back, so gaps are normal.
                return conn.run(std::string("INSERT INTO submissions(id, seq, source_id, name, status, created_at, "
                                            "client_key) VALUES ($1, nextval('submissions_seq'), $2, $3, 'pending', "
                                            "$4, $5) RETURNING ") +
                                    submission_columns,
                                {submission.id, submission.source_id, submission.name, submission.created_at,
                                 submission.client_key},
                                [&](const PgRow& row) { added.submission = submission_of(row); });
            });
        });
        if (!done) return std::unexpected(done.error());
        return added;
    }

    Result<std::optional<Submission>> submission(const std::string& id) override {
        return m_pool.with<std::optional<Submission>>([&](PgConn& conn) -> Result<std::optional<Submission>> {
            std::optional<Submission> found;
            if (auto read = conn.run(std::string("SELECT ") + submission_columns + " FROM submissions WHERE id = $1",
                                     {id}, [&](const PgRow& row) { found = submission_of(row); });
                !read) {
                return std::unexpected(read.error());
            }
            return found;
        });
    }

    // Gives at most one row per source, in order of `seq` and not of `source_ids`; a source
    // without a submission from this client is simply absent. Replaced rows are left out both of
    // the result and of the search for the highest `seq`, and the two conditions must stay alike.
    Result<std::vector<Submission>> latest_submissions(const std::vector<std::string>& source_ids,
                                                       const std::string& client_key) override {
        return submissions(std::string("SELECT ") + submission_columns +
                               " FROM submissions s WHERE s.source_id IN (SELECT jsonb_array_elements_text($1::jsonb)) "
                               "AND s.client_key = $2 AND s.status <> 'replaced' AND s.seq = (SELECT MAX(seq) FROM "
                               "submissions t WHERE t.source_id = s.source_id AND t.client_key = s.client_key AND "
                               "t.status <> 'replaced') ORDER BY s.seq",
                           {json_array(source_ids), client_key});
    }

    Result<std::vector<Submission>> pending() override {
        return submissions(
            std::string("SELECT ") + submission_columns + " FROM submissions WHERE status = 'pending' ORDER BY seq",
            {});
    }

    // The join leaves out approvals whose slug no longer has a pet. Of the rest, the one with the
    // highest `seq` wins, and nothing found gives an empty optional.
    Result<std::optional<std::string>> published_slug(const std::string& source_id,
                                                      const std::string& client_key) override {
        return m_pool.with<std::optional<std::string>>([&](PgConn& conn) -> Result<std::optional<std::string>> {
            std::optional<std::string> slug;
            if (auto read = conn.run("SELECT s.slug FROM submissions s JOIN market_pets p ON p.slug = s.slug "
                                     "WHERE s.source_id = $1 AND s.client_key = $2 AND s.status = 'approved' "
                                     "ORDER BY s.seq DESC LIMIT 1",
                                     {source_id, client_key}, [&](const PgRow& row) { slug = row.text(0); });
                !read) {
                return std::unexpected(read.error());
            }
            return slug;
        });
    }

    // A revision is due when it is not the pet's current one and a newer approved one was reviewed
    // before the limit. With submissions 5 and 9 approved, `rev` 9 and 9 reviewed at 1000, a limit
    // of 2000 gives 5; a limit of 1000 gives nothing, as the comparison is strict.
    Result<std::vector<Retired>> retired_revisions(int64_t replaced_before) override {
        return m_pool.with<std::vector<Retired>>([&](PgConn& conn) -> Result<std::vector<Retired>> {
            std::vector<Retired> found;
            if (auto read = conn.run(
                    "SELECT s.id, s.slug, s.seq FROM submissions s JOIN market_pets p ON p.slug = s.slug "
                    "WHERE s.status = 'approved' AND NOT s.files_removed AND p.rev <> s.seq AND EXISTS (SELECT 1 "
                    "FROM submissions t WHERE t.slug = s.slug AND t.status = 'approved' AND t.seq > s.seq AND "
                    "t.reviewed_at < $1) ORDER BY s.seq",
                    {replaced_before},
                    [&](const PgRow& row) {
                        found.push_back({row.text(0), row.text(1), row.integer(2)});
                    });
                !read) {
                return std::unexpected(read.error());
            }
            return found;
        });
    }

    // To be called once the files are gone: `retired_revisions` passes over a marked row, so files
    // still there would not be offered for removal again. An unknown id changes nothing and is
    // still a success.
    Status forget_revision_files(const std::string& submission_id) override {
        return m_pool.with_status([&](PgConn& conn) {
            return conn.run("UPDATE submissions SET files_removed = true WHERE id = $1", {submission_id});
        });
    }

    // Marks the submission approved and stores the pet in one transaction, so neither happens
    // without the other. An empty `submission_id` skips the marking. The outcome is `unknown` when
    // the submission was not pending, and `conflict` when the pet's row was not in the expected
    // state.
    Result<Change> publish(const Pet& pet, std::optional<int64_t> replaces, const std::string& submission_id,
                           int64_t reviewed_at) override {
        Change change = Change::done;
        auto done = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                if (!submission_id.empty()) {
                    // The status condition lets one decision through: if two reviewers act on the
                    // same submission, the second matches no row.
                    if (auto mark = conn.run("UPDATE submissions SET status = 'approved', slug = $1, reviewed_at = $2 "
                                             "WHERE id = $3 AND status = 'pending'",
                                             {pet.slug, reviewed_at, submission_id});
                        !mark) {
                        return mark;
                    }
                    if (conn.changes() != 1) {
                        change = Change::unknown;
                        return fail("not pending");  // rolls back; reported as `unknown` below
                    }
                }
                const Value source = pet.source_submission.empty() ? Value(nullptr) : Value(pet.source_submission);
                // With `replaces`, the row changes only if it still has that revision: replacing 5
                // after another publication moved the pet to 9 updates nothing. Likes, downloads
                // and `approved_at` are left alone, so a new revision keeps its counts and its
                // place among recent pets. Without `replaces`, a slug already taken inserts
                // nothing.
                Status stored =
                    replaces ? conn.run(
                                   "UPDATE market_pets SET name = $1, description = $2, states = $3, "
                                   "rev = $4, source_submission = $5 WHERE slug = $6 AND rev = $7",
                                   {pet.name, pet.description, pet.states, pet.rev, source, pet.slug, *replaces})
                             : conn.run(
                                   "INSERT INTO market_pets(slug, name, description, states, rev, "
                                   "approved_at, source_submission) VALUES ($1, $2, $3, $4, $5, $6, $7) "
                                   "ON CONFLICT (slug) DO NOTHING",
                                   {pet.slug, pet.name, pet.description, pet.states, pet.rev, pet.approved_at, source});
                if (!stored) return stored;
                if (conn.changes() != 1) {
                    change = Change::conflict;
                    // Failing here also undoes the approval above, so the submission is pending
                    // again and can be published in another attempt.
                    return fail("conflict");
                }
                return {};
            });
        });
        // The transaction fails in three cases, and `change` tells them apart: the two expected
        // outcomes were noted before failing and are returned as values, while a failure that left
        // `done` comes from the store and is an error.
        if (!done && change == Change::done) return std::unexpected(done.error());
        return change;
    }

    // One conditional UPDATE both checks and decides, so no transaction is needed. `unknown`
    // covers a missing id as well as a submission already decided or replaced.
    Result<Change> reject(const std::string& id, const std::string& reason, int64_t reviewed_at) override {
        return m_pool.with<Change>([&](PgConn& conn) -> Result<Change> {
            if (auto mark = conn.run("UPDATE submissions SET status = 'rejected', reject_reason = $1, "
                                     "reviewed_at = $2 WHERE id = $3 AND status = 'pending'",
                                     {reason, reviewed_at, id});
                !mark) {
                return std::unexpected(mark.error());
            }
            return conn.changes() == 1 ? Change::done : Change::unknown;
        });
    }

    Result<bool> seeded() override {
        return m_pool.with<bool>([&](PgConn& conn) -> Result<bool> {
            bool marked = false;
            if (auto read = conn.run("SELECT 1 FROM market_meta WHERE key = 'seeded'", {},
                                     [&](const PgRow&) { marked = true; });
                !read) {
                return std::unexpected(read.error());
            }
            return marked;
        });
    }

    // True means this call did the seeding, even if some seeds were left out because their slugs
    // were taken. The marker and the pets share a transaction, so a failure part way removes the
    // marker too and a later call can seed again.
    Result<bool> publish_seeds(const std::vector<Pet>& pets) override {
        bool inserted = false;
        auto done = m_pool.with_status([&](PgConn& conn) {
            return conn.transaction([&]() -> Status {
                // The marker goes in first: a second process seeding at the same moment waits on it, then finds
                // it there and inserts nothing.
                if (auto marked = conn.run("INSERT INTO market_meta(key, value) VALUES ('seeded', '1') "
                                           "ON CONFLICT DO NOTHING");
                    !marked || conn.changes() == 0) {
                    // Passes on either an error or a success; in the second case `inserted` is
                    // still false, which tells the caller that the seeding was done before.
                    return marked;
                }
                for (const Pet& pet : pets) {
                    // A user's pet may hold the slug already; that pet stays and the seed is left out.
                    if (auto added =
                            conn.run("INSERT INTO market_pets(slug, name, description, states, rev, "
                                     "approved_at) VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT DO NOTHING",
                                     {pet.slug, pet.name, pet.description, pet.states, pet.rev, pet.approved_at});
                        !added) {
                        return added;
                    }
                }
                inserted = true;
                return {};
            });
        });
        if (!done) return std::unexpected(done.error());
        return inserted;
    }

private:
    // Works on a connection the caller already holds. The slug is the primary key, so at most one
    // row sets `found`.
    static Result<std::optional<Pet>> pet_in(PgConn& conn, const std::string& slug) {
        std::optional<Pet> found;
        if (auto read = conn.run(std::string("SELECT ") + pet_columns + " FROM market_pets WHERE slug = $1", {slug},
                                 [&](const PgRow& row) { found = pet_of(row); });
            !read) {
            return std::unexpected(read.error());
        }
        return found;
    }

    // The statement has to select `submission_columns`, since `submission_of` reads each row in
    // that layout. Rows keep the order the statement gives them.
    Result<std::vector<Submission>> submissions(const std::string& sql, const std::vector<Value>& params) {
        return m_pool.with<std::vector<Submission>>([&](PgConn& conn) -> Result<std::vector<Submission>> {
            std::vector<Submission> found;
            if (auto read = conn.run(sql, params, [&](const PgRow& row) { found.push_back(submission_of(row)); });
                !read) {
                return std::unexpected(read.error());
            }
            return found;
        });
    }

    store::PgPool m_pool;
};

}  // namespace

// Hands the store out only after its tables are up to date; if that fails, the store is destroyed
// and the error returned. It is held as a PgStore until then because `migrate` is called on the
// concrete type.
Result<std::unique_ptr<MarketStore>> open_pg_store(const std::string& target) {
    auto store = std::make_unique<PgStore>(target);
    if (auto migrated = store->migrate(); !migrated) return std::unexpected(migrated.error());
    return std::unique_ptr<MarketStore>(std::move(store));
}

}  // namespace kivro::service::market
