// Sharing a pet: the checks on what is sent, review through `review`, revisions, slugs, the submissions list and
// the preview strip.
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "market_support.h"

namespace kivro::service::market::testing {
namespace {

// Takes pets from upload to public listing and checks the answer, the stored files and the listing
// at the stages between. A submission goes in through `submit`, waits under an id that
// `pending_ids` reports, and is settled by `review`, after which `submissions` gives its status to
// the sender and `list` shows it if approved. The order matters: a slug exists only after
// approval, and `publish` expects no other submission to be waiting. Tests that need immediate
// publication or a different retention time call `reopen` before they submit anything.
class MarketSubmit : public MarketTest {
protected:
    // The base share that the refusal cases spoil in one place. Source id and name vary separately
    // because the id ties revisions together while the name gives the slug.
    Share good(const std::string& source = "my-pet-1", const std::string& name = "Biscuit") {
        return share(source, pet_manifest(name, "Crumbs everywhere."), default_sheet());
    }

    // Submits, then approves through `review`; gives the slug the pet is listed under.
    std::string publish(const Share& s) {
        // These are EXPECT checks because ASSERT returns without a value, which a function
        // returning a string can't do. A failure is recorded and the function carries on.
        EXPECT_EQ(submit(s).status, 201);
        const auto ids = pending_ids();
        EXPECT_EQ(ids.size(), 1u);
        // An empty result matches no slug the tests expect, so the caller's comparison fails too,
        // and `back()` is never called on an empty list.
        if (ids.empty()) return "";
        const Review approved = review({"approve", ids.back()});
        EXPECT_EQ(approved.code, 0) << approved.err;
        const Json latest = submissions(s.source_id);
        EXPECT_EQ(latest.size(), 1u);
        return latest.empty() ? "" : latest[0].at("slug").get<std::string>();
    }
};

TEST_F(MarketSubmit, RefusedSubmissionsStoreNothing) {
    // Changes one thing in an otherwise good manifest, so a refusal can only come from that
    // change. The sheet stays the default one.
    const auto with = [](const std::function<void(Json&)>& change) {
        Json manifest = pet_manifest("Biscuit");
        change(manifest);
        return share("my-pet-1", manifest, default_sheet());
    };
    // The explicit length of 12 keeps the four zero bytes. Without it the string would end at the
    // first zero and hold just "RIFF".
    const std::string header("RIFF\0\0\0\0WEBP", 12);
    std::string oversized = header;
    // One byte over the limit: 20 << 20 is 20,971,520, so the string holds 20,971,521 bytes. It
    // keeps the WebP header, so the refusal has to come from the size and not from the file type.
    oversized.resize((std::size_t{20} << 20) + 1, 'x');

    struct Case {
        const char* what;
        Share share;
        std::string error;  // a part of the answer's text
    };
    // Each entry breaks one rule and names a piece of the message that rule gives, so a refusal
    // for the wrong reason fails as well. Numeric limits are probed just outside the range: row -1
    // and row 10 for 0 to 9, 0 and 9 frames for 1 to 8. "durations too few" removes one entry, so
    // the list no longer matches the frame count.
    std::vector<Case> cases = {
        {"not a form",
         [] {
             Share s;
             s.multipart = false;
             return s;
         }(),
         "form"},
        {"no source id",
         [&] {
             Share s = good();
             s.source_id = "";
             return s;
         }(),
         "Say which"},
        {"bad source id", good("My Pet"), "id is not valid"},
        {"source id with a slash", good("a/b"), "id is not valid"},
        {"source id starting with -", good("-pet"), "id is not valid"},
        {"source id too long", good(std::string(91, 'a')), "id is not valid"},
        {"the default pet", good("kivro"), "can't be shared"},
        {"a marketplace pet", good("market-smoke"), "can't be shared"},
        {"no manifest",
         [&] {
             Share s = good();
             s.manifest.reset();
             return s;
         }(),
         "pet.json"},
        {"no sheet",
         [&] {
             Share s = good();
             s.sheet.reset();
             return s;
         }(),
         "sprite sheet is missing"},
        {"manifest not JSON",
         [&] {
             Share s = good();
             s.manifest = "{\"states\":";
             return s;
         }(),
         "not valid JSON"},
        {"manifest an array",
         [&] {
             Share s = good();
             s.manifest = "[]";
             return s;
         }(),
         "animations"},
        {"no states", with([](Json& m) { m.erase("states"); }), "animations"},
        {"states not an object", with([](Json& m) { m["states"] = Json::array(); }), "animations"},
        {"no cell", with([](Json& m) { m.erase("cell"); }), "standard sheet layout"},
        {"other cell", with([](Json& m) { m["cell"]["width"] = 128; }), "standard sheet layout"},
        {"cell as text", with([](Json& m) { m["cell"]["height"] = "208"; }), "standard sheet layout"},
        {"7 columns", with([](Json& m) { m["columns"] = 7; }), "standard sheet layout"},
        {"11 rows", with([](Json& m) { m["rows"] = 11; }), "standard sheet layout"},
        {"no idle", with([](Json& m) { m["states"].erase("idle"); }), "idle"},
        {"row 10", with([](Json& m) { m["states"]["cry"]["row"] = 10; }), "rows 0 to 9"},
        {"row -1", with([](Json& m) { m["states"]["cry"]["row"] = -1; }), "rows 0 to 9"},
        {"row 1.5", with([](Json& m) { m["states"]["cry"]["row"] = 1.5; }), "rows 0 to 9"},
        {"0 frames", with([](Json& m) { m["states"]["wave"]["frames"] = 0; }), "1 to 8 frames"},
        {"9 frames", with([](Json& m) { m["states"]["wave"]["frames"] = 9; }), "1 to 8 frames"},
        {"durations too few", with([](Json& m) { m["states"]["idle"]["durationsMs"].erase(0); }), "duration"},
        {"no durations", with([](Json& m) { m["states"]["idle"].erase("durationsMs"); }), "duration"},
        {"zero duration", with([](Json& m) { m["states"]["idle"]["durationsMs"][0] = 0; }), "duration"},
        {"state not an object", with([](Json& m) { m["states"]["extra"] = 3; }), "extra"},
        {"empty name", with([](Json& m) { m["displayName"] = " "; }), "name"},
        {"name of no-break spaces", with([](Json& m) { m["displayName"] = "\xc2\xa0\xe3\x80\x80"; }), "name"},
        {"sheet a PNG",
         [&] {
             Share s = good();
             s.sheet = read_file(source_dir() / "assets/logo.png");
             return s;
         }(),
         "WebP"},
        {"sheet header only",
         [&] {
             Share s = good();
             // The first 12 bytes look right but no image follows, so a check of the signature
             // alone would let this through.
             s.sheet = header;
             return s;
         }(),
         "WebP"},
        {"sheet too large",
         [&] {
             Share s = good();
             s.sheet = oversized;
             return s;
         }(),
         "20 MB"},
        {"sheet of another size",
         [&] {
             Share s = good();
             // A single 192 × 208 cell. The full sheet is 8 columns by 10 rows of these, which
             // gives the 1536 × 2080 named in the message.
             s.sheet = patterned_sheet(192, 208);
             return s;
         }(),
         "1536 × 2080"},
        {"sheet cut short",
         [&] {
             Share s = good();
             // The start of a real sheet with the rest missing: the beginning is genuine, so the
             // cut shows only when the data further on is needed.
             s.sheet = default_sheet().substr(0, 4000);
             return s;
         }(),
         "sprite sheet"},
    };
    for (const Case& c : cases) {
        const Answer answer = submit(c.share);
        EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
        // `value` throws on JSON that isn't an object, so this has to stop the test first.
        ASSERT_TRUE(answer.json.is_object()) << c.what;
        const std::string error = answer.json.value("error", "");
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        // The messages are shown as sentences, so each must end with a full stop. The emptiness
        // test comes first because `back()` on an empty string is undefined.
        EXPECT_TRUE(!error.empty() && error.back() == '.') << c.what << ": " << error;
    }
    // Checked once after all the cases, which share one store: a file or row left behind by a
    // single refusal would still be here.
    EXPECT_TRUE(stored_files().empty());
    EXPECT_TRUE(pending_ids().empty());
    EXPECT_EQ(submissions("my-pet-1"), Json::array());
}

TEST_F(MarketSubmit, ApprovedThroughReviewThenListed) {
    const Answer answer = submit(good("my-pet-1", "Biscuit"));
    EXPECT_EQ(answer.status, 201);
    // The sender gets no submission id back. Progress is followed by source id through
    // `submissions`.
    EXPECT_EQ(answer.json, Json::object());
    EXPECT_EQ(submissions("my-pet-1"),
              Json::parse(R"([{"sourceId":"my-pet-1","slug":"","status":"pending","rejectReason":""}])"));
    EXPECT_TRUE(list({{"sort", "recent"}}).slugs.empty());  // not listed before review

    const Review listed = review({"list"});
    EXPECT_EQ(listed.code, 0);
    EXPECT_NE(listed.out.find("my-pet-1"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Biscuit"), std::string::npos) << listed.out;
    const auto ids = pending_ids();
    // Stops here if the list is empty, since `ids[0]` is read below.
    ASSERT_EQ(ids.size(), 1u);

    const Review approved = review({"approve", ids[0]});
    EXPECT_EQ(approved.code, 0) << approved.err;
    // The approval output names the slug, which is first chosen at this point: it was empty while
    // the submission was pending.
    EXPECT_NE(approved.out.find("biscuit"), std::string::npos) << approved.out;
    EXPECT_EQ(submissions("my-pet-1"),
              Json::parse(R"([{"sourceId":"my-pet-1","slug":"biscuit","status":"approved","rejectReason":""}])"));
    EXPECT_EQ(list({{"sort", "recent"}}).slugs, std::vector<std::string>{"biscuit"});
    EXPECT_TRUE(pending_ids().empty());
    EXPECT_NE(review({"list"}).out.find("No submissions"), std::string::npos);

    // Approving it again, or rejecting it now, is refused: it is no longer waiting.
    EXPECT_EQ(review({"approve", ids[0]}).code, 1);
    EXPECT_EQ(review({"reject", ids[0], "late"}).code, 1);
}

TEST_F(MarketSubmit, RejectedWithTheReasonShownToTheSender) {
    ASSERT_EQ(submit(good("my-pet-1")).status, 201);
    const auto ids = pending_ids();
    ASSERT_EQ(ids.size(), 1u);
    // The words after the id are joined with single spaces into one reason, so a reviewer needn't
    // quote it.
    const Review rejected = review({"reject", ids[0], "The", "sheet", "is", "blank."});
    EXPECT_EQ(rejected.code, 0) << rejected.err;
    EXPECT_EQ(submissions("my-pet-1"), Json::parse(R"([{"sourceId":"my-pet-1","slug":"","status":"rejected",
                                                        "rejectReason":"The sheet is blank."}])"));
    EXPECT_TRUE(list({{"sort", "recent"}}).slugs.empty());
    EXPECT_TRUE(pending_ids().empty());

    // Sending again makes the newest submission the one reported.
    ASSERT_EQ(submit(good("my-pet-1")).status, 201);
    EXPECT_EQ(submissions("my-pet-1")[0].at("status"), "pending");
}

TEST_F(MarketSubmit, ReviewExitCodes) {
    ASSERT_EQ(submit(good("my-pet-1")).status, 201);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Code 2 means the command itself is malformed, and 1 means it is well formed but no waiting
    // submission has that id. A reason of only spaces counts as missing, so it gives 2 even though
    // three arguments were passed. An id containing quotes and SQL is just an id that matches
    // nothing.
    for (const Case& c : std::vector<Case>{
             {{}, 2},
             {{"frobnicate"}, 2},
             {{"list", "extra"}, 2},
             {{"approve"}, 2},
             {{"approve", "a", "b"}, 2},
             {{"reject", "a"}, 2},
             {{"reject", "a", "  "}, 2},
             {{"approve", "nosuchid"}, 1},
             {{"approve", "'; DELETE FROM submissions; --"}, 1},
             {{"reject", "nosuchid", "Reason."}, 1},
             {{"list"}, 0},
         }) {
        const Review result = review(c.args);
        EXPECT_EQ(result.code, c.code) << (c.args.empty() ? "(none)" : c.args[0]);
        if (c.code != 0) {
            EXPECT_FALSE(result.err.empty());
        }
    }
    // The submission made at the start is still waiting, so none of the failed commands touched
    // it.
    EXPECT_EQ(pending_ids().size(), 1u);
}

TEST_F(MarketSubmit, ReviewPrintsNoControlCharactersOfASender) {
    // The name holds four control characters: escape, carriage return, newline and delete. Each is
    // printed as one "?", giving "Red?[31m?Fake?line?", while the printable "[31m" stays.
    ASSERT_EQ(submit(good("my-pet-1", "Red\x1b[31m\rFake\nline\x7f")).status, 201);
    const Review listed = review({"list"});
    EXPECT_NE(listed.out.find("Red?[31m?Fake?line?"), std::string::npos) << listed.out;
    const auto ids = pending_ids();
    ASSERT_EQ(ids.size(), 1u);
    const Review approved = review({"approve", ids[0]});
    EXPECT_EQ(approved.code, 0);
    for (const std::string& text : {listed.out, approved.out}) {
        for (const char c : text) {
            // The cast matters where `char` is signed: bytes of UTF-8 text from 0x80 up would
            // otherwise be negative and fail. Newline is allowed because the tool ends its own
            // lines with it.
            EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
        }
        // Delete is 0x7f, above 0x20, so the loop's range check doesn't catch it.
        EXPECT_EQ(text.find('\x7f'), std::string::npos);
    }
}

TEST_F(MarketSubmit, ResubmittingAnApprovedPetPublishesANewRevisionAfterReview) {
    ASSERT_EQ(publish(good("my-pet-1", "Biscuit")), "biscuit");
    // Gives the pet a count to lose, so that the check after the second approval means something.
    ASSERT_EQ(post_json("/api/marketplace/pets/biscuit/like", R"({"liked":true})").status, 200);
    const Json first = list({{"sort", "recent"}}).pets.at(0);

    Json manifest = pet_manifest("Biscuit the Second", "Now with crumbs.");
    // Differs from the first revision's timings, so comparing `states` later shows whether the new
    // manifest was really taken.
    manifest["states"]["idle"]["durationsMs"] = {100, 100, 100, 100, 100, 100};
    ASSERT_EQ(submit(share("my-pet-1", manifest, patterned_sheet())).status, 201);
    EXPECT_EQ(submissions("my-pet-1")[0].at("status"), "pending");
    EXPECT_EQ(list({{"sort", "recent"}}).pets.at(0), first);  // the old revision stays listed until approved

    const auto ids = pending_ids();
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(review({"approve", ids[0]}).code, 0);
    const Page page = list({{"sort", "recent"}});
    ASSERT_EQ(page.slugs, std::vector<std::string>{"biscuit"});  // same slug, one pet
    const Json& second = page.pets.at(0);
    EXPECT_EQ(second.at("name"), "Biscuit the Second");
    EXPECT_EQ(second.at("likes"), 1);  // counts carry over
    EXPECT_EQ(second.at("states"), manifest.at("states"));
    // The new sheet must get a new address. Under the same one, a browser holding the old sheet
    // could go on showing it with the new timings.
    EXPECT_NE(second.at("spritesheetUrl"), first.at("spritesheetUrl"));
    EXPECT_TRUE(same_bytes(file(second.at("spritesheetUrl").get<std::string>()), patterned_sheet()));
    EXPECT_TRUE(
        same_bytes(file(first.at("spritesheetUrl").get<std::string>()), default_sheet()));  // cached copies stay valid
    EXPECT_EQ(list({{"q", "second"}}).slugs, std::vector<std::string>{"biscuit"});
    // The search text is replaced along with the revision: "Crumbs everywhere." was the first
    // description, and the new one is "Now with crumbs."
    EXPECT_TRUE(list({{"q", "crumbs everywhere"}}).slugs.empty());
}

TEST_F(MarketSubmit, AReplacedRevisionsFilesGoOnceItHasBeenReplacedForLongEnough) {
    reopen(false, 0);  // no time for pages that read the old listing: the files go at the next tidy
    ASSERT_EQ(publish(good("my-pet-1", "Biscuit")), "biscuit");
    const Json first = list({{"sort", "recent"}}).pets.at(0);
    ASSERT_EQ(submit(share("my-pet-1", pet_manifest("Biscuit the Second"), patterned_sheet())).status, 201);
    ASSERT_EQ(review({"approve", pending_ids().at(0)}).code, 0);
    const Json second = list({{"sort", "recent"}}).pets.at(0);
    // Without the pause, the replacement and the tidy could fall in the same clock tick, and the
    // files might not yet count as old enough.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the replacement is in the past

    // (The publication's own tidy may have removed them already, when the clock moved on meanwhile.)
    const auto before = stored_files();
    ASSERT_TRUE(m_market->tidy());
    for (const char* url : {"spritesheetUrl", "petJsonUrl", "previewUrl"}) {
        EXPECT_FALSE(file(first.at(url).get<std::string>())) << url;
        EXPECT_TRUE(file(second.at(url).get<std::string>())) << url;
    }
    // Nothing else went, and a second tidy has nothing left to do.
    const std::string old_folder = first.at("petJsonUrl").get<std::string>().substr(std::string("/files/").size());
    const std::string old_prefix = old_folder.substr(0, old_folder.rfind('/') + 1);
    auto kept = before;
    // What should remain is worked out from the earlier listing less the old folder. That holds
    // whether or not the old files had already gone when the listing was taken.
    std::erase_if(kept, [&](const std::string& path) { return path.starts_with(old_prefix); });
    const auto after = stored_files();
    // Compared as sets, so the order in which files are listed doesn't matter.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), std::set<std::string>(kept.begin(), kept.end()));
    ASSERT_TRUE(m_market->tidy());
    EXPECT_EQ(stored_files().size(), after.size());
}

TEST_F(MarketSubmit, SlugsComeFromNamesAndStayUnique) {
    struct Case {
        std::string source;
        std::string name;
        std::string slug;
    };
    const std::string long_name(80, 'z');
    // The order of the cases matters, since numbered slugs depend on those already taken. Runs of
    // other characters become one hyphen and are trimmed at the ends, so "Åsa's café" loses its
    // accented letters and gives "sa-s-caf". A name with nothing left gives "pet". Slugs stop at
    // 60 characters with the suffix included: the second long name keeps 58 and adds "-2".
    for (const Case& c : std::vector<Case>{
             {"p1", "Ginger", "ginger"},
             {"p2", "Ginger", "ginger-2"},
             {"p3", "  GINGER!! ", "ginger-3"},
             {"p4", "Mr. Whiskers (the 2nd)", "mr-whiskers-the-2nd"},
             {"p5", "Åsa's café", "sa-s-caf"},
             {"p6", "😺😺", "pet"},
             {"p7", long_name, std::string(60, 'z')},
             {"p8", long_name, std::string(58, 'z') + "-2"},
             {"p9", "'; DROP TABLE market_pets; --", "drop-table-market-pets"},
         }) {
        // The source ids all differ, so each one becomes a new pet. A repeated id would be a
        // revision and keep its first slug.
        EXPECT_EQ(publish(good(c.source, c.name)), c.slug) << c.name;
    }
    EXPECT_EQ(list({{"sort", "recent"}, {"limit", "100"}}).slugs.size(), 9u);
}

TEST_F(MarketSubmit, SubmissionsGivesTheLatestOfEachAskedId) {
    reopen(/*auto_approve=*/true);
    ASSERT_EQ(submit(good("pet-a", "Alpha")).status, 201);
    ASSERT_EQ(submit(good("pet-b", "Bravo")).status, 201);
    ASSERT_EQ(submit(good("pet-b", "Bravo")).status, 201);  // a second revision of the same pet

    // Only pet-a and pet-b have submissions. The unknown id, the malformed ones, the empty one and
    // the default pet's are left out without an error, and the repeated pet-a is answered once.
    const Json answer = submissions("pet-a,pet-b,pet-c,Bad Id,../x,,kivro,pet-a");
    ASSERT_EQ(answer.size(), 2u) << answer.dump();
    // Keyed by source id because the order of the answer is not part of what is checked.
    std::map<std::string, Json> by_source;
    for (const Json& s : answer) by_source[s.at("sourceId").get<std::string>()] = s;
    EXPECT_EQ(by_source["pet-a"].at("slug"), "alpha");
    EXPECT_EQ(by_source["pet-a"].at("status"), "approved");
    // Not "bravo-2": the second submission came from the same source id, so it kept the slug.
    EXPECT_EQ(by_source["pet-b"].at("slug"), "bravo");
    EXPECT_EQ(list({{"sort", "recent"}}).slugs.size(), 2u);

    EXPECT_EQ(submissions(""), Json::array());
    EXPECT_EQ(get("/api/marketplace/submissions").json, Json::parse(R"({"submissions":[]})"));
    std::string many;
    // Builds "p0,p1,...,p200", which is 201 ids and one more than is accepted.
    for (int i = 0; i < 201; ++i) many += (i ? ",p" : "p") + std::to_string(i);
    EXPECT_EQ(get("/api/marketplace/submissions", {{"ids", many}}).status, 400);
    // Cuts from the last comma, dropping ",p200" and leaving exactly 200 ids, which is accepted.
    many.resize(many.rfind(','));
    EXPECT_EQ(get("/api/marketplace/submissions", {{"ids", many}}).status, 200);
}

TEST_F(MarketSubmit, ANewerSubmissionReplacesAPendingOne) {
    ASSERT_EQ(submit(good("my-pet-1", "First")).status, 201);
    ASSERT_EQ(submit(good("my-pet-1", "Second")).status, 201);
    const auto ids = pending_ids();
    // One entry is left, not two: the later submission took the place of the one from the same
    // source id.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_NE(review({"list"}).out.find("Second"), std::string::npos);
    ASSERT_EQ(review({"approve", ids[0]}).code, 0);
    EXPECT_EQ(list({{"sort", "recent"}}).slugs, std::vector<std::string>{"second"});
    // Only the approved submission's files and the published ones remain.
    for (const std::string& path : stored_files()) {
        EXPECT_TRUE(path.starts_with("market/second/") || path.starts_with("submissions/" + ids[0] + "/")) << path;
    }
}

TEST_F(MarketSubmit, PreviewStripIsTheIdleRow) {
    reopen(/*auto_approve=*/true);
    const std::string sheet = patterned_sheet();
    // Row 0 alone would also pass if the strip were always cut from the top of the sheet. Row 6
    // shows that the manifest's row is followed.
    for (const int row : {0, 6}) {
        SCOPED_TRACE(row);
        Json manifest = pet_manifest("Strip " + std::to_string(row));
        manifest["states"]["idle"] = {{"row", row}, {"frames", 5}, {"durationsMs", {100, 100, 100, 100, 100}}};
        ASSERT_EQ(submit(share("strip-" + std::to_string(row), manifest, sheet)).status, 201);
        // Each round has its own name and source id, so the search finds just the pet made in this
        // round.
        const Page page = list({{"q", "strip " + std::to_string(row)}});
        ASSERT_EQ(page.pets.size(), 1u);
        const auto preview = file(page.pets[0].at("previewUrl").get<std::string>());
        ASSERT_TRUE(preview);
        const auto strip = decode(*preview);
        const auto whole = decode(sheet);
        ASSERT_TRUE(strip && whole);
        // The sizes are asserted before the loops because the offsets below rely on them to stay
        // inside the strip's pixels.
        ASSERT_EQ(strip->width, 5 * 192);
        ASSERT_EQ(strip->height, 208);
        std::size_t differing = 0;
        for (int y = 0; y < 208; ++y) {
            for (int x = 0; x < 5 * 192; ++x) {
                // Byte offsets at 4 bytes per pixel, with the strip 5 × 192 = 960 pixels wide and
                // the sheet 1536. For row 6, the strip's first pixel is compared with the sheet's
                // at 6 × 208 × 1536 × 4 = 7,667,712.
                const std::size_t at = (static_cast<std::size_t>(y) * 960 + static_cast<std::size_t>(x)) * 4;
                const std::size_t from = ((static_cast<std::size_t>(row) * 208 + static_cast<std::size_t>(y)) * 1536 +
                                          static_cast<std::size_t>(x)) *
                                         4;
                if (!std::equal(strip->rgba.begin() + static_cast<std::ptrdiff_t>(at),
                                strip->rgba.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                whole->rgba.begin() + static_cast<std::ptrdiff_t>(from))) {
                    // Counted and checked once at the end, so a wrong strip gives one failure and
                    // not up to 199,680 of them. Zero means the preview must match the sheet's
                    // pixels exactly, alpha included.
                    ++differing;
                }
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

}  // namespace
}  // namespace kivro::service::market::testing
