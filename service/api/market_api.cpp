/*
 * Serves the marketplace over HTTP: listing pets, liking them, counting downloads, and sharing a
 * pet and following up on it. Handlers check the request first, then call the store, and turn its
 * result into JSON or an error. A listing passes through two caches: finished pages, reused while
 * the store's change counters stand still, and the checked `states` text of single publications,
 * used when a page has to be built. One shared endpoints object holds both caches and backs all
 * the routes, so handlers may run side by side; each cache does its own locking.
 */
#include "api/market_api.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "market/slug.h"
#include "market/store.h"
#include "pet_format/names.h"
#include "pet_format/pet_id.h"

namespace kivro::service::api {

namespace {

using http::Request;
using http::Response;
using market::Pet;
using market::Sort;
using market::Submission;

constexpr int default_limit = 36;
// The error text in `list` spells out 1 to 100, so a change here needs one there too.
constexpr int max_limit = 100;
constexpr std::size_t max_listed = 200;  // slugs in one list request, ids in one submissions request

constexpr const char* not_found_text = "pet not found";
constexpr const char* bad_cursor_text = "That page of the marketplace is no longer available.";

// The sorts by the names requests and cursors give them.
constexpr std::pair<std::string_view, Sort> sorts[] = {
    {"recent", Sort::recent}, {"liked", Sort::liked}, {"downloaded", Sort::downloaded}};

// The match is exact and case-sensitive: "Recent" finds nothing, and `list` answers 400.
std::optional<Sort> sort_named(std::string_view name) {
    for (const auto& [known, sort] : sorts) {
        if (known == name) return sort;
    }
    return std::nullopt;
}

// The reverse of `sort_named`, used to write a cursor. A sort missing from the table would be
// written as "recent".
std::string_view sort_name(Sort sort) {
    for (const auto& [name, known] : sorts) {
        if (known == sort) return name;
    }
    return "recent";
}

// The number a cursor carries to mark where a page ended. A new sort needs its own case here, or
// its cursors would carry the approval time.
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

// A JSON string literal of `text` (invalid UTF-8 becomes U+FFFD).
std::string quoted(const std::string& text) {
    return compact_text(OrderedJson(text));
}

// The `states` member as listed, from the compact text stored with the pet: an object stays as it was stored,
// anything else (a damaged row) is listed as `{}`.
std::string listed_states(const std::string& stored) {
    // Parsing with exceptions off gives a discarded value for broken text. That is not an object,
    // so it falls to `{}` like an array or a number would.
    const OrderedJson states = OrderedJson::parse(stored, nullptr, false);
    return states.is_object() ? compact_text(states) : std::string("{}");
}

// The listed `states` of each publication. A publication's states never change (a new revision is a new
// publication), so each is checked and written once instead of on every page that lists it.
class StatesCache {
public:
    // Returns a copy, because another thread may clear the map as soon as the lock is gone.
    std::string get(const Pet& pet) {
        // The revision is part of the key, so revision 4 of a pet never gets the text kept for
        // revision 3.
        const std::string key = pet.slug + "/" + std::to_string(pet.rev);
        {
            std::shared_lock lock(m_mutex);
            if (auto it = m_texts.find(key); it != m_texts.end()) return it->second;
        }
        // Parsed with no lock held, so a slow parse does not hold up other readers. Two threads
        // may both do the work for one pet; `emplace` then keeps the first text, and both texts
        // are the same.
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

// Marketplace pages as sent, by query, until the records change: an entry holds while the marketplace's
// `changes()` and `changes_elsewhere()` are what they were when it was kept (where the store cannot tell changes
// elsewhere, nothing is kept).
class PageCache {
public:
    struct Entry {
        std::shared_ptr<const std::string> body;
        uint64_t changes = 0;  // the marketplace's `changes()` when the page was read
        // Empty when the store cannot tell about changes made elsewhere; `list` does not keep such
        // a page.
        std::optional<int64_t> elsewhere;
    };

    // The copied entry shares ownership of its body, so the text stays alive while it is being
    // sent even if `keep` clears the map meanwhile.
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
        // Replaces an outdated page under the same key; `emplace` would leave the old one there,
        // and it would fail the counter check on each later request.
        m_pages.insert_or_assign(key, std::move(entry));
    }

private:
    static constexpr std::size_t most_kept = 2000;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, Entry> m_pages;
};

// One listed pet as the page sends it, members in the order of the contract.
void append_record(std::string& out, const Pet& pet, const std::string& states) {
    const auto file_url = [&](const char* name) {
        return quoted("/files/" + market::file_key(pet.slug, pet.rev, name));
    };
    out += "{\"slug\":" + quoted(pet.slug);
    out += ",\"name\":" + quoted(pet.name);
    out += ",\"description\":" + quoted(pet.description);
    out += ",\"likes\":" + std::to_string(pet.likes);
    out += ",\"downloads\":" + std::to_string(pet.downloads);
    // Appended as raw JSON, unlike the quoted members around it, so the caller must pass text that
    // has been through `listed_states`.
    out += ",\"states\":" + states;
    out += ",\"spritesheetUrl\":" + file_url("spritesheet.webp");
    out += ",\"petJsonUrl\":" + file_url("pet.json");
    out += ",\"previewUrl\":" + file_url("preview.webp");
    out += "}";
}

// Holds a reference to the marketplace, which must outlive the routes.
class MarketEndpoints {
public:
    explicit MarketEndpoints(market::Market& market) : m_market(market) {}

    // ---- GET /api/marketplace/pets ---------------------------------------------------------------------------

    Response list(const Request& request) {
        market::ListQuery query;
        query.text = names::trim_space(request.param("q").value_or(""));

        const std::string sort = request.param("sort").value_or("recent");
        const std::optional<Sort> sorted = sort_named(sort);
        if (!sorted) return Response::error(400, "Sort the marketplace by recent, liked or downloaded.");
        query.sort = *sorted;

        const std::string cursor = request.param("cursor").value_or("0");
        // "0", also the value when no cursor is given, means the first page, and `query.after`
        // stays unset.
        if (cursor != "0") {
            auto decoded = market::decode_cursor(cursor);
            // The cursor's number only has meaning under the sort it was made for: a like count of
            // 12 would be nonsense as an approval time.
            if (!decoded || decoded->sort != sort) return Response::error(400, bad_cursor_text);
            query.after = market::Position{decoded->key, decoded->slug};
        }

        if (auto limit = request.param("limit")) {
            int value = 0;
            const auto [end, error] = std::from_chars(limit->data(), limit->data() + limit->size(), value);
            // `from_chars` stops at the first character it cannot use, so "12x" gives 12 and is
            // caught by the end check. An empty value or one too big for an int sets the error,
            // and "-5" fails the range.
            if (error != std::errc() || end != limit->data() + limit->size() || value < 1 || value > max_limit) {
                return Response::error(400, "Ask for 1 to 100 pets at a time.");
            }
            query.limit = value;
        } else {
            query.limit = default_limit;
        }

        if (auto slugs = request.param_list("slugs")) {
            // Counts the slugs as sent, before repeats and invalid ones are dropped.
            if (slugs->size() > max_listed) return Response::error(400, "Ask for at most 200 pets by name at once.");
            // The set removes repeats and sorts, so the same slugs asked for in another order
            // share one cached page.
            std::set<std::string> wanted;
            for (const auto& slug : *slugs) {
                if (market::valid_slug(slug)) wanted.insert(slug);
            }
            // Without this early answer a request naming only invalid slugs would go on with no
            // slug filter and list the whole marketplace.
            if (wanted.empty()) return page({}, query.sort, false);
            query.slugs = std::vector<std::string>(wanted.begin(), wanted.end());
        }

        // Defaults are filled in by now, so a plain request and one that spells out "recent", "0"
        // and 36 share an entry.
        std::string key = sort + '\n' + cursor + '\n' + std::to_string(query.limit) + '\n' + query.text;
        if (query.slugs) {
            for (const auto& slug : *query.slugs) key += '\n' + slug;
        }
        const uint64_t changes = m_market.changes();
        auto cached = m_pages.find(key);
        // Read before the records, so that a change made meanwhile is looked for again next time.
        const auto elsewhere = m_market.changes_elsewhere();
        // `elsewhere` is tested for a value first, since two empty optionals compare equal and
        // would pass as unchanged.
        if (cached && cached->changes == changes && elsewhere && elsewhere == cached->elsewhere) {
            return sent(cached->body);
        }
        const int shown = query.limit;
        // With a limit of 36 the store is asked for 37. If 37 come back, the last is cut off and
        // the cursor is made from the 36th, so the next page starts with the one cut.
        query.limit = shown + 1;  // one more tells whether another page follows
        auto pets = m_market.list(query);
        if (!pets) return failure(pets.error());
        const bool more = pets->size() > static_cast<std::size_t>(shown);
        if (more) pets->resize(static_cast<std::size_t>(shown));
        Response response = page(*pets, query.sort, more);
        auto body = std::make_shared<const std::string>(std::move(response.body));
        // Stored with the counters read before the query. If `changes` was 7 then and is 8 by now,
        // the entry says 7, so the next request misses and reads afresh.
        if (elsewhere) m_pages.keep(key, PageCache::Entry{body, changes, elsewhere});
        return sent(std::move(body));
    }

    static Response sent(std::shared_ptr<const std::string> body) {
        Response response;
        response.status = 200;
        response.shared_body = std::move(body);
        return response;
    }

    // `{"pets": [...], "nextCursor": ...}`, written straight as text: the page is asked for far more often than
    // the pets change, and building it as a JSON value cost more than everything else of the request.
    Response page(const std::vector<Pet>& pets, Sort sort, bool more) {
        Response response;
        response.status = 200;
        std::string& body = response.body;
        // Only a starting size: 36 pets reserve 37,120 bytes, and longer descriptions still grow
        // the string.
        body.reserve(256 + pets.size() * 1024);
        body += "{\"pets\":[";
        for (std::size_t i = 0; i < pets.size(); ++i) {
            if (i > 0) body += ",";
            append_record(body, pets[i], m_states.get(pets[i]));
        }
        body += "],\"nextCursor\":";
        if (more && !pets.empty()) {
            const Pet& last = pets.back();
            body += quoted(market::encode_cursor({std::string(sort_name(sort)), sort_key(last, sort), last.slug}));
        } else {
            body += "null";
        }
        body += "}";
        return response;
    }

    // ---- likes and downloads ---------------------------------------------------------------------------------

    Response like(const Request& request) {
        const Json body = Json::parse(request.body, nullptr, false);
        if (body.is_discarded()) return Response::error(400, "The like could not be read: send JSON.");
        // `find` is called only on an object; the check below relies on its short-circuit order to
        // avoid reading through an end iterator.
        auto liked = body.is_object() ? body.find("liked") : body.end();
        if (!body.is_object() || liked == body.end() || !liked->is_boolean()) {
            return Response::error(400, "Say whether the pet is liked with \"liked\": true or false.");
        }
        const std::string slug = capture(request, "slug");
        if (!market::valid_slug(slug)) return Response::error(404, not_found_text);
        auto likes = m_market.like(slug, request.client_key, liked->get<bool>());
        if (!likes) return failure(likes.error());
        // The result has two layers: an error means the store failed (500), an empty value means
        // there is no such pet (404).
        if (!*likes) return Response::error(404, not_found_text);
        OrderedJson answer = OrderedJson::object();
        answer["likes"] = **likes;
        return Response::ordered(200, answer);
    }

    Response download(const Request& request) {
        const std::string slug = capture(request, "slug");
        if (!market::valid_slug(slug)) return Response::error(404, not_found_text);
        auto counted = m_market.count_download(slug);
        if (!counted) return failure(counted.error());
        if (!*counted) return Response::error(404, not_found_text);
        return Response::no_content();
    }

    // ---- submissions -----------------------------------------------------------------------------------------

    Response submissions(const Request& request) {
        std::vector<std::string> ids;
        std::set<std::string> seen;
        for (const auto& id : request.param_list("ids").value_or(std::vector<std::string>{})) {
            // Invalid ids are skipped without an error, and repeats keep their first place. The
            // limit below counts what remains, so 250 ids with 60 repeats pass.
            if (valid_pet_id(id) && seen.insert(id).second) ids.push_back(id);
        }
        if (ids.size() > max_listed) return Response::error(400, "Ask for at most 200 pets at once.");
        OrderedJson list = OrderedJson::array();
        // With no usable id the store is not asked, and the answer is an empty list.
        if (!ids.empty()) {
            auto found = m_market.latest_submissions(ids, request.client_key);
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
        // These ids are refused separately because being well formed does not make a pet the
        // user's own to share.
        if (source_id == "kivro" || source_id.starts_with("market-")) {
            return Response::error(400, "The default pet and pets from the marketplace can't be shared.");
        }
        const http::FilePart* manifest = request.part("petJson");
        if (!manifest) return Response::error(400, "The pet's details (pet.json) are missing.");
        const http::FilePart* sheet = request.part("spritesheet");
        if (!sheet) return Response::error(400, "The pet's sprite sheet is missing.");

        auto files = market::check_pet(manifest->content, sheet->content, source_id);
        // The checker's message goes to the user as it is, unlike a store error, which `failure`
        // keeps to the log.
        if (!files) return Response::error(400, files.error());

        // The checked files are moved into the store call and must not be used after it.
        if (auto stored = m_market.submit(source_id, request.client_key, std::move(*files), request.from_owner);
            !stored) {
            return failure(stored.error());
        }
        return Response::json(201, Json::object());
    }

private:
    static std::string capture(const Request& request, const std::string& name) {
        auto found = request.captures.find(name);
        return found == request.captures.end() ? std::string() : found->second;
    }

    // A store failure: the details go to the log, the user gets one sentence.
    static Response failure(const std::string& detail) {
        std::cerr << "kivro-service: marketplace: " << detail << "\n";
        return Response::error(500, "The marketplace could not do that just now. Try again in a moment.");
    }

    market::Market& m_market;
    StatesCache m_states;
    PageCache m_pages;
};

}  // namespace

void add_market_routes(http::Routes& routes, const MarketApi& api) {
    // The handlers share ownership of this one object, which keeps it alive as long as a route
    // exists and gives them the same caches. `api.market` is dereferenced here, so it must be set
    // before the routes are added.
    const auto endpoints = std::make_shared<MarketEndpoints>(*api.market);
    routes.add("GET", "/api/marketplace/pets",
               [endpoints](const Request& request) { return endpoints->list(request); });
    routes.add("POST", "/api/marketplace/pets/{slug}/like",
               [endpoints](const Request& request) { return endpoints->like(request); });
    routes.add("POST", "/api/marketplace/pets/{slug}/download",
               [endpoints](const Request& request) { return endpoints->download(request); });
    routes.add("GET", "/api/marketplace/submissions",
               [endpoints](const Request& request) { return endpoints->submissions(request); });
    // The form carries a manifest and a sprite sheet together, so the 24 MiB limit covers both.
    routes.add("POST", "/api/marketplace/submit",
               [endpoints](const Request& request) { return endpoints->submit(request); },
               http::BodyLimit{std::size_t{24} << 20, "That pet's files are too large to share."});
}

}  // namespace kivro::service::api
