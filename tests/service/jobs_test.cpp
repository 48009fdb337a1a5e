// Jobs from photo to pet over real HTTP: the steps a job is seen to go through, the files it ends with (installable
// by the host's own checks), and the photo deleted at the end of every path: done, failed and interrupted.
#include <webp/decode.h>

#include <mutex>

#include "blobs/blobs.h"
#include "fixture.h"
#include "pet_format/manifest.h"
#include "photos.h"
#include "store/clock.h"
#include "store/jobs.h"
#include "support/recolour.h"

namespace kivro::service::testing {
namespace {

// The span borrows the string's storage, so the string must outlive it; callers here pass the body
// of a named answer or a named sheet.
std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The photo part says image/jpeg whatever its bytes are: the failing-maker test sends a PNG
// through here and still expects 201.
httplib::MultipartFormDataItems form(const std::string& name, const std::string& notes, const std::string& photo) {
    return {{"name", name, "", ""},
            {"notes", notes, "", ""},
            {"style", "plush", "", ""},
            {"quality", "medium", "", ""},
            {"image", photo, "photo", "image/jpeg"}};
}

// Records of one job as the pages would have seen them at each of the maker's steps.
struct Seen {
    // The maker appends from the service's side while the test reads from its own thread, so both
    // take this lock.
    std::mutex lock;
    std::vector<Json> records;
};

class JobsTest : public ServiceTest {
protected:
    // A maker that makes the real pet and, right after each step is reported, reads the job over HTTP.
    maker::Maker watching_maker(std::shared_ptr<Seen> seen, maker::Maker inner = recolour) {
        // The maker holds the fixture by pointer and calls `get` on it, so the service must be
        // stopped before the fixture goes; `TearDown` does that. The records are shared, so they
        // live as long as either side needs them.
        return [this, seen, inner](const maker::Input& input, const maker::Progress& progress) {
            // The request is answered before the lock is taken, so the lock covers only the
            // append.
            const auto look = [&] {
                const Answer answer = get("/api/pets/" + input.id);
                std::lock_guard guard(seen->lock);
                seen->records.push_back(answer.json()["pet"]);
            };
            // This first look comes before the inner maker starts, so record 0 shows the job as
            // claimed with nothing drawn.
            look();
            maker::Progress watched;
            // Each wrapper passes the step on to the service first and reads the job afterwards;
            // the other way round, each record would lag one step behind. Capturing by reference
            // is enough because `inner` runs to its end inside this call.
            watched.base_done = [&] {
                progress.base_done();
                look();
            };
            watched.animation_done = [&](const std::string& name) {
                progress.animation_done(name);
                look();
            };
            watched.assembling = [&] {
                progress.assembling();
                look();
            };
            return inner(input, watched);
        };
    }

    // Any status other than queued or running counts as an end, so callers must check which one
    // they got. A missing record keeps the polling going. If the wait times out, the expectation
    // fails but the last record seen is still returned.
    Json wait_for_end(const std::string& id) {
        Json pet;
        EXPECT_TRUE(wait_until([&] {
            pet = get("/api/pets/" + id).json()["pet"];
            return pet.is_object() && pet["status"] != "queued" && pet["status"] != "running";
        })) << pet;
        return pet;
    }

    // Looks straight at the blob folder on disk, so it does not depend on what the service
    // reports.
    bool photo_exists(const std::string& id) const { return std::filesystem::exists(data() / "blobs" / "photos" / id); }
};

// Each comparison adds 0 or 1, so a record with three animations done and seven not gives 3.
int drawn(const Json& pet) {
    int count = 0;
    for (const auto& [name, entry] : pet["animations"].items()) count += entry["status"] == "done";
    return count;
}

TEST_F(JobsTest, AJobGoesThroughEveryStepToAnInstallablePetAndItsPhotoIsDeleted) {
    auto seen = std::make_shared<Seen>();
    ServiceSettings settings;
    // `SetUp` has already started a service with the default maker, and the maker is only handed
    // over when an instance opens, hence the restart.
    settings.maker = watching_maker(seen);
    restart(settings);

    const Answer made = post_form("/api/pets", form("Pip", "A grey cat with white paws.", jpeg_photo(120, 90)));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = made.json()["pet"]["id"];
    const Json pet = wait_for_end(id);
    ASSERT_EQ(pet["status"], "done") << pet;

    // Claimed (drawing the base), base drawn, each of the ten animations, assembling: in that order.
    std::lock_guard guard(seen->lock);
    // 1 claimed + 1 base + 10 animations + 1 assembling = 13. Record 0 is the claim, record 1 the
    // base, records 2 to 11 the animations and record 12 the assembling.
    ASSERT_EQ(seen->records.size(), 13u);
    EXPECT_EQ(seen->records[0]["status"], "running");
    EXPECT_EQ(seen->records[0]["step"], "base");
    EXPECT_EQ(seen->records[0]["base"]["status"], "pending");
    // Record 1 has the base done and 0 animations, record 2 has 1, and record 11 has all 10 while
    // the step still reads animations, since assembling is not yet reported.
    for (std::size_t i = 1; i <= 11; ++i) {
        const Json& record = seen->records[i];
        EXPECT_EQ(record["step"], "animations") << i;
        EXPECT_EQ(record["base"]["status"], "done") << i;
        EXPECT_EQ(drawn(record), static_cast<int>(i - 1)) << i;
        EXPECT_EQ(record["files"]["petJson"], "") << i;
    }
    EXPECT_EQ(seen->records[12]["step"], "assembling");
    EXPECT_EQ(drawn(seen->records[12]), 10);
    for (std::size_t i = 1; i < seen->records.size(); ++i) {
        // The times are compared as text. Equal neighbours are allowed, as two steps can fall on
        // the same stamp.
        EXPECT_LE(seen->records[i - 1]["updatedAt"].get<std::string>(),
                  seen->records[i]["updatedAt"].get<std::string>());
    }

    EXPECT_EQ(pet["step"], "done");
    EXPECT_FALSE(pet.contains("error"));
    const std::string manifest_path = pet["files"]["petJson"];
    const std::string sheet_path = pet["files"]["spritesheet"];
    EXPECT_EQ(manifest_path, "/files/pets/" + id + "/1/pet.json");
    EXPECT_EQ(sheet_path, "/files/pets/" + id + "/1/spritesheet.webp");

    // No allowed origins are set for this service, so this origin has to be accepted without being
    // configured.
    const httplib::Headers app = {{"Origin", "kivro://app"}};
    const Answer manifest = get(manifest_path, app);
    const Answer sheet = get(sheet_path, app);
    ASSERT_EQ(manifest.status, 200);
    ASSERT_EQ(sheet.status, 200);
    EXPECT_EQ(manifest.header("Content-Type"), "application/json");
    EXPECT_EQ(sheet.header("Content-Type"), "image/webp");
    for (const Answer* file : {&manifest, &sheet}) {
        EXPECT_EQ(file->header("Cache-Control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(file->header("Access-Control-Allow-Origin"), "kivro://app");
        // An opening quote means a strong tag; a weak one would begin with W/.
        EXPECT_TRUE(file->header("ETag").starts_with("\"")) << file->header("ETag");
    }
    EXPECT_NE(manifest.header("ETag"), sheet.header("ETag"));
    // Served again (from memory) the same; a client holding it is told so without the bytes.
    const Answer again = get(sheet_path, app);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, sheet.body);
    EXPECT_EQ(again.header("ETag"), sheet.header("ETag"));
    const Answer held = get(sheet_path, {{"Origin", "kivro://app"}, {"If-None-Match", sheet.header("ETag")}});
    EXPECT_EQ(held.status, 304);
    EXPECT_EQ(held.body, "");
    EXPECT_EQ(held.header("ETag"), sheet.header("ETag"));
    EXPECT_EQ(held.header("Cache-Control"), "public, max-age=31536000, immutable");
    // The other file's tag does not match this one, so the sheet is sent in full.
    EXPECT_EQ(get(sheet_path, {{"If-None-Match", manifest.header("ETag")}}).status, 200);
    auto checked = manifest::check(bytes_of(manifest.body));
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ((*checked)["id"], id);
    EXPECT_EQ((*checked)["displayName"], "Pip");
    EXPECT_EQ((*checked)["description"], "A grey cat with white paws.");
    EXPECT_EQ((*checked)["style"], "plush");
    EXPECT_EQ((*checked)["states"].size(), 10u);
    EXPECT_EQ(manifest::write(*checked), manifest.body);  // stored in the canonical form
    EXPECT_TRUE(manifest::valid_sheet(bytes_of(sheet.body)));
    int width = 0, height = 0;
    ASSERT_TRUE(WebPGetInfo(bytes_of(sheet.body).data(), sheet.body.size(), &width, &height));
    // With cells of 192 x 208, the sheet is 8 cells wide (1536) and 10 rows high (2080), one row
    // for each of the ten states.
    EXPECT_EQ(width, 1536);
    EXPECT_EQ(height, 2080);
    const Answer preview = get("/files/pets/" + id + "/1/preview.webp");
    ASSERT_EQ(preview.status, 200);
    ASSERT_TRUE(WebPGetInfo(bytes_of(preview.body).data(), preview.body.size(), &width, &height));
    EXPECT_EQ(width, 6 * 192);
    EXPECT_EQ(height, 208);

    EXPECT_FALSE(photo_exists(id));
    // Done is final: the record no longer changes, so clients install it once.
    EXPECT_EQ(get("/api/pets/" + id).json()["pet"], pet);
}

TEST_F(JobsTest, AFailingMakerEndsTheJobFailedWithItsReasonAndThePhotoDeleted) {
    auto seen = std::make_shared<Seen>();
    ServiceSettings settings;
    // The base is reported before the failure, so the job fails part-way through rather than at
    // the very start.
    settings.maker =
        watching_maker(seen, [](const maker::Input&, const maker::Progress& progress) -> Result<maker::Made> {
            progress.base_done();
            return fail("Kivro couldn't find a pet in that photo.");
        });
    restart(settings);

    const Answer made = post_form("/api/pets", form("Rex", "", png_photo(40, 40)));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string id = made.json()["pet"]["id"];
    const Json pet = wait_for_end(id);
    EXPECT_EQ(pet["status"], "failed");
    EXPECT_EQ(pet["error"], "Kivro couldn't find a pet in that photo.");
    EXPECT_FALSE(pet.contains("errorCode"));
    // A failed job keeps both file members, as empty strings, so readers need not test for their
    // absence.
    EXPECT_EQ(pet["files"], Json({{"petJson", ""}, {"spritesheet", ""}}));
    EXPECT_FALSE(photo_exists(id));
    EXPECT_FALSE(std::filesystem::exists(data() / "blobs" / "pets" / id));
}

TEST_F(JobsTest, TheRecolouredPetTakesThePhotosColour) {
    // A blue photo and a green one give pets whose fur differs, and neither keeps the default pet's ginger.
    std::vector<std::string> sheets;
    for (const auto colour : {std::array<uint8_t, 3>{30, 60, 220}, std::array<uint8_t, 3>{40, 200, 60}}) {
        // `recolour` is called directly here, without the service and with no progress callbacks
        // set.
        maker::Input input{"aaaaaaaaaaaaaaaaaaaaaaaaaa", "Pip", "", "pixel", png_photo(32, 32, colour)};
        auto made = recolour(input, {});
        ASSERT_TRUE(made) << made.error();
        sheets.push_back(made->sheet);
    }
    const auto fur_pixel = [](const std::string& webp) {
        int width = 0, height = 0;
        uint8_t* rgba = WebPDecodeRGBA(bytes_of(webp).data(), webp.size(), &width, &height);
        // The brightest-saturated pixel of the idle row's first cell stands for the fur.
        std::array<int, 3> best{};
        // Starting at -1 lets even a pure grey pixel, whose chroma is 0, be taken as the first
        // candidate.
        int best_chroma = -1;
        for (int y = 0; y < 208; ++y) {
            for (int x = 0; x < 192; ++x) {
                // Rows are stepped by the whole sheet's width, although only the first 192 x 208
                // cell is scanned.
                const uint8_t* p = rgba + (y * width + x) * 4;
                if (p[3] == 0) continue;
                // Chroma is the largest channel less the smallest: (30, 60, 220) gives 190, any
                // grey gives 0. Outlines and whites therefore lose to coloured fur, and the first
                // pixel wins a tie.
                const int chroma = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                if (chroma > best_chroma) best_chroma = chroma, best = {p[0], p[1], p[2]};
            }
        }
        // The decoder allocated this buffer, so it is released with the library's own call; `best`
        // holds copies and stays valid.
        WebPFree(rgba);
        return best;
    };
    const auto blue = fur_pixel(sheets[0]);
    const auto green = fur_pixel(sheets[1]);
    EXPECT_NE(blue, green);
    EXPECT_GT(blue[2], blue[0]) << "blue photo, fur " << blue[0] << "," << blue[1] << "," << blue[2];
    EXPECT_GT(green[1], green[0]) << "green photo, fur " << green[0] << "," << green[1] << "," << green[2];
}

TEST_F(JobsTest, AJobWhoseLeaseRanOutThreeTimesIsInterruptedAndItsPhotoDeleted) {
    // The service `SetUp` started is stopped first, so that its worker cannot take the job between
    // the claims made by hand below.
    stop();
    const std::string id = store::new_job_id();
    {
        // The block closes this store before the service opens the same database again.
        auto jobs = store::sqlite_jobs(data() / "service.db");
        ASSERT_TRUE(jobs) << jobs.error();
        auto blobs = blobs::file_blobs(data() / "blobs");
        ASSERT_TRUE(blobs->put(store::photo_key(id), png_photo(8, 8)));
        store::NewJob job{id, "Pip", "", "pixel", "medium", store::photo_key(id), "client", store::pending_progress()};
        ASSERT_TRUE((*jobs)->create(job, now_ms()));
        // Three workers in turn took it and died (their leases long over).
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // The lease ends one millisecond before now, so it is already over when the job is
            // claimed and no sleep is needed.
            auto claimed = (*jobs)->claim("dead-worker", now_ms(), now_ms() - 1);
            ASSERT_TRUE(claimed && *claimed);
            // Claims 1 and 2 are reaped here and put the job back in the queue. Claim 3 is left
            // standing with its lease over, so ending the job falls to the service started next.
            if (attempt < 3) {
                auto reaped = (*jobs)->reap(now_ms(), false, 3, "stopped");
                ASSERT_TRUE(reaped);
                EXPECT_EQ(reaped->requeued, std::vector<std::string>{id});
            }
        }
    }
    start({});
    const Json pet = wait_for_end(id);
    EXPECT_EQ(pet["status"], "interrupted");
    EXPECT_FALSE(pet["error"].get<std::string>().empty());
    // This polls, unlike the checks in the tests above, because the record may already read
    // interrupted shortly before the photo is removed.
    EXPECT_TRUE(wait_until([&] { return !photo_exists(id); }));
}

}  // namespace
}  // namespace kivro::service::testing
