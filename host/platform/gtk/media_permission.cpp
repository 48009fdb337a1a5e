/*
 * Decides at once on each permission request a web view raises. The handler finds the window's
 * label and the page's address, sorts the request by type and ends in a single allow or deny.
 * `camera_allowed` holds the camera rule apart from WebKit's objects, so it can be checked with
 * plain values.
 */
#include "platform/gtk/media_permission.h"

#include <cstdio>
#include <string>
#include <utility>

#include "platform/gtk/web_shell.h"

namespace kivro::platform::gtk {
namespace {

constexpr std::string_view main_label = "main";

// The page's own document: the app's origin, not only its scheme (a `kivro://other/` page is not ours).
bool app_page(std::string_view uri) {
    return uri.starts_with(WebShell::origin);
}

}  // namespace

bool camera_allowed(std::string_view label, std::string_view page_uri, MediaAsk ask) {
    // The request is granted or refused as a whole: video with audio, for example, gives false,
    // and the page does not get the camera alone.
    return label == main_label && app_page(page_uri) && ask.video && !ask.audio && !ask.display;
}

gboolean answer_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const std::string label = WebShell::label_of(view);
    const char* raw_uri = webkit_web_view_get_uri(view);
    // A view without an address yields an empty text, which then has to pass the same origin check
    // as any other.
    const std::string_view uri = raw_uri ? raw_uri : "";
    // Refusal is the starting value, so a request type that no branch below names is denied.
    bool allow = false;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        const MediaAsk ask{webkit_user_media_permission_is_for_video_device(media) != FALSE,
                           webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                           webkit_user_media_permission_is_for_display_device(media) != FALSE};
        allow = camera_allowed(label, uri, ask);
        if (!allow) {
            std::string what;
            for (const auto& [asked, name] : {std::pair{ask.video, "camera"}, std::pair{ask.audio, "microphone"},
                                              std::pair{ask.display, "screen"}}) {
                // Joins the names for the log: video and audio asked together read "camera and
                // microphone".
                if (asked) what += (what.empty() ? "" : " and ") + std::string(name);
            }
            std::fprintf(stderr, "[webview] refused the %s to the page of %s\n", what.c_str(), label.c_str());
        }
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        // The names of the cameras, which the page asks for along with a camera.
        allow = label == main_label && app_page(uri);
    } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
        allow = true;
    }
    if (allow) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // TRUE tells WebKit the request is dealt with, so its default handler does not run after the
    // answer given above.
    return TRUE;
}

}  // namespace kivro::platform::gtk
