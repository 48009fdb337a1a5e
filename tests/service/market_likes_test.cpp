// Likes and install counts: one like mark per pet and client, counts that never go below zero, unknown pets.
#include "market_support.h"

namespace kivro::service::market::testing {
namespace {

// Two pets are added before each test, so a change to one can be checked to leave the other alone.
class MarketLikes : public MarketTest {
protected:
    void SetUp() override {
        MarketTest::SetUp();
        add_pet("Tom", "", 1);
        add_pet("Jerry", "", 2);
    }

    // The like count the answer gives, or -status for a failure.
    int64_t like(const std::string& slug, bool liked, const std::string& client) {
        const Answer answer = post_json("/api/marketplace/pets/" + slug + "/like",
                                        liked ? R"({"liked":true})" : R"({"liked":false})", client);
        // Likes never go below zero, so a negative result can't be mistaken for a count: an
        // unknown pet gives -404.
        if (answer.status != 200) return -answer.status;
        return answer.json.at("likes").get<int64_t>();
    }

    // Looks through the first page only, which is enough for two pets. A slug that isn't there
    // gives a null Json, and the caller's `at` then throws and fails the test.
    Json listed(const std::string& slug) {
        for (const Json& pet : list({{"sort", "recent"}}).pets) {
            if (pet.at("slug") == slug) return pet;
        }
        return nullptr;
    }
};

TEST_F(MarketLikes, OneMarkPerClientAndNeverBelowZero) {
    struct Step {
        bool liked;
        const char* client;
        int64_t likes;  // the count answered
    };
    // The steps build on each other, so their order matters: a and b bring the count to 2, c
    // changes nothing, a's unlike leaves 1, b's leaves 0, and b's new like ends at 1.
    const std::vector<Step> steps = {
        {false, "a", 0},                   // unliking without a like does nothing
        {true, "a", 1},  {true, "a", 1},   // liking twice counts once
        {true, "b", 2},  {false, "c", 2},  // a client without a mark takes nothing away
        {false, "a", 1}, {false, "a", 1}, {false, "b", 0}, {false, "b", 0}, {true, "b", 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(like("tom", steps[i].liked, steps[i].client), steps[i].likes) << "step " << i;
    }
    EXPECT_EQ(listed("tom").at("likes"), 1);
    EXPECT_EQ(listed("jerry").at("likes"), 0);  // marks are per pet
    // b already has a mark on tom, which must not stop it from liking jerry.
    EXPECT_EQ(like("jerry", true, "b"), 1);
    EXPECT_EQ(listed("tom").at("likes"), 1);
}

TEST_F(MarketLikes, DownloadsCountEveryInstall) {
    for (int i = 0; i < 3; ++i) {
        // The same caller repeats the request and each one counts, unlike likes, which are held to
        // one per client.
        const Answer answer = post_json("/api/marketplace/pets/jerry/download", "");
        EXPECT_EQ(answer.status, 204);
        EXPECT_EQ(answer.body, "");
    }
    EXPECT_EQ(listed("jerry").at("downloads"), 3);
    EXPECT_EQ(listed("tom").at("downloads"), 0);
}

TEST_F(MarketLikes, UnknownPetsAreNotFound) {
    // Near misses of "tom" in case, suffix and encoded characters (%27 is a quote, %20 a space).
    // Malformed slugs get the same 404 as well-formed ones that don't exist.
    for (const std::string& slug : std::vector<std::string>{"nobody", "tom-2", "Tom", "to%27m", "x'--", "a%20b"}) {
        for (const char* action : {"like", "download"}) {
            const Answer answer = post_json("/api/marketplace/pets/" + slug + "/" + action, R"({"liked":true})");
            EXPECT_EQ(answer.status, 404) << slug << " " << action;
            EXPECT_EQ(answer.json, Json({{"error", "pet not found"}})) << answer.body;
        }
    }
    // Tom's count shows that none of the near misses reached the real pet.
    EXPECT_EQ(listed("tom").at("likes"), 0);
}

TEST_F(MarketLikes, LikeBodyMustSayLikedOrNot) {
    // Broken JSON, values that aren't objects, and a missing or mistyped `liked`. Only a JSON
    // boolean will do: 1, "true" and null are not converted.
    for (const std::string& body :
         std::vector<std::string>{"", "{", "liked", "[]", "null", "{}", R"({"liked":1})", R"({"liked":"true"})",
                                  R"({"liked":null})", R"({"like":true})"}) {
        const Answer answer = post_json("/api/marketplace/pets/tom/like", body);
        EXPECT_EQ(answer.status, 400) << body;
        ASSERT_TRUE(answer.json.is_object()) << answer.body;
        EXPECT_FALSE(answer.json.value("error", "").empty()) << body;
    }
    EXPECT_EQ(listed("tom").at("likes"), 0);
    EXPECT_EQ(like("tom", true, "a"), 1);  // extra members are fine
    // Client b comes after a, so the 2 shows that the like was counted and not merely accepted.
    EXPECT_EQ(post_json("/api/marketplace/pets/tom/like", R"({"liked":true,"x":1})", "b").json.at("likes"), 2);
}

}  // namespace
}  // namespace kivro::service::market::testing
