// Blobs in an S3-compatible object store over libcurl (no SDK): CURLOPT_AWS_SIGV4 signs each request; this file
// adds what curl 7.88 does not: the payload hash header, and a fixed signing time when a clock is given.
#include <curl/curl.h>
#include <sodium.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "blobs/blobs.h"

namespace kivro::service::blobs {

namespace {

// The result is 64 lower-case hex digits. sodium_bin2hex also writes a closing NUL, so the buffer
// holds 65 characters and the returned string leaves the last one out.
std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> hash{};
    crypto_hash_sha256(hash.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
    sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
    return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

// "YYYYMMDDTHHMMSSZ", the form SigV4 signs.
std::string amz_date(int64_t ms) {
    // The division drops the milliseconds: 1500 becomes second 1, which prints as
    // 19700101T000001Z. gmtime_r fills a local struct, so concurrent requests do not share one.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Sixteen characters plus the closing NUL; strftime needs room for both.
    char text[17];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

// Only the suffix decides, and case counts: "a.json" gives application/json, while "a.JSON" falls
// through to the general binary type.
const char* content_type_of(const std::string& key) {
    if (key.ends_with(".json")) return "application/json";
    if (key.ends_with(".webp")) return "image/webp";
    return "application/octet-stream";
}

// Frees the header list at the end of the scope. curl keeps only the pointer it is given, so the
// list has to outlive the transfer. A copy of this struct would free the same list twice.
struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    // curl_slist_append copies the text, so a temporary string will do. It returns the head of the
    // list, hence the assignment.
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

struct Exchange {
    long status = 0;
    std::string body;
};

// Each operation checks the key, runs one blocking request and turns the HTTP status into its own
// result. Only the options are kept between calls.
class S3Blobs final : public Blobs {
public:
    // Trailing slashes are cut from the endpoint because request() puts its own "/" before the
    // bucket; they would leave empty segments in the signed URL.
    explicit S3Blobs(S3Options options) : m_options(std::move(options)) {
        static std::once_flag started;
        // curl's process-wide setup runs once however many stores are built, and before the first
        // handle is made here.
        std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        while (!m_options.endpoint.empty() && m_options.endpoint.back() == '/') m_options.endpoint.pop_back();
    }

    Status put(const std::string& key, std::string_view bytes) override {
        if (!valid_key(key)) return fail("invalid blob key");
        auto done = request("PUT", key, bytes);
        if (!done) return std::unexpected(done.error());
        if (done->status != 200) return fail("the object store refused to store " + key + status_note(*done));
        return {};
    }

    Result<std::optional<std::string>> get(const std::string& key) override {
        // put refuses such a key, so a read reports it as absent instead of failing.
        if (!valid_key(key)) return std::optional<std::string>{};
        auto done = request("GET", key, {});
        if (!done) return std::unexpected(done.error());
        // Only 404 means that the blob is absent. Other statuses but 200 are errors, so a refused
        // read is not taken for a missing blob.
        if (done->status == 404) return std::optional<std::string>{};
        if (done->status != 200) return fail("the object store could not read " + key + status_note(*done));
        return std::optional<std::string>{std::move(done->body)};
    }

    Status remove(const std::string& key) override {
        if (!valid_key(key)) return fail("invalid blob key");
        auto done = request("DELETE", key, {});
        if (!done) return std::unexpected(done.error());
        // A blob that is already gone counts as removed, so repeating a removal succeeds.
        if (done->status != 204 && done->status != 200 && done->status != 404) {
            return fail("the object store could not remove " + key + status_note(*done));
        }
        return {};
    }

private:
    // The status and S3's own error code (`<Code>AccessDenied</Code>`), when the answer has one.
    static std::string status_note(const Exchange& exchange) {
        std::string note = " (status " + std::to_string(exchange.status);
        const std::size_t open = exchange.body.find("<Code>");
        const std::size_t close = exchange.body.find("</Code>");
        // For "<Code>AccessDenied</Code>" at the start of the body, open is 0 and close is 18, so
        // 18 - 0 - 6 = 12 characters are taken after the six of the opening tag. The bound of 80
        // keeps an odd answer from flooding the message.
        if (open != std::string::npos && close != std::string::npos && close > open && close - open < 80) {
            note += " " + exchange.body.substr(open + 6, close - open - 6);
        }
        return note + ")";
    }

    // Gives an Exchange for any HTTP answer, whatever its status, and an error only when no handle
    // could be made or the transfer failed. Judging the status is left to the callers.
    Result<Exchange> request(const char* method, const std::string& key, std::string_view body) {
        // No return stands between here and curl_easy_cleanup; a new early exit would have to
        // release the handle too.
        CURL* curl = curl_easy_init();
        if (!curl) return fail("could not start an object store request");
        Exchange exchange;
        // Keys are checked segments of [A-Za-z0-9._-]: nothing in them needs percent-encoding.
        const std::string url = m_options.endpoint + "/" + m_options.bucket + "/" + key;
        CurlList headers;
        // The hash must cover exactly the bytes sent. GET and DELETE pass an empty body and so
        // send the hash of zero bytes.
        headers.add("x-amz-content-sha256: " + sha256_hex(body));
        // curl 7.88 signs with the time of an x-amz-date header given to it, but sends its own beside it: the
        // header is given only for a fixed clock (tests), where the repeated line does no harm.
        if (m_options.clock) headers.add("x-amz-date: " + amz_date(m_options.clock()));
        headers.add("Expect:");  // no 100-continue round trip
        if (std::string_view(method) == "PUT") headers.add(std::string("Content-Type: ") + content_type_of(key));
        const std::string provider = "aws:amz:" + m_options.region + ":s3";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Names the verb on the request line; CURLOPT_POSTFIELDS and CURLOPT_NOBODY alone would
        // send POST and HEAD.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
        curl_easy_setopt(curl, CURLOPT_AWS_SIGV4, provider.c_str());
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_options.access_key.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_options.secret_key.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, m_options.timeout_seconds);
        // Keeps curl from using signals for timeouts, which would not suit a program with several
        // threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (std::string_view(method) == "PUT") {
            // curl does not copy this buffer; it stays valid because curl_easy_perform blocks
            // until the transfer ends. The explicit size lets a blob contain NUL bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else if (std::string_view(method) == "GET") {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        } else {
            // No answer body is read for DELETE, so a failed removal is reported by its status
            // without an error code.
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        }
        // The unary plus makes the lambda a plain function pointer, which the variadic
        // curl_easy_setopt needs. The body comes in pieces; returning a different count than was
        // given would abort the transfer.
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* into) {
            static_cast<std::string*>(into)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange.body);
        const CURLcode code = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &exchange.status);
        curl_easy_cleanup(curl);
        if (code != CURLE_OK) {
            return fail(std::string("could not reach the object store: ") + curl_easy_strerror(code));
        }
        return exchange;
    }

    S3Options m_options;
};

// One query parameter of a `s3://` spec; empty when absent. Values are taken as written (no percent-decoding):
// an endpoint is a plain URL.
std::string query_value(const std::string& query, const std::string& name) {
    std::size_t at = 0;
    // In "endpoint=X&region=eu" a search for "region" passes over "endpoint=X" and returns "eu".
    // After the last pair `at` is one past the size, which ends the loop.
    while (at <= query.size()) {
        const std::size_t end = std::min(query.find('&', at), query.size());
        const std::string pair = query.substr(at, end - at);
        if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return {};
}

std::string environment(const char* first, const char* second) {
    for (const char* name : {first, second}) {
        // A variable set to an empty string counts as unset, so the second name gets its turn.
        if (const char* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

}  // namespace

std::unique_ptr<Blobs> s3_blobs(S3Options options) {
    return std::make_unique<S3Blobs>(std::move(options));
}

Result<std::unique_ptr<Blobs>> blobs_from(const std::string& spec) {
    if (spec.starts_with("file:")) {
        if (spec.size() == 5) return fail("file: needs a folder");
        return file_blobs(spec.substr(5));
    }
    if (!spec.starts_with("s3://")) return fail("blobs are file:DIR or s3://BUCKET?endpoint=URL");
    const std::string rest = spec.substr(5);
    const std::size_t question = rest.find('?');
    S3Options options;
    // Without a "?" the position is npos, and substr then takes the whole rest.
    options.bucket = rest.substr(0, question);
    const std::string query = question == std::string::npos ? std::string() : rest.substr(question + 1);
    options.endpoint = query_value(query, "endpoint");
    // An absent or empty region leaves the default of S3Options in place.
    if (const std::string region = query_value(query, "region"); !region.empty()) options.region = region;
    options.access_key = environment("KIVRO_S3_ACCESS_KEY", "AWS_ACCESS_KEY_ID");
    options.secret_key = environment("KIVRO_S3_SECRET_KEY", "AWS_SECRET_ACCESS_KEY");
    if (options.bucket.empty() || options.bucket.find('/') != std::string::npos) return fail("s3:// needs a bucket");
    if (!options.endpoint.starts_with("http://") && !options.endpoint.starts_with("https://")) {
        return fail("s3:// needs endpoint=http(s)://HOST[:PORT]");
    }
    if (options.access_key.empty() || options.secret_key.empty()) {
        return fail("the object store's keys are not set (KIVRO_S3_ACCESS_KEY and KIVRO_S3_SECRET_KEY)");
    }
    return s3_blobs(std::move(options));
}

}  // namespace kivro::service::blobs
