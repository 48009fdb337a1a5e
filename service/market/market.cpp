/*
 * Runs a pet marketplace: it takes submitted pets, holds them for review, publishes them under a
 * slug and lists them. Large files (manifest, sheet, preview) go to a blob store, while records go
 * to a MarketStore backed by SQLite or PostgreSQL. A submission is stored under its own id first;
 * publishing reads it back, checks it again and writes a second copy under slug and revision.
 * Files are written before the record that names them, and a failed step removes what it wrote.
 * Seeding, automatic approval and the review commands share these same helpers.
 */
#include "market/market.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <ostream>
#include <span>

#include "market/seeds.h"
#include "market/sheet.h"
#include "market/slug.h"
#include "market/store.h"
#include "pet_format/manifest.h"
#include "pet_format/names.h"
#include "store/clock.h"

namespace kivro::service::market {

namespace {

// The check is "greater than", so a manifest of exactly 1,048,576 bytes still passes.
constexpr std::size_t max_manifest_bytes = 1u << 20;  // a real pet.json is a few KB

// A library message ("the pet details were not valid JSON") as a sentence for the user.
std::string sentence(std::string text) {
    // The empty checks matter because front() and back() are undefined on an empty string. In
    // ASCII a lower-case letter is 32 above its capital: 't' (116) becomes 'T' (84). Other first
    // characters stay as they are.
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z')
        text.front() = static_cast<char>(text.front() - 32);
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

// A sender's text as the review listing prints it: control characters (which could move the cursor or recolour
// the reviewer's terminal) become '?'.
std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would read as -61, fall below 0x20 and
        // become '?'. The cast keeps names outside ASCII intact.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

// The folder holds one submission's three files, so knowing the id is enough to read or remove
// them all.
std::string submission_key(const std::string& id, const char* name) {
    return "submissions/" + id + "/" + name;
}

// 80 random bits as 16 characters of lower-case base32: a submission id, also a blob key segment.
std::string new_submission_id() {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    std::string id;
    // The alphabet has 32 characters, so the low five bits of each random byte pick one without
    // bias: 0x41 & 31 is 1, giving 'b'. Sixteen bytes at five bits each make the 80 bits.
    for (const unsigned char byte : bytes) id += alphabet[byte & 31];
    return id;
}

}  // namespace

// Builds the key of a published file: slug "mochi", revision 7 and "pet.json" give
// "market/mochi/7/pet.json". The revision in the path gives each one its own folder, so an update
// leaves the files of the one before in place until tidy() removes them.
std::string file_key(const std::string& slug, int64_t rev, const char* name) {
    return "market/" + slug + "/" + std::to_string(rev) + "/" + name;
}

// Turns raw manifest and sheet bytes into a PetFiles, or an error message for the user. Both new
// uploads' stored copies and the seeds pass through here. `fallback_name` is handed to
// manifest::name_of: publish() gives the source id, seed() the slug. The cheap size limit comes
// before parsing, and the image is decoded only after its format and dimensions have been
// accepted.
Result<PetFiles> check_pet(std::string_view manifest_bytes, std::string sheet, const std::string& fallback_name) {
    if (manifest_bytes.size() > max_manifest_bytes) return fail("The pet's details are too large to share.");
    const auto* data = reinterpret_cast<const uint8_t*>(manifest_bytes.data());
    auto manifest = manifest::check(std::span<const uint8_t>(data, manifest_bytes.size()));
    if (!manifest) return fail(sentence(manifest.error()));
    if (auto layout = check_layout(*manifest); !layout) return std::unexpected(layout.error());
    const auto* sheet_data = reinterpret_cast<const uint8_t*>(sheet.data());
    if (!manifest::valid_sheet(std::span<const uint8_t>(sheet_data, sheet.size()))) {
        return fail("The sprite sheet must be a WebP image of at most 20 MB.");
    }
    if (auto size = check_sheet_size(sheet); !size) return std::unexpected(size.error());
    PetFiles files;
    files.name = names::trim_space(manifest::name_of(*manifest, fallback_name));
    // Tested after trimming, so a name made only of spaces is refused as well.
    if (files.name.empty()) return fail("Give the pet a name before sharing it.");
    files.description = names::trim_space(manifest::description_of(*manifest));
    // These lookups have no error path of their own, so they must stay after manifest::check and
    // check_layout. `idle` refers into the manifest and may not be used once the manifest is moved
    // below.
    const Json& idle = manifest->at("states").at("idle");
    auto preview = preview_strip(sheet, idle.at("row").get<int>(), idle.at("frames").get<int>());
    if (!preview) return fail("The sprite sheet could not be decoded.");
    files.preview = std::move(*preview);
    // The sheet is moved only now because the checks and the preview above still read it.
    files.sheet = std::move(sheet);
    files.manifest = std::move(*manifest);
    return files;
}

namespace {

// Implements Market on top of one blob store and one record store. It keeps no pets in memory; its
// only changing state of its own is the change counter.
class MarketImpl final : public Market {
public:
    MarketImpl(Options options, std::unique_ptr<MarketStore> store)
        : m_options(std::move(options)), m_store(std::move(store)) {}

    Result<std::vector<Pet>> list(const ListQuery& query) override { return m_store->list(query); }

    Result<std::optional<int64_t>> like(const std::string& slug, const std::string& client_key, bool liked) override {
        auto likes = m_store->like(slug, client_key, liked);
        changed();
        return likes;
    }

    // As with like(), the counter moves whatever the store answers, an error included, so a new
    // value means that something may have changed.
    Result<bool> count_download(const std::string& slug) override {
        auto counted = m_store->count_download(slug);
        changed();
        return counted;
    }

    Result<std::vector<Submission>> latest_submissions(const std::vector<std::string>& source_ids,
                                                       const std::string& client_key) override {
        return m_store->latest_submissions(source_ids, client_key);
    }

    // Stores a pet as a new submission and, with auto_approve or for the owner, publishes it at
    // once. Success means the submission is stored, not that it is published: a failed publication
    // is only logged.
    Status submit(const std::string& source_id, const std::string& client_key, PetFiles files,
                  bool from_owner) override {
        Submission submission;
        submission.id = new_submission_id();
        submission.source_id = source_id;
        submission.name = files.name;
        submission.created_at = now_ms();
        submission.client_key = client_key;
        // The files go first; the record that names them follows.
        const std::string canonical = manifest::write(files.manifest);
        // The pairs hold pointers, so the sheet and preview are not copied for the loop.
        for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"pet.json", &canonical},
                                          {"spritesheet.webp", &files.sheet},
                                          {"preview.webp", &files.preview}}) {
            if (auto put = m_options.blobs->put(submission_key(submission.id, name), *bytes); !put) {
                // Removes all three names, including any not yet written, and ignores the results
                // so that the caller gets the original put error.
                remove_submission_files(submission.id);
                return put;
            }
        }
        auto added = m_store->add_submission(submission);
        if (!added) {
            remove_submission_files(submission.id);
            return std::unexpected(added.error());
        }
        // Files of the submissions this one replaced go only after the new record is stored; if
        // adding it had failed, the old ones would still have theirs.
        for (const Submission& old : added->replaced) remove_submission_files(old.id);
        if (m_options.auto_approve || from_owner) {
            // The submission is stored either way; one that could not be published stays pending for review.
            if (auto published = publish(added->submission); !published) {
                std::cerr << "kivro-service: submission " << submission.id
                          << " could not be published: " << published.error() << "\n";
            }
        }
        return {};
    }

    uint64_t changes() const override { return m_changes.load(); }

    std::optional<int64_t> changes_elsewhere() override { return m_store->changes_elsewhere(); }

    // Publishes the built-in pets once; when the store says it is seeded, nothing happens. All
    // files are checked and written before a single publish_seeds call records them, so an invalid
    // seed stops the run with no record made. Seeds use revision 0, so a repeated run writes to
    // the same keys.
    Status seed() override {
        auto done = m_store->seeded();
        if (!done) return std::unexpected(done.error());
        if (*done) return {};
        std::vector<Pet> pets;
        const int64_t now = now_ms();
        int64_t order = 0;
        for (const SeedFiles& seed : seed_files()) {
            const std::string slug(seed.slug);
            auto files = check_pet(seed.pet_json, std::string(seed.sheet), slug);
            if (!files) return fail("the seeded pet " + slug + " is not valid: " + files.error());
            Pet pet = pet_of(*files, slug, 0);
            // Each seed is one millisecond older than the one before: with now at 1000, three
            // seeds get 1000, 999 and 998.
            pet.approved_at = now - order++;  // listed newest first in the order they were given
            if (auto written = write_files(*files, pet); !written) return written;
            pets.push_back(std::move(pet));
        }
        auto published = m_store->publish_seeds(pets);
        changed();
        if (!published) return std::unexpected(published.error());
        return {};
    }

    // Runs one review command and returns the exit code: 0 when it worked, 1 when it failed, 2
    // with the usage text when the arguments fit no command.
    int review(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) override {
        const char* usage =
            "usage: kivro-service review list\n"
            "       kivro-service review approve ID\n"
            "       kivro-service review reject ID REASON\n";
        if (args.size() == 1 && args[0] == "list") return review_list(out, err);
        if (args.size() == 2 && args[0] == "approve") return review_approve(args[1], out, err);
        if (args.size() >= 3 && args[0] == "reject") {
            std::string reason;
            // Joins the words left after the id, so an unquoted reason works: "reject ID too
            // blurry" gives "too blurry". A reason that is blank after trimming falls through to
            // the usage text.
            for (std::size_t i = 2; i < args.size(); ++i) reason += (i > 2 ? " " : "") + args[i];
            reason = names::trim_space(reason);
            if (!reason.empty()) return review_reject(args[1], reason, out, err);
        }
        err << usage;
        return 2;
    }

private:
    // ---- publishing ------------------------------------------------------------------------------------------

    static Pet pet_of(const PetFiles& files, const std::string& slug, int64_t rev) {
        Pet pet;
        pet.slug = slug;
        pet.name = files.name;
        pet.description = files.description;
        pet.states = compact_text(files.manifest.at("states"));
        pet.rev = rev;
        return pet;
    }

    // The pet's files under its publication's folder; the manifest names the pet by its slug.
    Status write_files(const PetFiles& files, const Pet& pet) {
        // Works on a copy because publish() may call this again with the same files under another
        // slug.
        Json manifest = files.manifest;
        manifest["id"] = pet.slug;
        const std::string text = manifest::write(manifest);
        if (auto put = m_options.blobs->put(file_key(pet.slug, pet.rev, "pet.json"), text); !put) return put;
        if (auto put = m_options.blobs->put(file_key(pet.slug, pet.rev, "spritesheet.webp"), files.sheet); !put) {
            return put;
        }
        return m_options.blobs->put(file_key(pet.slug, pet.rev, "preview.webp"), files.preview);
    }

    // Best-effort cleanup: results are dropped so that the error or retry that led here is not
    // hidden.
    void remove_files(const Pet& pet) {
        for (const char* name : {"pet.json", "spritesheet.webp", "preview.webp"}) {
            (void)m_options.blobs->remove(file_key(pet.slug, pet.rev, name));
        }
    }

    void remove_submission_files(const std::string& id) {
        for (const char* name : {"pet.json", "spritesheet.webp", "preview.webp"}) {
            (void)m_options.blobs->remove(submission_key(id, name));
        }
    }

    // Tells a failed read from an absent blob: get() gives an error for the first and an empty
    // optional for the second, and both become errors here.
    Result<std::string> read_blob(const std::string& key) {
        auto bytes = m_options.blobs->get(key);
        if (!bytes) return std::unexpected(bytes.error());
        if (!*bytes) return fail("the stored file " + key + " is missing");
        return std::move(**bytes);
    }

    // Publishes a pending submission: a new slug from its name, or the next revision of the slug an earlier
    // submission of the same pet holds. The files are written before the record that points at them; their folder
    // is the submission's own, so a publication that loses a race for a slug touches no one else's files.
    Result<std::string> publish(const Submission& submission) {
        auto manifest_bytes = read_blob(submission_key(submission.id, "pet.json"));
        if (!manifest_bytes) return std::unexpected(manifest_bytes.error());
        auto sheet = read_blob(submission_key(submission.id, "spritesheet.webp"));
        if (!sheet) return std::unexpected(sheet.error());
        auto files = check_pet(*manifest_bytes, std::move(*sheet), submission.source_id);
        if (!files) return fail("the stored submission is not valid: " + files.error());

        // Each round looks everything up afresh, since another publication may take the slug or
        // replace the revision between the lookup and the store's publish call. Twenty rounds
        // bound the retries.
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto earlier = m_store->published_slug(submission.source_id, submission.client_key);
            if (!earlier) return std::unexpected(earlier.error());
            std::optional<int64_t> replaces;
            Pet pet;
            if (*earlier) {
                auto current = m_store->pet(**earlier);
                if (!current) return std::unexpected(current.error());
                if (!*current) continue;  // removed meanwhile: look again
                pet = pet_of(*files, **earlier, submission.seq);
                // An update keeps the approval time of the pet it replaces; only a pet with a new
                // slug gets the current time.
                pet.approved_at = (*current)->approved_at;
                // Tells the store which revision this publication was prepared against; it stays
                // empty for a new slug.
                replaces = (*current)->rev;
            } else {
                auto slug = free_slug(slug_from_name(files->name));
                if (!slug) return std::unexpected(slug.error());
                pet = pet_of(*files, *slug, submission.seq);
                pet.approved_at = now_ms();
            }
            pet.source_submission = submission.id;
            if (auto written = write_files(*files, pet); !written) {
                remove_files(pet);
                return std::unexpected(written.error());
            }
            auto change = m_store->publish(pet, replaces, submission.id, now_ms());
            changed();
            if (!change) {
                remove_files(pet);
                return std::unexpected(change.error());
            }
            if (*change == Change::done) {
                // An earlier revision's files go once they have been replaced for long enough.
                if (replaces) {
                    // The pet is already published here, so a failed tidy is logged and does not
                    // turn the result into an error.
                    if (auto tidied = tidy(); !tidied) {
                        std::cerr << "kivro-service: old revisions could not be removed: " << tidied.error() << "\n";
                    }
                }
                return pet.slug;
            }
            // Any outcome but done leaves these files without a record, so they go before the next
            // round, which may choose another slug. An unknown submission ends the loop, as trying
            // again could not help.
            remove_files(pet);
            if (*change == Change::unknown) return fail("submission " + submission.id + " is no longer pending");
        }
        return fail("no free slug was found for " + files->name);
    }

    // Tries the base itself, then suffixes from 2 to 9999. The slug is not reserved: someone may
    // take it before publish() records it, which its retry loop allows for.
    Result<std::string> free_slug(const std::string& base) {
        for (int n = 1; n < 10000; ++n) {
            const std::string slug = n == 1 ? base : slug_with_suffix(base, n);
            auto taken = m_store->slug_taken(slug);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return slug;
        }
        return fail("every slug for " + base + " is taken");
    }

    // Removes files of revisions retired before the cutoff: with now at 5000 and a delay of 1000,
    // the store is asked about 4000. The delay leaves old files readable for a while after an
    // update.
    Status tidy() override {
        auto retired = m_store->retired_revisions(now_ms() - m_options.retired_files_after_ms);
        if (!retired) return std::unexpected(retired.error());
        for (const auto& revision : *retired) {
            Pet pet;
            pet.slug = revision.slug;
            pet.rev = revision.rev;
            for (const char* name : {"pet.json", "spritesheet.webp", "preview.webp"}) {
                if (auto removed = m_options.blobs->remove(file_key(pet.slug, pet.rev, name)); !removed) return removed;
            }
            // Forgotten only after all three files are gone. If a removal fails, the early return
            // leaves the record in the store, so a later tidy can find the revision again.
            if (auto forgotten = m_store->forget_revision_files(revision.submission_id); !forgotten) return forgotten;
        }
        return {};
    }

    // ---- review ----------------------------------------------------------------------------------------------

    int review_list(std::ostream& out, std::ostream& err) {
        auto pending = m_store->pending();
        if (!pending) {
            err << "kivro-service: " << pending.error() << "\n";
            return 1;
        }
        if (pending->empty()) {
            out << "No submissions are waiting for review.\n";
            return 0;
        }
        out << "ID                SOURCE ID                   SENT                      NAME\n";
        for (const Submission& submission : *pending) {
            std::string source = submission.source_id;
            // Pads short source ids to 27 characters to line up with the heading; longer ones are
            // printed whole and push the row to the right.
            if (source.size() < 27) source.resize(27, ' ');
            out << submission.id << "  " << source << " " << utc_text(submission.created_at) << "  "
                << printable(submission.name) << "\n";
        }
        return 0;
    }

    int review_approve(const std::string& id, std::ostream& out, std::ostream& err) {
        const auto submission = pending_submission(id, err);
        if (!submission) return 1;
        // Goes through the same publish() as automatic approval, so the stored files are checked
        // again and the submission stays pending if that fails.
        auto slug = publish(*submission);
        if (!slug) {
            err << "kivro-service: could not approve " << id << ": " << slug.error() << "\n";
            return 1;
        }
        out << "Approved " << id << " (" << printable(submission->name) << "): listed as " << *slug << ".\n";
        return 0;
    }

    int review_reject(const std::string& id, const std::string& reason, std::ostream& out, std::ostream& err) {
        const auto submission = pending_submission(id, err);
        if (!submission) return 1;
        auto change = m_store->reject(id, reason, now_ms());
        if (!change) {
            err << "kivro-service: " << change.error() << "\n";
            return 1;
        }
        if (*change != Change::done) {
            err << not_pending(id, *submission);
            return 1;
        }
        out << "Rejected " << id << " (" << printable(submission->name) << ").\n";
        return 0;
    }

    // The submission `id` when it waits for review; else nothing, and `err` says why.
    std::optional<Submission> pending_submission(const std::string& id, std::ostream& err) {
        auto submission = m_store->submission(id);
        if (!submission) {
            err << "kivro-service: " << submission.error() << "\n";
            return std::nullopt;
        }
        // The empty case is tested first, because reading the status of a missing submission would
        // be undefined.
        if (!*submission || (*submission)->status != SubmissionStatus::pending) {
            err << not_pending(id, *submission);
            return std::nullopt;
        }
        return std::move(*submission);
    }

    static std::string not_pending(const std::string& id, const std::optional<Submission>& submission) {
        if (!submission) return "kivro-service: there is no submission " + id + "\n";
        return "kivro-service: submission " + id + " is not waiting for review (it is " +
               status_text(submission->status) + ")\n";
    }

    // ---- helpers ---------------------------------------------------------------------------------------------

    // Every change this process makes to the records.
    void changed() { ++m_changes; }

    Options m_options;
    std::unique_ptr<MarketStore> m_store;
    // Atomic, so changes() can be read while other threads call changed(). It starts at 1, so a
    // fresh market does not report 0.
    std::atomic<uint64_t> m_changes{1};
};

}  // namespace

// Builds the market, or says why it can't. The blob store is checked here because the methods use
// it without a test. sodium_init must come before submission ids are drawn; it returns 1 when
// already initialised, so only a negative value is a failure. An empty pg_target selects SQLite.
Result<std::unique_ptr<Market>> open(const Options& options) {
    if (!options.blobs) return fail("the marketplace needs a blob store");
    if (sodium_init() < 0) return fail("libsodium could not start");
    auto store = options.pg_target.empty() ? open_sqlite_store(options.database) : open_pg_store(options.pg_target);
    if (!store) return std::unexpected(store.error());
    return std::make_unique<MarketImpl>(options, std::move(*store));
}

}  // namespace kivro::service::market
