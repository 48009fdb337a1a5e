// Blobs in an S3-compatible object store. The request libcurl signs is checked against a SigV4 computation of
// this test's own, on fixed inputs, as a loopback server receives it; the calls' shapes are checked against
// s3rver (npm), which takes any signature; and the whole service makes a pet with its files in s3rver, served
// from its own /files.
#include <sodium.h>

#include <regex>

#include "app/instance.h"
#include "blobs/blobs.h"
#include "fixture.h"
#include "pet_format/manifest.h"
#include "photos.h"
#include "programs.h"

namespace kivro::service::testing {
namespace {

// sodium_bin2hex writes two digits per byte and then a NUL, so the buffer has one character more
// than the digits and pop_back drops that NUL. A 32-byte hash takes a buffer of 65 and comes back
// as 64 lower-case digits.
std::string hex_of(const unsigned char* bytes, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// An empty body has a hash too, so the GET and DELETE requests, which carry no payload, go through
// the same path as the PUT.
std::string sha256_hex(std::string_view bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_of(hash, sizeof hash);
}

// The init/update/final calls take a key of any length, which the derivation needs: its first key
// is "AWS4" plus the secret, the later ones are 32-byte results. The result is raw bytes, not hex,
// so that it can serve directly as the next key.
std::string hmac(std::string_view key, std::string_view text) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, out);
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

struct Received {
    std::string method, path, body;
    httplib::Headers headers;
    // Received names are lower-cased before the comparison, so `name` must be given in lower case.
    // The first match wins, and an absent header gives the same empty string as an empty one.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            std::string lower = key;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == name) return value;
        }
        return {};
    }
};

// AWS Signature Version 4 for S3 as its documentation gives it, from what the server received: the canonical
// request (method, path, empty query, the signed headers' trimmed values, the payload hash), the string to sign
// and the derived key.
std::string expected_authorization(const Received& request, const std::string& access_key,
                                   const std::string& secret_key, const std::string& region,
                                   const std::string& signed_headers) {
    const std::string amz_date = request.header("x-amz-date");
    // The first eight characters are the date: "20261213T232405Z" gives "20261213". It goes into
    // both the scope and the key derivation, so the two have to agree.
    const std::string day = amz_date.substr(0, 8);
    // The first newline ends the path and the second ends the empty query line. The path goes in
    // as received, with no percent-encoding, so the keys used in this test must be made of
    // characters that need none.
    std::string canonical = request.method + "\n" + request.path + "\n\n";
    std::size_t at = 0;
    // Splits the list at each ";" and keeps its order, which the signature depends on. For
    // "host;x-amz-date" (15 characters) the first pass takes 0 to 4 and moves to 5; the second
    // finds no ";", takes the end as 15 and moves to 16, which ends the loop.
    while (at <= signed_headers.size()) {
        const std::size_t end = std::min(signed_headers.find(';', at), signed_headers.size());
        const std::string name = signed_headers.substr(at, end - at);
        std::string value = request.header(name);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        // A value of nothing but spaces is already empty here, so the search gives npos and the
        // header's line ends right after the colon; substr with npos would throw.
        const std::size_t first = value.find_first_not_of(' ');
        canonical += name + ":" + (first == std::string::npos ? std::string() : value.substr(first)) + "\n";
        at = end + 1;
    }
    // Each header line already ends in a newline, so this one makes the blank line that closes the
    // header block. The payload hash is computed from the body that arrived, not copied from the
    // request's own header.
    canonical += "\n" + signed_headers + "\n" + sha256_hex(request.body);
    const std::string scope = day + "/" + region + "/s3/aws4_request";
    const std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" + sha256_hex(canonical);
    // Read from the inside out: day, region, service and the fixed ending are each mixed in with
    // the previous result as the key. A change in order or in any one of them gives another
    // signature.
    const std::string key = hmac(hmac(hmac(hmac("AWS4" + secret_key, day), region), "s3"), "aws4_request");
    const std::string signature = hmac(key, to_sign);
    return "AWS4-HMAC-SHA256 Credential=" + access_key + "/" + scope + ", SignedHeaders=" + signed_headers +
           ", Signature=" + hex_of(reinterpret_cast<const unsigned char*>(signature.data()), signature.size());
}

TEST(ServiceS3, RequestsAreSignedAsSigV4ComputesOnFixedInputs) {
    // sodium_init returns 1 when the library was already initialised, so only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    httplib::Server server;
    std::mutex lock;
    std::vector<Received> received;
    // Runs on the server's threads, hence the lock. A PUT keeps the default status 200.
    const auto keep = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        received.push_back({req.method, req.path, req.body, req.headers});
        if (req.method == "GET") res.set_content("stored bytes", "application/octet-stream");
        if (req.method == "DELETE") res.status = 204;
    };
    server.Put(".*", keep);
    server.Get(".*", keep);
    server.Delete(".*", keep);
    // The port is bound before the thread starts, so its number is known for the endpoint and the
    // first request cannot come too early.
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    blobs::S3Options options;
    // The trailing slash is deliberate input: the paths expected below still have a single slash
    // before the bucket.
    options.endpoint = "http://127.0.0.1:" + std::to_string(port) + "/";
    options.bucket = "kivro-pets";
    options.region = "eu-central-1";
    options.access_key = "AKIDEXAMPLE";
    options.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    // Milliseconds, not seconds. A fixed time makes the x-amz-date below a constant: 1,797,204,245
    // seconds is 84,245 seconds into its day, which is 23:24:05.
    options.clock = [] { return int64_t{1'797'204'245'000}; };  // 2026-12-13T23:24:05Z
    auto store = blobs::s3_blobs(options);
    const std::string body = "{\"states\":{}}\n";
    ASSERT_TRUE(store->put("pets/abc/1/pet.json", body));
    EXPECT_EQ(store->get("pets/abc/1/spritesheet.webp").value(), std::optional<std::string>("stored bytes"));
    ASSERT_TRUE(store->remove("photos/abc"));
    // Joining the server thread before `received` is read is what lets the checks below go without
    // the lock.
    server.stop();
    serving.join();

    // Has to be an ASSERT: the loop indexes `shapes` by the position in `received`, and the last
    // checks read received[0].
    ASSERT_EQ(received.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {"PUT", "/kivro-pets/pets/abc/1/pet.json"},
        {"GET", "/kivro-pets/pets/abc/1/spritesheet.webp"},
        {"DELETE", "/kivro-pets/photos/abc"}};
    for (std::size_t i = 0; i < received.size(); ++i) {
        const Received& request = received[i];
        EXPECT_EQ(request.method, shapes[i].first);
        EXPECT_EQ(request.path, shapes[i].second);
        EXPECT_EQ(request.header("x-amz-date"), "20261213T232405Z");
        EXPECT_EQ(request.header("x-amz-content-sha256"), sha256_hex(request.body));
        const std::string authorization = request.header("authorization");
        std::smatch signed_headers;
        // Which headers are signed is the client's choice, so the list is taken from its own
        // Authorization header and handed to expected_authorization; the loop below then requires
        // the three that must be in it.
        ASSERT_TRUE(std::regex_search(authorization, signed_headers, std::regex("SignedHeaders=([a-z0-9;-]+)")))
            << authorization;
        // The payload hash and the time are among what the signature covers.
        for (const std::string name : {"host", "x-amz-content-sha256", "x-amz-date"}) {
            EXPECT_NE(signed_headers[1].str().find(name), std::string::npos) << authorization;
        }
        EXPECT_EQ(authorization, expected_authorization(request, options.access_key, options.secret_key,
                                                        options.region, signed_headers[1].str()))
            << request.method;
    }
    EXPECT_EQ(received[0].body, body);
    EXPECT_EQ(received[0].header("content-type"), "application/json");
}

// s3rver on loopback with the bucket "kivro"; the test skips with the reason when it cannot start.
class S3rverTest : public ::testing::Test {
protected:
    // When node is not in PATH the child exits, its stdout closes and first_line stays empty, so
    // the test is skipped without waiting out the 20 seconds. Otherwise the first line is the
    // server's URL and becomes the endpoint.
    void SetUp() override {
        m_server = launch_program("node", {std::string(KIVRO_SOURCE_DIR) + "/tests/service/s3rver.mjs",
                                           m_objects.path().string()},
                                  m_logs.path() / "s3rver");
        if (!m_server || !m_server->first_line.starts_with("http://")) {
            GTEST_SKIP() << "s3rver did not start (scripts/install-deps installs it from package-lock.json): "
                         << (m_server ? m_server->read_all_err() : "");
        }
        endpoint = m_server->first_line;
    }

    std::string spec() const { return "s3://kivro?endpoint=" + endpoint; }

    std::string endpoint;

private:
    TempFolder m_objects;
    TempFolder m_logs;
    // Declared last so that it is destroyed first: the process is killed and reaped before the two
    // TempFolder members it works with go away.
    std::unique_ptr<Program> m_server;
};

TEST_F(S3rverTest, ObjectsAreStoredReadReplacedAndRemoved) {
    ::setenv("KIVRO_S3_ACCESS_KEY", "S3RVER", 1);
    ::setenv("KIVRO_S3_SECRET_KEY", "S3RVER", 1);
    // The two key variables have to be set before this call, which fails without them, as the end
    // of this test shows.
    auto store = blobs::blobs_from(spec());
    ASSERT_TRUE(store) << store.error();
    std::string sheet(300'000, '\0');
    // Gives 0, 7, 14 and so on, wrapping at 251 (i = 36 gives 1), so the sheet holds NUL bytes and
    // bytes above 127, and a store that treats it as text would fail the comparison.
    for (std::size_t i = 0; i < sheet.size(); ++i) sheet[i] = static_cast<char>(i * 7 % 251);
    ASSERT_TRUE((*store)->put("pets/abc/1/spritesheet.webp", sheet));
    ASSERT_TRUE((*store)->put("pets/abc/1/pet.json", "first"));
    ASSERT_TRUE((*store)->put("pets/abc/1/pet.json", "second"));
    EXPECT_EQ((*store)->get("pets/abc/1/spritesheet.webp").value(), std::optional<std::string>(sheet));
    EXPECT_EQ((*store)->get("pets/abc/1/pet.json").value(), std::optional<std::string>("second"));
    // An object that does not exist is a successful result holding nullopt, not an error.
    EXPECT_EQ((*store)->get("pets/abc/2/pet.json").value(), std::nullopt);
    ASSERT_TRUE((*store)->remove("pets/abc/1/pet.json"));
    ASSERT_TRUE((*store)->remove("pets/abc/1/pet.json"));  // already gone: fine
    EXPECT_EQ((*store)->get("pets/abc/1/pet.json").value(), std::nullopt);
    EXPECT_FALSE((*store)->put("../outside", "x"));

    // Without keys, or with a malformed spec, nothing is opened and the reason is given.
    ::unsetenv("KIVRO_S3_ACCESS_KEY");
    ::unsetenv("KIVRO_S3_SECRET_KEY");
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    EXPECT_EQ(blobs::blobs_from(spec()).error(),
              "the object store's keys are not set (KIVRO_S3_ACCESS_KEY and KIVRO_S3_SECRET_KEY)");
    // The keys are still unset here, yet the errors are about the spec, so the spec's form is
    // checked before the keys.
    EXPECT_EQ(blobs::blobs_from("s3://kivro").error(), "s3:// needs endpoint=http(s)://HOST[:PORT]");
    EXPECT_EQ(blobs::blobs_from("s3://?endpoint=" + endpoint).error(), "s3:// needs a bucket");
    EXPECT_EQ(blobs::blobs_from("ftp://x").error(), "blobs are file:DIR or s3://BUCKET?endpoint=URL");
}

TEST_F(S3rverTest, TheServiceMakesAPetIntoTheObjectStoreAndServesItsFiles) {
    ::setenv("KIVRO_S3_ACCESS_KEY", "S3RVER", 1);
    ::setenv("KIVRO_S3_SECRET_KEY", "S3RVER", 1);
    TempFolder data;
    app::Options options;
    options.data = data.path();
    options.blobs = spec();
    options.port = 0;
    options.access_log = false;
    auto instance = app::Instance::open(options);
    ASSERT_TRUE(instance) << instance.error();
    ASSERT_TRUE((*instance)->bind());
    std::thread running([&] { (void)(*instance)->run(); });
    // Port 0 lets the system choose, so the real number can be read from base_url only after bind.
    httplib::Client client("127.0.0.1", port_of((*instance)->base_url()));
    auto made = client.Post("/api/pets", httplib::MultipartFormDataItems{{"name", "Pip", "", ""},
                                                                         {"notes", "A blue cat", "", ""},
                                                                         {"style", "pixel", "", ""},
                                                                         {"image", png_photo(64, 64), "photo",
                                                                          "image/png"}});
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201) << made->body;
    const std::string id = Json::parse(made->body)["pet"]["id"];
    Json pet;
    // The lambda stores each answer in `pet`, so after the wait it holds the last one polled: the
    // failure message prints it and the file requests below take their paths from it. No answer
    // leaves it null, which fails is_object and keeps the polling going.
    EXPECT_TRUE(wait_for(
        [&] {
            auto answer = client.Get("/api/pets/" + id);
            pet = answer ? Json::parse(answer->body, nullptr, false)["pet"] : Json();
            return pet.is_object() && pet["status"] == "done";
        },
        std::chrono::seconds(60)))
        << pet;
    auto manifest = client.Get(pet["files"]["petJson"].get<std::string>());
    auto sheet = client.Get(pet["files"]["spritesheet"].get<std::string>());
    ASSERT_TRUE(manifest && sheet);
    EXPECT_EQ(manifest->status, 200);
    EXPECT_TRUE(manifest::check(
        std::span(reinterpret_cast<const uint8_t*>(manifest->body.data()), manifest->body.size())));
    EXPECT_TRUE(manifest::valid_sheet(
        std::span(reinterpret_cast<const uint8_t*>(sheet->body.data()), sheet->body.size())));
    // The photo is gone from the object store; the seeded marketplace's files are there too.
    auto direct = blobs::blobs_from(spec());
    // A second store on the same spec reads the bucket directly, past the service, so the check
    // sees what is really stored.
    ASSERT_TRUE(direct);
    EXPECT_EQ((*direct)->get("photos/" + id).value(), std::nullopt);
    auto listed = client.Get("/api/marketplace/pets?q=&sort=recent&cursor=0&limit=1");
    ASSERT_TRUE(listed);
    const Json first = Json::parse(listed->body)["pets"][0];
    auto preview = client.Get(first["previewUrl"].get<std::string>());
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->status, 200);
    (*instance)->stop();
    // run() returns only after stop(), and the thread must be joined before `running` and
    // `instance` are destroyed.
    running.join();
}

}  // namespace
}  // namespace kivro::service::testing
