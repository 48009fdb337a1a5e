// The seeded pets: listed once however often seeding runs, with every file they name, in the default pet's
// animations.
#include <set>

#include "market/seeds.h"
#include "market_support.h"

namespace kivro::service::market::testing {
namespace {

class MarketSeed : public MarketTest {};

TEST_F(MarketSeed, SeededOnceWithEveryFile) {
    ASSERT_GE(seed_files().size(), 4u);
    ASSERT_TRUE(m_market->seed());
    ASSERT_TRUE(m_market->seed());
    reopen();
    ASSERT_TRUE(m_market->seed());  // a restart finds the marker

    const Page page = list({{"sort", "recent"}, {"limit", "100"}});
    std::vector<std::string> expected;
    for (const SeedFiles& seed : seed_files()) expected.emplace_back(seed.slug);
    EXPECT_EQ(page.slugs, expected);  // listed in the order given, the first the newest

    const Json default_manifest = pet_manifest("");
    std::set<std::string> names;
    for (std::size_t i = 0; i < page.pets.size(); ++i) {
        const Json& pet = page.pets[i];
        const SeedFiles& seed = seed_files()[i];
        SCOPED_TRACE(pet.at("slug").get<std::string>());
        names.insert(pet.at("name").get<std::string>());
        EXPECT_FALSE(pet.at("description").get<std::string>().empty());
        EXPECT_EQ(pet.at("likes"), 0);
        EXPECT_EQ(pet.at("states"), default_manifest.at("states"));
        EXPECT_TRUE(same_bytes(file(pet.at("spritesheetUrl").get<std::string>()), std::string(seed.sheet)));
        const auto manifest = file(pet.at("petJsonUrl").get<std::string>());
        ASSERT_TRUE(manifest);
        const Json parsed = Json::parse(*manifest);
        EXPECT_EQ(parsed.at("id"), pet.at("slug"));
        EXPECT_EQ(parsed.at("displayName"), pet.at("name"));
        const auto preview = file(pet.at("previewUrl").get<std::string>());
        ASSERT_TRUE(preview);
        const auto strip = decode(*preview);
        ASSERT_TRUE(strip);
        EXPECT_EQ(strip->width, 192 * default_manifest["states"]["idle"]["frames"].get<int>());
        // Not the default pet's sheet: each seed is a look of its own.
        EXPECT_NE(std::string(seed.sheet), default_sheet());
    }
    EXPECT_EQ(names.size(), page.pets.size());
}

TEST_F(MarketSeed, SeedsLeaveAUsersSlugAlone) {
    const std::string taken(seed_files()[0].slug);
    add_pet(taken, "A user's own pet.", 1);
    ASSERT_TRUE(m_market->seed());
    const Page page = list({{"q", "user's own"}});
    EXPECT_EQ(page.slugs, std::vector<std::string>{taken});
    EXPECT_EQ(list({{"sort", "recent"}, {"limit", "100"}}).slugs.size(), seed_files().size());
}

}  // namespace
}  // namespace kivro::service::market::testing
