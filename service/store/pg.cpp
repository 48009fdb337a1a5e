/*
 * Loads libpq at run time and turns its C calls into connections, rows and error values. A caller
 * borrows a PgConn from a PgPool, which opens one when none is idle; PgConn::open first fills the
 * function table that the other calls go through. SQL given to run is prepared once per connection
 * and its rows reach a callback as PgRow views, while exec sends plain text. One borrower uses a
 * connection at a time, and the pool's mutex guards just the idle list and the lent count.
 */
#include "store/pg.h"

#include <dlfcn.h>

#include <charconv>
#include <cstdio>
#include <mutex>
#include <type_traits>

namespace kivro::service::store {

namespace {

Libpq g_libpq;

// Loads libpq once; the error says which library is missing and where it comes from.
Status load_libpq() {
    static std::once_flag once;
    static std::string error;
    // The outcome is kept for the life of the process: after a failure, later calls return the
    // same error without trying again. The library handle is never closed, so the bound pointers
    // stay valid.
    std::call_once(once, [] {
        void* library = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            error =
                "PostgreSQL support needs the PostgreSQL client library libpq.so.5 (on Debian: apt install "
                "libpq5): " +
                std::string(dlerror());
            return;
        }
        const auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
            // Only the first missing function is named; binding goes on, but a set error makes
            // every open fail before a pointer is used.
            if (!function && error.empty()) error = std::string("libpq.so.5 has no ") + name;
        };
        bind(g_libpq.PQclear, "PQclear");
        bind(g_libpq.PQcmdTuples, "PQcmdTuples");
        bind(g_libpq.PQconnectdb, "PQconnectdb");
        bind(g_libpq.PQconsumeInput, "PQconsumeInput");
        bind(g_libpq.PQerrorMessage, "PQerrorMessage");
        bind(g_libpq.PQexec, "PQexec");
        bind(g_libpq.PQexecPrepared, "PQexecPrepared");
        bind(g_libpq.PQfinish, "PQfinish");
        bind(g_libpq.PQfreemem, "PQfreemem");
        bind(g_libpq.PQgetisnull, "PQgetisnull");
        bind(g_libpq.PQgetlength, "PQgetlength");
        bind(g_libpq.PQgetvalue, "PQgetvalue");
        bind(g_libpq.PQnotifies, "PQnotifies");
        bind(g_libpq.PQntuples, "PQntuples");
        bind(g_libpq.PQprepare, "PQprepare");
        bind(g_libpq.PQresultStatus, "PQresultStatus");
        bind(g_libpq.PQsetNoticeProcessor, "PQsetNoticeProcessor");
        bind(g_libpq.PQsocket, "PQsocket");
        bind(g_libpq.PQstatus, "PQstatus");
        bind(g_libpq.PQtransactionStatus, "PQtransactionStatus");
    });
    if (!error.empty()) return fail(error);
    return {};
}

// libpq's messages end with a newline and may run over several lines; the first line says what failed.
std::string message_of(PGconn* conn, std::string_view what) {
    // PQconnectdb gives a null connection only when it cannot allocate one, hence the fixed text.
    std::string text = conn ? libpq().PQerrorMessage(conn) : "out of memory";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return std::string(what) + ": " + text;
}

// Frees a result on every way out of a function. PQclear accepts null, so a result libpq could not
// allocate needs no check.
struct ResultOwner {
    PGresult* result;
    ~ResultOwner() { libpq().PQclear(result); }
};

}  // namespace

const Libpq& libpq() {
    return g_libpq;
}

bool is_pg_target(std::string_view text) {
    return text.starts_with("postgresql://") || text.starts_with("postgres://") ||
           (text.find('=') != std::string_view::npos && text.find("://") == std::string_view::npos);
}

int64_t PgRow::integer(int column) const {
    if (libpq().PQgetisnull(m_result, m_row, column)) return 0;
    const char* value = libpq().PQgetvalue(m_result, m_row, column);
    const std::string_view text(value, static_cast<std::size_t>(libpq().PQgetlength(m_result, m_row, column)));
    int64_t number = 0;
    // Values arrive in text format. Text that is no number, or one too large for int64_t, leaves
    // 0, the same answer as NULL; callers that must tell them apart ask is_null.
    std::from_chars(text.data(), text.data() + text.size(), number);
    return number;
}

std::string PgRow::text(int column) const {
    if (libpq().PQgetisnull(m_result, m_row, column)) return {};
    return std::string(libpq().PQgetvalue(m_result, m_row, column),
                       static_cast<std::size_t>(libpq().PQgetlength(m_result, m_row, column)));
}

bool PgRow::is_null(int column) const {
    return libpq().PQgetisnull(m_result, m_row, column) != 0;
}

Result<std::unique_ptr<PgConn>> PgConn::open(const std::string& target) {
    if (auto loaded = load_libpq(); !loaded) return std::unexpected(loaded.error());
    PGconn* conn = libpq().PQconnectdb(target.c_str());
    // A failed attempt still yields a connection object. Its message lives inside that object, so
    // it is copied before PQfinish frees it.
    if (!conn || libpq().PQstatus(conn) != CONNECTION_OK) {
        std::string error = message_of(conn, "could not connect to the database");
        libpq().PQfinish(conn);
        return std::unexpected(error);
    }
    // From here the PgConn owns the connection, so the early return below closes it too.
    std::unique_ptr<PgConn> made(new PgConn(conn));
    // Times are integers of ms and text is UTF-8 whatever the server's defaults; notices are not printed.
    libpq().PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    if (auto set = made->exec("SET client_encoding = 'UTF8'; SET client_min_messages = warning"); !set) {
        return std::unexpected(set.error());
    }
    return made;
}

PgConn::~PgConn() {
    libpq().PQfinish(m_conn);
}

bool PgConn::healthy() const {
    // An open or failed transaction makes this false even on a live connection, since the next
    // borrower's statements would otherwise run inside it.
    return libpq().PQstatus(m_conn) == CONNECTION_OK && libpq().PQtransactionStatus(m_conn) == PQTRANS_IDLE;
}

Status PgConn::exec(std::string_view sql) {
    const std::string text(sql);
    // PQexec sends all the statements in one go, stops at the first that fails and returns the
    // last result, so this one status covers the whole text.
    ResultOwner result{libpq().PQexec(m_conn, text.c_str())};
    const auto status = libpq().PQresultStatus(result.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return std::unexpected(message_of(m_conn, "database error"));
    return {};
}

Result<std::string> PgConn::prepared(std::string_view sql) {
    const std::string text(sql);
    if (auto found = m_statements.find(text); found != m_statements.end()) return found->second;
    // Entries are never removed, so the size gives a fresh name: with two statements cached the
    // next is "k3". A failed prepare is not stored and leaves its name free for the next try.
    const std::string name = "k" + std::to_string(m_statements.size() + 1);
    ResultOwner result{libpq().PQprepare(m_conn, name.c_str(), text.c_str(), 0, nullptr)};
    if (libpq().PQresultStatus(result.result) != PGRES_COMMAND_OK)
        return std::unexpected(message_of(m_conn, "database error"));
    m_statements.emplace(text, name);
    return name;
}

Status PgConn::run(std::string_view sql, const std::vector<Value>& params,
                   const std::function<void(const PgRow&)>& each) {
    auto name = prepared(sql);
    if (!name) return std::unexpected(name.error());
    // Both vectors get their full size at once; growing texts later could move the strings and
    // leave the pointers in values dangling.
    std::vector<std::string> texts(params.size());
    std::vector<const char*> values(params.size(), nullptr);
    for (std::size_t i = 0; i < params.size(); ++i) {
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // Leaving the pointer null is how libpq is told to bind SQL NULL; an empty string
                // gets a pointer and stays an empty string.
                if constexpr (std::is_same_v<T, std::nullptr_t>) {
                    return;
                } else if constexpr (std::is_same_v<T, int64_t>) {
                    texts[i] = std::to_string(value);
                } else if constexpr (std::is_same_v<T, double>) {
                    char buffer[32];
                    // 17 significant digits are enough for a double to read back as exactly the
                    // same value.
                    std::snprintf(buffer, sizeof buffer, "%.17g", value);
                    texts[i] = buffer;
                } else {
                    texts[i] = value;
                }
                values[i] = texts[i].c_str();
            },
            params[i]);
    }
    ResultOwner result{libpq().PQexecPrepared(m_conn, name->c_str(), static_cast<int>(params.size()), values.data(),
                                              nullptr, nullptr, 0)};
    const auto status = libpq().PQresultStatus(result.result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) return std::unexpected(message_of(m_conn, "database error"));
    // The count comes as text and is empty for commands that have none, which becomes 0. For a
    // SELECT it is the number of rows returned. A failed statement returned above and leaves the
    // earlier count in place.
    const char* changed = libpq().PQcmdTuples(result.result);
    m_changes = changed && *changed ? std::stoll(changed) : 0;
    if (each) {
        const int rows = libpq().PQntuples(result.result);
        // The row points into the result, which is cleared when run returns, so a callback must
        // copy what it wants to keep.
        for (int row = 0; row < rows; ++row) each(PgRow(result.result, row));
    }
    return {};
}

Status PgConn::transaction(const std::function<Status()>& body) {
    return in_transaction(*this, "BEGIN", body);
}

Status migrate(PgConn& conn, const std::string& part, const std::vector<std::string_view>& steps) {
    return conn.transaction([&]() -> Status {
        // Any constant shared by every kivro-service process; the lock ends with the transaction.
        if (auto locked = conn.run("SELECT pg_advisory_xact_lock(7305241)"); !locked) return locked;
        // Created under the lock, because two sessions running CREATE TABLE IF NOT EXISTS at the
        // same moment can still collide.
        if (auto made = conn.exec("CREATE TABLE IF NOT EXISTS kivro_schema(part TEXT PRIMARY KEY, "
                                  "version BIGINT NOT NULL)");
            !made) {
            return made;
        }
        // Stays 0 when the part has no row yet, so every step runs.
        int64_t version = 0;
        if (auto read = conn.run("SELECT version FROM kivro_schema WHERE part = $1", {part},
                                 [&](const PgRow& row) { version = row.integer(0); });
            !read) {
            return read;
        }
        const auto wanted = static_cast<int64_t>(steps.size());
        if (version > wanted) {
            return fail("the " + part + " tables are newer than this program (schema " + std::to_string(version) +
                        ")");
        }
        // With one step, a new database goes from version 0 through steps[0] to 1, and the next
        // start runs nothing. PostgreSQL rolls back schema changes too, so a failing step leaves
        // the old tables and version.
        for (int64_t step = version; step < wanted; ++step) {
            if (auto made = conn.exec(steps[static_cast<std::size_t>(step)]); !made) return made;
        }
        return conn.run(
            "INSERT INTO kivro_schema(part, version) VALUES ($1, $2) "
            "ON CONFLICT(part) DO UPDATE SET version = excluded.version",
            {part, wanted});
    });
}

// The connection goes back whether or not the body succeeded; give_back decides if it can be lent
// again.
Status PgPool::with_status(const std::function<Status(PgConn&)>& body) {
    auto conn = take();
    if (!conn) return std::unexpected(conn.error());
    auto result = body(**conn);
    give_back(std::move(*conn));
    return result;
}

Result<std::unique_ptr<PgConn>> PgPool::take() {
    {
        std::unique_lock guard(m_lock);
        m_returned.wait(guard, [&] { return !m_idle.empty() || m_lent < m_size; });
        // The slot is reserved before the lock is released, so the slow connect below runs
        // unlocked and still counts towards m_size.
        ++m_lent;
        if (!m_idle.empty()) {
            auto conn = std::move(m_idle.back());
            m_idle.pop_back();
            return conn;
        }
    }
    auto opened = PgConn::open(m_target);
    if (!opened) {
        std::lock_guard guard(m_lock);
        // The reserved slot is returned and one waiter woken; without this each failed connect
        // would shrink the pool for good.
        --m_lent;
        m_returned.notify_one();
    }
    return opened;
}

void PgPool::give_back(std::unique_ptr<PgConn> conn) {
    std::lock_guard guard(m_lock);
    // The slot is freed even when the connection is dropped, so a later taker can open a new one
    // in its place.
    --m_lent;
    // A connection the server dropped, or one left inside a transaction, is not lent again.
    if (conn->healthy()) m_idle.push_back(std::move(conn));
    m_returned.notify_one();
}

}  // namespace kivro::service::store
