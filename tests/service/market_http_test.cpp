// The marketplace through the real server, with requests written byte for byte as the Marketplace page sends them:
// form-encoded list queries, percent-encoded submission ids, the upload form, likes from the app's origin, and the
// files each record names.
#include <set>

#include "fixture.h"
#include "market/seeds.h"
#include "market_support.h"

namespace kivro::service::testing {
namespace {

using market::testing::decode;
using market::testing::default_sheet;
using market::testing::pet_manifest;

// Sent with each request in this suite, so the routes are exercised as calls from the app's own
// origin.
const httplib::Headers from_app = {{"Origin", "kivro://app"}};

class MarketHttp : public ServiceTest {
protected:
    // `query` goes after the "?" unchanged, so callers must percent-encode it themselves. A status
    // other than 200 is recorded as a failure, but the test carries on with whatever the body
    // parses to.
    Json pets(const std::string& query) {
        const Answer answer = get("/api/marketplace/pets?" + query, from_app);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }

    // Keeps the page's order, so callers can check sorting as well as content. A page that isn't
    // an object gives an empty list, which lets the caller's comparison fail instead of `at`
    // throwing.
    static std::vector<std::string> slugs(const Json& page) {
        std::vector<std::string> found;
        if (!page.is_object()) return found;
        for (const Json& pet : page.at("pets")) found.push_back(pet.at("slug").get<std::string>());
        return found;
    }

    // `sourceId` is a plain field without file name or type; the other two parts are files. The
    // answer is returned unchecked because refused uploads are tested through here too.
    Answer share(const std::string& source_id, const Json& manifest, const std::string& sheet) {
        return post_form("/api/marketplace/submit",
                         {{"sourceId", source_id, "", ""},
                          {"petJson", manifest.dump(2), "pet.json", "application/json"},
                          {"spritesheet", sheet, "spritesheet.webp", "image/webp"}},
                         from_app);
    }
};

TEST_F(MarketHttp, SeededPetsListWithFilesThatLoad) {
    const Json page = pets("q=&sort=recent&cursor=0&limit=36");
    const auto listed = slugs(page);
    ASSERT_EQ(listed.size(), market::seed_files().size());
    // Null means no page follows, which holds only while the seeds fit in the 36 asked for.
    EXPECT_TRUE(page.at("nextCursor").is_null());

    const Json& first = page.at("pets").at(0);
    const Answer sheet = get(first.at("spritesheetUrl").get<std::string>(), from_app);
    EXPECT_EQ(sheet.status, 200);
    EXPECT_EQ(sheet.header("Content-Type"), "image/webp");
    const auto whole = decode(sheet.body);
    ASSERT_TRUE(whole);
    // Cells are 192 by 208, so the sheet is 8 columns (1536 / 192) by 10 rows (2080 / 208).
    EXPECT_EQ(whole->width, 1536);
    EXPECT_EQ(whole->height, 2080);
    const Answer preview = get(first.at("previewUrl").get<std::string>(), from_app);
    EXPECT_EQ(preview.status, 200);
    const auto strip = decode(preview.body);
    ASSERT_TRUE(strip);
    // The preview is a single row holding just the idle frames, so its width follows the record: 6
    // frames would make 1152 pixels.
    EXPECT_EQ(strip->width, 192 * first.at("states").at("idle").at("frames").get<int>());
    EXPECT_EQ(strip->height, 208);
    const Answer manifest = get(first.at("petJsonUrl").get<std::string>(), from_app);
    EXPECT_EQ(manifest.status, 200);
    EXPECT_EQ(manifest.json().at("states"), first.at("states"));
}

TEST_F(MarketHttp, QueriesAsThePageEncodesThem) {
    // "+" is a space in the form-encoded query; an empty `slugs` is an empty page, not every pet.
    EXPECT_EQ(slugs(pets("q=tabby+blue&sort=recent&cursor=0&limit=36")), std::vector<std::string>{"smoke"});
    // Decodes to "*:()-^'%_ and must give an empty page with status 200, not an error from the
    // search.
    EXPECT_EQ(slugs(pets("q=%22*%3A()-%5E'%25_&sort=recent&cursor=0&limit=36")), std::vector<std::string>{});
    EXPECT_EQ(slugs(pets("q=&sort=recent&cursor=0&limit=36&slugs=")), std::vector<std::string>{});
    // %2C is the comma. The filter picks pets but doesn't order them: smoke comes first by recency
    // although mocha is named first.
    EXPECT_EQ(slugs(pets("q=&sort=recent&cursor=0&limit=36&slugs=mocha%2Csmoke")),
              (std::vector<std::string>{"smoke", "mocha"}));

    // Every page in turn through nextCursor.
    std::set<std::string> seen;
    std::string cursor = "0";
    // The bound ends the loop if `nextCursor` never turns null. At 2 pets a page it covers 20
    // seeds; with more, the count after the loop would fail.
    for (int pages = 0; pages < 10; ++pages) {
        const Json page = pets("q=&sort=liked&cursor=" + cursor + "&limit=2");
        for (const auto& slug : slugs(page)) EXPECT_TRUE(seen.insert(slug).second) << slug;
        if (page.at("nextCursor").is_null()) break;
        // Goes into the next query as it is, so a cursor has to be made of characters that need no
        // encoding.
        cursor = page.at("nextCursor").get<std::string>();
    }
    // No slug came twice, so an equal count also proves that none was skipped.
    EXPECT_EQ(seen.size(), market::seed_files().size());

    const Answer bad = get("/api/marketplace/pets?q=&sort=recent&cursor=nope&limit=36", from_app);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.error(), "That page of the marketplace is no longer available.");
    EXPECT_EQ(get("/api/marketplace/pets?sort=oldest", from_app).status, 400);
}

TEST_F(MarketHttp, ShareLikeAndAddAsThePageDoes) {
    // The fixture's service publishes at once (a single user's local service).
    const Answer shared =
        share("k3x9v2m8q4w7z5t1b6n0c2d8f4", pet_manifest("Pixel", "Made from a photo."), default_sheet());
    EXPECT_EQ(shared.status, 201) << shared.body;
    const Answer refused = share("kivro", pet_manifest("Kivro"), default_sheet());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json().at("error"), "The default pet and pets from the marketplace can't be shared.");

    // Two ids are asked for, but the one never submitted is simply left out of the answer.
    const Answer submissions =
        get("/api/marketplace/submissions?ids=k3x9v2m8q4w7z5t1b6n0c2d8f4%2Cmy-other-pet", from_app);
    ASSERT_EQ(submissions.status, 200);
    EXPECT_EQ(submissions.json(), Json::parse(R"({"submissions":[{"sourceId":"k3x9v2m8q4w7z5t1b6n0c2d8f4",
        "slug":"pixel","status":"approved","rejectReason":""}]})"));

    EXPECT_EQ(slugs(pets("q=pixel&sort=recent&cursor=0&limit=36")), std::vector<std::string>{"pixel"});
    const Answer liked = post_json("/api/marketplace/pets/pixel/like", R"({"liked":true})", from_app);
    EXPECT_EQ(liked.status, 200);
    EXPECT_EQ(liked.json(), Json::parse(R"({"likes":1})"));
    // The same client likes again, so the count stays at 1.
    EXPECT_EQ(post_json("/api/marketplace/pets/pixel/like", R"({"liked":true})", from_app).json().at("likes"), 1);
    EXPECT_EQ(answer_of(client()->Post("/api/marketplace/pets/pixel/download", from_app, "", "")).status, 204);
    // Reads the counts back from the list, which shows they were stored and not just echoed by the
    // like and download routes.
    const Json pixel = pets("q=pixel&sort=downloaded&cursor=0&limit=36").at("pets").at(0);
    EXPECT_EQ(pixel.at("likes"), 1);
    EXPECT_EQ(pixel.at("downloads"), 1);

    const Answer unknown = post_json("/api/marketplace/pets/no-such-pet/like", R"({"liked":true})", from_app);
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.error(), "pet not found");
}

}  // namespace
}  // namespace kivro::service::testing
