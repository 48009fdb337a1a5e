// GET /api/marketplace/pets: the three sorts, search, the slugs filter and keyset paging.
#include <algorithm>
#include <set>

#include "market/slug.h"
#include "market_support.h"

namespace kivro::service::market::testing {
namespace {

using Query = std::multimap<std::string, std::string>;

// The helpers send the service's own requests instead of setting counts in the store, so the sorts
// are tested on counts that the service made.
class MarketList : public MarketTest {
protected:
    // Likes `slug` from `n` different clients.
    void like_from(const std::string& slug, int n, const std::string& prefix = "c") {
        // A client is the prefix plus a number from 0, so a second call with the same prefix
        // speaks for the same clients again; a test that wants further likes needs another prefix.
        for (int i = 0; i < n; ++i) {
            const Answer answer =
                post_json("/api/marketplace/pets/" + slug + "/like", R"({"liked":true})", prefix + std::to_string(i));
            ASSERT_EQ(answer.status, 200) << answer.body;
        }
    }
    // No client is named, and repeats count: the first test expects delta, downloaded five times,
    // above bravo with two. Were repeats ignored, the two would tie and bravo would lead by slug.
    void download(const std::string& slug, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(post_json("/api/marketplace/pets/" + slug + "/download", "").status, 204);
        }
    }
};

// The third argument of add_pet orders the pets in time, the highest being the newest. Each sort
// has a different winner, so one used for another would show. Ties fall back to the slug, rising:
// alpha and delta have one like each, alpha and charlie no downloads.
TEST_F(MarketList, EachSortOrdersByItsCountThenSlug) {
    add_pet("Alpha", "", 1);
    add_pet("Bravo", "", 4);
    add_pet("Charlie", "", 3);
    add_pet("Delta", "", 2);
    like_from("charlie", 3);
    like_from("alpha", 1);
    like_from("delta", 1);
    download("delta", 5);
    download("bravo", 2);

    struct Case {
        const char* sort;
        std::vector<std::string> slugs;
    };
    for (const Case& c :
         {Case{"recent", {"bravo", "charlie", "delta", "alpha"}}, Case{"liked", {"charlie", "alpha", "delta", "bravo"}},
          Case{"downloaded", {"delta", "bravo", "alpha", "charlie"}}}) {
        EXPECT_EQ(list({{"q", ""}, {"sort", c.sort}, {"cursor", "0"}, {"limit", "36"}}).slugs, c.slugs) << c.sort;
    }
    // No sort given reads as "recent".
    EXPECT_EQ(list({}).slugs, (std::vector<std::string>{"bravo", "charlie", "delta", "alpha"}));
}

TEST_F(MarketList, SearchMatchesWordPrefixesTextWithinWordsAndPunctuationLiterally) {
    add_pet("Ginger Cat", "Loves long naps in the sun.", 1);
    add_pet("Café Noir", "A black cat.", 2);
    add_pet("Mr \"*:()-^'%_ Odd", "Named by a keyboard.", 3);
    add_pet("500 Dogs", "", 4);
    add_pet("50% Off", "", 5);
    add_pet("Under_score", "", 6);
    add_pet("Robert", "'); DROP TABLE market_pets; --", 7);
    add_pet("Smoke", "Grey and fluffy.", 8);

    struct Case {
        std::string q;
        std::set<std::string> slugs;
    };
    // Several rows tell plain text from query syntax. As an operator, OR would let cat OR dog find
    // the cats, and name:ginger would find ginger-cat; here both find nothing, because each word
    // must occur in the pet's text. In the same way 50% must leave out 500-dogs, which a wildcard
    // would let in.
    const std::vector<Case> cases = {
        {"", {"ginger-cat", "caf-noir", "mr-odd", "500-dogs", "50-off", "under-score", "robert", "smoke"}},
        {"gin", {"ginger-cat"}},
        {"GINGER", {"ginger-cat"}},
        {"  ginger  ", {"ginger-cat"}},
        {"cat", {"ginger-cat", "caf-noir"}},
        {"cat naps", {"ginger-cat"}},  // every word, in any order, name or description
        {"naps cat", {"ginger-cat"}},
        {"mo", {"smoke"}},  // within a word, as a user expects
        {"MOK", {"smoke"}},
        {"uff", {"smoke"}},
        {"oir", {"caf-noir"}},
        {"fé", {"caf-noir"}},
        {"moke grey", {"smoke"}},
        {"cafe", {"caf-noir"}},  // accents folded
        {"café", {"caf-noir"}},
        {"dog", {"500-dogs"}},
        {"50", {"500-dogs", "50-off"}},
        {"50%", {"50-off"}},  // punctuation must appear as typed
        {"%", {"mr-odd", "50-off"}},
        {"_", {"mr-odd", "under-score", "robert"}},  // robert: "market_pets"
        {"\"*:()-^'%_", {"mr-odd"}},
        {"\"", {"mr-odd"}},
        {"*", {"mr-odd"}},
        {"NEAR(a b)", {}},
        {"cat OR dog", {}},
        {"'); DROP TABLE market_pets; --", {"robert"}},
        {"name:ginger", {}},
        {"zebra", {}},
    };
    for (const Case& c : cases) {
        const Page page = list({{"q", c.q}, {"sort", "recent"}, {"cursor", "0"}, {"limit", "36"}});
        // Compared as sets, since the order is the sort test's concern.
        EXPECT_EQ(std::set<std::string>(page.slugs.begin(), page.slugs.end()), c.slugs) << "q = " << c.q;
    }
    EXPECT_EQ(list({}).slugs.size(), 8u);  // the table is still there
}

TEST_F(MarketList, SlugsAbsentListsAllEmptyListsNoneGivenListsThose) {
    for (int i = 0; i < 5; ++i) add_pet("Pet " + std::to_string(i), "", i);
    struct Case {
        // Keeps a parameter that is not sent apart from one sent empty: the first lists every pet,
        // the second none. A caller whose list of slugs is empty thus gets nothing, not the whole
        // marketplace.
        std::optional<std::string> slugs;
        std::vector<std::string> want;
    };
    // Results follow the sort, not the order of the parameter, and a slug named twice is listed
    // once. Unknown entries are passed over without spoiling the good ones beside them; with no
    // good one left, the list is empty and not unfiltered.
    const std::vector<Case> cases = {
        {std::nullopt, {"pet-4", "pet-3", "pet-2", "pet-1", "pet-0"}},
        {"", {}},
        {"pet-1,pet-3", {"pet-3", "pet-1"}},
        {"pet-3,pet-3,pet-1", {"pet-3", "pet-1"}},
        {"pet-1,nope,pet-9", {"pet-1"}},
        {"pet-1,x'--,%,../pet-2,PET-3,pet-4%", {"pet-1"}},  // malformed slugs never match
        {",,", {}},
        {"nope", {}},
    };
    for (const Case& c : cases) {
        Query query{{"q", ""}, {"sort", "recent"}, {"cursor", "0"}, {"limit", "36"}};
        if (c.slugs) query.emplace("slugs", *c.slugs);
        const Page page = list(query);
        EXPECT_EQ(page.slugs, c.want) << "slugs = " << c.slugs.value_or("(absent)");
        EXPECT_EQ(page.next, "");
    }
    // The filter pages like any list.
    const Page first = list({{"sort", "recent"}, {"limit", "1"}, {"slugs", "pet-0,pet-2,pet-4"}});
    EXPECT_EQ(first.slugs, std::vector<std::string>{"pet-4"});
    // The cursor marks a place and not a page number, so the page size may change from 1 to 5 on
    // the way. The slugs are sent again with it.
    const Page second =
        list({{"sort", "recent"}, {"limit", "5"}, {"slugs", "pet-0,pet-2,pet-4"}, {"cursor", first.next}});
    EXPECT_EQ(second.slugs, (std::vector<std::string>{"pet-2", "pet-0"}));

    std::string many;
    // Makes 201 slugs, pet-0 to pet-200, one more than is accepted. Cutting the text at its last
    // comma later drops pet-200 and leaves 200. The limit counts the slugs sent, not the pets
    // found, as just five pets exist here.
    for (int i = 0; i < 201; ++i) many += (i ? "," : "") + std::string("pet-") + std::to_string(i);
    const Answer too_many = get("/api/marketplace/pets", {{"sort", "recent"}, {"slugs", many}});
    EXPECT_EQ(too_many.status, 400);
    EXPECT_TRUE(too_many.json.at("error").is_string());
    many.resize(many.rfind(','));
    EXPECT_EQ(get("/api/marketplace/pets", {{"sort", "recent"}, {"slugs", many}}).status, 200);
}

// Pages through every pet while likes and downloads change between pages: a pet whose own count did not move is
// listed exactly once, whatever the others do (a pet whose count crossed the place reached may come twice or
// not at all; the page drops repeats).
TEST_F(MarketList, PagingNeitherRepeatsNorSkipsWhileCountsChange) {
    constexpr int count = 40;
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        add_pet("Pet " + std::to_string(i), "", i % 7);  // equal times: ties broken by slug
        all.push_back("pet-" + std::to_string(i));
    }
    // Gives 0 to 4 likes from clients seed0 to seed3. The prefix matters: the loop below withdraws
    // these likes under the same client names.
    for (int i = 0; i < count; ++i) like_from(all[static_cast<std::size_t>(i)], i % 5, "seed");

    for (const char* sort : {"liked", "recent", "downloaded"}) {
        SCOPED_TRACE(sort);
        std::vector<std::string> seen;
        std::set<std::string> changed;
        std::string cursor = "0";
        int round = 0;
        for (;;) {
            const Page page = list({{"q", ""}, {"sort", sort}, {"cursor", cursor}, {"limit", "6"}});
            ASSERT_LE(page.slugs.size(), 6u);
            seen.insert(seen.end(), page.slugs.begin(), page.slugs.end());
            if (page.next.empty()) break;
            cursor = page.next;
            // Between pages: a pet not yet seen jumps to the top, one already seen drops to the bottom, the last
            // one given is liked and downloaded again. Offsets would shift under every one of these.
            ++round;
            // 13 has no factor in common with 40, so successive rounds pick different pets:
            // pet-13, pet-26, pet-39, then pet-12.
            const std::string unseen = all[static_cast<std::size_t>((round * 13) % count)];
            const std::string dropped = seen[static_cast<std::size_t>(round % static_cast<int>(seen.size()))];
            like_from(unseen, 8, "round" + std::to_string(round) + "-");
            download(unseen, 8);
            // A pet has at most four seed likes, so five clients are enough to take them all back.
            // The answers are not checked.
            for (int i = 0; i < 5; ++i) {
                post_json("/api/marketplace/pets/" + dropped + "/like", R"({"liked":false})",
                          "seed" + std::to_string(i));
            }
            // The page ended on this pet, so its like count no longer equals the one it had when
            // the cursor was made. A place worked out afresh from the pet would have moved.
            like_from(seen.back(), 1, "last" + std::to_string(round) + "-");
            changed.insert({unseen, dropped, seen.back()});
        }
        std::map<std::string, int> times;
        for (const auto& slug : seen) ++times[slug];
        for (const auto& slug : all) {
            // Likes and downloads do not touch the recent order, so there no pet is excused and
            // all 40 must come exactly once.
            if (changed.count(slug) && std::string(sort) != "recent") continue;
            // Indexing the map gives 0 for a slug that was not seen, so a skipped pet fails here
            // just as a repeated one does.
            EXPECT_EQ(times[slug], 1) << slug;
        }
        // Guards against passing with hardly any paging. In the recent sort, 40 pets at 6 a page
        // take seven pages, which makes six rounds of changes.
        EXPECT_GE(round, 5);
    }
}

// The same page asked again comes from memory; every change shows in the next answer, made here or through
// another connection to the same records.
TEST_F(MarketList, ARepeatedPageShowsEveryChangeAtOnce) {
    add_pet("Alpha", "", 1);
    add_pet("Beta", "", 2);
    const std::multimap<std::string, std::string> query{{"sort", "liked"}, {"cursor", "0"}};
    // Gives -1 for a pet that is not on the page, so that it cannot be mistaken for one without
    // likes.
    const auto likes_of = [&](const Page& page, const std::string& slug) {
        for (const Json& pet : page.pets)
            if (pet.at("slug") == slug) return pet.at("likes").get<int64_t>();
        return int64_t{-1};
    };
    const Page first = list(query);
    EXPECT_EQ(list(query).pets, first.pets);
    EXPECT_EQ(post_json("/api/marketplace/pets/alpha/like", R"({"liked":true})").status, 200);
    EXPECT_EQ(likes_of(list(query), "alpha"), 1);
    // These likes go straight to the store, past the request handlers, so a remembered page has to
    // notice a change that no request announced. They also lift beta over alpha, so the order must
    // be fresh as well as the count.
    ASSERT_TRUE(store().like("beta", "elsewhere-1", true));
    ASSERT_TRUE(store().like("beta", "elsewhere-2", true));
    const Page changed = list(query);
    EXPECT_EQ(likes_of(changed, "beta"), 2);
    EXPECT_EQ(changed.slugs, (std::vector<std::string>{"beta", "alpha"}));
    add_pet("Gamma", "", 3);
    EXPECT_EQ(list(query).slugs.size(), 3u);
}

// An empty cursor is the sign that nothing follows. Asking for exactly 40 of 40 is the telling
// case, since a full page alone does not prove that there is another.
TEST_F(MarketList, PageSizeAndCursorOnlyWhenMoreFollow) {
    for (int i = 0; i < 40; ++i) add_pet("Pet " + std::to_string(i), "", i);
    const Page first = list({{"sort", "recent"}, {"cursor", "0"}});
    EXPECT_EQ(first.slugs.size(), 36u);  // the default page
    ASSERT_FALSE(first.next.empty());
    const Page rest = list({{"sort", "recent"}, {"cursor", first.next}});
    EXPECT_EQ(rest.slugs.size(), 4u);
    EXPECT_EQ(rest.next, "");

    const Page exact = list({{"sort", "recent"}, {"limit", "40"}});
    EXPECT_EQ(exact.slugs.size(), 40u);
    EXPECT_EQ(exact.next, "");  // no empty last page
    EXPECT_EQ(list({{"sort", "recent"}, {"limit", "100"}}).slugs.size(), 40u);
    EXPECT_EQ(list({{"sort", "liked"}, {"limit", "1"}}).slugs.size(), 1u);
}

TEST_F(MarketList, BadParametersAnswerOneSentence) {
    add_pet("Alpha", "", 1);
    // The last check needs this pet to be newer than Alpha: its cursor names zzz, which does not
    // exist, and stands after Bravo, so Alpha alone is left.
    add_pet("Bravo", "", 2);
    // A real cursor, which takes two pets, as a page of one needs something to follow it. It is
    // well formed, so refusing it under recent depends on the sort that it carries.
    const std::string liked_cursor = list({{"sort", "liked"}, {"limit", "1"}}).next;
    ASSERT_FALSE(liked_cursor.empty());
    const std::string cursor_text = "That page of the marketplace is no longer available.";
    struct Case {
        Query query;
        std::string error;  // "" : any sentence
    };
    // The cursors made with encode_cursor each carry one bad part: a slug with capitals and a
    // space, a negative number, or an unknown sort. A bare 1 is refused although 0 means the
    // start, so a cursor cannot be used as an offset.
    const std::vector<Case> cases = {
        {{{"sort", "popular"}}, ""},
        {{{"sort", ""}}, ""},
        {{{"sort", "LIKED"}}, ""},
        {{{"limit", "0"}}, ""},
        {{{"limit", "101"}}, ""},
        {{{"limit", "-1"}}, ""},
        {{{"limit", "ten"}}, ""},
        {{{"limit", "5x"}}, ""},
        {{{"limit", ""}}, ""},
        {{{"cursor", "garbage!"}}, cursor_text},
        {{{"cursor", ""}}, cursor_text},
        {{{"cursor", "1"}}, cursor_text},
        {{{"sort", "recent"}, {"cursor", liked_cursor}}, cursor_text},  // another sort's place
        {{{"cursor", encode_cursor({"recent", 5, "Bad Slug"})}}, cursor_text},
        {{{"cursor", encode_cursor({"recent", -5, "alpha"})}}, cursor_text},
        {{{"cursor", encode_cursor({"newest", 5, "alpha"})}}, cursor_text},
        {{{"cursor", liked_cursor + "A"}}, cursor_text},
    };
    for (const Case& c : cases) {
        const Answer answer = get("/api/marketplace/pets", c.query);
        EXPECT_EQ(answer.status, 400) << answer.body;
        ASSERT_TRUE(answer.json.is_object()) << answer.body;
        const std::string error = answer.json.value("error", "");
        if (!c.error.empty()) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_TRUE(!error.empty() && error.back() == '.') << error;
    }
    // A cursor for a pet that has gone since is still a place in the order.
    EXPECT_EQ(list({{"sort", "recent"}, {"cursor", encode_cursor({"recent", 1'700'000'000'002, "zzz"})}}).slugs,
              std::vector<std::string>{"alpha"});
}

TEST_F(MarketList, RecordCarriesEveryFieldTheCardsUse) {
    // With automatic approval the submitted pet is listed at once, so the test covers the way from
    // upload to list without a step between.
    reopen(/*auto_approve=*/true);
    Json manifest = pet_manifest("Sunny Boy", "Naps in sunbeams.");
    ASSERT_EQ(submit(share("made-1", manifest, default_sheet())).status, 201);
    const Page page = list({{"sort", "recent"}});
    ASSERT_EQ(page.pets.size(), 1u);
    const Json& pet = page.pets[0];
    EXPECT_EQ(pet.at("slug"), "sunny-boy");
    EXPECT_EQ(pet.at("name"), "Sunny Boy");
    EXPECT_EQ(pet.at("description"), "Naps in sunbeams.");
    EXPECT_EQ(pet.at("likes"), 0);
    EXPECT_EQ(pet.at("downloads"), 0);
    EXPECT_EQ(pet.at("states"), manifest.at("states"));
    for (const char* url : {"spritesheetUrl", "petJsonUrl", "previewUrl"}) {
        const std::string address = pet.at(url).get<std::string>();
        EXPECT_TRUE(address.starts_with("/files/market/sunny-boy/")) << address;
        EXPECT_TRUE(file(address)) << address;
    }
    EXPECT_TRUE(same_bytes(file(pet.at("spritesheetUrl").get<std::string>()), default_sheet()));
    // The manifest is read back through the address in the record, which shows that the id was
    // replaced by the slug in the stored file too, while the name and the states came through
    // unchanged.
    const Json stored = Json::parse(*file(pet.at("petJsonUrl").get<std::string>()));
    EXPECT_EQ(stored.at("id"), "sunny-boy");  // the sender's local id stays private
    EXPECT_EQ(stored.at("displayName"), "Sunny Boy");
    EXPECT_EQ(stored.at("states"), manifest.at("states"));
}

}  // namespace
}  // namespace kivro::service::market::testing
