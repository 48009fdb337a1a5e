// Routes every request a page makes: `/ipc/<command>` to the bridge, `/fs/<absolute path>` to the data folder's
// `pets/` and `sounds/` trees, anything else to the built-in files.
#include <system_error>

#include "app/app.h"
#include "core/assets.h"
#include "core/text.h"
#include "platform/files.h"

namespace kivro {

namespace {

using platform::PageResponse;

PageResponse reply_response(CommandResult result) {
    if (!result) return PageResponse::text(400, result.error());
    PageResponse response;
    if (auto* bytes = std::get_if<Bytes>(&*result)) {
        response.content_type = "application/octet-stream";
        response.body = std::move(*bytes);
        return response;
    }
    const auto text = std::holds_alternative<JsonText>(*result)
                          ? std::move(std::get<JsonText>(*result).text)
                          : compact_text(std::get<OrderedJson>(*result));
    response.content_type = "application/json";
    response.body.assign(text.begin(), text.end());
    return response;
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;   // a trailing separator
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

// Serves a data file only when it is a regular file whose real path (symlinks and `..` resolved) lies in `pets/`
// or `sounds/`. The file is opened once and the check made on what was opened, so swapping the path for a symlink
// between the check and the read cannot serve anything else.
PageResponse serve_data_file(const Host& host, const std::string& requested) {
    auto data = host.data_folder();
    if (!data) return PageResponse::text(404, data.error());
    auto file = platform::read_regular_file(std::filesystem::path(requested));
    if (!file) return PageResponse::text(404, "not found");
    bool allowed = false;
    for (const char* tree : {"pets", "sounds"}) {
        std::error_code tree_ec;
        const auto root = std::filesystem::canonical(*data / tree, tree_ec);
        if (!tree_ec && inside(file->real_path, root)) allowed = true;
    }
    if (!allowed) return PageResponse::text(403, "this file is outside the app's data");
    PageResponse response;
    response.body = std::move(file->bytes);
    response.content_type = std::string(assets::mime_type(file->real_path.filename().string()));
    response.headers["cache-control"] = "no-store";
    return response;
}

PageResponse serve_asset(std::string path, const App& app) {
    if (path == "/" || path.empty()) path = "/index.html";
    auto bytes = assets::find(path);
    if (!bytes) return PageResponse::text(404, "not found");
    PageResponse response;
    response.body.assign(bytes->begin(), bytes->end());
    response.content_type = std::string(assets::mime_type(path));
    if (path.ends_with(".html"))
        response.headers["content-security-policy"] = app.content_security_policy(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return response;
}

}  // namespace

void App::handle_page_request(platform::PageRequest request, platform::Responder respond) {
    if (m_options.intercept_request && m_options.intercept_request(request, respond)) return;

    static constexpr std::string_view ipc = "/ipc/";
    if (request.path.starts_with(ipc)) {
        if (request.method != "POST") {
            respond(PageResponse::text(405, "commands are called with POST"));
            return;
        }
        Call call;
        call.command = request.path.substr(ipc.size());
        call.window = request.window;
        call.headers = std::move(request.headers);
        // Media types are case-insensitive: "Application/Octet-Stream" is a raw body too.
        const auto given = call.headers.find("content-type");
        const std::string type = text::ascii_lower(given == call.headers.end() ? "" : given->second);
        if (type.starts_with("application/octet-stream")) {
            call.raw = std::move(request.body);
        } else if (!request.body.empty()) {
            auto args = read_json(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
            if (args) call.args = std::move(*args);
            if (!args) {
                respond(PageResponse::text(400, "the arguments of " + call.command + " are not valid JSON"));
                return;
            }
        }
        m_bridge.dispatch(std::move(call),
                          [respond = std::move(respond)](CommandResult result) { respond(reply_response(std::move(result))); });
        return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        respond(PageResponse::text(405, "method not allowed"));
        return;
    }
    static constexpr std::string_view fs = "/fs/";
    if (request.path.starts_with(fs)) {
        respond(serve_data_file(m_host, request.path.substr(fs.size() - 1)));
        return;
    }
    respond(serve_asset(request.path, *this));
}

}  // namespace kivro
