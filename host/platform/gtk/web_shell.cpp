#include "platform/gtk/web_shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "core/config.h"
#include "core/text.h"
#include "platform/common/page_requests.h"
#include "platform/gtk/gobject.h"
#include "platform/gtk/media_permission.h"

namespace kivro::platform::gtk {
namespace {

constexpr const char* label_key = "kivro-window-label";
constexpr gsize body_chunk = gsize{256} * 1024;

bool header_safe(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

// Answers one scheme request on the loop thread and drops the backend's reference to it.
void finish(WebKitURISchemeRequest* request, const PageResponse& answer) {
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
    int status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                          soup_status_get_phrase(static_cast<guint>(status)));
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    // The page only sees a content type that travels in the headers, so it is always set there too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool has_content_type = false;
    for (const auto& [name, value] : answer.headers) {
        if (name.empty() || !header_safe(name) || !header_safe(value)) continue;
        if (text::ascii_lower(name) == "content-type") has_content_type = true;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (!has_content_type && header_safe(answer.content_type))
        soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    g_object_unref(request);
}

// The one answer of one request. Whoever answers first wins; a slot dropped unanswered (a handler that lost
// its responder) answers 500 so that the page's request does not hang.
class ResponseSlot {
public:
    ResponseSlot(GtkLoop& loop, WebKitURISchemeRequest* request) : m_loop(loop), m_request(request) {}
    ResponseSlot(const ResponseSlot&) = delete;
    ResponseSlot& operator=(const ResponseSlot&) = delete;
    ~ResponseSlot() { answer(PageResponse::text(500, "the request was not answered")); }

    void answer(PageResponse response) {
        if (m_answered.exchange(true)) return;
        WebKitURISchemeRequest* request = m_request;
        if (m_loop.is_loop_thread()) {
            finish(request, response);
        } else {
            m_loop.post([request, response = std::move(response)] { finish(request, response); });
        }
    }

private:
    GtkLoop& m_loop;
    WebKitURISchemeRequest* m_request;  // one reference, released by `finish`
    std::atomic<bool> m_answered{false};
};

bool inside_app(const std::string& uri) {
    return uri.starts_with(WebShell::origin);
}

// Frames may hold documents of these schemes; they never leave the app's origin.
bool frame_local_scheme(const std::string& uri) {
    return uri.starts_with("about:") || uri.starts_with("data:") || uri.starts_with("blob:");
}

constexpr guint meta_or_alt = GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK;

// WebKitGTK (2.50) crashes the whole app in `webkit_uri_scheme_request_get_http_body` when a request to a custom
// scheme carries a body backed by a Blob (a `File`, a `Blob`, a `FormData` holding one): it cannot resolve blob
// data in this process. Nothing in the request tells such a body apart before that call, so every page gets
// this script first, at document start: requests to the app's own scheme leave with their body read into
// bytes in the page. Other requests are untouched.
constexpr const char* blob_body_guard = R"js((() => {
  const ownScheme = (url) => { try { return new URL(String(url), location.href).protocol === "kivro:"; } catch { return false; } };
  const blobLike = (body) => body instanceof Blob || body instanceof FormData || body instanceof ReadableStream;
  const fetch = window.fetch.bind(window);
  window.fetch = function (input, init) {
    const request = input instanceof Request ? input : null;
    const risky = request ? request.body !== null : init !== undefined && init !== null && blobLike(init.body);
    if (!risky || !ownScheme(request ? request.url : input)) return fetch(input, init);
    const whole = new Request(input, init);
    return whole.arrayBuffer().then((body) => fetch(whole.url, {
      method: whole.method, headers: whole.headers, body, signal: whole.signal, cache: whole.cache,
      credentials: whole.credentials, redirect: whole.redirect, referrerPolicy: whole.referrerPolicy,
    }));
  };
  const open = XMLHttpRequest.prototype.open;
  const send = XMLHttpRequest.prototype.send;
  const target = new WeakMap();
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    target.set(this, url);
    return open.call(this, method, url, ...rest);
  };
  XMLHttpRequest.prototype.send = function (body) {
    if (!blobLike(body) || !ownScheme(target.get(this))) return send.call(this, body);
    const whole = new Response(body);
    const type = body instanceof FormData ? whole.headers.get("content-type") : null;
    whole.arrayBuffer().then((bytes) => {
      if (type) this.setRequestHeader("content-type", type);
      send.call(this, bytes);
    });
  };
  const beacon = navigator.sendBeacon && navigator.sendBeacon.bind(navigator);
  if (beacon) navigator.sendBeacon = function (url, data) {
    if (!blobLike(data) || !ownScheme(url)) return beacon(url, data);
    new Response(data).arrayBuffer().then((bytes) => beacon(url, bytes));
    return true;
  };
})();)js";

}  // namespace

// Reads a request's body stream to the end without blocking the loop, then hands the request on.
struct BodyReader {
    WebShell* shell;
    WebKitURISchemeRequest* request;  // one reference
    GInputStream* stream;             // owned
    PageRequest page;

    static void next(BodyReader* reader) {
        // The analyzer loses the fields of the aggregate made with `new` at the call site.
        // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
        g_input_stream_read_bytes_async(reader->stream, body_chunk, G_PRIORITY_DEFAULT, nullptr, &BodyReader::on_chunk,
                                        reader);
    }

    static void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BodyReader> reader(static_cast<BodyReader*>(data));
        GErrorBox error;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out());
        if (!bytes) {
            finish(reader->request,
                   PageResponse::text(400, std::string("the request body could not be read: ") + error.message()));
            g_object_unref(reader->stream);
            return;
        }
        gsize size = 0;
        auto* data_ptr = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
        if (size > 0) {
            reader->page.body.insert(reader->page.body.end(), data_ptr, data_ptr + size);
            g_bytes_unref(bytes);
            next(reader.release());
            return;
        }
        g_bytes_unref(bytes);
        g_input_stream_close(reader->stream, nullptr, nullptr);
        g_object_unref(reader->stream);
        reader->shell->dispatch(std::move(reader->page), reader->request);
    }
};

WebShell::WebShell(GtkLoop& loop, std::optional<Profile> profile, bool automation, bool mock_capture_devices)
    : m_loop(loop), m_automation(automation), m_mock_capture_devices(automation && mock_capture_devices) {
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (profile) {
        std::string data_dir = profile->data.string();
        std::string cache_dir = profile->cache.string();
        data_manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                                data_dir.c_str(), "base-cache-directory",
                                                                cache_dir.c_str(), nullptr));
    } else {
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    m_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data_manager, nullptr));
    g_object_unref(data_manager);
    // A moderate memory cache: preloaded scripts and fonts are taken from it when used. The document-viewer model
    // keeps none, so each of them would be fetched a second time.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    webkit_web_context_register_uri_scheme(m_context, scheme, &WebShell::on_scheme_request, this, nullptr);
    // Secure and CORS-enabled, never local: local schemes cannot load ES modules.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    // Built before any pet view exists: the policy is part of the shared process's construction.
    //
    // Pet windows are composited. Without compositing, WebKit merges each repainted area into the view's
    // backing store by drawing it over the old pixels, so on a transparent page every pixel that turns
    // transparent keeps what was there before: a walking pet leaves a trail of itself, a hidden bubble its
    // outline. The compositor clears each frame before drawing it.
    m_pet_settings = new_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

    if (m_automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        g_signal_connect(m_context, "automation-started", G_CALLBACK(&WebShell::on_automation_started), this);
    }
}

void WebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, void* self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(std::string(config::version).c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&WebShell::on_automation_view_wanted), self);
}

WebKitWebView* WebShell::on_automation_view_wanted(WebKitAutomationSession*, void* self) {
    auto* shell = static_cast<WebShell*>(self);
    return shell->m_automation_view ? shell->m_automation_view() : nullptr;
}

WebShell::~WebShell() {
    if (m_pet_host_view) {
        gtk_widget_destroy(GTK_WIDGET(m_pet_host_view));
        g_object_unref(m_pet_host_view);
    }
    g_object_unref(m_pet_settings);
    g_object_unref(m_context);
}

void WebShell::serve_pages(PageRequestHandler handler) {
    m_handler = std::move(handler);
}
void WebShell::on_open_link(std::function<void(const std::string&)> opener) {
    m_open_link = std::move(opener);
}
void WebShell::on_automation_view(std::function<WebKitWebView*()> provider) {
    m_automation_view = std::move(provider);
}

void WebShell::on_pet_frame(std::function<void(const std::string& label, uint32_t row, uint32_t column)> shower) {
    m_pet_frame = std::move(shower);
}

void WebShell::on_pet_frame_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, void* data) {
    auto* self = static_cast<WebShell*>(data);
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(content), label_key));
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!label || !self->m_pet_frame || !jsc_value_is_object(value)) return;
    const auto cell = [value](const char* name) -> std::optional<uint32_t> {
        JSCValue* field = jsc_value_object_get_property(value, name);
        std::optional<uint32_t> number;
        if (jsc_value_is_number(field)) {
            const double n = jsc_value_to_double(field);
            if (n >= 0 && n < 65536 && n == std::floor(n)) number = static_cast<uint32_t>(n);
        }
        g_object_unref(field);
        return number;
    };
    const auto row = cell("row");
    const auto column = cell("column");
    if (row && column) self->m_pet_frame(label, *row, *column);
}

namespace {
// Pets sound when they are petted, dropped or cry, not only on a click. The views' default autoplay policy lets
// only silent media start without a gesture, which keeps a page's audio context suspended until the user
// presses something in it; every view of ours is allowed to sound from the start.
WebKitWebsitePolicies* sounding_policies() {
    return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}
}  // namespace

WebKitSettings* WebShell::new_settings(WebKitHardwareAccelerationPolicy policy) const {
    // Media may also start without a gesture (see sounding_policies).
    return WEBKIT_SETTINGS(g_object_new(WEBKIT_TYPE_SETTINGS, "hardware-acceleration-policy", policy,
                                        "enable-media-stream", TRUE, "enable-developer-extras",
                                        m_automation ? TRUE : FALSE, "enable-write-console-messages-to-stdout",
                                        m_automation ? TRUE : FALSE, "enable-back-forward-navigation-gestures", FALSE,
                                        "media-playback-requires-user-gesture", FALSE, "enable-mock-capture-devices",
                                        m_mock_capture_devices ? TRUE : FALSE, nullptr));
}

WebKitWebView* WebShell::pet_host_view() {
    if (!m_pet_host_view) {
        // Never shown: it only anchors the web process all pet views share. Its blank document gives that
        // process a page from the start, which automation clients need to see the related pet pages.
        WebKitWebsitePolicies* policies = sounding_policies();
        m_pet_host_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings",
                                                       m_pet_settings, "website-policies", policies,
                                                       "is-controlled-by-automation", m_automation ? TRUE : FALSE,
                                                       nullptr));
        g_object_unref(policies);
        g_object_ref_sink(m_pet_host_view);
        webkit_web_view_load_uri(m_pet_host_view, "about:blank");
    }
    return m_pet_host_view;
}

std::string WebShell::page_address(const std::string& url) {
    if (url.starts_with(std::string(scheme) + ":")) return url;
    std::string_view relative = url;
    while (relative.starts_with('/')) relative.remove_prefix(1);
    return std::string(origin) + std::string(relative);
}

std::string WebShell::label_of(WebKitWebView* view) {
    if (!view) return {};
    const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), label_key));
    return label ? label : "";
}

WebKitWebView* WebShell::create_view(const std::string& label, const std::string& init_script) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* guard = webkit_user_script_new(blob_body_guard, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, guard);
    webkit_user_script_unref(guard);
    if (!init_script.empty()) {
        WebKitUserScript* script =
            webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    if (m_automation && m_pet_frame && label.starts_with("pet-")) {
        g_object_set_data_full(G_OBJECT(content), label_key, g_strdup(label.c_str()), g_free);
        g_signal_connect(content, "script-message-received::petFrame", G_CALLBACK(&WebShell::on_pet_frame_message),
                         this);
        webkit_user_content_manager_register_script_message_handler(content, "petFrame");
    }

    gboolean automation = m_automation ? TRUE : FALSE;
    GObject* object = nullptr;
    WebKitWebsitePolicies* policies = sounding_policies();
    if (label.starts_with("pet-")) {
        // A related view takes its automation flag from the view it is related to.
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", pet_host_view(), "settings",
                                       m_pet_settings, "user-content-manager", content, "website-policies", policies,
                                       nullptr));
    } else {
        WebKitSettings* settings = new_settings(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        object = G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "settings", settings,
                                       "user-content-manager", content, "website-policies", policies,
                                       "is-controlled-by-automation", automation, nullptr));
        g_object_unref(settings);
    }
    g_object_unref(policies);
    g_object_unref(content);
    auto* view = WEBKIT_WEB_VIEW(object);
    g_object_set_data_full(object, label_key, g_strdup(label.c_str()), g_free);

    g_signal_connect(view, "decide-policy", G_CALLBACK(&WebShell::on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&WebShell::on_web_process_gone), nullptr);

    g_signal_connect(view, "permission-request", G_CALLBACK(&answer_permission_request), nullptr);
    return view;
}

namespace {
constexpr const char* restarts_key = "kivro-web-process-restarts";
// A page whose web process keeps ending is given up after this many restarts in a row within a minute.
constexpr int restarts_allowed = 3;
constexpr gint64 restart_window_us = G_GINT64_CONSTANT(60) * G_USEC_PER_SEC;

struct Restarts {
    int count = 0;
    gint64 since_us = 0;
};
}  // namespace

void WebShell::on_web_process_gone(WebKitWebView* view, int reason, void*) {
    const std::string label = label_of(view);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                                                                          : "was ended";
    auto* restarts = static_cast<Restarts*>(g_object_get_data(G_OBJECT(view), restarts_key));
    if (!restarts) {
        restarts = new Restarts;
        g_object_set_data_full(G_OBJECT(view), restarts_key, restarts,
                               [](gpointer data) { delete static_cast<Restarts*>(data); });
    }
    const gint64 now = g_get_monotonic_time();
    if (now - restarts->since_us > restart_window_us) *restarts = Restarts{0, now};
    if (++restarts->count > restarts_allowed) {
        std::fprintf(stderr, "[webview] the page of %s %s again; it is not started anew\n", label.c_str(), why);
        std::fflush(stderr);
        return;
    }
    // The window stays; without its page it would show nothing at all (a pet would vanish, the main window
    // would go blank). The page starts again in a new web process.
    std::fprintf(stderr, "[webview] the page of %s %s; starting it again\n", label.c_str(), why);
    std::fflush(stderr);
    webkit_web_view_reload(view);
}

int WebShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, int kind, void* data) {
    auto* shell = static_cast<WebShell*>(data);
    auto type = static_cast<WebKitPolicyDecisionType>(kind);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response_decision));
        if (uri && inside_app(uri)) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw_uri ? raw_uri : "";
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    bool primary_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_get_mouse_button(action) == 1 && (modifiers & meta_or_alt) == 0;
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool new_tab_keys = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
    // The link opener: a primary click on an outside link that asks for a new window (target "_blank", its own
    // or the document's <base>) or is made with Ctrl or Shift goes to the desktop's opener. A click the page
    // cancelled never gets here.
    if (primary_click && (new_window || new_tab_keys) && openable_link(uri)) {
        webkit_policy_decision_ignore(decision);
        if (shell->m_open_link) shell->m_open_link(uri);
        return TRUE;
    }
    // Pages never open windows and never leave the app's origin.
    if (new_window || !(inside_app(uri) || frame_local_scheme(uri))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void WebShell::on_scheme_request(WebKitURISchemeRequest* request, void* self) {
    static_cast<WebShell*>(self)->handle(request);
}

void WebShell::handle(WebKitURISchemeRequest* request) {
    g_object_ref(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GErrorBox error;
    GUri* parsed = g_uri_parse(uri ? uri : "", G_URI_FLAGS_ENCODED, error.out());
    if (!parsed) {
        finish(request, PageResponse::text(400, std::string("bad address: ") + error.message()));
        return;
    }
    std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string raw_path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    std::string query = g_uri_get_query(parsed) ? g_uri_get_query(parsed) : "";
    g_uri_unref(parsed);
    if (host != "app") {
        finish(request, PageResponse::text(404, "not found"));
        return;
    }

    PageRequest page;
    auto decoded = percent_decoded(raw_path);
    if (!decoded) {
        finish(request, PageResponse::text(400, "bad address: the path is not validly escaped"));
        return;
    }
    page.path = std::move(*decoded);
    if (!page.path.starts_with('/')) page.path.insert(page.path.begin(), '/');
    page.query = std::move(query);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    page.method = method && *method ? method : "GET";
    page.window = label_of(webkit_uri_scheme_request_get_web_view(request));

    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            +[](const char* name, const char* value, gpointer data) {
                add_header(*static_cast<std::map<std::string, std::string>*>(data), name, value);
            },
            &page.headers);
    }

    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        BodyReader::next(new BodyReader{this, request, body, std::move(page)});
        return;
    }
    dispatch(std::move(page), request);
}

void WebShell::dispatch(PageRequest page, WebKitURISchemeRequest* request) {
    auto slot = std::make_shared<ResponseSlot>(m_loop, request);
    if (!m_handler) {
        slot->answer(PageResponse::text(503, "the app is not serving pages yet"));
        return;
    }
    m_handler(std::move(page), [slot](PageResponse response) { slot->answer(std::move(response)); });
}

}  // namespace kivro::platform::gtk
