// The marketplace under test: its routes over a real SQLite file and real file blobs in a temporary folder, called
// as the HTTP layer calls them, plus pet files (manifest and WebP sheet) to share.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/market_api.h"
#include "base/json.h"
#include "blobs/blobs.h"
#include "http/route.h"
#include "market/market.h"
#include "market/store.h"

namespace kivro::service::market::testing {

namespace fs = std::filesystem;

// A path that cannot be opened gives an empty string, not an error: the stream's iterators are at
// their end at once. Binary mode keeps sheets byte for byte.
inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `KIVRO_SOURCE_DIR` is a macro that must be defined when the tests are compiled, so the assets
// are found whatever folder the tests run in.
inline fs::path source_dir() {
    return fs::path(KIVRO_SOURCE_DIR);
}

// RGBA pixels of a whole sheet or strip.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Nothing when libwebp cannot read the bytes. libwebp writes the size straight into `pixels` and
// returns a buffer of its own, which has to be copied and then released with `WebPFree`.
inline std::optional<Pixels> decode(const std::string& webp) {
    Pixels pixels;
    uint8_t* data =
        WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &pixels.width, &pixels.height);
    if (!data) return std::nullopt;
    // Four bytes a pixel, rows without padding: a 1536 × 2080 sheet is 12,779,520 bytes.
    pixels.rgba.assign(data,
                       data + static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 4);
    WebPFree(data);
    return pixels;
}

// Lossless, keeping the colour of transparent pixels, so a test can compare every byte after a round trip.
inline std::string encode_exact(const Pixels& pixels) {
    WebPConfig config;
    WebPPicture picture;
    WebPConfigInit(&config);
    WebPPictureInit(&picture);
    config.lossless = 1;
    // Without `exact`, libwebp may change the colour under fully transparent pixels to save space,
    // even in lossless mode.
    config.exact = 1;
    // The fastest method. It costs file size only, as lossless pixels come back the same whichever
    // method is used.
    config.method = 0;
    // Has to be set before the import below, which otherwise converts the pixels to YUV and loses
    // exact values.
    picture.use_argb = 1;
    picture.width = pixels.width;
    picture.height = pixels.height;
    WebPPictureImportRGBA(&picture, pixels.rgba.data(), pixels.width * 4);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // `WebPEncode` hands its output over piece by piece; `WebPMemoryWrite` appends each piece to
    // the writer it finds through `custom_ptr`.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    // Copied out first, because clearing the writer frees `mem`.
    std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// A sheet of the given size whose every pixel differs from its neighbours, transparent ones included (their
// colour must survive too).
inline std::string patterned_sheet(int width = 1536, int height = 2080) {
    // Each size is encoded once per process. `made[...]` inserts an empty string for a new size,
    // and that emptiness is what marks a sheet as not made yet.
    static std::map<std::pair<int, int>, std::string> made;
    auto& bytes = made[{width, height}];
    if (!bytes.empty()) return bytes;
    Pixels pixels{width, height, {}};
    pixels.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels.rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                       static_cast<std::size_t>(x)) *
                                      4];
            // The casts keep the low 8 bits. At x = 40, y = 10 red is 290, stored as 34, green is
            // 30 and blue is 40 ^ 10 = 34. A step right moves red by 7, a step down moves green by
            // 3, so neighbours differ.
            p[0] = static_cast<uint8_t>(x * 7 + y);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x ^ y);
            // Blocks of 13 × 11 pixels are fully transparent where their column and row numbers
            // add up to a multiple of 3: x = 40, y = 10 is block 3 + 0, so alpha 0. Elsewhere
            // alpha runs from 56 to 255; x = 13, y = 0 gives 242.
            p[3] = (x / 13 + y / 11) % 3 == 0 ? 0 : static_cast<uint8_t>(255 - (x + y) % 200);
        }
    }
    bytes = encode_exact(pixels);
    return bytes;
}

inline const std::string& default_sheet() {
    // Read on the first call and shared from then on. The initialisation of a local static is
    // thread-safe, so a test may call this from a second thread.
    static const std::string sheet = read_file(source_dir() / "assets/default-pet/spritesheet.webp");
    return sheet;
}

// The default pet's manifest under another name: the standard layout every shared pet has.
inline Json pet_manifest(const std::string& name, const std::string& description = "") {
    static const Json base = Json::parse(read_file(source_dir() / "assets/default-pet/pet.json"));
    // A copy, so that one test's changes never reach the parsed `base` the next call starts from.
    Json manifest = base;
    manifest["displayName"] = name;
    manifest["description"] = description;
    return manifest;
}

// Bytes compared without printing them (sheets are binary and large).
inline ::testing::AssertionResult same_bytes(const std::optional<std::string>& actual, const std::string& expected) {
    // A missing file fails with its own message, apart from one whose content is wrong.
    if (!actual) return ::testing::AssertionFailure() << "no such file";
    if (*actual != expected) {
        return ::testing::AssertionFailure()
               << actual->size() << " bytes differ from the " << expected.size() << " expected";
    }
    return ::testing::AssertionSuccess();
}

// What `call` makes of a response. `json` is null for an empty body and for one that is not JSON,
// such as a sheet, so tests of files look at `body`.
struct Answer {
    int status = 0;
    std::string body;
    Json json;  // the body parsed, or null
};

// Gives each test its own folder, database and blobs. Requests go through `call` to the handlers
// in `m_routes`, without a socket; `review` talks to the market directly, and `add_pet` goes
// beneath it to the store.
class MarketTest : public ::testing::Test {
protected:
    void SetUp() override { reopen(); }

    void TearDown() override {
        // The market was given a bare pointer to the blobs, so it goes before them. Market and
        // store are both closed before the folder holding their database is deleted.
        m_market.reset();
        m_store.reset();
        m_blobs.reset();
        // With an error code `remove_all` does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    // A fresh marketplace on the test's folder (kept across calls, so reopening sees the same database).
    void reopen(bool auto_approve = false, int64_t retired_files_after_ms = int64_t{24} * 60 * 60 * 1000) {
        // The folder is chosen on the first call only. Suite, test name and process id keep tests
        // running in parallel apart, and whatever an earlier run left under the same name is
        // removed.
        if (m_dir.empty()) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            m_dir = fs::temp_directory_path() / ("kivro-market-" + std::string(info->test_suite_name()) + "-" +
                                                 std::string(info->name()) + "-" + std::to_string(::getpid()));
            fs::remove_all(m_dir);
            fs::create_directories(m_dir);
        }
        // Closed before `m_blobs` is replaced on the next line, since the old market still points
        // at the old blobs.
        m_market.reset();
        m_blobs = blobs::file_blobs(m_dir / "blobs");
        Options options;
        options.database = m_dir / "service.db";
        options.blobs = m_blobs.get();
        options.auto_approve = auto_approve;
        options.retired_files_after_ms = retired_files_after_ms;
        auto opened = open(options);
        // A failed assertion leaves `reopen` alone, not the test that called it: `m_market` is
        // then null and the routes are not renewed.
        ASSERT_TRUE(opened) << opened.error();
        m_market = std::move(*opened);
        // An empty table first, so no route bound to the previous market stays behind.
        m_routes = http::Routes();
        api::add_market_routes(m_routes, {m_market.get()});
    }

    // The store underneath, for setting up many pets at once without encoding their files.
    MarketStore& store() {
        // Opened on first use, as a second handle on the database file the market has open, and
        // kept across `reopen`.
        if (!m_store) {
            auto opened = open_sqlite_store(m_dir / "service.db");
            EXPECT_TRUE(opened) << opened.error();
            m_store = std::move(*opened);
        }
        return *m_store;
    }

    // Publishes a pet straight through the store (no files): approved now + `order` ms.
    void add_pet(const std::string& name, const std::string& description = "", int64_t order = 0) {
        // The counter keeps ids distinct within a process and the process id between processes:
        // the first pet of process 4242 is `t1x4242`.
        static int counter = 0;
        Submission submission;
        submission.id = "t" + std::to_string(++counter) + "x" + std::to_string(::getpid());
        submission.source_id = "source-" + submission.id;
        submission.name = name;
        // A fixed base time plus `order`, the same as `approved_at` below, so sorting by time does
        // not depend on the clock. Pets with equal `order` tie.
        submission.created_at = 1'700'000'000'000 + order;
        auto added = store().add_submission(submission);
        ASSERT_TRUE(added) << added.error();
        Pet pet;
        pet.slug = slug_for(name);
        pet.name = name;
        pet.description = description;
        pet.states = R"({"idle":{"row":0,"frames":1,"durationsMs":[100]}})";
        // The store numbers the submission when it is added, so the pet can only be filled in and
        // published after that.
        pet.rev = added->submission.seq;
        pet.approved_at = 1'700'000'000'000 + order;
        pet.source_submission = submission.id;
        auto published = store().publish(pet, std::nullopt, submission.id, pet.approved_at);
        ASSERT_TRUE(published) << published.error();
        // A publish can succeed as a call and still report a change other than `done`, hence the
        // second check.
        ASSERT_EQ(*published, Change::done) << name;
    }

    // Lowercases ASCII letters, keeps digits and turns each run of other characters into one dash,
    // with none at either end: " Pip & Co! " becomes "pip-co". Bytes outside ASCII count as
    // separators, so a name without an ASCII letter or digit gives "".
    static std::string slug_for(const std::string& name) {
        std::string slug;
        for (char c : name) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                slug += c;
            else if (!slug.empty() && slug.back() != '-')
                slug += '-';
        }
        while (!slug.empty() && slug.back() == '-') slug.pop_back();
        return slug;
    }

    // Takes the request by value because the path's captures are filled in before the handler
    // runs.
    Answer call(http::Request request) {
        const auto match = m_routes.match(request.method, request.path);
        Answer answer;
        if (!match.handler) {
            // No handler ran here, so the body stays empty: 405 when the path exists under another
            // method, 404 when it does not.
            answer.status = match.path_known ? 405 : 404;
            return answer;
        }
        request.captures = match.captures;
        const http::Response response = (*match.handler)(request);
        answer.status = response.status;
        // A shared body, when the response has one, takes the place of `body`.
        answer.body = response.shared_body ? *response.shared_body : response.body;
        // Parsing without exceptions: text that is not JSON comes back as a discarded value,
        // turned into null below.
        answer.json = Json::parse(answer.body, nullptr, false);
        if (answer.json.is_discarded()) answer.json = nullptr;
        return answer;
    }

    // `query` is passed already split, so it must not be part of `path`. The client is the one
    // `post_json` and `submit` use by default.
    Answer get(const std::string& path, const std::multimap<std::string, std::string>& query = {}) {
        http::Request request;
        request.method = "GET";
        request.path = path;
        request.query = query;
        request.client_key = "client-a";
        return call(request);
    }

    // `body` goes out as given, so a test can send malformed JSON too.
    Answer post_json(const std::string& path, const std::string& body, const std::string& client_key = "client-a") {
        http::Request request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        request.headers.emplace("content-type", "application/json");
        request.client_key = client_key;
        return call(request);
    }

    // The pets of one list request and its cursor ("" for null).
    struct Page {
        std::vector<std::string> slugs;
        std::string next;
        Json pets;
    };
    // Anything but a 200 is recorded as a failure and gives an empty page, so the field lookups
    // below do not throw on an error body.
    Page list(const std::multimap<std::string, std::string>& query) {
        const Answer answer = get("/api/marketplace/pets", query);
        Page page;
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status != 200) return page;
        page.pets = answer.json.at("pets");
        for (const Json& pet : page.pets) page.slugs.push_back(pet.at("slug").get<std::string>());
        if (!answer.json.at("nextCursor").is_null()) page.next = answer.json.at("nextCursor").get<std::string>();
        return page;
    }

    // One upload, with each part optional so that tests can leave it out. With `multipart` false
    // no part is sent, whatever the other fields hold.
    struct Share {
        std::string source_id = "my-pet-1";
        std::optional<std::string> manifest;  // the file's bytes; nothing: no such part
        std::optional<std::string> sheet;
        bool multipart = true;
    };
    static Share share(const std::string& source_id, const Json& manifest, const std::string& sheet) {
        Share s;
        s.source_id = source_id;
        s.manifest = manifest.dump(2);
        s.sheet = sheet;
        return s;
    }

    // An empty `source_id` leaves its part out, while an empty but present `manifest` or `sheet`
    // is sent as an empty file.
    Answer submit(const Share& share, const std::string& client_key = "client-a") {
        http::Request request;
        request.method = "POST";
        request.path = "/api/marketplace/submit";
        request.multipart = share.multipart;
        request.client_key = client_key;
        if (share.multipart) {
            if (!share.source_id.empty()) request.parts.emplace("sourceId", http::FilePart{"", "", share.source_id});
            if (share.manifest) {
                request.parts.emplace("petJson", http::FilePart{"pet.json", "application/json", *share.manifest});
            }
            if (share.sheet) {
                request.parts.emplace("spritesheet", http::FilePart{"spritesheet.webp", "image/webp", *share.sheet});
            }
        }
        return call(request);
    }

    // The latest submission of each source, as the upload dialog asks for them.
    Json submissions(const std::string& ids) {
        const Answer answer = get("/api/marketplace/submissions", {{"ids", ids}});
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json.is_object() ? answer.json.at("submissions") : Json::array();
    }

    struct Review {
        int code = 0;
        std::string out;
        std::string err;
    };
    // Runs the review command inside the test process, catching its two outputs in strings.
    Review review(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        Review result;
        result.code = m_market->review(args, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // The ids `review list` prints, in its order.
    std::vector<std::string> pending_ids() {
        std::vector<std::string> ids;
        const Review listed = review({"list"});
        std::istringstream lines(listed.out);
        std::string line;
        std::getline(lines, line);  // heading, or the "nothing waiting" sentence
        while (std::getline(lines, line)) ids.push_back(line.substr(0, line.find(' ')));
        return ids;
    }

    // The bytes a record's file address names (`/files/{key}`), or nothing.
    std::optional<std::string> file(const std::string& url) {
        const std::string prefix = "/files/";
        // `rfind` from position 0 only matches at the start, so this asks whether `url` begins
        // with the prefix.
        if (url.rfind(prefix, 0) != 0) return std::nullopt;
        auto bytes = m_blobs->get(url.substr(prefix.size()));
        // Two layers: the lookup itself may fail, or succeed without finding the key. Both give
        // nothing.
        if (!bytes || !*bytes) return std::nullopt;
        return **bytes;
    }

    // Every file under the blobs folder, as relative paths.
    std::vector<std::string> stored_files() {
        std::vector<std::string> files;
        // Iterating a folder that does not exist would throw. The order of the files is
        // unspecified, so callers should not rely on it.
        if (!fs::exists(m_dir / "blobs")) return files;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir / "blobs")) {
            if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), m_dir / "blobs").string());
        }
        return files;
    }

    // Empty until the first `reopen`, which is how that call knows it has to make the folder.
    fs::path m_dir;
    // Declared before `m_market`, so it is also destroyed after the market that points to it.
    std::unique_ptr<blobs::Blobs> m_blobs;
    std::unique_ptr<Market> m_market;
    std::unique_ptr<MarketStore> m_store;
    http::Routes m_routes;
};

}  // namespace kivro::service::market::testing
