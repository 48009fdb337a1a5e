#include "store/sqlite.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace kivro::service::store {

namespace {
std::string message_of(sqlite3* db, std::string_view what) {
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}
}  // namespace

int64_t Row::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double Row::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

std::string Row::text(int column) const {
    // The blob call comes before the size call, the order SQLite asks for. It gives null for NULL
    // and for zero-length values, and both become empty text.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return bytes ? std::string(bytes, static_cast<std::size_t>(size)) : std::string();
}

// Ask this before reading the column by another type, since SQLite leaves the reported type
// undefined after a conversion.
bool Row::is_null(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

Result<std::unique_ptr<Db>> Db::open(const std::filesystem::path& file, int busy_timeout_ms) {
    sqlite3* handle = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
        std::string error = message_of(handle, "could not open the database " + file.string());
        // A failed open can still leave a handle that must be closed, after its message has been
        // copied.
        sqlite3_close(handle);
        return std::unexpected(error);
    }
    std::unique_ptr<Db> db(new Db(handle));
    sqlite3_busy_timeout(handle, busy_timeout_ms);
    if (auto done = db->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"); !done) {
        return std::unexpected(done.error());
    }
    return db;
}

Db::~Db() {
    // sqlite3_close refuses to close a connection that still has unfinalized statements.
    for (auto& [sql, statement] : m_cache) sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

Status Db::exec(std::string_view sql) {
    char* error = nullptr;
    const std::string text(sql);
    if (sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        return std::unexpected("database error: " + message);
    }
    return {};
}

sqlite3_stmt* Db::prepared(std::string_view sql) {
    for (auto& [text, statement] : m_cache) {
        if (text == sql) return statement;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement,
                           nullptr) != SQLITE_OK) {
        return nullptr;
    }
    m_cache.emplace_back(std::string(sql), statement);
    return statement;
}

// The callback must not run the same SQL on this Db: both would share one cached statement, and
// the inner run would reset the outer one.
Status Db::run(std::string_view sql, const std::vector<Value>& params, const std::function<void(const Row&)>& each) {
    sqlite3_stmt* statement = prepared(sql);
    if (!statement) return std::unexpected(message_of(m_db, "database error"));
    // Values can be bound only to a reset statement. Clearing turns parameters not given this time
    // into NULL instead of leaving the last run's values.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const int at = static_cast<int>(i + 1);
        std::visit(
            [&](const auto& value) {
                using T = std::decay_t<decltype(value)>;
                // Text is bound as transient, so SQLite makes its own copy.
                if constexpr (std::is_same_v<T, std::nullptr_t>) sqlite3_bind_null(statement, at);
                else if constexpr (std::is_same_v<T, int64_t>) sqlite3_bind_int64(statement, at, value);
                else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(statement, at, value);
                else sqlite3_bind_text(statement, at, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
            },
            params[i]);
    }
    for (;;) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            if (each) each(Row(statement));
            continue;
        }
        if (step == SQLITE_DONE) break;
        // The message is copied before the reset and later calls can replace it.
        std::string error = message_of(m_db, "database error");
        sqlite3_reset(statement);
        return std::unexpected(error);
    }
    // A finished statement left without a reset could hold its read lock.
    sqlite3_reset(statement);
    return {};
}

int64_t Db::changes() const {
    return sqlite3_changes64(m_db);
}

Status Db::transaction(const std::function<Status()>& body) {
    // IMMEDIATE takes the write lock at the start, where the busy timeout applies; a reader
    // turning writer midway can fail at once.
    return in_transaction(*this, "BEGIN IMMEDIATE", body);
}

namespace {

// The WAL index starts with two copies of its 48-byte header (iChange, mxFrame, the salts, a checksum: see
// SQLite's "WAL-mode File Format"). A writer rewrites the second copy, then the first; the copies agree when no
// commit is being written.
constexpr std::size_t index_header_bytes = 48;
constexpr std::size_t index_mapped_bytes = 2 * index_header_bytes;

}  // namespace

CommitWatch::~CommitWatch() {
    if (m_index) munmap(const_cast<unsigned char*>(m_index), index_mapped_bytes);
}

std::optional<int64_t> CommitWatch::current() {
    std::call_once(m_mapping, [this] {
        const std::string index = m_file.string() + "-shm";
        const int fd = ::open(index.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat status {};
        if (fstat(fd, &status) == 0 && status.st_size >= static_cast<off_t>(index_mapped_bytes)) {
            void* mapped = mmap(nullptr, index_mapped_bytes, PROT_READ, MAP_SHARED, fd, 0);
            if (mapped != MAP_FAILED) m_index = static_cast<const volatile unsigned char*>(mapped);
        }
        ::close(fd);
    });
    return m_index ? from_index() : from_data_version();
}

std::optional<int64_t> CommitWatch::from_index() const {
    std::array<unsigned char, index_header_bytes> first{};
    std::array<unsigned char, index_header_bytes> second{};
    for (std::size_t i = 0; i < index_header_bytes; ++i) first[i] = m_index[i];
    std::atomic_thread_fence(std::memory_order_acquire);
    for (std::size_t i = 0; i < index_header_bytes; ++i) second[i] = m_index[index_header_bytes + i];
    // isInit (byte 12) is set once a connection has built the index; copies that differ: a commit under way.
    if (first != second || first[12] != 1) return std::nullopt;
    // FNV-1a over the header: every commit changes iChange and the checksum, so the number moves with it.
    uint64_t hash = 0xcbf29ce484222325u;
    for (const unsigned char byte : first) hash = (hash ^ byte) * 0x100000001b3u;
    return static_cast<int64_t>(hash);
}

std::optional<int64_t> CommitWatch::from_data_version() {
    const std::thread::id self = std::this_thread::get_id();
    Reader* reader = nullptr;
    {
        std::shared_lock lock(m_lock);
        if (const auto found = m_readers.find(self); found != m_readers.end()) reader = &found->second;
    }
    if (!reader) {
        auto opened = Db::open(m_file);
        if (!opened) return std::nullopt;
        std::unique_lock lock(m_lock);
        reader = &m_readers[self];  // nodes of a map stay where they are
        reader->db = std::move(*opened);
    }
    // The data_version of one connection moves with every commit made through any other connection. A thread
    // that sees it move, or looks for the first time, moves the shared count before reading it: any commit made
    // before this call is then either counted already or counted now.
    int64_t version = -1;
    if (!reader->db->run("PRAGMA data_version", {}, [&](const Row& row) { version = row.integer(0); }) || version < 0) {
        return std::nullopt;
    }
    if (version != reader->seen) {
        reader->seen = version;
        m_count.fetch_add(1);
    }
    return m_count.load();
}

}  // namespace kivro::service::store
