// Checking for and downloading updates over real HTTP on loopback, with signatures made by `minisign`.
#include "update_fixture.h"

namespace kivro::update::testing {
namespace {

using kivro::testing::HttpReply;
using kivro::testing::HttpServer;
using kivro::testing::refused_port;

// Takes an Updater through check, download and install against a loopback HTTP server and a
// simulated platform. The fixture writes two payload files, serves them and builds manifest
// entries that point at them; a test routes a manifest, makes an Updater for its address and
// compares results and error texts. Each step works on what the one before it left in the Updater,
// so check comes before download and download before install. The server's request log is the
// evidence of what was fetched, and of what was not.
class UpdateCheckTest : public ::testing::Test {
protected:
    UpdateCheckTest() : key(folder.path(), "ours"), other(folder.path(), "other") {
        // The payload is 3000 + 14 = 3014 bytes, which stays below the 4096-byte ceiling that one
        // test sets, so the good file still passes there.
        write_file(file, std::string(3000, 'b') + "the tar bundle");
        write_file(deb_file, std::string(2000, 'd') + "the debian package");
        server.route("/files/kivro-0.2.0.tar.gz", {.body = read_file(file)});
        server.route("/files/kivro_0.2.0_amd64.deb", {.body = read_file(deb_file)});
    }

    OrderedJson tar_entry(const std::string& signature = "") const {
        // With no argument the tar file is signed on the spot by `key` as release 0.2.0. A test
        // that wants a signature refused passes its own text instead.
        return {{"url", server.url("/files/kivro-0.2.0.tar.gz")},
                {"signature", signature.empty() ? key.signature(file) : signature}};
    }
    OrderedJson deb_entry() const {
        // The kind has to be spelled out in the trusted comment: the default comment names the tar
        // release, and a deb build refuses a signature made for another kind.
        return {{"url", server.url("/files/kivro_0.2.0_amd64.deb")},
                {"signature", key.signature(deb_file, false, release_comment("0.2.0", "deb"))}};
    }
    Updater updater(std::vector<std::string> urls = {}, std::string kind = "tar") {
        // An empty list stands for the usual single manifest address, so a test can change the
        // kind alone by passing {} first.
        if (urls.empty()) urls = {server.url("/releases/latest.json")};
        return Updater(sim, config_for(std::move(urls), key.public_key(), std::move(kind)));
    }
    std::vector<std::string> served(const std::string& prefix) {
        std::vector<std::string> targets;
        // Order and repeats are kept, so the size of the result is the number of requests made
        // under that prefix.
        for (const auto& request : server.requests())
            if (request.target.starts_with(prefix)) targets.push_back(request.target);
        return targets;
    }

    // Members are built in the order they are declared: the folder has to come before the keys and
    // paths made inside it. It is also destroyed last, after everything that uses its files.
    TempFolder folder;
    SigningKey key;
    SigningKey other;
    fs::path file = folder.path() / "kivro-0.2.0.tar.gz";
    fs::path deb_file = folder.path() / "kivro_0.2.0_amd64.deb";
    HttpServer server;
    platform::sim::SimPlatform sim;
};

TEST_F(UpdateCheckTest, OfferCarriesVersionsDateNotesAndManifest) {
    const std::string text = manifest("0.2.0", {{"linux-x86_64-tar", tar_entry()}});
    server.route("/releases/latest.json", {.body = text});
    auto u = updater();
    auto offer = u.check();
    ASSERT_TRUE(offer) << offer.error();
    // The result has two layers: the outer one says whether the check worked, the inner one
    // whether there is an update. Being up to date is a success with an empty inner value.
    ASSERT_TRUE(offer->has_value());
    const auto& o = **offer;
    EXPECT_EQ(o["version"], "0.2.0");
    EXPECT_EQ(o["currentVersion"], "0.1.16");
    EXPECT_EQ(o["date"], "2025-02-01T10:00:00Z");
    EXPECT_EQ(o["body"], "Fixes.");
    // The served text is parsed and dumped again, so the comparison is about the content and not
    // about the exact bytes.
    EXPECT_EQ(o["rawJson"].dump(), Json::parse(text).dump());
    // The pages pass nothing and the host adds no header of its own.
    const auto requests = server.requests_for("/releases/latest.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
}

TEST_F(UpdateCheckTest, TheSecondAddressIsUsedWhenTheFirstGivesNoManifest) {
    server.route("/releases/latest.json", {.body = manifest("0.2.0", {{"linux-x86_64-tar", tar_entry()}})});
    server.route("/broken/latest.json", {.body = "<html>maintenance</html>"});
    server.route("/gone/latest.json", {.status = 503});
    server.route("/noversion/latest.json", {.body = R"({"platforms":{}})"});
    const std::string second = server.url("/releases/latest.json");
    // Four ways for the first address to fail: a refused connection, a body that is not JSON, an
    // error status, and a JSON object without a version. Each has to lead on to the second
    // address.
    for (const auto& first :
         {"http://127.0.0.1:" + std::to_string(refused_port()) + "/releases/latest.json",
          server.url("/broken/latest.json"), server.url("/gone/latest.json"), server.url("/noversion/latest.json")}) {
        auto offer = updater({first, second}).check();
        ASSERT_TRUE(offer) << first << ": " << offer.error();
        ASSERT_TRUE(offer->has_value()) << first;
        EXPECT_EQ((**offer)["version"], "0.2.0");
    }
    // One fetch of the good manifest per round. The refused address has the same path, but it goes
    // to another port and so does not show up in this server's log.
    EXPECT_EQ(served("/releases/").size(), 4u);

    // Neither: the check fails and names both.
    auto none = updater({server.url("/gone/latest.json"), server.url("/broken/latest.json")}).check();
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().starts_with("Could not read the update information: ")) << none.error();
    // Each address is searched for with its own reason, so both failures must be reported but
    // their order in the message is left open.
    EXPECT_NE(none.error().find("/gone/latest.json: status 503 Service Unavailable"), std::string::npos)
        << none.error();
    EXPECT_NE(none.error().find("/broken/latest.json: it is not a JSON object"), std::string::npos) << none.error();
}

TEST_F(UpdateCheckTest, EqualAndOlderVersionsOfferNothing) {
    // The running version is 0.1.16. Parts compare as numbers from the left, so 0.0.99 is older
    // despite its 99; a pre-release such as 0.1.16-rc.3 comes before its release; and a leading v
    // makes no difference.
    for (const auto* version : {"0.1.16", "0.1.15", "0.0.99", "0.1.16-rc.3", "v0.1.16"}) {
        server.route("/releases/latest.json", {.body = manifest(version, {{"linux-x86_64-tar", tar_entry()}})});
        auto u = updater();
        auto offer = u.check();
        ASSERT_TRUE(offer) << version << ": " << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
        // Nothing was offered, so there is nothing to download.
        EXPECT_EQ(u.download().error(), "There is no update to download: check for one first.");
    }
    // The refused downloads stopped before any request for a file was sent.
    EXPECT_TRUE(served("/files/").empty());
}

TEST_F(UpdateCheckTest, PlatformEntryFollowsTheBuildsKind) {
    // This address has no route and "x" is no signature, so a wrong pick fails the download as
    // well as the comparison of addresses.
    const auto generic = [&] { return OrderedJson{{"url", server.url("/files/generic")}, {"signature", "x"}}; };
    // The entry for system and kind goes before the plain system entry, which is the fallback. An
    // entry of another kind is no fallback: a deb build that finds just linux-x86_64-tar fails the
    // check.
    const struct {
        const char* what;
        std::string kind;
        OrderedJson platforms;
        std::string url;  // empty: the check fails
    } cases[] = {
        {"only the system's entry", "tar", {{"linux-x86_64", tar_entry()}}, server.url("/files/kivro-0.2.0.tar.gz")},
        {"both: the kind's entry",
         "tar",
         {{"linux-x86_64", generic()}, {"linux-x86_64-tar", tar_entry()}},
         server.url("/files/kivro-0.2.0.tar.gz")},
        {"the deb build takes the deb entry",
         "deb",
         {{"linux-x86_64-tar", tar_entry()}, {"linux-x86_64-deb", deb_entry()}, {"linux-x86_64", generic()}},
         server.url("/files/kivro_0.2.0_amd64.deb")},
        {"no entry for this system", "tar", {{"windows-x86_64-nsis", generic()}, {"linux-aarch64", generic()}}, ""},
        {"only another kind", "deb", {{"linux-x86_64-tar", tar_entry()}}, ""},
        {"no platforms member: the top-level entry", "tar", nullptr, server.url("/files/kivro-0.2.0.tar.gz")},
    };
    for (const auto& c : cases) {
        std::string text = manifest("0.2.0", c.platforms);
        // For null, manifest() leaves the platforms member out; the url and signature are then
        // merged into the top level of the object.
        if (c.platforms.is_null()) {
            auto m = OrderedJson::parse(text);
            m.update(tar_entry());
            text = m.dump();
        }
        server.route("/releases/latest.json", {.body = text});
        auto u = updater({}, c.kind);
        auto offer = u.check();
        if (c.url.empty()) {
            ASSERT_FALSE(offer) << c.what;
            EXPECT_EQ(offer.error(), "The update has no download for this system (linux-x86_64-" + c.kind + ").")
                << c.what;
            // A failed check leaves nothing behind that could be downloaded.
            EXPECT_FALSE(u.download()) << c.what;
            continue;
        }
        ASSERT_TRUE(offer) << c.what << ": " << offer.error();
        // Counted after the check, so the one request added by the download is the file itself and
        // back() is sure to be it.
        const auto before = server.requests().size();
        const auto downloaded = u.download();
        EXPECT_TRUE(downloaded) << c.what << ": " << downloaded.error();
        ASSERT_EQ(server.requests().size(), before + 1) << c.what;
        EXPECT_EQ(server.url(server.requests().back().target), c.url) << c.what;
    }
}

TEST_F(UpdateCheckTest, ABadDownloadIsNeverKeptNorInstalled) {
    const std::string tampered = read_file(file) + "!";
    server.route("/files/tampered.tar.gz", {.body = tampered});
    // Twice the ceiling of 4096 bytes set in the loop below.
    server.route("/files/big.tar.gz", {.body = std::string(8192, 'z')});
    // The first entries carry a comment for 0.2.0 although 0.2.1 is offered, yet the key or file
    // error is expected: the signature is verified before its comment is compared. Likewise 0.1.9
    // differs from the offer too, but is reported as not newer, so that test comes first.
    const struct {
        const char* what;
        OrderedJson entry;
        std::string error;
    } cases[] = {
        {"signed with another key", tar_entry(other.signature(file)),
         "The downloaded update failed its signature check: it was made with another key."},
        {"one byte added to the file",
         {{"url", server.url("/files/tampered.tar.gz")}, {"signature", key.signature(file)}},
         "The downloaded update failed its signature check: it does not match the file."},
        {"a signature that is not Base64", tar_entry("@@@@"),
         "The downloaded update failed its signature check: it is not Base64 text."},
        {"a missing file",
         {{"url", server.url("/files/missing.tar.gz")}, {"signature", key.signature(file)}},
         "Could not download the update (status 404 Not Found)."},
        {"a file over the size ceiling",
         {{"url", server.url("/files/big.tar.gz")}, {"signature", key.signature(file)}},
         "Could not download the update: the response is larger than 4 KiB."},
        // Genuine signatures of the file, but of another release than the one to install: the signed trusted
        // comment decides, whatever the (unsigned) manifest offers.
        {"an older release", tar_entry(key.signature(file, false, release_comment("0.1.9"))),
         "The downloaded update is signed as version 0.1.9, which is not newer than the running version 0.1.16: "
         "Kivro does not go back to an older version."},
        {"the running release", tar_entry(key.signature(file, false, release_comment("0.1.16"))),
         "The downloaded update is signed as version 0.1.16, which is not newer than the running version 0.1.16: "
         "Kivro does not go back to an older version."},
        {"a release past the one offered", tar_entry(key.signature(file, false, release_comment("0.3.0"))),
         "The downloaded update is signed as version 0.3.0, not the version 0.2.1 offered."},
        {"another kind of package", tar_entry(key.signature(file, false, release_comment("0.2.1", "deb"))),
         "The downloaded update is signed as the linux-x86_64-deb release, not this build's linux-x86_64-tar."},
        {"a comment that names no release", tar_entry(key.signature(file, false, "signed by the release team")),
         "The downloaded update failed its signature check: its trusted comment \"signed by the release team\" "
         "does not say which release it is."},
    };
    for (const auto& c : cases) {
        auto config = config_for({server.url("/releases/latest.json")}, key.public_key());
        config.max_download_bytes = 4096;
        Updater u(sim, config);
        // A good update kept first: the bad one after it leaves nothing to install.
        server.route("/releases/latest.json", {.body = manifest("0.2.0", {{"linux-x86_64-tar", tar_entry()}})});
        ASSERT_TRUE(u.check()) << c.what;
        ASSERT_TRUE(u.download()) << c.what;
        // The same address now offers 0.2.1 with the bad entry. The version is newer than the
        // running one, so the check itself still succeeds and the fault surfaces in the download.
        server.route("/releases/latest.json", {.body = manifest("0.2.1", {{"linux-x86_64-tar", c.entry}})});
        ASSERT_TRUE(u.check()) << c.what;
        const auto downloaded = u.download();
        ASSERT_FALSE(downloaded) << c.what;
        EXPECT_EQ(downloaded.error(), c.error) << c.what;
        // Had the good 0.2.0 file survived the failed download, this would install it while the
        // user was offered 0.2.1.
        const auto installed = u.install();
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error(), "No update has been downloaded.") << c.what;
    }
}

TEST_F(UpdateCheckTest, WithoutAUsableKeyUpdatesAreOffAndNothingIsFetched) {
    server.route("/releases/latest.json", {.body = manifest("0.2.0", {{"linux-x86_64-tar", tar_entry()}})});
    const struct {
        std::string key;
        std::string error;
    } cases[] = {
        {"", "Updates are off in this build: it has no key to check them with."},
        {"bm90IGEga2V5",
         "Updates are off in this build: its update key cannot be read (the public key is not a "
         "minisign public-key file)."},
    };
    for (const auto& c : cases) {
        Updater u(sim, config_for({server.url("/releases/latest.json")}, c.key));
        const auto offer = u.check();
        ASSERT_FALSE(offer);
        EXPECT_EQ(offer.error(), c.error);
        // The missing or unreadable key is reported ahead of the missing offer, so the user is not
        // told to check for an update first.
        EXPECT_EQ(u.download().error(), c.error);
    }
    // Not even the manifest was asked for: the key is looked at before the network is used.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kivro::update::testing
