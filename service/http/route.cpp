/*
 * Matches request paths to handlers and body limits, and holds the small helpers for reading
 * requests and building responses. `Routes::add` stores each pattern already split into segments;
 * a lookup splits the incoming path the same way and tries every entry with `fit`, which returns
 * the captures and a rank. The smallest rank wins, and among equal ranks the entry added first.
 * Lookups return pointers into the route table, so routes must all be added before such pointers
 * are kept.
 */
#include "http/route.h"

#include <algorithm>
#include <string_view>

namespace kivro::service::http {

namespace {

// The parts of `text` between the separators (one part, `text` itself, when it has none).
std::vector<std::string> split_at(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        // Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty
        // part. When no separator is left, `at` is `npos` and `substr` takes the whole remainder.
        parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

std::vector<std::string> split_path(const std::string& path) {
    // An empty result means the path is not absolute, and the lookups treat it as no match. "/" is
    // different: it gives one empty segment.
    if (path.empty() || path.front() != '/') return {};
    return split_at(std::string_view(path).substr(1), '/');
}

// Returns -1 for anything but a hex digit, which is how `percent_decode` recognises a malformed
// escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One round of %XX decoding; "+" stays "+" (paths are not form-encoded) and a malformed escape stays as it is.
std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be present, so a "%4" at the end of the text is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, which is "/".
                out.push_back(static_cast<char>(high * 16 + low));
                // Together with the loop's own step this passes the whole escape, so decoded
                // output is not decoded again: "%2541" becomes "%41", not "A".
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A segment such as "{slug}". The braces need a name between them, so "{}" is an ordinary literal.
bool is_capture(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// A segment such as "{key...}", which takes the rest of the path. The size check demands a name
// before the dots, so "{...}" counts as a plain capture.
bool is_rest_capture(const std::string& segment) {
    return is_capture(segment) && segment.size() > 5 && segment.compare(segment.size() - 4, 4, "...}") == 0;
}

// Strips the braces and any trailing dots: "{key...}" and "{key}" both give "key". Call it only on
// a segment that `is_capture` accepts, as it cuts the first and last characters unchecked.
std::string capture_name(const std::string& segment) {
    std::string name = segment.substr(1, segment.size() - 2);
    if (name.size() > 3 && name.ends_with("...")) name.resize(name.size() - 3);
    return name;
}

// How well a pattern fits: one rank per segment, literal (0) before capture (1) before rest (2); the smallest
// sequence wins, so a literal segment beats a capture at the first place where two patterns differ.
using Rank = std::vector<int>;

// Walks pattern and path side by side and returns nothing at the first segment that does not fit.
// For the path "/pets/new", the pattern "/pets/new" ranks {0, 0}, "/pets/{slug}" {0, 1} and
// "/pets/{key...}" {0, 2}, so they are preferred in that order.
std::optional<std::pair<Rank, std::map<std::string, std::string>>> fit(const std::vector<std::string>& pattern,
                                                                       const std::vector<std::string>& path) {
    Rank rank;
    std::map<std::string, std::string> captures;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string& want = pattern[i];
        if (is_rest_capture(want)) {
            // A rest capture needs at least one segment: "/files/{key...}" does not fit "/files".
            if (i >= path.size()) return std::nullopt;
            std::string rest;
            for (std::size_t j = i; j < path.size(); ++j) {
                const std::string decoded = percent_decode(path[j]);
                // An encoded separator inside a segment would change where the path goes once joined.
                if (decoded.empty() || decoded.find('/') != std::string::npos) return std::nullopt;
                if (j > i) rest += '/';
                rest += decoded;
            }
            captures[capture_name(want)] = rest;
            rank.push_back(2);
            // A rest capture uses up the path, so matching ends here and pattern segments after it
            // would not be looked at.
            return std::make_pair(rank, captures);
        }
        if (i >= path.size()) return std::nullopt;
        if (is_capture(want)) {
            if (path[i].empty()) return std::nullopt;
            captures[capture_name(want)] = percent_decode(path[i]);
            rank.push_back(1);
        } else {
            // The path segment is decoded before the comparison but the pattern is not, so
            // patterns are written in plain text: "/%61pi" fits "/api".
            if (percent_decode(path[i]) != want) return std::nullopt;
            rank.push_back(0);
        }
    }
    // The loop has already refused a path shorter than the pattern; this refuses one with segments
    // left over.
    if (pattern.size() != path.size()) return std::nullopt;
    return std::make_pair(rank, captures);
}

}  // namespace

std::optional<std::string> Request::param(const std::string& name) const {
    auto found = query.find(name);
    if (found == query.end()) return std::nullopt;
    return found->second;
}

// A parameter that is absent gives nothing, while one that is present but empty gives a list
// holding one empty string.
std::optional<std::vector<std::string>> Request::param_list(const std::string& name) const {
    auto value = param(name);
    if (!value) return std::nullopt;
    return split_at(*value, ',');
}

// The pointer leads into this request's `parts`, so it is valid only while the request lives and
// the part stays in place.
const FilePart* Request::part(const std::string& name) const {
    auto found = parts.find(name);
    return found == parts.end() ? nullptr : &found->second;
}

// The lookup is exact, so the caller must pass the name in lower case.
std::optional<std::string> Request::header(const std::string& lower_case_name) const {
    auto found = headers.find(lower_case_name);
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

Response Response::json(int status, const Json& value) {
    Response response;
    response.status = status;
    response.body = compact_text(value);
    return response;
}

Response Response::ordered(int status, const OrderedJson& value) {
    Response response;
    response.status = status;
    response.body = compact_text(value);
    return response;
}

// The body is an object with the single field "error" holding the text.
Response Response::error(int status, const std::string& text) {
    OrderedJson body = OrderedJson::object();
    body["error"] = text;
    return ordered(status, body);
}

Response Response::no_content() {
    Response response;
    response.status = 204;
    // A 204 response has no body, so the default content type is cleared.
    response.content_type.clear();
    return response;
}

void Routes::add(std::string method, std::string pattern, Handler handler, std::optional<BodyLimit> body_limit) {
    m_entries.push_back(Entry{std::move(method), split_path(pattern), std::move(handler), std::move(body_limit)});
}

// `path` is the path as it came in, still percent-encoded: segments are split first and decoded once each, so an
// encoded "/" never acts as a separator.
Routes::Match Routes::match(const std::string& method, const std::string& path) const {
    Match best;
    const std::vector<std::string> segments = split_path(path);
    if (segments.empty()) return best;
    std::optional<Rank> best_rank;
    for (const Entry& entry : m_entries) {
        auto fitted = fit(entry.segments, segments);
        if (!fitted) continue;
        // Set before the method is compared, so the caller can tell a path that exists under
        // another method from an unknown one.
        best.path_known = true;
        if (entry.method != method) continue;
        // Only a strictly smaller rank replaces the current best, which leaves a tie with the
        // earlier entry.
        if (best_rank && !(fitted->first < *best_rank)) continue;
        best_rank = fitted->first;
        best.handler = &entry.handler;
        best.captures = std::move(fitted->second);
    }
    return best;
}

// Finds the limit from the path alone, without the method. Entries that set no limit are skipped,
// so the best-fitting entry among those with one decides; null means none fits.
const BodyLimit* Routes::body_limit(const std::string& path) const {
    const std::vector<std::string> segments = split_path(path);
    if (segments.empty()) return nullptr;
    const BodyLimit* best = nullptr;
    std::optional<Rank> best_rank;
    for (const Entry& entry : m_entries) {
        if (!entry.body_limit) continue;
        auto fitted = fit(entry.segments, segments);
        if (!fitted || (best_rank && !(fitted->first < *best_rank))) continue;
        best_rank = std::move(fitted->first);
        best = &*entry.body_limit;
    }
    return best;
}

// Gives 0 when no route sets a limit.
std::size_t Routes::largest_body_limit() const {
    std::size_t largest = 0;
    for (const Entry& entry : m_entries) {
        if (entry.body_limit) largest = std::max(largest, entry.body_limit->bytes);
    }
    return largest;
}

}  // namespace kivro::service::http
