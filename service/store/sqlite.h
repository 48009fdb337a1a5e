// A small owner of one SQLite connection: WAL, a busy timeout, foreign keys, prepared statements only. Values are
// always bound, never spliced into SQL text. One Db is used by one thread at a time (callers lock around it);
// several Db objects may open the same file (WAL lets readers run beside the one writer).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

#include "base/result.h"

namespace kivro::service::store {

// BEGIN (as `begin` says) … COMMIT on `conn`, rolled back when `body` or the commit fails.
template <typename Conn, typename Body>
Status in_transaction(Conn& conn, std::string_view begin, const Body& body) {
    if (auto begun = conn.exec(begin); !begun) return begun;
    Status result = body();
    if (!result) {
        (void)conn.exec("ROLLBACK");
        return result;
    }
    if (auto committed = conn.exec("COMMIT"); !committed) {
        (void)conn.exec("ROLLBACK");
        return committed;
    }
    return {};
}

using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

class Row {
public:
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;  // "" for NULL
    bool is_null(int column) const;

private:
    sqlite3_stmt* m_statement;
};

class Db {
public:
    // Opens (creating when missing) the database file and applies WAL, `busy_timeout` (ms) and foreign keys.
    static Result<std::unique_ptr<Db>> open(const std::filesystem::path& file, int busy_timeout_ms = 5000);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs SQL text with no parameters (schema, pragmas). Several statements may be given at once.
    Status exec(std::string_view sql);
    // Runs one statement with bound parameters (`?` in order); `each` is called for every result row.
    Status run(std::string_view sql, const std::vector<Value>& params = {},
               const std::function<void(const Row&)>& each = {});
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() const;

    // BEGIN IMMEDIATE … COMMIT; rolled back when `body` fails. Not re-entrant.
    Status transaction(const std::function<Status()>& body);

private:
    explicit Db(sqlite3* db) : m_db(db) {}
    sqlite3_stmt* prepared(std::string_view sql);

    sqlite3* m_db;
    std::vector<std::pair<std::string, sqlite3_stmt*>> m_cache;  // statements kept prepared by their text
};

// A number that moves whenever anything commits to a database file: a connection of this process or of another.
// Answers kept with the number they were built at stay right while it has not moved. It is read from the header
// of the file's WAL index (the "-shm" file every connection maps), which every commit rewrites: no lock, no system
// call. Where that file cannot be mapped, each calling thread reads SQLite's data_version through a connection of
// its own instead.
class CommitWatch {
public:
    explicit CommitWatch(std::filesystem::path file) : m_file(std::move(file)) {}
    ~CommitWatch();
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;
    // Nothing when it cannot be told now (the file unreadable, a commit being written).
    std::optional<int64_t> current();

private:
    std::optional<int64_t> from_index() const;
    std::optional<int64_t> from_data_version();

    struct Reader {
        std::unique_ptr<Db> db;
        int64_t seen = -1;  // the connection's data_version when last read; -1: never read
    };
    std::filesystem::path m_file;
    std::once_flag m_mapping;
    const volatile unsigned char* m_index = nullptr;  // the WAL index's first bytes, mapped read-only; or none
    std::shared_mutex m_lock;                         // the map only: each thread uses its own Reader
    std::map<std::thread::id, Reader> m_readers;
    std::atomic<int64_t> m_count{0};
};

}  // namespace kivro::service::store
