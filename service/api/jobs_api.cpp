#include "api/jobs_api.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "image/encode.h"
#include "image/orientation.h"
#include "image/photo.h"
#include "maker/maker.h"
#include "maker/styles.h"
#include "pet_format/names.h"
#include "store/clock.h"

namespace kivro::service::api {

namespace {

constexpr const char* no_photo_text = "Add a photo of your pet.";
constexpr const char* no_name_text = "Give your pet a name.";
constexpr const char* long_name_text = "Names can be at most 40 characters.";
constexpr const char* long_notes_text = "Descriptions can be at most 400 characters.";
constexpr const char* unknown_style_text = "Pick one of the styles Kivro offers.";
constexpr const char* unreadable_photo_text = "Kivro couldn't open that photo. Try a JPEG or PNG.";
constexpr const char* large_photo_text = "That photo is too large: Kivro takes photos of up to 40 megapixels.";
// The size an uploaded photo is decoded at to check that it can be read (the longer side, in pixels).
constexpr uint32_t check_side = 256;
constexpr const char* busy_text = "Kivro is busy making pets. Try again in a minute.";
constexpr const char* pet_not_found_text = "pet not found";
constexpr const char* not_found_text = "not found";
constexpr const char* store_failed_text = "Kivro couldn't take that photo in right now. Try again.";
constexpr const char* bad_json_text = "Kivro's server could not read that request.";

// The photo the service keeps is at most this long on its longer side and smaller than this many bytes, as the
// pages prepare it; a photo they could not prepare (one their web view cannot decode, HEIC or CMYK) comes as it is.
constexpr uint32_t kept_photo_side = 1536;
constexpr std::size_t kept_photo_bytes = std::size_t{4} << 20;

// The photo itself when it keeps to those limits (and decodes), else an upright copy shrunk to them, as WebP
// (lossy, its transparency exact). Nothing when it does not decode.
std::optional<std::string> kept_photo(const std::string& photo, const image::Info& info) {
    if (std::max(info.width, info.height) <= kept_photo_side && photo.size() < kept_photo_bytes) {
        // The whole file is checked, at a reduced size: the maker decodes it for real later.
        if (!image::decode(photo, {.max_side = check_side})) return std::nullopt;
        return photo;
    }
    auto pixels = image::decode(photo, {.max_side = kept_photo_side});
    if (!pixels) return std::nullopt;
    try {
        const cv::Mat rgba(static_cast<int>(pixels->height), static_cast<int>(pixels->width), CV_8UC4,
                           pixels->rgba.data());
        // Shrunk premultiplied, so colours hidden under transparent pixels do not bleed into the edges.
        cv::Mat premultiplied;
        cv::cvtColor(rgba, premultiplied, cv::COLOR_RGBA2mRGBA);
        const double scale = static_cast<double>(kept_photo_side) / std::max(rgba.cols, rgba.rows);
        cv::Mat small = premultiplied;
        if (scale < 1) {
            cv::resize(premultiplied, small,
                       cv::Size(std::max(1, static_cast<int>(rgba.cols * scale + 0.5)),
                                std::max(1, static_cast<int>(rgba.rows * scale + 0.5))),
                       0, 0, cv::INTER_AREA);
        }
        cv::Mat straight;
        cv::cvtColor(small, straight, cv::COLOR_mRGBA2RGBA);
        cv::Mat bgra;
        cv::cvtColor(straight, bgra, cv::COLOR_RGBA2BGRA);
        // A HEIF is decoded upright already; a JPEG's pixels are stored as its EXIF orientation says.
        if (info.format == image::Format::jpeg) bgra = image::upright(bgra, image::exif_orientation(photo));
        auto encoded = image::encode_webp(bgra, image::WebpKind::lossy);
        if (!encoded || encoded->size() >= kept_photo_bytes) return std::nullopt;
        return std::move(*encoded);
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

// A missing part reads as an empty string, so the create handler refuses an absent name with the
// same answer as a blank one.
std::string field(const http::Request& request, const std::string& name) {
    const http::FilePart* part = request.part(name);
    return part ? part->content : std::string();
}

http::Response pet_answer(int status, const store::Job& job) {
    OrderedJson body = OrderedJson::object();
    body["pet"] = record_of(job);
    return http::Response::ordered(status, body);
}

http::Response meta(const JobsApi& api, const http::Request& request) {
    OrderedJson styles = OrderedJson::array();
    for (const maker::Style& style : maker::styles()) styles.push_back({{"id", style.id}, {"label", style.label}});
    OrderedJson body = OrderedJson::object();
    body["styles"] = std::move(styles);
    body["makingSeconds"] = api.making_seconds;
    // What this caller's shared pets get: the service owner's are listed at once.
    body["reviewed"] = api.reviewed && !request.from_owner;
    body["service"] = "kivro-service";
    body["version"] = KIVRO_SERVICE_VERSION;
    return http::Response::ordered(200, body);
}

struct CreatePet {
    JobsApi api;

    http::Response operator()(const http::Request& request) const {
        const http::FilePart* image = request.part("image");
        if (!image || image->content.empty()) return http::Response::error(400, no_photo_text);
        const std::string name = names::trim_space(field(request, "name"));
        if (name.empty()) return http::Response::error(400, no_name_text);
        if (names::code_points(name) > names::max_name_code_points) return http::Response::error(400, long_name_text);
        const std::string notes = names::trim_space(field(request, "notes"));
        if (names::code_points(notes) > names::max_description_code_points)
            return http::Response::error(400, long_notes_text);
        const std::string style = field(request, "style");
        if (!maker::known_style(style)) return http::Response::error(400, unknown_style_text);
        std::string quality = names::trim_space(field(request, "quality"));
        if (quality.empty() || quality.size() > 40) quality = "medium";

        // The header first: a photo that claims too many pixels is refused before a single one is decoded.
        const auto info = image::probe(image->content);
        if (!info) return http::Response::error(400, unreadable_photo_text);
        if (uint64_t{info->width} * info->height > image::max_pixels) {
            return http::Response::error(413, large_photo_text);
        }
        // A client at its limit is answered before its photo costs a decode.
        auto working = api.jobs->working_count(request.client_key);
        if (!working) return http::Response::error(500, store_failed_text);
        if (*working >= api.max_working_per_client) return http::Response::error(429, busy_text);
        const auto photo = kept_photo(image->content, *info);
        if (!photo) return http::Response::error(400, unreadable_photo_text);

        store::NewJob job;
        job.id = store::new_job_id();
        job.name = name;
        job.notes = notes;
        job.style = style;
        job.quality = quality;
        job.photo_key = store::photo_key(job.id);
        job.client_key = request.client_key;
        job.progress = store::pending_progress();
        if (!api.blobs->put(job.photo_key, *photo)) return http::Response::error(500, store_failed_text);
        // The limit again, counted by the store together with the insert: it holds for the whole service.
        auto created = api.jobs->create_within_limit(job, now_ms(), api.max_working_per_client);
        if (!created || !*created) {
            (void)api.blobs->remove(job.photo_key);
            return created ? http::Response::error(429, busy_text) : http::Response::error(500, store_failed_text);
        }
        if (api.job_added) api.job_added();
        return pet_answer(201, **created);
    }
};

// Job records as sent, by id, each with the store's version it was read at. Every pending job is asked for every
// few seconds by its page and changes far less often.
class RecordCache {
public:
    std::shared_ptr<const std::string> find(const std::string& id, int64_t version) {
        std::shared_lock lock(m_mutex);
        const auto it = m_records.find(id);
        return it != m_records.end() && it->second.version == version ? it->second.body : nullptr;
    }

    void keep(const std::string& id, int64_t version, std::shared_ptr<const std::string> body) {
        std::unique_lock lock(m_mutex);
        // Records not asked for again are dropped all at once now and then; the busy ones come back at once.
        if (m_records.size() >= most_kept) m_records.clear();
        m_records.insert_or_assign(id, Entry{version, std::move(body)});
    }

private:
    struct Entry {
        int64_t version = 0;
        std::shared_ptr<const std::string> body;
    };
    static constexpr std::size_t most_kept = 4096;
    std::shared_mutex m_mutex;
    std::unordered_map<std::string, Entry> m_records;
};

http::Response get_pet(const JobsApi& api, RecordCache& cache, const http::Request& request) {
    const auto found = request.captures.find("id");
    // The pages also ask for pets the service never made ("kivro", "market-…"): those end here.
    if (found == request.captures.end() || !store::valid_job_id(found->second)) {
        return http::Response::error(404, pet_not_found_text);
    }
    const std::string& id = found->second;
    const auto sent = [](std::shared_ptr<const std::string> body) {
        http::Response response;
        response.shared_body = std::move(body);
        return response;
    };
    // Read before the record, so that a change made meanwhile is looked for again next time.
    const std::optional<int64_t> version = api.jobs->version();
    if (version) {
        if (auto kept = cache.find(id, *version)) return sent(std::move(kept));
    }
    auto job = api.jobs->get(id);
    if (!job) return http::Response::error(500, store_failed_text);
    if (!*job) return http::Response::error(404, pet_not_found_text);
    http::Response answer = pet_answer(200, **job);
    if (!version) return answer;
    auto body = std::make_shared<const std::string>(std::move(answer.body));
    cache.keep(id, *version, body);
    return sent(std::move(body));
}

http::Response onboarding_source(const JobsApi& api, const http::Request& request) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is tested
    // next.
    const Json body = Json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return http::Response::error(400, bad_json_text);
    std::string source = "other";
    if (body.contains("source") && body["source"].is_string()) {
        const std::string given = body["source"].get<std::string>();
        // The match is exact: "tiktok" counts under its own id, while "TikTok", a missing field or
        // a non-string counts as "other". Client text therefore never becomes a counter name.
        if (std::ranges::find(onboarding_sources(), given) != onboarding_sources().end()) source = given;
    }
    if (!api.jobs->count_source(source)) return http::Response::error(500, store_failed_text);
    return http::Response::no_content();
}

// The public files last served, kept in memory up to a budget: their keys are versioned, so the bytes under one
// never change, and a file once read is served again without touching the blob store or copying it.
class FileCache {
public:
    std::shared_ptr<const std::string> find(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto it = m_files.find(key);
        return it == m_files.end() ? nullptr : it->second;
    }

    void keep(const std::string& key, std::shared_ptr<const std::string> bytes) {
        if (bytes->size() > budget_bytes / 8) return;
        std::lock_guard lock(m_mutex);
        if (!m_files.emplace(key, bytes).second) return;
        m_order.push_back(key);
        m_bytes += bytes->size();
        // The oldest go first.
        while (m_bytes > budget_bytes && !m_order.empty()) {
            const auto oldest = m_files.find(m_order.front());
            m_bytes -= oldest->second->size();
            m_files.erase(oldest);
            m_order.pop_front();
        }
    }

private:
    static constexpr std::size_t budget_bytes = std::size_t{64} << 20;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> m_files;
    std::deque<std::string> m_order;
    std::size_t m_bytes = 0;
};

// A strong validator of the bytes under a versioned key: the key's own hash.
std::string etag_of(const std::string& key) {
    char text[24];
    std::snprintf(text, sizeof text, "\"%016zx\"", std::hash<std::string>{}(key));
    return text;
}

http::Response file(const JobsApi& api, FileCache& cache, const http::Request& request) {
    const auto found = request.captures.find("key");
    if (found == request.captures.end()) return http::Response::error(404, not_found_text);
    const std::string& key = found->second;
    const bool public_key = key.starts_with("pets/") || key.starts_with("market/");
    if (!public_key || !blobs::valid_key(key)) return http::Response::error(404, not_found_text);
    http::Response response;
    // Keys are versioned: the bytes under one never change.
    const std::string etag = etag_of(key);
    response.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
    response.headers.emplace_back("ETag", etag);
    auto bytes = cache.find(key);
    if (!bytes) {
        auto read = api.blobs->get(key);
        if (!read) return http::Response::error(500, store_failed_text);
        if (!*read) return http::Response::error(404, not_found_text);
        bytes = std::make_shared<const std::string>(std::move(**read));
        cache.keep(key, bytes);
    }
    if (request.header("if-none-match") == etag) {
        response.status = 304;
        return response;
    }
    response.status = 200;
    response.shared_body = std::move(bytes);
    if (key.ends_with(".json"))
        response.content_type = "application/json";
    else if (key.ends_with(".webp"))
        response.content_type = "image/webp";
    else
        response.content_type = "application/octet-stream";
    return response;
}

}  // namespace

const std::vector<std::string>& onboarding_sources() {
    static const std::vector<std::string> sources = {"instagram", "x",  "tiktok", "youtube", "reddit",
                                                     "google",    "ai", "friend", "other"};
    return sources;
}

// Tolerates stored progress that is missing or misshapen: any status that cannot be read as a
// string shows as "pending".
OrderedJson record_of(const store::Job& job) {
    OrderedJson record = OrderedJson::object();
    record["id"] = job.id;
    record["name"] = job.name;
    record["status"] = job.status;
    // An error text is shown only in these two states, so one left on a job in another state does
    // not reach the pages.
    if ((job.status == store::failed || job.status == store::interrupted) && !job.error.empty()) {
        record["error"] = job.error;
    }
    record["createdAt"] = utc_text(job.created_at);
    record["updatedAt"] = utc_text(job.updated_at);
    record["step"] = job.step;
    const Json& progress = job.progress;
    const auto status_of = [](const Json& value) {
        return value.is_string() ? value.get<std::string>() : std::string("pending");
    };
    record["base"] = {
        {"status", status_of(progress.is_object() && progress.contains("base") ? progress["base"] : Json())}};
    OrderedJson animations = OrderedJson::object();
    const Json none = Json::object();
    // Both choices are const lvalues, so this binds without copying; `none` has to be a named
    // object that lives as long as `drawn`.
    const Json& drawn = progress.is_object() && progress.contains("animations") ? progress["animations"] : none;
    // Walks the maker's names, not the stored ones: an animation absent from the progress appears
    // as "pending", and a stored name the maker does not list is left out.
    for (const std::string& name : maker::animation_names()) {
        animations[name] = {{"status", status_of(drawn.is_object() && drawn.contains(name) ? drawn[name] : Json())}};
    }
    record["animations"] = std::move(animations);
    OrderedJson files = OrderedJson::object();
    // Both links appear together or not at all. Until then the two fields are present but empty.
    const bool finished = job.status == store::done && !job.manifest_key.empty() && !job.sheet_key.empty();
    files["petJson"] = finished ? "/files/" + job.manifest_key : "";
    files["spritesheet"] = finished ? "/files/" + job.sheet_key : "";
    record["files"] = std::move(files);
    return record;
}

void add_job_routes(http::Routes& routes, const JobsApi& api) {
    routes.add("GET", "/api/meta", [api](const http::Request& request) { return meta(api, request); });
    routes.add("POST", "/api/pets", CreatePet{api}, http::BodyLimit{std::size_t{16} << 20, "That photo is too large."});
    routes.add("GET", "/api/pets/{id}", [api, cache = std::make_shared<RecordCache>()](const http::Request& request) {
        return get_pet(api, *cache, request);
    });
    routes.add("POST", "/api/onboarding/source",
               [api](const http::Request& request) { return onboarding_source(api, request); });
    routes.add("GET", "/files/{key...}", [api, cache = std::make_shared<FileCache>()](const http::Request& request) {
        return file(api, *cache, request);
    });
}

}  // namespace kivro::service::api
