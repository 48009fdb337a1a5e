// A small owner of PostgreSQL connections through libpq's C API: prepared statements only (every SQL text is
// prepared once per connection and run with bound values, never with values spliced in), transactions, and a
// pool that hands each caller a connection of its own. Connection strings come from the caller (settings or the
// environment); libpq's own variables (PGPASSWORD, PGPASSFILE, PGSSLMODE…) apply, and no text of this module
// ever prints a connection string.
#pragma once

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "store/sqlite.h"

namespace kivro::service::store {

// libpq is loaded when a PostgreSQL database is first opened, not linked: only the scaled-out service uses it, and
// a desktop installation of the service (SQLite) then needs no PostgreSQL client library. Its functions are called
// through this table, filled by PgConn::open before it makes the first connection; every other caller holds a
// connection or a result and so comes after that.
struct Libpq {
    decltype(&::PQclear) PQclear = nullptr;
    decltype(&::PQcmdTuples) PQcmdTuples = nullptr;
    decltype(&::PQconnectdb) PQconnectdb = nullptr;
    decltype(&::PQconsumeInput) PQconsumeInput = nullptr;
    decltype(&::PQerrorMessage) PQerrorMessage = nullptr;
    decltype(&::PQexec) PQexec = nullptr;
    decltype(&::PQexecPrepared) PQexecPrepared = nullptr;
    decltype(&::PQfinish) PQfinish = nullptr;
    decltype(&::PQfreemem) PQfreemem = nullptr;
    decltype(&::PQgetisnull) PQgetisnull = nullptr;
    decltype(&::PQgetlength) PQgetlength = nullptr;
    decltype(&::PQgetvalue) PQgetvalue = nullptr;
    decltype(&::PQnotifies) PQnotifies = nullptr;
    decltype(&::PQntuples) PQntuples = nullptr;
    decltype(&::PQprepare) PQprepare = nullptr;
    decltype(&::PQresultStatus) PQresultStatus = nullptr;
    decltype(&::PQsetNoticeProcessor) PQsetNoticeProcessor = nullptr;
    decltype(&::PQsocket) PQsocket = nullptr;
    decltype(&::PQstatus) PQstatus = nullptr;
    decltype(&::PQtransactionStatus) PQtransactionStatus = nullptr;
};
const Libpq& libpq();

// Whether `text` names a PostgreSQL database ("postgresql://…", "postgres://…" or a "key=value" string).
bool is_pg_target(std::string_view text);

class PgRow {
public:
    PgRow(const PGresult* result, int row) : m_result(result), m_row(row) {}
    int64_t integer(int column) const;  // 0 for NULL
    std::string text(int column) const;  // "" for NULL
    bool is_null(int column) const;

private:
    const PGresult* m_result;
    int m_row;
};

class PgConn {
public:
    static Result<std::unique_ptr<PgConn>> open(const std::string& target);
    ~PgConn();
    PgConn(const PgConn&) = delete;
    PgConn& operator=(const PgConn&) = delete;

    // Runs SQL text with no parameters (schema); several statements may be given at once.
    Status exec(std::string_view sql);
    // Runs one statement with `$1…$n` bound in order; `each` is called for every result row.
    Status run(std::string_view sql, const std::vector<Value>& params = {},
               const std::function<void(const PgRow&)>& each = {});
    // Rows changed by the last statement `run` gave.
    int64_t changes() const { return m_changes; }
    // BEGIN … COMMIT; rolled back when `body` fails. Not re-entrant.
    Status transaction(const std::function<Status()>& body);
    // Whether the connection still works; a pool drops one that does not.
    bool healthy() const;
    PGconn* raw() { return m_conn; }

private:
    explicit PgConn(PGconn* conn) : m_conn(conn) {}
    Result<std::string> prepared(std::string_view sql);

    PGconn* m_conn;
    std::unordered_map<std::string, std::string> m_statements;  // SQL text → prepared statement name
    int64_t m_changes = 0;
};

// Brings the tables of `part` ("jobs", "market") to version `steps.size()`: step i makes version i + 1. Runs in
// one transaction under an advisory lock, so processes that start at once upgrade the schema once; a schema
// newer than `steps` is refused.
Status migrate(PgConn& conn, const std::string& part, const std::vector<std::string_view>& steps);

// Up to `size` connections to one database; `with` lends one to the body and waits while all are lent.
class PgPool {
public:
    PgPool(std::string target, int size) : m_target(std::move(target)), m_size(size) {}
    const std::string& target() const { return m_target; }

    template <typename T>
    Result<T> with(const std::function<Result<T>(PgConn&)>& body) {
        auto conn = take();
        if (!conn) return std::unexpected(conn.error());
        auto result = body(**conn);
        give_back(std::move(*conn));
        return result;
    }
    Status with_status(const std::function<Status(PgConn&)>& body);

private:
    Result<std::unique_ptr<PgConn>> take();
    void give_back(std::unique_ptr<PgConn> conn);

    std::string m_target;
    int m_size;
    std::mutex m_lock;
    std::condition_variable m_returned;
    std::vector<std::unique_ptr<PgConn>> m_idle;
    int m_lent = 0;
};

}  // namespace kivro::service::store
