// The pet-making endpoints over real HTTP: what each good and bad request gets, CORS and the local-mode checks,
// body limits, the file route's refusals, and that a refused request leaves nothing behind.
#include <regex>

#include "api/jobs_api.h"
#include "fixture.h"
#include "photos.h"
#include "store/jobs.h"

namespace kivro::service::testing {
namespace {

using Items = httplib::MultipartFormDataItems;

// The braces fill name, content, filename and content type in that order. The last two stay empty
// for a plain form field.
httplib::MultipartFormData text_field(const std::string& name, const std::string& value) {
    return {name, value, "", ""};
}

// The declared type is independent of the bytes: unless a test passes or sets another, even text
// or a JPEG is sent as image/png.
httplib::MultipartFormData photo_field(const std::string& bytes, const std::string& type = "image/png") {
    return {"image", bytes, "photo", type};
}

// The order is part of the contract: tests change fields by index (0 name, 1 notes, 2 style, 3
// quality) and reach the photo as the last item.
Items good_form(const std::string& photo) {
    return {text_field("name", "Pip"), text_field("notes", "A small grey cat."), text_field("style", "pixel"),
            text_field("quality", "medium"), photo_field(photo)};
}

// A folder that does not exist counts as empty, since a service that stored nothing may not have
// created it. Subfolders are searched but not counted themselves.
std::size_t files_under(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(folder)) return 0;
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) count += entry.is_regular_file();
    return count;
}

TEST_F(ServiceTest, MetaNamesTheStylesTheTimeAPetTakesWhetherSharedPetsAreReviewedTheServiceAndItsVersion) {
    const Answer answer = get("/api/meta");
    ASSERT_EQ(answer.status, 200);
    const Json meta = answer.json();
    EXPECT_EQ(meta["styles"], Json::parse(R"([{"id":"pixel","label":"Pixel"},{"id":"sticker","label":"Sticker"},
        {"id":"plush","label":"Plush"},{"id":"toy3d","label":"3D Toy"}])"));
    EXPECT_EQ(meta["makingSeconds"], service::api::typical_making_seconds) << "seconds, not the minutes of a model";
    EXPECT_EQ(meta["service"], "kivro-service");
    EXPECT_EQ(meta["version"], KIVRO_SERVICE_VERSION);
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(meta["reviewed"], false) << "the suite's service approves shared pets at once";
    ServiceSettings reviewing;
    // "reviewed" is the opposite of auto_approve, so the service is started again with the setting
    // turned round to see both values.
    reviewing.auto_approve = false;
    restart(reviewing);
    EXPECT_EQ(get("/api/meta").json()["reviewed"], true);
}

TEST_F(ServiceTest, RefusedNewPetsGetTheirReasonAndLeaveNothingStored) {
    const std::string png = png_photo(64, 48);
    // The last 12 bytes of a PNG are its end chunk, so cutting 30 also damages the chunk before
    // it, while the header with the width and height stays whole.
    const std::string truncated_png = png.substr(0, png.size() - 30);
    const std::string jpeg = jpeg_photo(64, 48);
    struct Case {
        const char* what;
        Items form;
        int status;
        std::string error;
    };
    // Works on a fresh good form each time, so a case differs from an accepted request in one
    // field and its error can be put down to that field.
    const auto without = [&](const std::string& name) {
        Items form = good_form(png);
        std::erase_if(form, [&](const auto& item) { return item.name == name; });
        return form;
    };
    // Removes the old field first so that the form never has two of the same name. The new one
    // goes to the end, so the fields of these forms are not in good_form's order.
    const auto with = [&](const std::string& name, const std::string& value) {
        Items form = without(name);
        form.push_back(name == "image" ? photo_field(value) : text_field(name, value));
        return form;
    };
    // The lengths are one past the limit: 41 for 40 and 401 for 400. The name made of spaces holds
    // U+00A0, U+3000 and U+2028, which a trim of ASCII spaces would leave in place. 20000 x 20000
    // is 400 megapixels, ten times the limit, and gets 413 where a damaged photo gets 400.
    const std::vector<Case> cases = {
        {"no photo", without("image"), 400, "Add a photo of your pet."},
        {"an empty photo", with("image", ""), 400, "Add a photo of your pet."},
        {"no name", without("name"), 400, "Give your pet a name."},
        {"a blank name", with("name", "  \t "), 400, "Give your pet a name."},
        {"a name of no-break and ideographic spaces", with("name", "\xc2\xa0\xe3\x80\x80\xe2\x80\xa8"), 400,
         "Give your pet a name."},
        {"a 41-character name", with("name", std::string(41, 'a')), 400, "Names can be at most 40 characters."},
        {"401-character notes", with("notes", std::string(401, 'n')), 400,
         "Descriptions can be at most 400 characters."},
        {"no style", without("style"), 400, "Pick one of the styles Kivro offers."},
        {"an unknown style", with("style", "oil-painting"), 400, "Pick one of the styles Kivro offers."},
        {"a text file as the photo", with("image", "hello, this is not an image"), 400,
         "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"a PNG cut short", with("image", truncated_png), 400, "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"a JPEG cut short", with("image", jpeg.substr(0, jpeg.size() / 2)), 400,
         "Kivro couldn't open that photo. Try a JPEG or PNG."},
        {"a PNG claiming 20000 x 20000", with("image", png_bomb(20000, 20000)), 413,
         "That photo is too large: Kivro takes photos of up to 40 megapixels."},
    };
    for (const Case& c : cases) {
        const Answer answer = post_form("/api/pets", c.form);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.error(), c.error) << c.what;
        EXPECT_EQ(answer.header("Content-Type"), "application/json") << c.what;
    }
    // Not multipart at all: there is no photo.
    const Answer plain = post_json("/api/pets", R"({"name":"Pip"})");
    // The body is valid JSON with a name in it, yet the answer is the one for a form without a
    // photo, not an error about the content type.
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.error(), "Add a photo of your pet.");

    EXPECT_EQ(files_under(data() / "blobs" / "photos"), 0u);
    // Opens the service's database directly, to see that no job was recorded either.
    auto jobs = store::sqlite_jobs(data() / "service.db");
    ASSERT_TRUE(jobs);
    // A failed query becomes -1, which cannot be mistaken for the expected 0.
    EXPECT_EQ((*jobs)->working_count("").value_or(-1), 0);
}

TEST_F(ServiceTest, EveryPhotoFormatAndEdgeLengthIsTaken) {
    // Jobs stay queued with these settings, so the status checked below cannot change while the
    // test runs.
    restart(queue_only());
    struct Case {
        const char* what;
        Items form;
    };
    Items longest = good_form(png_photo(8, 8));
    // 39 + 1 characters once trimmed of the ASCII, ideographic and no-break spaces around them.
    longest[0].content = "\xe3\x80\x80 " + std::string(38, 'x') + "é" + " \xc2\xa0";
    // The longest notes that are taken; 401 characters are refused.
    longest[1].content = std::string(400, 'n');
    Items no_notes = good_form(jpeg_photo(30, 20));
    // Takes out the notes at index 1. The photo stays last, so back() on the next line still
    // reaches it.
    no_notes.erase(no_notes.begin() + 1);
    no_notes.back().content_type = "image/jpeg";
    // The content type is not changed here, so WebP bytes go out declared as image/png and are
    // still taken.
    Items webp = good_form(webp_photo(16, 16));
    webp[2].content = "toy3d";
    webp[3].content = "high";
    for (const Case& c : std::vector<Case>{{"PNG, longest name and notes", longest},
                                           {"JPEG without notes", no_notes},
                                           {"WebP, other quality", webp}}) {
        const Answer answer = post_form("/api/pets", c.form);
        // Stops at a refusal, since an error answer has no pet to read below.
        ASSERT_EQ(answer.status, 201) << c.what << ": " << answer.body;
        const Json pet = answer.json()["pet"];
        EXPECT_TRUE(store::valid_job_id(pet["id"].get<std::string>())) << c.what;
        EXPECT_EQ(pet["status"], "queued") << c.what;
    }
}

TEST_F(ServiceTest, NewPetRecordHasEveryFieldThePagesRead) {
    restart(queue_only());
    const Answer answer = post_form("/api/pets", good_form(png_photo(64, 48)));
    ASSERT_EQ(answer.status, 201) << answer.body;
    const Json pet = answer.json()["pet"];
    const std::string id = pet["id"];
    EXPECT_EQ(id.size(), 26u);
    // regex_match needs the whole id to fit: 26 characters out of 32 possible ones, 5 bits each,
    // so up to 130 bits.
    EXPECT_TRUE(std::regex_match(id, std::regex("[a-z2-7]{26}")));
    EXPECT_EQ(pet["name"], "Pip");
    EXPECT_EQ(pet["status"], "queued");
    EXPECT_EQ(pet["step"], "queued");
    // A pet without an error has no such field at all, rather than an empty or null one.
    EXPECT_FALSE(pet.contains("error"));
    EXPECT_FALSE(pet.contains("errorCode"));
    // Exactly three digits of milliseconds and a "Z". With a fixed width, sorting these times as
    // text also sorts them by time.
    const std::regex utc("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z");
    EXPECT_TRUE(std::regex_match(pet["createdAt"].get<std::string>(), utc)) << pet["createdAt"];
    EXPECT_TRUE(std::regex_match(pet["updatedAt"].get<std::string>(), utc)) << pet["updatedAt"];
    // Compares the whole object, so an extra field in a pending entry would fail too.
    EXPECT_EQ(pet["base"], Json({{"status", "pending"}}));
    // Asserts the count first: over an empty list the loop below would pass without checking
    // anything.
    ASSERT_EQ(pet["animations"].size(), 10u);
    for (const auto& [name, entry] : pet["animations"].items()) EXPECT_EQ(entry["status"], "pending") << name;
    // Both file fields are there from the start, empty while nothing has been drawn.
    EXPECT_EQ(pet["files"], Json({{"petJson", ""}, {"spritesheet", ""}}));

    // The answer to the POST and a later GET must be the same record. This holds because no worker
    // touches the job in between.
    const Answer again = get("/api/pets/" + id);
    ASSERT_EQ(again.status, 200);
    EXPECT_EQ(again.json()["pet"], pet);
    EXPECT_EQ(again.header("Cache-Control"), "no-store");
}

// A record asked for again comes from memory; every change to the job shows in the next answer, made by another
// connection to the same file (another process's worker) as much as by this service.
TEST_F(ServiceTest, ARepeatedJobRecordShowsEveryChangeAtOnce) {
    restart(queue_only());
    const Answer made = post_form("/api/pets", good_form(png_photo(16, 16)));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string path = "/api/pets/" + made.json()["pet"]["id"].get<std::string>();
    // Sends a new request on each call, so every use below shows what the service answers at that
    // moment.
    const auto record = [&] { return get(path).json()["pet"]; };
    // These first reads come before any change, so an answer kept in memory already exists when
    // the job is changed behind the service's back.
    EXPECT_EQ(record(), made.json()["pet"]);
    EXPECT_EQ(record()["status"], "queued");

    auto elsewhere = store::sqlite_jobs(data() / "service.db");
    ASSERT_TRUE(elsewhere);
    store::JobStore& jobs = **elsewhere;
    // Takes the one queued job and puts it at its first step. The calls below pass the same worker
    // name, so this has to come first.
    ASSERT_TRUE(jobs.claim("worker-elsewhere", 1000, 1'000'000'000'000'000));
    EXPECT_EQ(record()["status"], "running");
    EXPECT_EQ(record()["step"], "base");
    // Starts with everything pending and marks two parts done, so "walk-right" shows that the
    // others are left as they were.
    Json progress = store::pending_progress();
    progress["base"] = "done";
    progress["animations"]["idle"] = "done";
    const std::string id = made.json()["pet"]["id"];
    ASSERT_TRUE(jobs.progress(id, "worker-elsewhere", "animations", progress, 2000, 1'000'000'000'000'000));
    const Json drawn = record();
    EXPECT_EQ(drawn["step"], "animations");
    EXPECT_EQ(drawn["base"]["status"], "done");
    EXPECT_EQ(drawn["animations"]["idle"]["status"], "done");
    EXPECT_EQ(drawn["animations"]["walk-right"]["status"], "pending");
    ASSERT_TRUE(jobs.finish_failed(id, "worker-elsewhere", store::failed, "The photo was too dark.", 3000));
    // Reads three times: the first answer after the change may be built anew and later ones may
    // come from memory, and both must show the failure.
    for (int again = 0; again < 3; ++again) {
        const Json failed = record();
        EXPECT_EQ(failed["status"], "failed");
        EXPECT_EQ(failed["error"], "The photo was too dark.");
    }
}

TEST_F(ServiceTest, AClientHasAtMostThreeWorkingJobs) {
    // The jobs must stay unfinished for this test, as the limit counts working jobs.
    restart(queue_only());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(post_form("/api/pets", good_form(png_photo(8, 8))).status, 201);
    const Answer fourth = post_form("/api/pets", good_form(png_photo(8, 8)));
    EXPECT_EQ(fourth.status, 429);
    EXPECT_EQ(fourth.error(), "Kivro is busy making pets. Try again in a minute.");
    // Three photos for three accepted pets: the fourth was refused without its photo being stored.
    EXPECT_EQ(files_under(data() / "blobs" / "photos"), 3u);
    // The limit is checked before the photo costs a decode: a client at its limit gets 429 for a photo that would
    // have taken the whole declared size to decode (and be found damaged).
    const std::string png = png_photo(2000, 2000);
    // Half a PNG would get 400 if it were decoded, as in the refusal test above. Getting 429 shows
    // which check comes first.
    const Answer damaged = post_form("/api/pets", good_form(png.substr(0, png.size() / 2)));
    EXPECT_EQ(damaged.status, 429);
    EXPECT_EQ(damaged.error(), "Kivro is busy making pets. Try again in a minute.");
}

TEST_F(ServiceTest, PetsTheServiceNeverMadeAreNotFound) {
    // The first id has the right length and alphabet but no job. The others are too short, in
    // capitals, too long or try to leave the route. They all get the same answer, so a caller
    // cannot tell a malformed id from an unknown one.
    for (const std::string& path :
         std::vector<std::string>{"/api/pets/aaaaaaaaaaaaaaaaaaaaaaaaaa", "/api/pets/kivro", "/api/pets/market-smoke",
                                  "/api/pets/AAAAAAAAAAAAAAAAAAAAAAAAAA", "/api/pets/%2e%2e",
                                  "/api/pets/..%2Fservice.db", "/api/pets/" + std::string(300, 'a')}) {
        const Answer answer = get(path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.error(), "pet not found") << path;
    }
}

TEST_F(ServiceTest, OnboardingSourcesAreCountedWithUnknownOnesAsOther) {
    // "reddit" is sent twice. The unknown name, the number and the missing field make three for
    // "other".
    for (const std::string body :
         {R"({"source":"reddit"})", R"({"source":"reddit"})", R"({"source":"myspace"})", R"({"source":42})", R"({})"}) {
        const Answer answer = post_json("/api/onboarding/source", body);
        EXPECT_EQ(answer.status, 204) << body;
        EXPECT_TRUE(answer.body.empty()) << body;
    }
    // A body that is not JSON is refused and not counted: "other" is still 3 below.
    EXPECT_EQ(post_json("/api/onboarding/source", "not json").status, 400);
    auto jobs = store::sqlite_jobs(data() / "service.db");
    ASSERT_TRUE(jobs);
    EXPECT_EQ((*jobs)->source_count("reddit").value_or(-1), 2);
    EXPECT_EQ((*jobs)->source_count("other").value_or(-1), 3);
    // The unknown name is not kept under its own name, so callers cannot add new sources to the
    // table.
    EXPECT_EQ((*jobs)->source_count("myspace").value_or(-1), 0);
}

TEST_F(ServiceTest, FilesOutsideThePublicFoldersOrWithTraversalAreNotFound) {
    restart(queue_only());
    const Answer made = post_form("/api/pets", good_form(png_photo(8, 8)));
    ASSERT_EQ(made.status, 201);
    const std::string id = made.json()["pet"]["id"];
    // Proves that the photo is on disk, so a 404 for its path below is a refusal and not just a
    // missing file.
    ASSERT_TRUE(std::filesystem::exists(data() / "blobs" / "photos" / id));
    // Tries the private folder directly, then parent folders with plain dots, encoded dots and
    // encoded slashes, then an empty segment, a hidden name, a file that does not exist and the
    // bare route. One common answer gives away nothing about which of them exist.
    for (const std::string& path : std::vector<std::string>{
             "/files/photos/" + id, "/files/../service.db", "/files/%2e%2e/service.db",
             "/files/pets/%2e%2e/photos/" + id, "/files/pets%2F..%2Fphotos%2F" + id, "/files/pets/x%2Fy",
             "/files/pets//x", "/files/pets/.hidden", "/files/pets/nothing/1/pet.json", "/files/", "/files"}) {
        const Answer answer = get(path);
        EXPECT_EQ(answer.status, 404) << path;
        EXPECT_EQ(answer.error(), "not found") << path;
    }
}

TEST_F(ServiceTest, UnknownPathsAndMethodsGetJsonErrors) {
    const Answer unknown = get("/api/nothing-here");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "not found");
    // The path exists but not for this method, which gives 405; an unknown path gives 404.
    const Answer wrong = answer_of(client()->Delete("/api/meta"));
    EXPECT_EQ(wrong.status, 405);
    EXPECT_EQ(wrong.header("Content-Type"), "application/json");
    const Answer get_post_only = get("/api/pets");
    EXPECT_EQ(get_post_only.status, 405);
}

TEST_F(ServiceTest, OversizedBodiesGetA413WithAJsonBody) {
    // 1024 bytes over 16 MiB. The content is no image either, so 413 instead of 400 shows that the
    // size is judged before the photo is opened.
    const std::string big_photo(std::size_t{16} * 1024 * 1024 + 1024, 'x');
    const Answer photo =
        post_form("/api/pets", {text_field("name", "Pip"), text_field("style", "pixel"), photo_field(big_photo)});
    EXPECT_EQ(photo.status, 413);
    EXPECT_EQ(photo.error(), "That photo is too large.");
    // Each route has its own limit: a shared pet's files may be larger than a photo, up to their own limit.
    const std::string files(std::size_t{20} << 20, 'x');
    const Answer shared = post_form("/api/marketplace/submit", {{"spritesheet", files, "sheet.webp", "image/webp"}});
    EXPECT_EQ(shared.status, 400);
    const std::string too_many(std::size_t{24} * 1024 * 1024 + 1024, 'x');
    const Answer refused =
        post_form("/api/marketplace/submit", {{"spritesheet", too_many, "sheet.webp", "image/webp"}});
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.error(), "That pet's files are too large to share.");
    // A small JSON route has a much lower limit: about 100 KB is already too much, though the same
    // request with a short unknown source gets 204.
    const Answer json = post_json("/api/onboarding/source", R"({"source":")" + std::string(100'000, 'a') + "\"}");
    EXPECT_EQ(json.status, 413);
    EXPECT_EQ(json.header("Content-Type"), "application/json");
    EXPECT_FALSE(json.error().empty());
    EXPECT_EQ(files_under(data() / "blobs" / "photos"), 0u);
    // The connection was read to its end: the server still answers.
    EXPECT_EQ(get("/api/meta").status, 200);
}

TEST_F(ServiceTest, CorsHeadersAreOnEveryAnswerForAllowedOrigins) {
    ServiceSettings settings;
    settings.allowed_origins = {"http://127.0.0.1:5555"};
    restart(settings);
    const httplib::Headers app = {{"Origin", "kivro://app"}};
    // One good answer and several 404s: a page can read an error's text only if the error carries
    // the header too.
    for (const std::string path : {"/api/meta", "/api/pets/kivro", "/api/nothing", "/files/../x"}) {
        const Answer answer = get(path, app);
        EXPECT_EQ(answer.header("Access-Control-Allow-Origin"), "kivro://app") << path;
        // Tells caches that the answer depends on the origin, so one stored for an allowed origin
        // is not handed to another.
        EXPECT_EQ(answer.header("Vary"), "Origin") << path;
    }
    const Answer test_page = get("/api/meta", {{"Origin", "http://127.0.0.1:5555"}});
    EXPECT_EQ(test_page.header("Access-Control-Allow-Origin"), "http://127.0.0.1:5555");
    // A foreign origin is still answered with 200. What it lacks is the header, without which a
    // browser does not let the page read the answer.
    const Answer other = get("/api/meta", {{"Origin", "https://evil.example"}});
    EXPECT_EQ(other.status, 200);
    EXPECT_EQ(other.header("Access-Control-Allow-Origin"), "");

    const Answer bad = post_form("/api/pets", good_form("not an image"), app);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.header("Access-Control-Allow-Origin"), "kivro://app");

    // Browsers send this request first when a page on another origin wants to POST JSON. It has to
    // succeed, or the POST itself is never sent.
    auto preflight = client()->Options("/api/onboarding/source", {{"Origin", "kivro://app"},
                                                                  {"Access-Control-Request-Method", "POST"},
                                                                  {"Access-Control-Request-Headers", "content-type"}});
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "kivro://app");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type, authorization, x-kivro-owner-key");
    // In seconds: a browser may reuse this answer for up to ten minutes before asking again.
    EXPECT_EQ(preflight->get_header_value("Access-Control-Max-Age"), "600");
}

TEST_F(ServiceTest, LocalModeRefusesForeignHostsAndForeignOriginPosts) {
    // A foreign name, the same with the right port, the right address with a wrong port, and an
    // empty host. Name and port must both fit.
    for (const std::string& host : std::vector<std::string>{"evil.example", "evil.example:" + std::to_string(port()),
                                                            std::string("127.0.0.1:1"), std::string("")}) {
        const Answer answer = get("/api/meta", {{"Host", host}});
        EXPECT_EQ(answer.status, 421) << host;
        EXPECT_FALSE(answer.error().empty()) << host;
    }
    // Both are other names for this machine and pass with the service's port; the brackets are how
    // an IPv6 address is written in front of a port.
    for (const std::string& host :
         std::vector<std::string>{"localhost:" + std::to_string(port()), "[::1]:" + std::to_string(port())}) {
        EXPECT_EQ(get("/api/meta", {{"Host", host}}).status, 200) << host;
    }

    // The form is one that would be accepted, so the 403 is due to the Origin header alone.
    const Answer forged = post_form("/api/pets", good_form(png_photo(8, 8)), {{"Origin", "https://evil.example"}});
    EXPECT_EQ(forged.status, 403);
    EXPECT_EQ(forged.header("Content-Type"), "application/json");
    EXPECT_FALSE(forged.error().empty());
    // Browsers send the text "null" for pages without a usable origin, such as sandboxed frames.
    // It counts as foreign, not as a missing header.
    EXPECT_EQ(post_json("/api/onboarding/source", R"({"source":"x"})", {{"Origin", "null"}}).status, 403);
    EXPECT_EQ(files_under(data() / "blobs" / "photos"), 0u);
    // Reading with a foreign origin is allowed (the browser keeps the answer from the page: no CORS header).
    EXPECT_EQ(get("/api/meta", {{"Origin", "https://evil.example"}}).status, 200);
}

}  // namespace
}  // namespace kivro::service::testing
