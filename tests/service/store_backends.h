// The engines the stores run on, for tests that hold for each of them: SQLite in a temporary folder, and
// PostgreSQL on the throwaway server that scripts/test-postgres starts for the service suite (one new database
// per test, dropped at its end). Without a server the PostgreSQL cases skip and say why.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "fixture.h"
#include "market/store.h"
#include "store/jobs.h"
#include "store/pg.h"

namespace kivro::service::testing {

enum class Engine { sqlite, postgresql };

inline std::string engine_name(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

// The connection string of the test server without a database name, or why there is none.
inline Result<std::string> pg_test_server() {
    if (const char* given = std::getenv("KIVRO_TEST_PG_DSN"); given && *given) return std::string(given);
    std::ifstream file(std::string(KIVRO_TEST_PG_DIR) + "/dsn");
    std::string line;
    if (!file || !std::getline(file, line) || line.empty()) {
        return fail("no PostgreSQL test server: run the service suite through ctest, which starts one with "
                    "scripts/test-postgres, or set KIVRO_TEST_PG_DSN");
    }
    if (line.starts_with("unavailable: ")) return fail("no PostgreSQL test server: " + line.substr(13));
    return line;
}

// One empty database of the engine; stores opened on it share it as separate processes would.
class TestDatabase {
public:
    explicit TestDatabase(Engine engine) : m_engine(engine) {
        if (engine == Engine::sqlite) return;
        auto server = pg_test_server();
        if (!server) {
            m_unavailable = server.error();
            return;
        }
        std::random_device random;
        m_name = "kivro_test_" + std::to_string(random()) + std::to_string(random());
        m_server = *server;
        auto admin = store::PgConn::open(m_server + " dbname=postgres");
        if (!admin) {
            m_unavailable = "no PostgreSQL test server: " + admin.error();
            return;
        }
        // The name is made of digits here, never of outside text.
        if (auto made = (*admin)->exec("CREATE DATABASE " + m_name); !made) m_unavailable = made.error();
    }
    ~TestDatabase() {
        if (m_engine == Engine::sqlite || m_name.empty() || !m_unavailable.empty()) return;
        if (auto admin = store::PgConn::open(m_server + " dbname=postgres")) {
            (void)(*admin)->exec("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
        }
    }

    // Empty when the engine is there; else why not (the test skips with it).
    const std::string& unavailable() const { return m_unavailable; }
    // What `--db` takes for this database.
    std::string target() const {
        return m_engine == Engine::sqlite ? (m_folder.path() / "service.db").string() : m_server + " dbname=" + m_name;
    }
    Engine engine() const { return m_engine; }

    Result<std::unique_ptr<store::JobStore>> jobs() const {
        return m_engine == Engine::sqlite ? store::sqlite_jobs(target()) : store::pg_jobs(target());
    }
    Result<std::unique_ptr<market::MarketStore>> market() const {
        return m_engine == Engine::sqlite ? market::open_sqlite_store(target()) : market::open_pg_store(target());
    }

private:
    Engine m_engine;
    TempFolder m_folder;
    std::string m_server;
    std::string m_name;
    std::string m_unavailable;
};

#define KIVRO_SKIP_WITHOUT(database)                                                            \
    if (!(database).unavailable().empty()) GTEST_SKIP() << (database).unavailable()

}  // namespace kivro::service::testing
