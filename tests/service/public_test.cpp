// Public mode, the service behind a proxy: any origin and host, callers told apart by the trusted proxy's
// X-Real-IP and keyed with the deployment's secret, so the per-client job limit and one like per client and pet
// hold across API processes, and no address is ever stored.
#include <sqlite3.h>

#include "fixture.h"
#include "market_support.h"
#include "photos.h"
#include "programs.h"

namespace kivro::service::testing {
namespace {

constexpr const char* secret = "a secret of the deployment, 32+ characters long";

class PublicService {
public:
    PublicService(const std::filesystem::path& data, std::vector<std::string> trusted, bool auto_approve = false) {
        app::Options options;
        options.data = data;
        options.port = 0;
        options.workers = 0;  // jobs stay queued: the limit counts them
        options.access_log = false;
        options.public_mode = true;
        options.trusted_proxies = std::move(trusted);
        options.client_key_secret = secret;
        options.auto_approve = auto_approve;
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

    httplib::Result post(const std::string& path, const std::string& from,
                         const httplib::MultipartFormDataItems& form) {
        httplib::Client client("127.0.0.1", m_port);
        return client.Post(path, {{"X-Real-IP", from}, {"Origin", "https://elsewhere.example"}}, form);
    }
    httplib::Result get(const std::string& path, const std::string& from) {
        httplib::Client client("127.0.0.1", m_port);
        return client.Get(path, {{"X-Real-IP", from}});
    }
    int64_t like(const std::string& slug, const std::string& from) {
        httplib::Client client("127.0.0.1", m_port);
        auto answer = client.Post("/api/marketplace/pets/" + slug + "/like", {{"X-Real-IP", from}}, R"({"liked":true})",
                                  "application/json");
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
        auto answer = service.post(
            "/api/pets", from,
            {{"name", "Pip", "", ""}, {"style", "pixel", "", ""}, {"image", png_photo(64, 64), "photo", "image/png"}});
        return answer ? answer->status : 0;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(submit("203.0.113.5"), 201) << i;
    EXPECT_EQ(submit("203.0.113.5"), 429);
    EXPECT_EQ(submit("203.0.113.6"), 201);
}

TEST(ServicePublic, ASharedPetBelongsToItsSenderWhateverItsLocalId) {
    TempFolder data;
    PublicService service(data.path(), {"127.0.0.1"}, /*auto_approve=*/true);
    const auto share = [&](const std::string& from, const std::string& name) {
        auto answer =
            service.post("/api/marketplace/submit", from,
                         {{"sourceId", "my-pet-1", "", ""},
                          {"petJson", market::testing::pet_manifest(name).dump(), "pet.json", "application/json"},
                          {"spritesheet", market::testing::default_sheet(), "spritesheet.webp", "image/webp"}});
        return answer ? answer->status : 0;
    };
    const auto seen_by = [&](const std::string& from) {
        auto answer = service.get("/api/marketplace/submissions?ids=my-pet-1", from);
        return answer && answer->status == 200 ? Json::parse(answer->body)["submissions"] : Json();
    };
    ASSERT_EQ(share("203.0.113.5", "Biscuit"), 201);
    // Someone else's pet under the same local id is a pet of its own: it neither replaces nor republishes the
    // first sender's.
    ASSERT_EQ(share("203.0.113.6", "Impostor"), 201);
    const Json first = seen_by("203.0.113.5");
    const Json second = seen_by("203.0.113.6");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0]["status"], "approved");
    EXPECT_EQ(second[0]["status"], "approved");
    const std::string mine = first[0]["slug"], theirs = second[0]["slug"];
    EXPECT_TRUE(mine.starts_with("biscuit")) << mine;
    EXPECT_TRUE(theirs.starts_with("impostor")) << theirs;
    auto listed = service.get("/api/marketplace/pets?slugs=" + mine + "," + theirs, "198.51.100.1");
    ASSERT_TRUE(listed);
    std::map<std::string, std::string> names;
    const Json page = Json::parse(listed->body);
    for (const Json& pet : page["pets"]) names[pet["slug"].get<std::string>()] = pet["name"].get<std::string>();
    EXPECT_EQ(names[mine], "Biscuit");
    EXPECT_EQ(names[theirs], "Impostor");
    EXPECT_EQ(seen_by("198.51.100.1"), Json::array());
    // The sender's own next version is the next revision of its pet.
    ASSERT_EQ(share("203.0.113.5", "Biscuit the Second"), 201);
    EXPECT_EQ(seen_by("203.0.113.5")[0]["slug"], mine);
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
