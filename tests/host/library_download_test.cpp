// Downloads: the system's HTTP client (libcurl, WinHTTP on Windows) against real servers on loopback (HTTP, and
// on Linux HTTPS with a certificate made here), and `download_pet` end to end.
#include <chrono>

#include "library_fixture.h"
#include "support/http_server.h"
#ifndef _WIN32
#include "platform/curl/curl_http.h"
#endif

namespace kivro::library::testing {
namespace {

using namespace std::chrono_literals;
using kivro::testing::HttpReply;
using kivro::testing::HttpServer;

// Each test registers the routes it needs on a loopback server, downloads through the installer,
// then checks the returned record or error text, the pets folder, the recorded events and the
// requests the server saw. The fixture starts with one good manifest and one good sheet, so a test
// replaces just the half it wants to fail. One test calls the HTTP client directly for its
// time-out and redirect rules, and the TLS test swaps the platform's client to change which
// certificates are trusted.
constexpr std::size_t mib = 1024 * 1024;

// How the system's client words a transport failure (the start of its text).
struct ClientTexts {
    // Matched with starts_with, because the client may go on with details that vary from run to
    // run, such as the time elapsed.
    const char* timed_out;
    const char* refused;
    // Unlike the other two, this text is compared in full: it is joined to the installer's prefix
    // and checked with EXPECT_EQ.
    const char* redirect_loop;
};
#ifdef _WIN32
constexpr ClientTexts client_texts{"the request timed out", "could not connect to the server", "more than 5 redirects"};
#else
constexpr ClientTexts client_texts{"Operation timed out after", "Failed to connect to 127.0.0.1",
                                   "Maximum (5) redirects followed"};
#endif

class DownloadTest : public LibraryTest {
protected:
    DownloadTest() {
        server.route("/pet.json", {.body = manifest_text("Served")});
        server.route("/sheet.webp", {.body = sheet_bytes(500, 'w')});
    }

    // Paths are turned into addresses on this fixture's server, so tests that need a malformed
    // address, another scheme or a dead port call download_pet themselves.
    Result<OrderedJson> download(const std::string& id, const std::string& manifest_path = "/pet.json",
                                 const std::string& sheet_path = "/sheet.webp",
                                 std::optional<std::string> key = std::nullopt) {
        return installer.download_pet(id, server.url(manifest_path), server.url(sheet_path), key);
    }

    // Being a member of the derived class, the server is destroyed before the base's installer and
    // data folder.
    HttpServer server;
};

TEST_F(DownloadTest, InstallsBothFilesAndSendsNoHeaderOfItsOwn) {
    auto record = download("served");
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["name"], "Served");
    EXPECT_EQ(read_text(pets() / "served" / "spritesheet.webp"), sheet_bytes(500, 'w'));
    EXPECT_EQ(event_log.take(), std::vector<std::string>{"pets-changed"});

    const auto requests = server.requests();
    // Fatal on purpose: the lines below index the list, and they also fix the order, manifest
    // first and sheet second.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/pet.json");
    EXPECT_EQ(requests[1].target, "/sheet.webp");
    // libcurl adds an Accept header by itself unless told not to, so its absence here is something
    // the client has to arrange.
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.headers.contains("authorization"));
        EXPECT_FALSE(request.headers.contains("accept"));
        EXPECT_FALSE(request.headers.contains("user-agent"));
    }
}

TEST_F(DownloadTest, BearerKeyOnlyWhenNotEmpty) {
    // Each download makes two requests, so 0 and 1 belong to the empty key and 2 and 3 to the real
    // one. An empty key must behave like none instead of sending a bare "Bearer ", and a real key
    // must go with the sheet as well as the manifest.
    ASSERT_TRUE(download("a", "/pet.json", "/sheet.webp", ""));
    ASSERT_TRUE(download("b", "/pet.json", "/sheet.webp", "s3cret"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
    EXPECT_FALSE(requests[1].headers.contains("authorization"));
    EXPECT_EQ(requests[2].headers.at("authorization"), "Bearer s3cret");
    EXPECT_EQ(requests[3].headers.at("authorization"), "Bearer s3cret");

    // A key that would add header lines is refused, not sent.
    auto injected = download("c", "/pet.json", "/sheet.webp", "k\r\nX-Evil: 1");
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error(), "could not download the pet details: the request header Authorization is not valid");
    // Still the four requests from before: the refusal came before anything was sent.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(DownloadTest, StatusOutsideSuccessNamesTheFileAndTheStatus) {
    server.route("/gone.webp", {.status = 404});
    server.route("/odd.json", {.status = 299, .reason = "Whatever", .body = manifest_text()});
    server.route("/worse.webp", {.status = 599, .reason = ""});
    // The server sends a phrase of its own, yet the expected error says <unknown status code>: the
    // wording in the message follows the status number, not the server's text.
    server.route("/teapot.json", {.status = 418, .reason = "I'm a teapot"});
    server.route("/redirect.json", {.status = 302, .headers = {{"Location", "/pet.json"}}});
    server.route("/moved-sheet.webp", {.status = 301, .headers = {{"Location", "/sheet.webp"}}});
    server.route("/loop.json", {.status = 302, .headers = {{"Location", "/loop.json"}}});
    // Resolved against /nested/hop.json this gives /nested/leaf.json?from=hop. A client that
    // resolved it from the root would ask for /leaf.json, which has no route.
    server.route("/nested/hop.json", {.status = 307, .headers = {{"Location", "leaf.json?from=hop"}}});
    server.route("/nested/leaf.json", {.body = manifest_text("Leaf")});

    struct Case {
        std::string manifest, sheet, error;
    };
    // The rows that fail on the sheet use the good manifest, since the sheet is requested only
    // after the manifest has arrived.
    const Case cases[] = {
        {"/missing.json", "/sheet.webp", "could not download the pet details (status 404 Not Found)"},
        {"/pet.json", "/gone.webp", "could not download the spritesheet (status 404 Not Found)"},
        {"/pet.json", "/worse.webp", "could not download the spritesheet (status 599 <unknown status code>)"},
        {"/teapot.json", "/sheet.webp", "could not download the pet details (status 418 <unknown status code>)"},
        {"/loop.json", "/sheet.webp", std::string("could not download the pet details: ") + client_texts.redirect_loop},
    };
    for (const auto& c : cases) {
        auto result = download("bolt", c.manifest, c.sheet);
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(result.error(), c.error);
    }
    // Every failing row used the id bolt, so this one check covers them all.
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
    // A failed manifest download never asks for the sheet.
    EXPECT_EQ(server.requests_for("/sheet.webp").size(), 0u);

    // Any 2xx counts as success, whatever its phrase; redirects are followed.
    EXPECT_TRUE(download("odd", "/odd.json", "/sheet.webp"));
    // Covers a redirect on each half: 302 for the manifest and 301 for the sheet.
    EXPECT_TRUE(download("moved", "/redirect.json", "/moved-sheet.webp"));
    // A relative Location is taken from the folder of the address that answered it.
    EXPECT_TRUE(download("relative", "/nested/hop.json", "/sheet.webp"));
    EXPECT_EQ(server.requests_for("/nested/leaf.json").size(), 1u);
    // The log was not emptied earlier in this test, so three events for three successes also shows
    // that the failed downloads emitted none.
    EXPECT_EQ(event_log.take().size(), 3u);
}

TEST_F(DownloadTest, ContentIsCheckedLikeAnUpload) {
    server.route("/array.json", {.body = "[]"});
    server.route("/text.webp", {.body = "<html>not an image</html>"});
    EXPECT_EQ(download("bolt", "/array.json").error(), "the pet details are missing its animations");
    EXPECT_EQ(download("bolt", "/pet.json", "/text.webp").error(), "the spritesheet was not a valid image");
    EXPECT_EQ(installer.download_pet("Bolt", server.url("/pet.json"), server.url("/sheet.webp"), std::nullopt).error(),
              "invalid pet id");
    EXPECT_EQ(server.requests_for("/pet.json").size(), 1u);  // the bad id asked for nothing
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
}

TEST_F(DownloadTest, BodiesPastTheCeilingStopTheDownload) {
    // With a Content-Length the refusal comes before the body; without one, while it streams.
    server.route("/exact.webp", {.body = sheet_bytes(20 * mib)});
    // The limit is inclusive: 20 MiB exactly (20971520 bytes) installs, one byte more is refused.
    server.route("/big.webp", {.body = sheet_bytes(20 * mib + 1)});
    server.route("/streamed.webp", {.body = sheet_bytes(21 * mib), .content_length = false});
    // The manifest has its own, lower ceiling of 1 MiB. The body is blank, but the error expected
    // is about its size, so the limit applies before any parsing.
    server.route("/big.json", {.body = std::string(mib + 1, ' ')});

    EXPECT_TRUE(download("exact", "/pet.json", "/exact.webp"));
    EXPECT_EQ(download("bolt", "/pet.json", "/big.webp").error(),
              "could not download the spritesheet: the response is larger than 20 MiB");
    EXPECT_EQ(download("bolt", "/pet.json", "/streamed.webp").error(),
              "could not download the spritesheet: the response is larger than 20 MiB");
    EXPECT_EQ(download("bolt", "/big.json").error(),
              "could not download the pet details: the response is larger than 1 MiB");
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
}

TEST_F(DownloadTest, TransportFailuresCarryTheClientsText) {
    // The server waits 3 s before answering, so a limit of 1 s must expire first.
    InstallerTestAccess::set_timeout_seconds(installer, 1);
    server.route("/slow.json", {.body = manifest_text(), .delay = 3s});
    const std::string refused = "http://127.0.0.1:" + std::to_string(kivro::testing::refused_port()) + "/pet.json";

    const auto slow = download("bolt", "/slow.json");
    ASSERT_FALSE(slow);
    EXPECT_TRUE(slow.error().starts_with(std::string("could not download the pet details: ") + client_texts.timed_out))
        << slow.error();

    const auto no_server = installer.download_pet("bolt", refused, server.url("/sheet.webp"), std::nullopt);
    ASSERT_FALSE(no_server);
    EXPECT_TRUE(
        no_server.error().starts_with(std::string("could not download the pet details: ") + client_texts.refused))
        << no_server.error();

    // Only the prefix is checked, as the rest is the client's own wording. The prefix still tells
    // a refused address from a file that was read and then rejected, which would give a content
    // error such as "the pet details were not valid JSON".
    for (const std::string url : {"not a url", "file:///etc/passwd", "ftp://127.0.0.1/pet.json", ""}) {
        const auto bad = installer.download_pet("bolt", url, server.url("/sheet.webp"), std::nullopt);
        ASSERT_FALSE(bad) << url;
        EXPECT_TRUE(bad.error().starts_with("could not download the pet details: ")) << bad.error();
    }
    EXPECT_FALSE(fs::exists(pets() / "bolt"));
}

// Goes to the client without the installer, so the limits are shown to be kept by the client
// itself.
TEST_F(DownloadTest, ClientHonoursTheTimeoutAndRedirectRules) {
    server.route("/slow", {.body = "late", .delay = 3s});
    server.route("/to-file", {.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
    platform::HttpRequest request;
    request.url = server.url("/slow");
    request.timeout_seconds = 1;
    const auto started = std::chrono::steady_clock::now();
    auto slow = http.get(request);
    ASSERT_FALSE(slow);
    // The bound lies just under the server's 3 s delay, which leaves a slow machine about 1.9 s
    // beyond the 1 s time-out before the test fails.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);  // gave up before the answer came

    request.url = server.url("/to-file");
    auto to_file = http.get(request);
    ASSERT_FALSE(to_file);
    // The error has to mention the file scheme, which shows that the redirect target was the
    // reason and not some other failure.
    EXPECT_NE(to_file.error().find("file"), std::string::npos) << to_file.error();
}

#ifndef _WIN32
// A certificate trusted through a file of its own: the libcurl client's option (WinHTTP trusts the system's
// store alone).
using kivro::testing::HttpsServer;

// Derives from LibraryTest and not DownloadTest, since its pages come from files on disk and the
// plain HTTP server is not needed.
class TlsDownloadTest : public LibraryTest {
protected:
    // The www folder lies beside the data folder, not inside it, so the served files never mix
    // with installed pets. It is filled before the test body starts the server on it.
    TlsDownloadTest() {
        write_text(home() / "www" / "pet.json", manifest_text("Secure"));
        write_text(home() / "www" / "sheet.webp", sheet_bytes(200, 't'));
    }
};

TEST_F(TlsDownloadTest, TrustedCertificateDownloadsUntrustedIsRefused) {
    HttpsServer server(home() / "www");

    // set_http keeps only a pointer, so each client in this test is a local that stays alive until
    // after the last download.
    platform::CurlHttp trusting({.ca_file = server.certificate()});
    platform.set_http(trusting);
    auto record = installer.download_pet("secure", server.url("/pet.json"), server.url("/sheet.webp"), std::nullopt);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ((*record)["name"], "Secure");
    EXPECT_EQ(read_text(pets() / "secure" / "spritesheet.webp"), sheet_bytes(200, 't'));

    // The system's trust store does not know the test's certificate.
    platform::CurlHttp system_trust;
    platform.set_http(system_trust);
    auto untrusted = installer.download_pet("other", server.url("/pet.json"), server.url("/sheet.webp"), std::nullopt);
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error(),
              "could not download the pet details: SSL certificate problem: self-signed certificate");

    // Nor does a trust file holding a different certificate.
    kivro::testing::make_certificate(home() / "other-cert.pem", home() / "other-key.pem");
    platform::CurlHttp wrong_trust({.ca_file = home() / "other-cert.pem"});
    platform.set_http(wrong_trust);
    auto wrong = installer.download_pet("other", server.url("/pet.json"), server.url("/sheet.webp"), std::nullopt);
    ASSERT_FALSE(wrong);
    // Just the start is compared here: the reason given after it can differ when the trust file
    // holds some other certificate.
    EXPECT_TRUE(wrong.error().starts_with("could not download the pet details: SSL certificate problem"))
        << wrong.error();
    // Both refused attempts used the id other, so neither left a folder behind.
    EXPECT_FALSE(fs::exists(pets() / "other"));
}
#endif

}  // namespace
}  // namespace kivro::library::testing
