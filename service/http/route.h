// What an endpoint sees of a request and gives back. The HTTP layer (server.h) turns cpp-httplib's requests into
// these and back, adds CORS and the local-mode checks, and maps every failure to a JSON `error` body; endpoint
// handlers are plain functions of a Request, so they are written and tested without sockets.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace kivro::service::http {

// One part of a multipart/form-data body.
struct FilePart {
    std::string filename;
    std::string content_type;
    std::string content;
};

struct Request {
    std::string method;                                // "GET", "POST"
    std::string path;                                  // decoded path, without the query
    std::map<std::string, std::string> captures;       // named pattern parts, e.g. {"id": "…"}, percent-decoded
    std::multimap<std::string, std::string> query;     // decoded query parameters ("+" read as a space)
    std::multimap<std::string, std::string> headers;   // names in lower case
    std::string body;                                  // the raw body (empty for multipart: see `parts`)
    std::multimap<std::string, FilePart> parts;        // multipart fields and files by field name
    bool multipart = false;
    // A stable, non-reversible key of the caller (keyed hash of its address): per-client limits and like marks.
    std::string client_key;
    // The request carries the service owner's key (ServerOptions::owner_key): its sender is the person the service
    // runs for, whose shared pets need no review.
    bool from_owner = false;

    // The first value of a query parameter, or nothing when absent (present and empty gives "").
    std::optional<std::string> param(const std::string& name) const;
    // The first value of a query parameter split at its commas, or nothing when absent ("" gives one empty value).
    std::optional<std::vector<std::string>> param_list(const std::string& name) const;
    // The first multipart part of that field name, or nothing.
    const FilePart* part(const std::string& name) const;
    std::optional<std::string> header(const std::string& lower_case_name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Bytes kept elsewhere (a cached file), sent in place of `body` without being copied into the answer.
    std::shared_ptr<const std::string> shared_body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers (Cache-Control, …)

    static Response json(int status, const Json& value);
    static Response ordered(int status, const OrderedJson& value);
    // `{"error": text}`: every failure the pages can see has this shape; `text` is one sentence for the user.
    static Response error(int status, const std::string& text);
    static Response no_content();  // 204, empty body
};

using Handler = std::function<Response(const Request&)>;

// The most a route's request body may hold, and the 413 answer's `error` past it.
struct BodyLimit {
    std::size_t bytes = 0;
    std::string too_large_text;
};

// Routes by method and pattern. A pattern is a path whose segments are literal or `{name}` (one whole segment,
// no "/"), or ends in `{name...}` (the rest of the path, for files). Literal segments win over captures.
class Routes {
public:
    // `body_limit`: the route takes bodies up to this size; without one, the server's limit for small bodies holds.
    void add(std::string method, std::string pattern, Handler handler, std::optional<BodyLimit> body_limit = {});
    // The handler for a request, with its captures filled in; nothing when no pattern matches. `path` is the path
    // as sent (still percent-encoded): it is split at "/" first and each segment decoded once, so an encoded
    // separator ("%2F") never splits or joins segments (a `{name...}` capture refuses one). `path_known` tells a
    // path that exists under another method (405) from one that does not (404).
    struct Match {
        const Handler* handler = nullptr;
        std::map<std::string, std::string> captures;
        bool path_known = false;
    };
    Match match(const std::string& method, const std::string& path) const;
    // The body limit declared on the route that `path` (as sent) leads to under any method, so that a body is
    // measured before its method is looked at; nothing when that route declares none.
    const BodyLimit* body_limit(const std::string& path) const;
    // The largest body limit any route declares (0 when none does).
    std::size_t largest_body_limit() const;

private:
    struct Entry {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
        std::optional<BodyLimit> body_limit;
    };
    std::vector<Entry> m_entries;
};

}  // namespace kivro::service::http
