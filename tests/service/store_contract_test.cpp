// The stores' contract, the same tests on each engine: the job queue (claims, leases, the reaper) and the
// marketplace's records (sorts, search, paging, likes, submissions, publication, seeds). Stores opened twice on
// one database stand for two processes.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "programs.h"
#include "store_backends.h"

namespace kivro::service::testing {
namespace {

// Runs one set of assertions against both engines through the abstract job and market stores, so a
// difference between SQLite and PostgreSQL shows up as a failure of one of the two instances. Each
// test starts on an empty database; the helpers build records with fixed, plain fields so that a
// test spells out only what it is about. Time is passed in as plain integers, which lets leases
// run out without waiting. Tests about concurrency open a second store on the same database and
// race it against the fixture's own, then check totals that do not depend on how the threads
// interleave.
class StoreContract : public ::testing::TestWithParam<Engine> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the tests use both
    // stores without checking them for null.
    void SetUp() override {
        KIVRO_SKIP_WITHOUT(database);
        auto opened = database.jobs();
        ASSERT_TRUE(opened) << opened.error();
        jobs = std::move(*opened);
        auto market_opened = database.market();
        ASSERT_TRUE(market_opened) << market_opened.error();
        market = std::move(*market_opened);
    }

    // Queues a job at time `at` and returns its id. Only the id, the photo key derived from it and
    // the client vary. A failed create is recorded without stopping the test, so the id comes back
    // either way.
    std::string add(int64_t at, const std::string& client = "c") {
        const std::string id = store::new_job_id();
        store::NewJob job{id, "Pip", "", "pixel", "medium", "photos/" + id, client, store::pending_progress()};
        EXPECT_TRUE(jobs->create(job, at));
        return id;
    }

    // Revision 1 and no source submission are the defaults for a pet that goes in directly; tests
    // that publish from a submission overwrite both.
    market::Pet pet(const std::string& slug, const std::string& name, const std::string& description,
                    int64_t approved_at) {
        market::Pet made;
        made.slug = slug;
        made.name = name;
        made.description = description;
        made.states = R"({"idle":{"row":0}})";
        made.rev = 1;
        made.approved_at = approved_at;
        return made;
    }

    // A failed listing is reported and then treated as an empty one, so the caller's comparison
    // still runs instead of reading a missing value.
    std::vector<std::string> slugs(const market::ListQuery& query) {
        auto listed = market->list(query);
        EXPECT_TRUE(listed) << listed.error();
        std::vector<std::string> found;
        for (const market::Pet& each : listed.value_or(std::vector<market::Pet>{})) found.push_back(each.slug);
        return found;
    }

    // Status and sequence number are left alone because the store assigns them; tests read them
    // from what add_submission returns.
    market::Submission submission(const std::string& id, const std::string& source, int64_t at,
                                  const std::string& client = "c") {
        market::Submission made;
        made.id = id;
        made.source_id = source;
        made.name = "Pip";
        made.created_at = at;
        made.client_key = client;
        return made;
    }

    // Declared before the stores so that it is destroyed after them: both close their connections
    // before the database is dropped or its folder removed.
    TestDatabase database{GetParam()};
    std::unique_ptr<store::JobStore> jobs;
    std::unique_ptr<market::MarketStore> market;
};

INSTANTIATE_TEST_SUITE_P(Engines, StoreContract, ::testing::Values(Engine::sqlite, Engine::postgresql), engine_name);

// ---- the job queue --------------------------------------------------------------------------------------------

TEST_P(StoreContract, AClientsJobLimitHoldsAcrossProcessesCreatingAtOnce) {
    // Two stores on one database stand for two API processes; each creates for the same client from four
    // threads at once, against a limit of 3.
    auto other = database.jobs();
    ASSERT_TRUE(other) << other.error();
    // Store errors are counted apart from refusals. Otherwise a create that failed on a locked
    // database could pass for a limit doing its work.
    std::atomic<int> created{0}, refused{0}, failed{0};
    const auto creator = [&](store::JobStore* through) {
        for (int i = 0; i < 3; ++i) {
            const std::string id = store::new_job_id();
            store::NewJob job{id, "Pip", "", "pixel", "medium", "photos/" + id, "busy", store::pending_progress()};
            // The result has three outcomes: an error, an empty value when the client is at its
            // limit, or a value when the job was created.
            auto made = through->create_within_limit(job, 1000, 3);
            if (!made)
                ++failed;
            else if (*made)
                ++created;
            else
                ++refused;
        }
    };
    std::vector<std::thread> threads;
    // Even threads use the fixture's store and odd ones the other, four each. With three tries per
    // thread that makes 24 creates: 3 fit the limit and the other 21 must be refused.
    for (int t = 0; t < 8; ++t) threads.emplace_back(creator, t % 2 ? other->get() : jobs.get());
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(created.load(), 3);
    EXPECT_EQ(refused.load(), 21);
    EXPECT_EQ(jobs->working_count("busy").value(), 3);
    // Another client has a limit of its own, and an ended job leaves room.
    const std::string id = store::new_job_id();
    store::NewJob theirs{id, "Pip", "", "pixel", "medium", "photos/" + id, "calm", store::pending_progress()};
    EXPECT_TRUE(jobs->create_within_limit(theirs, 1000, 3).value().has_value());
    // Claiming moves a job from queued to running, which still counts against its client's limit;
    // it is the failed ending below that frees the place.
    auto claimed = jobs->claim("w1", 2000, 9000);
    ASSERT_TRUE(claimed && *claimed);
    ASSERT_TRUE(jobs->finish_failed((*claimed)->id, "w1", "failed", "no", 2500));
    const std::string again = store::new_job_id();
    // Uses the client of whichever job was claimed, so the check does not depend on whose job came
    // first. For "busy" the count goes from 3 to 2, and this job makes it 3 again.
    store::NewJob next{
        again, "Pip", "", "pixel", "medium", "photos/" + again, (*claimed)->client_key, store::pending_progress()};
    EXPECT_TRUE(jobs->create_within_limit(next, 3000, 3).value().has_value());
}

TEST_P(StoreContract, ClaimsTakeTheOldestJobAndTwoWorkersNeverShareOne) {
    std::vector<std::string> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(add(1000 + i / 4));  // four jobs per millisecond: arrival breaks ties
    // The arguments are the worker's name, the current time and the time the lease runs out. Four
    // jobs share the time 1000, so getting ids[0] also proves the tie is broken by arrival.
    auto first = jobs->claim("w1", 5000, 9000);
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->id, ids[0]);
    EXPECT_EQ((*first)->status, "running");
    EXPECT_EQ((*first)->step, "base");
    EXPECT_EQ((*first)->attempts, 1);
    EXPECT_EQ((*first)->worker, "w1");

    // Two workers with their own connections claim the rest at once.
    std::mutex lock;
    std::vector<std::string> taken;
    // The fatal assertions inside return from this function only, ending one thread's loop. The
    // comparison after the joins then shows which jobs were not taken.
    const auto claimer = [&](const std::string& name) {
        auto own = database.jobs();
        ASSERT_TRUE(own) << own.error();
        for (;;) {
            auto claimed = (*own)->claim(name, 5000, 9000);
            ASSERT_TRUE(claimed) << claimed.error();
            // An empty claim means that nothing is queued. No job comes back meanwhile, as nothing
            // here calls the reaper, so one empty answer is enough to stop.
            if (!*claimed) return;
            std::lock_guard guard(lock);
            taken.push_back((*claimed)->id);
        }
    };
    std::thread a(claimer, "wa"), b(claimer, "wb");
    a.join();
    b.join();
    // The order across the two threads is arbitrary, so both lists are sorted. Comparing whole
    // lists catches a lost job as well as one claimed twice, which would appear as an extra entry.
    std::sort(taken.begin(), taken.end());
    std::vector<std::string> rest(ids.begin() + 1, ids.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(taken, rest);
    // All 40 are running by now and none has ended, so running jobs count as work in hand just as
    // queued ones do.
    EXPECT_EQ(jobs->working_count("c").value(), 40);
    EXPECT_EQ(jobs->working_count("other").value(), 0);
}

// Each round follows the same clock. In the first, the claim at 2000 holds until 2100, the
// heartbeat moves that to 2150, the reap at 2120 leaves the job alone and the one at 2200 takes
// it. The next round claims at 2200.
TEST_P(StoreContract, LeasesThatRunOutRequeueTheJobUntilItsThirdTryThenInterruptIt) {
    const std::string id = add(1000);
    int64_t now = 2000;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        auto claimed = jobs->claim("w", now, now + 100);
        ASSERT_TRUE(claimed && *claimed) << attempt;
        EXPECT_EQ((*claimed)->attempts, attempt);
        Json progress = store::pending_progress();
        progress["base"] = "done";
        // A progress write carries a new lease end too, here the same one the claim set. Marking
        // "base" as done gives the requeue something to reset.
        ASSERT_TRUE(jobs->progress(id, "w", "animations", progress, now + 10, now + 100));
        EXPECT_EQ(jobs->get(id).value()->progress, progress);
        // Not yet expired: nothing happens; a heartbeat keeps it so.
        EXPECT_TRUE(jobs->reap(now + 50, false, 3, "stopped")->requeued.empty());
        // Extends the lease past its first end, so the reap at now + 120 would take the job if
        // this write had no effect.
        ASSERT_TRUE(jobs->heartbeat(id, "w", now + 150));
        EXPECT_TRUE(jobs->reap(now + 120, false, 3, "stopped")->requeued.empty());
        now += 200;
        // The flag says whether to take running jobs whatever their lease, 3 is the number of
        // tries allowed, and the text becomes the error of a job that has used them up.
        auto reaped = jobs->reap(now, false, 3, "stopped");
        ASSERT_TRUE(reaped);
        // The dead worker's late writes are refused.
        EXPECT_EQ(jobs->progress(id, "w", "assembling", progress, now, now + 100).error(), store::lease_lost_text);
        // The name is still "w", the one that made the claim, so the refusal comes from the reaper
        // having ended the hold and not from a mismatch of names.
        EXPECT_EQ(jobs->heartbeat(id, "w", now + 100).error(), store::lease_lost_text);
        EXPECT_EQ(jobs->finish_done(id, "w", 1, "m", "s", now).error(), store::lease_lost_text);
        // The first value() unwraps the result of the query, the second the optional that is empty
        // for an unknown id.
        const auto job = jobs->get(id).value().value();
        // Tries one and two go back to the queue with their progress wiped, since the next worker
        // starts over. The attempt count survives, as the next claim's check of `attempts` shows.
        if (attempt < 3) {
            EXPECT_EQ(reaped->requeued, std::vector<std::string>{id});
            EXPECT_EQ(job.status, "queued");
            EXPECT_EQ(job.step, "queued");
            EXPECT_EQ(job.progress, store::pending_progress());
        } else {
            // The third expired lease ends the job. It is handed back with its photo key, and it
            // stays listed as an ended job with a photo until clear_photo is called.
            ASSERT_EQ(reaped->interrupted.size(), 1u);
            EXPECT_EQ(reaped->interrupted[0].photo_key, "photos/" + id);
            EXPECT_EQ(job.status, "interrupted");
            EXPECT_EQ(job.error, "stopped");
            EXPECT_EQ(jobs->ended_with_photo().value().size(), 1u);
        }
    }
    ASSERT_TRUE(jobs->clear_photo(id));
    EXPECT_TRUE(jobs->ended_with_photo().value().empty());
    EXPECT_EQ(jobs->working_count("c").value(), 0);
}

TEST_P(StoreContract, FinishedJobsKeepTheirFilesAndOnlyTheHolderEndsThem) {
    // The creation times differ so that the claims below are predictable: w1 gets the job at 1000
    // and w2 the one at 1001.
    const std::string made = add(1000), failed = add(1001);
    ASSERT_TRUE(jobs->claim("w1", 2000, 9000).value());
    ASSERT_TRUE(jobs->claim("w2", 2000, 9000).value());
    // w2 is a live worker with a valid lease, but on the other job. Holding some job is not
    // enough; the name must match this job's holder.
    EXPECT_EQ(jobs->finish_done(made, "w2", 1, "m", "s", 3000).error(), store::lease_lost_text);
    ASSERT_TRUE(jobs->finish_done(made, "w1", 2, "pets/m", "pets/s", 3000));
    ASSERT_TRUE(jobs->finish_failed(failed, "w2", store::failed, "No pet in that photo.", 3001));
    const auto done = jobs->get(made).value().value();
    EXPECT_EQ(done.status, "done");
    EXPECT_EQ(done.step, "done");
    EXPECT_EQ(done.rev, 2);
    EXPECT_EQ(done.manifest_key, "pets/m");
    EXPECT_EQ(done.sheet_key, "pets/s");
    EXPECT_EQ(done.updated_at, 3000);
    const auto lost = jobs->get(failed).value().value();
    EXPECT_EQ(lost.status, "failed");
    EXPECT_EQ(lost.error, "No pet in that photo.");
    EXPECT_EQ(jobs->ended_with_photo().value().size(), 2u);
    // An id that does not exist is a successful answer with nothing in it, not an error.
    EXPECT_EQ(jobs->get(store::new_job_id()).value(), std::nullopt);
    // Ended jobs are never taken back.
    EXPECT_TRUE(jobs->reap(99'999, true, 3, "stopped")->requeued.empty());
    // Source counts are plain tallies by name: a repeat adds one, and a name not seen before reads
    // as 0.
    ASSERT_TRUE(jobs->count_source("friend"));
    ASSERT_TRUE(jobs->count_source("friend"));
    EXPECT_EQ(jobs->source_count("friend").value(), 2);
    EXPECT_EQ(jobs->source_count("x").value(), 0);
}

TEST_P(StoreContract, AtStartEveryRunningJobIsTakenBackWhateverItsLease) {
    const std::string id = add(1000);
    // The lease reaches far beyond the reaps at 3000, so only the flag can make the difference
    // between the two calls below.
    ASSERT_TRUE(jobs->claim("w", 2000, 999'999));
    EXPECT_TRUE(jobs->reap(3000, false, 3, "stopped")->requeued.empty());
    EXPECT_EQ(jobs->reap(3000, true, 3, "stopped")->requeued, std::vector<std::string>{id});
}

TEST_P(StoreContract, AQueueSharedWithOtherProcessesAnnouncesNewJobs) {
    // Declared before the watch, whose callback refers to it, so it outlives the watch. It is
    // atomic because the test polls it while callbacks may arrive from another thread.
    std::atomic<int> heard = 0;
    if (!jobs->shared()) {
        // A queue of one process: its own workers are woken in-process, nothing watches the database.
        EXPECT_EQ(jobs->watch_queue([&] { ++heard; }), nullptr);
        return;
    }
    auto other = database.jobs();
    ASSERT_TRUE(other) << other.error();
    // The watch is on one store and the job is added through the other, so the news has to travel
    // through the database.
    auto watch = (*other)->watch_queue([&] { ++heard; });
    ASSERT_NE(watch, nullptr);
    // The watch looks once as it connects; then each new job is heard.
    ASSERT_TRUE(wait_for([&] { return heard >= 1; }, std::chrono::seconds(10)));
    // The first look has already raised the count, so the new job is recognised by an increase and
    // not by a fixed number.
    const int before = heard;
    add(1000);
    EXPECT_TRUE(wait_for([&] { return heard > before; }, std::chrono::seconds(10)));
}

// ---- the marketplace ------------------------------------------------------------------------------------------

TEST_P(StoreContract, ListsSortByTheirKeyThenSlugAndPageWithoutGapsOrRepeats) {
    std::vector<market::Pet> pets;
    for (int i = 0; i < 23; ++i) {
        // Three approval times only, so most rows tie on the key; slugs of different lengths and a hyphen.
        const std::string slug =
            std::string(1, static_cast<char>('a' + i % 5)) + (i % 2 ? "-" : "") + std::to_string(i);
        pets.push_back(pet(slug, "Pet " + std::to_string(i), "", 1000 + i % 3));
    }
    ASSERT_TRUE(market->publish_seeds(pets).value());
    // Nine different pets get one like each and the other 14 have none, so sorting by likes also
    // leaves long runs of ties for the slug to settle.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(market->like(pets[static_cast<std::size_t>(i)].slug, "c" + std::to_string(i % 3), true));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(market->count_download(pets[4].slug).value());

    for (const market::Sort sort : {market::Sort::recent, market::Sort::liked, market::Sort::downloaded}) {
        // Reads the field that the current sort orders by. It serves both the order check and the
        // cursor, so the two cannot disagree about the key.
        const auto key_of = [&](const market::Pet& each) {
            return sort == market::Sort::liked        ? each.likes
                   : sort == market::Sort::downloaded ? each.downloads
                                                      : each.approved_at;
        };
        auto all = market->list({sort, "", std::nullopt, std::nullopt, 100}).value();
        ASSERT_EQ(all.size(), pets.size());
        for (std::size_t i = 1; i < all.size(); ++i) {
            // Keys fall and slugs rise, compared byte by byte. "c-7" and "c22" are both approved
            // at 1001, and "c-7" must come first because a hyphen sorts below a digit; a collation
            // that ignores hyphens would put "c22" first.
            const bool ordered = key_of(all[i - 1]) > key_of(all[i]) ||
                                 (key_of(all[i - 1]) == key_of(all[i]) && all[i - 1].slug < all[i].slug);
            EXPECT_TRUE(ordered) << all[i - 1].slug << " before " << all[i].slug;
        }
        std::vector<std::string> paged;
        std::optional<market::Position> after;
        for (;;) {
            auto page = market->list({sort, "", std::nullopt, after, 4}).value();
            for (const auto& each : page) paged.push_back(each.slug);
            // 23 pets in pages of 4 make five full pages and one of 3, which ends the loop.
            // Stopping before the cursor is built also keeps back() off an empty page, which a
            // total divisible by 4 would produce.
            if (page.size() < 4) break;
            // The key alone cannot say where to resume among tied rows: it would skip the rest of
            // them or repeat them. The slug pins the exact row.
            after = market::Position{key_of(page.back()), page.back().slug};
        }
        std::vector<std::string> expected;
        for (const auto& each : all) expected.push_back(each.slug);
        EXPECT_EQ(paged, expected);
    }
    // The slugs filter: absent is no filter, empty is an empty page.
    EXPECT_EQ(slugs({market::Sort::recent, "", std::vector<std::string>{}, std::nullopt, 100}).size(), 0u);
    // A slug that no pet has is left out without an error, so three names give two rows.
    EXPECT_EQ(slugs({market::Sort::recent, "", std::vector<std::string>{pets[3].slug, "none", pets[7].slug},
                     std::nullopt, 100})
                  .size(),
              2u);
}

TEST_P(StoreContract, SearchMatchesWordsAnywhereAllRequiredAndPunctuationLiterally) {
    ASSERT_TRUE(market->publish_seeds(
        {pet("ginger", "Ginger Cat", "Loves long naps in the sun.", 1), pet("noir", "Noir", "A black cat.", 2),
         pet("odd", "Mr \"*:()-^'%_ Odd", "Named by a keyboard. \\o/", 3), pet("dogs", "500 Dogs", "", 4),
         pet("off", "50% Off", "", 5), pet("under", "Under_score", "", 6), pet("tab", "Pip", "a & b | !c", 7)}));
    struct Case {
        std::string text;
        std::vector<std::string> slugs;  // in recent order
    };
    // The approval times 1 to 7 fix the order, from "tab" down to "ginger". Words may match in
    // different fields: "at ove" finds "Cat" in the name and "Loves" in the description. "50%"
    // must not find "500 Dogs", as it would if the percent sign acted as a wildcard. Text made
    // only of spaces filters nothing.
    const std::vector<Case> cases = {
        {"cat", {"noir", "ginger"}},
        {"CAT", {"noir", "ginger"}},
        {"gin", {"ginger"}},
        {"ginger nap", {"ginger"}},
        {"ginger black", {}},
        {"at", {"noir", "ginger"}},  // within words too: "cat"
        {"INGE", {"ginger"}},
        {"ore", {"under"}},
        {"at ove", {"ginger"}},
        {"50", {"off", "dogs"}},
        {"50%", {"off"}},
        {"_score", {"under"}},
        {"\"*:()", {"odd"}},
        {"'", {"odd"}},
        {"\\o/", {"odd"}},
        {"& b |", {"tab"}},
        {"!c", {"tab"}},
        {"   ", {"tab", "under", "off", "dogs", "odd", "noir", "ginger"}},
        {"zzz", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(slugs({market::Sort::recent, c.text, std::nullopt, std::nullopt, 100}), c.slugs) << c.text;
    }
}

TEST_P(StoreContract, OneLikePerClientAndCountsNeverGoBelowZero) {
    ASSERT_TRUE(market->publish_seeds({pet("smoke", "Smoke", "", 1)}));
    // like() answers the pet's count after the call. Repeating a like, or withdrawing one that was
    // not given, leaves the count as it was; an unknown slug gives an empty answer.
    EXPECT_EQ(market->like("smoke", "a", true).value(), 1);
    EXPECT_EQ(market->like("smoke", "a", true).value(), 1);
    EXPECT_EQ(market->like("smoke", "b", true).value(), 2);
    EXPECT_EQ(market->like("smoke", "c", false).value(), 2);
    EXPECT_EQ(market->like("smoke", "a", false).value(), 1);
    EXPECT_EQ(market->like("smoke", "a", false).value(), 1);
    EXPECT_EQ(market->like("none", "a", true).value(), std::nullopt);
    EXPECT_TRUE(market->count_download("smoke").value());
    EXPECT_FALSE(market->count_download("none").value());
    const auto stored = market->pet("smoke").value().value();
    EXPECT_EQ(stored.likes, 1);
    EXPECT_EQ(stored.downloads, 1);

    // Many clients at once through two stores: every like counts once.
    auto other = database.market();
    ASSERT_TRUE(other) << other.error();
    // The two ranges, 0 to 19 and 10 to 29, overlap on purpose: clients k10 to k19 like through
    // both stores, which may happen at the same moment.
    const auto liker = [&](market::MarketStore* through, int from) {
        for (int i = from; i < from + 20; ++i) ASSERT_TRUE(through->like("smoke", "k" + std::to_string(i), true));
    };
    std::thread a(liker, market.get(), 0), b(liker, other->get(), 10);
    a.join();
    b.join();
    // One like is left from "b" above, and the 40 calls come from 30 different clients, so the
    // total is 31.
    EXPECT_EQ(market->pet("smoke").value()->likes, 1 + 30);
}

TEST_P(StoreContract, SubmissionsReplaceEarlierPendingOnesAndPublishOnce) {
    auto first = market->add_submission(submission("s1", "pip", 100));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->submission.status, market::SubmissionStatus::pending);
    EXPECT_TRUE(first->replaced.empty());
    auto second = market->add_submission(submission("s2", "pip", 200));
    ASSERT_TRUE(second);
    // The replaced submission is returned to the caller as well as marked in the store.
    ASSERT_EQ(second->replaced.size(), 1u);
    EXPECT_EQ(second->replaced[0].id, "s1");
    EXPECT_GT(second->submission.seq, first->submission.seq);
    ASSERT_TRUE(market->add_submission(submission("s3", "other", 300)));
    EXPECT_EQ(market->submission("s1").value()->status, market::SubmissionStatus::replaced);
    // Another client's pet of the same local id is its own: it replaces nothing of "c"'s.
    auto theirs = market->add_submission(submission("d1", "pip", 350, "d"));
    ASSERT_TRUE(theirs);
    EXPECT_TRUE(theirs->replaced.empty());
    EXPECT_EQ(market->submission("s2").value()->status, market::SubmissionStatus::pending);

    // Gives the newest submission for each local id, limited to one client: "s2" stands for "pip"
    // although "s1" came before it, and the unknown "none" is left out.
    const auto latest = market->latest_submissions({"pip", "other", "none"}, "c").value();
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].id, "s2");
    EXPECT_EQ(latest[1].id, "s3");
    const auto their_latest = market->latest_submissions({"pip", "other"}, "d").value();
    ASSERT_EQ(their_latest.size(), 1u);
    EXPECT_EQ(their_latest[0].id, "d1");
    const auto waiting = market->pending().value();
    // Three are waiting: s2, s3 and d1. The replaced s1 is gone from the list, and the oldest of
    // the rest comes first.
    ASSERT_EQ(waiting.size(), 3u);
    EXPECT_EQ(waiting[0].id, "s2");
    EXPECT_EQ(market->reject("d1", "Not a pet.", 400).value(), market::Change::done);

    market::Pet published = pet("pip", "Pip", "", 500);
    // The submission's sequence number serves as the revision, so a later submission of the same
    // pet gets a higher one.
    published.rev = second->submission.seq;
    published.source_submission = "s2";
    // An empty expected revision means that the pet must be new. "s1" was replaced and is no
    // longer pending, so it cannot be published.
    EXPECT_EQ(market->publish(published, std::nullopt, "s1", 500).value(), market::Change::unknown);
    EXPECT_EQ(market->publish(published, std::nullopt, "s2", 500).value(), market::Change::done);
    // The submission is spent after one approval. The answer is unknown and not conflict, although
    // the slug is now taken as well.
    EXPECT_EQ(market->publish(published, std::nullopt, "s2", 500).value(), market::Change::unknown);
    EXPECT_EQ(market->submission("s2").value()->status, market::SubmissionStatus::approved);
    EXPECT_EQ(market->submission("s2").value()->slug, "pip");
    // The lookup needs both the local id and the client: "d" used the same id, but its submission
    // was rejected.
    EXPECT_EQ(market->published_slug("pip", "c").value(), std::optional<std::string>("pip"));
    EXPECT_EQ(market->published_slug("pip", "d").value(), std::nullopt);
    EXPECT_TRUE(market->slug_taken("pip").value());

    // The slug is taken: another submission cannot publish a new pet under it, and stays pending.
    EXPECT_EQ(market->publish(pet("pip", "Other", "", 600), std::nullopt, "s3", 600).value(), market::Change::conflict);
    EXPECT_EQ(market->submission("s3").value()->status, market::SubmissionStatus::pending);
    EXPECT_EQ(market->reject("s3", "Not a pet.", 700).value(), market::Change::done);
    EXPECT_EQ(market->reject("s3", "Not a pet.", 700).value(), market::Change::unknown);
    EXPECT_EQ(market->submission("s3").value()->reject_reason, "Not a pet.");

    // A new revision replaces the pet at the revision it was read at; counts and first publication stay.
    ASSERT_TRUE(market->like("pip", "a", true));
    auto again = market->add_submission(submission("s4", "pip", 800));
    ASSERT_TRUE(again);
    market::Pet revised = pet("pip", "Pip II", "new", 900);
    revised.rev = again->submission.seq;
    revised.source_submission = "s4";
    // The expected revision guards against overwriting a change made since the pet was read. The
    // stored one is s2's sequence number, not 1, so nothing is replaced and s4 can still be
    // published below.
    EXPECT_EQ(market->publish(revised, int64_t{1}, "s4", 900).value(), market::Change::conflict);
    EXPECT_EQ(market->publish(revised, published.rev, "s4", 900).value(), market::Change::done);
    const auto now = market->pet("pip").value().value();
    EXPECT_EQ(now.name, "Pip II");
    EXPECT_EQ(now.rev, again->submission.seq);
    // The revised record carried no likes and an approval time of 900, so these two values can
    // only come from the row already stored.
    EXPECT_EQ(now.likes, 1);
    EXPECT_EQ(now.approved_at, 500);
    EXPECT_EQ(now.source_submission, "s4");

    // The replaced revision's files are retired once its replacement is old enough, and only until forgotten.
    EXPECT_TRUE(market->retired_revisions(900).value().empty());
    // The limit is exclusive: the replacement was published at 900, so 900 finds nothing and 901
    // finds the old revision.
    const auto retired = market->retired_revisions(901).value();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].submission_id, "s2");
    EXPECT_EQ(retired[0].slug, "pip");
    EXPECT_EQ(retired[0].rev, published.rev);
    ASSERT_TRUE(market->forget_revision_files("s2"));
    EXPECT_TRUE(market->retired_revisions(10'000).value().empty());
}

TEST_P(StoreContract, SeedsGoInOnceEvenFromTwoStoresAtOnce) {
    // A pet published before the seeds holds one of their slugs: it stays, and that seed is left out.
    ASSERT_EQ(market->publish(pet("smoke", "Mine", "", 5), std::nullopt, "", 5).value(), market::Change::done);
    // A published pet does not make the market seeded; that is a separate mark, set by
    // publish_seeds.
    EXPECT_FALSE(market->seeded().value());
    auto other = database.market();
    ASSERT_TRUE(other) << other.error();
    const std::vector<market::Pet> seeds = {pet("smoke", "Smoke", "", 1), pet("mocha", "Mocha", "", 1)};
    // Each thread writes only its own result, and both are read after the joins, so no lock is
    // needed.
    Result<bool> first, second;
    std::thread a([&] { first = market->publish_seeds(seeds); });
    std::thread b([&] { second = (*other)->publish_seeds(seeds); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second) << second.error();
    // Exactly one call reports that it put the seeds in. The other succeeds with false, so losing
    // the race is not an error.
    EXPECT_EQ(int{*first} + int{*second}, 1);
    EXPECT_TRUE((*other)->seeded().value());
    EXPECT_EQ(market->pet("smoke").value()->name, "Mine");
    EXPECT_EQ(market->pet("mocha").value()->name, "Mocha");
    // The slug is free, yet it is refused: once the market is seeded, a later list adds nothing,
    // even pets that are new to it.
    EXPECT_FALSE(market->publish_seeds({pet("late", "Late", "", 6)}).value());
    EXPECT_FALSE(market->pet("late").value().has_value());
}

}  // namespace
}  // namespace kivro::service::testing
