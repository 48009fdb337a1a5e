// Public mode, the service behind a proxy: any origin and host, callers told apart by the trusted proxy's
// X-Real-IP and keyed with the deployment's secret, so the per-client job limit and one like per client and pet
// hold across API processes, and no address is ever stored.
#include <sqlite3.h>

#include "fixture.h"
#include "photos.h"
#include "programs.h"

namespace kivro::service::testing {
namespace {

constexpr const char* secret = "a secret of the deployment, 32+ characters long";

class PublicService {
public:
    PublicService(const std::filesystem::path& data, std::vector<std::string> trusted) {
        app::Options options;
        options.data = data;
        options.port = 0;
        options.workers = 0;  // jobs stay queued: the limit counts them
        options.access_log = false;
        options.public_mode = true;
        options.trusted_proxies = std::move(trusted);
        options.client_key_secret = secret;
        auto opened = app::Instance::open(options);
        EXPECT_TRUE(opened) << opened.error();
        m_instance = std::move(*opened);
        EXPECT_TRUE(m_instance->bind());
        m_port = port_of(m_instance->base_url());
        m_thread = std::thread([this] { (void)m_instance->run(); });
    }
    ~PublicService() {
        m_instance->stop();
        m_thread.join();
    }

    httplib::Result post(const std::string& path, const std::string& from, const httplib::MultipartFormDataItems& form) {
        httplib::Client client("127.0.0.1", m_port);
        return client.Post(path, {{"X-Real-IP", from}, {"Origin", "https://elsewhere.example"}}, form);
    }
    int64_t like(const std::string& slug, const std::string& from) {
        httplib::Client client("127.0.0.1", m_port);
        auto answer = client.Post("/api/marketplace/pets/" + slug + "/like", {{"X-Real-IP", from}},
                                  R"({"liked":true})", "application/json");
        return answer && answer->status == 200 ? Json::parse(answer->body)["likes"].get<int64_t>() : -1;
    }
    int port() const { return m_port; }

private:
    std::unique_ptr<app::Instance> m_instance;
    std::thread m_thread;
    int m_port = 0;
};

TEST(ServicePublic, AnyOriginAndHostAreServedAndCallersAreToldApartByTheProxy) {
    TempFolder data;
    PublicService service(data.path(), {"127.0.0.1"});
    httplib::Client client("127.0.0.1", service.port());
    auto meta = client.Get("/api/meta", {{"Host", "pets.example.net"}, {"Origin", "https://elsewhere.example"}});
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->status, 200);
    EXPECT_EQ(meta->get_header_value("Access-Control-Allow-Origin"), "*");

    // The like marks of two callers through one proxy, and of the first again through a second API process on
    // the same database: one like each.
    EXPECT_EQ(service.like("smoke", "203.0.113.5"), 1);
    EXPECT_EQ(service.like("smoke", "203.0.113.5"), 1);
    EXPECT_EQ(service.like("smoke", "203.0.113.6"), 2);
    {
        PublicService other(data.path(), {"127.0.0.1"});
        EXPECT_EQ(other.like("smoke", "203.0.113.5"), 2);
        EXPECT_EQ(other.like("smoke", "198.51.100.7"), 3);
    }
    // A peer that is not a trusted proxy cannot name another caller: its header is ignored.
    {
        PublicService untrusting(data.path(), {});
        EXPECT_EQ(untrusting.like("mocha", "203.0.113.5"), 1);
        EXPECT_EQ(untrusting.like("mocha", "203.0.113.6"), 1);  // the same caller: 127.0.0.1
    }

    // What is stored is a keyed hash, never the address.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((data.path() / "service.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* marks = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT client_key FROM like_marks", -1, &marks, nullptr), SQLITE_OK);
    int rows = 0;
    while (sqlite3_step(marks) == SQLITE_ROW) {
        const std::string key = reinterpret_cast<const char*>(sqlite3_column_text(marks, 0));
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
        ++rows;
    }
    sqlite3_finalize(marks);
    sqlite3_close(db);
    EXPECT_EQ(rows, 4);
}

TEST(ServicePublic, EachCallerHasItsOwnLimitOfWorkingJobs) {
    TempFolder data;
    PublicService service(data.path(), {"127.0.0.1"});
    const auto submit = [&](const std::string& from) {
        auto answer = service.post("/api/pets", from,
                                   {{"name", "Pip", "", ""}, {"style", "pixel", "", ""},
                                    {"image", png_photo(64, 64), "photo", "image/png"}});
        return answer ? answer->status : 0;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(submit("203.0.113.5"), 201) << i;
    EXPECT_EQ(submit("203.0.113.5"), 429);
    EXPECT_EQ(submit("203.0.113.6"), 201);
}

TEST(ServicePublic, RefusesToStartWithoutTheDeploymentsSecret) {
    TempFolder data;
    app::Options options;
    options.data = data.path();
    options.public_mode = true;
    options.client_key_secret = "short";
    EXPECT_EQ(app::Instance::open(options).error(),
              "a public service needs a client key secret of at least 32 characters (KIVRO_CLIENT_KEY_SECRET)");
}

}  // namespace
}  // namespace kivro::service::testing
