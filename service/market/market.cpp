#include "market/market.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <charconv>
#include <iostream>
#include <mutex>
#include <ostream>
#include <set>
#include <shared_mutex>
#include <unordered_map>

#include "market/seeds.h"
#include "market/sheet.h"
#include "market/slug.h"
#include "market/store.h"
#include "pet_format/manifest.h"
#include "pet_format/pet_id.h"
#include "store/clock.h"

namespace kivro::service::market {

namespace {

using http::Request;
using http::Response;

constexpr int default_limit = 36;
constexpr int max_limit = 100;
constexpr std::size_t max_listed = 200;               // slugs in one list request, ids in one submissions request
constexpr std::size_t max_manifest_bytes = 1u << 20;  // a real pet.json is a few KB

constexpr const char* not_found_text = "pet not found";
constexpr const char* bad_cursor_text = "That page of the marketplace is no longer available.";

std::string trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// A library message ("the pet details were not valid JSON") as a sentence for the user.
std::string sentence(std::string text) {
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
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = '?';
    }
    return out;
}

const char* sort_name(Sort sort) {
    switch (sort) {
        case Sort::liked:
            return "liked";
        case Sort::downloaded:
            return "downloaded";
        case Sort::recent:
            break;
    }
    return "recent";
}

int64_t sort_key(const Pet& pet, Sort sort) {
    switch (sort) {
        case Sort::liked:
            return pet.likes;
        case Sort::downloaded:
            return pet.downloads;
        case Sort::recent:
            break;
    }
    return pet.approved_at;
}

std::string file_key(const std::string& slug, int64_t rev, const char* name) {
    return "market/" + slug + "/" + std::to_string(rev) + "/" + name;
}

std::string submission_key(const std::string& id, const char* name) {
    return "submissions/" + id + "/" + name;
}

// A JSON string literal of `text` (invalid UTF-8 becomes U+FFFD).
std::string quoted(const std::string& text) {
    return compact_text(OrderedJson(text));
}

// The `states` member as listed, from the compact text stored with the pet: an object stays as it was stored,
// anything else (a damaged row) is listed as `{}`.
std::string listed_states(const std::string& stored) {
    const OrderedJson states = OrderedJson::parse(stored, nullptr, false);
    return states.is_object() ? compact_text(states) : std::string("{}");
}

// The listed `states` of each publication. A publication's states never change (a new revision is a new
// publication), so each is checked and written once instead of on every page that lists it.
class StatesCache {
public:
    std::string get(const Pet& pet) {
        const std::string key = pet.slug + "/" + std::to_string(pet.rev);
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_texts.find(key); it != m_texts.end()) return it->second;
        }
        std::string text = listed_states(pet.states);
        std::unique_lock lock(m_mutex);
        // Old publications are dropped all at once now and then; they come back the next time they are listed.
        if (m_texts.size() >= most_kept) m_texts.clear();
        m_texts.emplace(key, text);
        return text;
    }

private:
    static constexpr std::size_t most_kept = 20000;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, std::string> m_texts;
};

// Marketplace pages as sent, by query, until the records change. Changes made by this process move `generation`;
// changes made elsewhere are looked for with the store's `changes_elsewhere` on every request (where the store
// cannot tell, nothing is kept).
class PageCache {
public:
    struct Entry {
        std::shared_ptr<const std::string> body;
        uint64_t generation = 0;
        std::optional<int64_t> elsewhere;
    };

    std::optional<Entry> find(const std::string& key) {
        std::shared_lock lock(m_mutex);
        const auto it = m_pages.find(key);
        if (it == m_pages.end()) return std::nullopt;
        return it->second;
    }

    void keep(const std::string& key, Entry entry) {
        std::unique_lock lock(m_mutex);
        // Searches are many and each is asked for rarely: all go now and then, the busy ones come back at once.
        if (m_pages.size() >= most_kept) m_pages.clear();
        m_pages.insert_or_assign(key, std::move(entry));
    }

    std::atomic<uint64_t> generation{1};

private:
    static constexpr std::size_t most_kept = 2000;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, Entry> m_pages;
};

// One listed pet as the page sends it, members in the order of the contract.
void append_record(std::string& out, const Pet& pet, const std::string& states) {
    const auto file_url = [&](const char* name) { return quoted("/files/" + file_key(pet.slug, pet.rev, name)); };
    out += "{\"slug\":" + quoted(pet.slug);
    out += ",\"name\":" + quoted(pet.name);
    out += ",\"description\":" + quoted(pet.description);
    out += ",\"likes\":" + std::to_string(pet.likes);
    out += ",\"downloads\":" + std::to_string(pet.downloads);
    out += ",\"states\":" + states;
    out += ",\"spritesheetUrl\":" + file_url("spritesheet.webp");
    out += ",\"petJsonUrl\":" + file_url("pet.json");
    out += ",\"previewUrl\":" + file_url("preview.webp");
    out += "}";
}

// 80 random bits as 16 characters of lower-case base32: a submission id, also a blob key segment.
std::string new_submission_id() {
    constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    std::string id;
    for (const unsigned char byte : bytes) id += alphabet[byte & 31];
    return id;
}

// A checked pet ready to be stored: its manifest in the canonical form, sheet and idle preview strip.
struct PetFiles {
    Json manifest;
    std::string sheet;
    std::string preview;
    std::string name;
    std::string description;
};

// The checks an install makes, the layout the cards need, and a sheet that decodes. Errors are sentences.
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
    files.name = trimmed(manifest::name_of(*manifest, fallback_name));
    if (files.name.empty()) return fail("Give the pet a name before sharing it.");
    files.description = trimmed(manifest::description_of(*manifest));
    const Json& idle = manifest->at("states").at("idle");
    auto preview = preview_strip(sheet, idle.at("row").get<int>(), idle.at("frames").get<int>());
    if (!preview) return fail("The sprite sheet could not be decoded.");
    files.preview = std::move(*preview);
    files.sheet = std::move(sheet);
    files.manifest = std::move(*manifest);
    return files;
}

class MarketImpl final : public Market {
public:
    MarketImpl(Options options, std::unique_ptr<MarketStore> store)
        : m_options(std::move(options)), m_store(std::move(store)) {}

    void add_routes(http::Routes& routes) override {
        routes.add("GET", "/api/marketplace/pets", [this](const Request& request) { return list(request); });
        routes.add("POST", "/api/marketplace/pets/{slug}/like",
                   [this](const Request& request) { return like(request); });
        routes.add("POST", "/api/marketplace/pets/{slug}/download",
                   [this](const Request& request) { return download(request); });
        routes.add("GET", "/api/marketplace/submissions",
                   [this](const Request& request) { return submissions(request); });
        routes.add("POST", "/api/marketplace/submit", [this](const Request& request) { return submit(request); },
                   http::BodyLimit{std::size_t{24} << 20, "That pet's files are too large to share."});
    }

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
            pet.approved_at = now - order++;  // listed newest first in the order they were given
            if (auto written = write_files(*files, pet); !written) return written;
            pets.push_back(std::move(pet));
        }
        auto published = m_store->publish_seeds(pets);
        changed();
        if (!published) return std::unexpected(published.error());
        return {};
    }

    int review(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) override {
        const char* usage =
            "usage: kivro-service review list\n"
            "       kivro-service review approve ID\n"
            "       kivro-service review reject ID REASON\n";
        if (args.size() == 1 && args[0] == "list") return review_list(out, err);
        if (args.size() == 2 && args[0] == "approve") return review_approve(args[1], out, err);
        if (args.size() >= 3 && args[0] == "reject") {
            std::string reason;
            for (std::size_t i = 2; i < args.size(); ++i) reason += (i > 2 ? " " : "") + args[i];
            reason = trimmed(reason);
            if (!reason.empty()) return review_reject(args[1], reason, out, err);
        }
        err << usage;
        return 2;
    }

private:
    // ---- GET /api/marketplace/pets ---------------------------------------------------------------------------

    Response list(const Request& request) {
        ListQuery query;
        query.text = trimmed(request.param("q").value_or(""));

        const std::string sort = request.param("sort").value_or("recent");
        if (sort == "recent")
            query.sort = Sort::recent;
        else if (sort == "liked")
            query.sort = Sort::liked;
        else if (sort == "downloaded")
            query.sort = Sort::downloaded;
        else
            return Response::error(400, "Sort the marketplace by recent, liked or downloaded.");

        const std::string cursor = request.param("cursor").value_or("0");
        if (cursor != "0") {
            auto decoded = decode_cursor(cursor);
            if (!decoded || decoded->sort != sort) return Response::error(400, bad_cursor_text);
            query.after = Position{decoded->key, decoded->slug};
        }

        if (auto limit = request.param("limit")) {
            int value = 0;
            const auto [end, error] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
            if (error != std::errc() || end != limit->data() + limit->size() || value < 1 || value > max_limit) {
                return Response::error(400, "Ask for 1 to 100 pets at a time.");
            }
            query.limit = value;
        } else {
            query.limit = default_limit;
        }

        if (auto slugs = request.param("slugs")) {
            std::set<std::string> wanted;
            if (!slugs->empty()) {
                const auto parts = split_commas(*slugs);
                if (parts.size() > max_listed) return Response::error(400, "Ask for at most 200 pets by name at once.");
                for (const auto& part : parts) {
                    if (valid_slug(part)) wanted.insert(part);
                }
            }
            if (wanted.empty()) return page({}, query.sort, false);
            query.slugs = std::vector<std::string>(wanted.begin(), wanted.end());
        }

        std::string key = sort + '\n' + cursor + '\n' + std::to_string(query.limit) + '\n' + query.text;
        if (query.slugs) {
            for (const auto& slug : *query.slugs) key += '\n' + slug;
        }
        const uint64_t generation = m_pages.generation.load();
        auto cached = m_pages.find(key);
        // Read before the records, so that a change made meanwhile is looked for again next time.
        const auto elsewhere = m_store->changes_elsewhere();
        if (cached && cached->generation == generation && elsewhere && elsewhere == cached->elsewhere) {
            return sent(cached->body);
        }
        const int shown = query.limit;
        query.limit = shown + 1;  // one more tells whether another page follows
        auto pets = m_store->list(query);
        if (!pets) return failure(pets.error());
        const bool more = pets->size() > static_cast<std::size_t>(shown);
        if (more) pets->resize(static_cast<std::size_t>(shown));
        Response response = page(*pets, query.sort, more);
        auto body = std::make_shared<const std::string>(std::move(response.body));
        if (elsewhere) m_pages.keep(key, PageCache::Entry{body, generation, elsewhere});
        return sent(std::move(body));
    }

    static Response sent(std::shared_ptr<const std::string> body) {
        Response response;
        response.status = 200;
        response.shared_body = std::move(body);
        return response;
    }

    // Every change this process makes to the records.
    void changed() { ++m_pages.generation; }

    // `{"pets": [...], "nextCursor": ...}`, written straight as text: the page is asked for far more often than
    // the pets change, and building it as a JSON value cost more than everything else of the request.
    Response page(const std::vector<Pet>& pets, Sort sort, bool more) {
        Response response;
        response.status = 200;
        std::string& body = response.body;
        body.reserve(256 + pets.size() * 1024);
        body += "{\"pets\":[";
        for (std::size_t i = 0; i < pets.size(); ++i) {
            if (i > 0) body += ",";
            append_record(body, pets[i], m_states.get(pets[i]));
        }
        body += "],\"nextCursor\":";
        body += more && !pets.empty()
                    ? quoted(encode_cursor(Cursor{sort_name(sort), sort_key(pets.back(), sort), pets.back().slug}))
                    : std::string("null");
        body += "}";
        return response;
    }

    // ---- likes and downloads ---------------------------------------------------------------------------------

    Response like(const Request& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return Response::error(400, "The like could not be read: send JSON.");
        auto liked = body.is_object() ? body.find("liked") : body.end();
        if (!body.is_object() || liked == body.end() || !liked->is_boolean()) {
            return Response::error(400, "Say whether the pet is liked with \"liked\": true or false.");
        }
        const std::string slug = capture(request, "slug");
        if (!valid_slug(slug)) return Response::error(404, not_found_text);
        auto likes = m_store->like(slug, request.client_key, liked->get<bool>());
        changed();
        if (!likes) return failure(likes.error());
        if (!*likes) return Response::error(404, not_found_text);
        OrderedJson answer = OrderedJson::object();
        answer["likes"] = **likes;
        return Response::ordered(200, answer);
    }

    Response download(const Request& request) {
        const std::string slug = capture(request, "slug");
        if (!valid_slug(slug)) return Response::error(404, not_found_text);
        auto counted = m_store->count_download(slug);
        changed();
        if (!counted) return failure(counted.error());
        if (!*counted) return Response::error(404, not_found_text);
        return Response::no_content();
    }

    // ---- submissions -----------------------------------------------------------------------------------------

    Response submissions(const Request& request) {
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const auto& id : split_commas(request.param("ids").value_or(""))) {
            if (valid_pet_id(id) && seen.insert(id).second) ids.push_back(id);
        }
        if (ids.size() > max_listed) return Response::error(400, "Ask for at most 200 pets at once.");
        OrderedJson list = OrderedJson::array();
        if (!ids.empty()) {
            auto found = m_store->latest_submissions(ids, request.client_key);
            if (!found) return failure(found.error());
            for (const Submission& submission : *found) {
                OrderedJson record = OrderedJson::object();
                record["sourceId"] = submission.source_id;
                record["slug"] = submission.slug;
                record["status"] = status_text(submission.status);
                record["rejectReason"] = submission.reject_reason;
                list.push_back(std::move(record));
            }
        }
        OrderedJson body = OrderedJson::object();
        body["submissions"] = std::move(list);
        return Response::ordered(200, body);
    }

    Response submit(const Request& request) {
        if (!request.multipart)
            return Response::error(400, "Send the pet as a form with its details and sprite sheet.");
        const http::FilePart* source = request.part("sourceId");
        if (!source || source->content.empty()) return Response::error(400, "Say which of your pets is being shared.");
        const std::string& source_id = source->content;
        if (!valid_pet_id(source_id)) return Response::error(400, "That pet's id is not valid.");
        if (source_id == "kivro" || source_id.starts_with("market-")) {
            return Response::error(400, "The default pet and pets from the marketplace can't be shared.");
        }
        const http::FilePart* manifest = request.part("petJson");
        if (!manifest) return Response::error(400, "The pet's details (pet.json) are missing.");
        const http::FilePart* sheet = request.part("spritesheet");
        if (!sheet) return Response::error(400, "The pet's sprite sheet is missing.");

        auto files = check_pet(manifest->content, sheet->content, source_id);
        if (!files) return Response::error(400, files.error());

        Submission submission;
        submission.id = new_submission_id();
        submission.source_id = source_id;
        submission.name = files->name;
        submission.created_at = now_ms();
        submission.client_key = request.client_key;
        // The files go first; the record that names them follows.
        const std::string canonical = manifest::write(files->manifest);
        for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"pet.json", &canonical},
                                          {"spritesheet.webp", &files->sheet},
                                          {"preview.webp", &files->preview}}) {
            if (auto put = m_options.blobs->put(submission_key(submission.id, name), *bytes); !put) {
                remove_submission_files(submission.id);
                return failure(put.error());
            }
        }
        auto added = m_store->add_submission(submission);
        if (!added) {
            remove_submission_files(submission.id);
            return failure(added.error());
        }
        for (const Submission& old : added->replaced) remove_submission_files(old.id);
        if (m_options.auto_approve) {
            // The submission is stored either way; one that could not be published stays pending for review.
            if (auto published = publish(added->submission); !published) {
                std::cerr << "kivro-service: submission " << submission.id
                          << " could not be published: " << published.error() << "\n";
            }
        }
        return Response::json(201, Json::object());
    }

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
        Json manifest = files.manifest;
        manifest["id"] = pet.slug;
        const std::string text = manifest::write(manifest);
        if (auto put = m_options.blobs->put(file_key(pet.slug, pet.rev, "pet.json"), text); !put) return put;
        if (auto put = m_options.blobs->put(file_key(pet.slug, pet.rev, "spritesheet.webp"), files.sheet); !put) {
            return put;
        }
        return m_options.blobs->put(file_key(pet.slug, pet.rev, "preview.webp"), files.preview);
    }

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
                pet.approved_at = (*current)->approved_at;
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
                    if (auto tidied = tidy(); !tidied) {
                        std::cerr << "kivro-service: old revisions could not be removed: " << tidied.error() << "\n";
                    }
                }
                return pet.slug;
            }
            remove_files(pet);
            if (*change == Change::unknown) return fail("submission " + submission.id + " is no longer pending");
        }
        return fail("no free slug was found for " + files->name);
    }

    Result<std::string> free_slug(const std::string& base) {
        for (int n = 1; n < 10000; ++n) {
            const std::string slug = n == 1 ? base : slug_with_suffix(base, n);
            auto taken = m_store->slug_taken(slug);
            if (!taken) return std::unexpected(taken.error());
            if (!*taken) return slug;
        }
        return fail("every slug for " + base + " is taken");
    }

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
            if (source.size() < 27) source.resize(27, ' ');
            out << submission.id << "  " << source << " " << utc_text(submission.created_at) << "  "
                << printable(submission.name) << "\n";
        }
        return 0;
    }

    int review_approve(const std::string& id, std::ostream& out, std::ostream& err) {
        auto submission = m_store->submission(id);
        if (!submission) {
            err << "kivro-service: " << submission.error() << "\n";
            return 1;
        }
        if (!*submission || (*submission)->status != SubmissionStatus::pending) {
            err << not_pending(id, *submission);
            return 1;
        }
        auto slug = publish(**submission);
        if (!slug) {
            err << "kivro-service: could not approve " << id << ": " << slug.error() << "\n";
            return 1;
        }
        out << "Approved " << id << " (" << printable((*submission)->name) << "): listed as " << *slug << ".\n";
        return 0;
    }

    int review_reject(const std::string& id, const std::string& reason, std::ostream& out, std::ostream& err) {
        auto submission = m_store->submission(id);
        if (!submission) {
            err << "kivro-service: " << submission.error() << "\n";
            return 1;
        }
        if (!*submission || (*submission)->status != SubmissionStatus::pending) {
            err << not_pending(id, *submission);
            return 1;
        }
        auto change = m_store->reject(id, reason, now_ms());
        if (!change) {
            err << "kivro-service: " << change.error() << "\n";
            return 1;
        }
        if (*change != Change::done) {
            err << not_pending(id, *submission);
            return 1;
        }
        out << "Rejected " << id << " (" << printable((*submission)->name) << ").\n";
        return 0;
    }

    static std::string not_pending(const std::string& id, const std::optional<Submission>& submission) {
        if (!submission) return "kivro-service: there is no submission " + id + "\n";
        return "kivro-service: submission " + id + " is not waiting for review (it is " +
               status_text(submission->status) + ")\n";
    }

    // ---- helpers ---------------------------------------------------------------------------------------------

    static std::string capture(const Request& request, const std::string& name) {
        auto found = request.captures.find(name);
        return found == request.captures.end() ? std::string() : found->second;
    }

    // A store failure: the details go to the log, the user gets one sentence.
    static Response failure(const std::string& detail) {
        std::cerr << "kivro-service: marketplace: " << detail << "\n";
        return Response::error(500, "The marketplace could not do that just now. Try again in a moment.");
    }

    Options m_options;
    std::unique_ptr<MarketStore> m_store;
    StatesCache m_states;
    PageCache m_pages;
};

}  // namespace

Result<std::unique_ptr<Market>> open(const Options& options) {
    if (!options.blobs) return fail("the marketplace needs a blob store");
    if (sodium_init() < 0) return fail("libsodium could not start");
    auto store = options.pg_target.empty() ? open_sqlite_store(options.database) : open_pg_store(options.pg_target);
    if (!store) return std::unexpected(store.error());
    return std::make_unique<MarketImpl>(options, std::move(*store));
}

}  // namespace kivro::service::market
