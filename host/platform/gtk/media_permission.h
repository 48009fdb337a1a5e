// Answers the permission requests of the app's web views. The camera (a pet photo on Create Pet) is granted to the
// main window's own page only: never to a pet page, to a page of another origin, for the microphone or for a
// screen capture. The camera's device list goes with the camera. Reading the clipboard stays allowed to every page,
// as before; anything else is refused.
//
// Runs on the loop thread, from the views' "permission-request" signal.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace kivro::platform::gtk {

// What a user-media request asks for.
struct MediaAsk {
    bool video = false;
    bool audio = false;
    bool display = false;
};

// Whether the page at `page_uri` in the window `label` may use the camera for `ask`.
bool camera_allowed(std::string_view label, std::string_view page_uri, MediaAsk ask);

// The "permission-request" handler: allows or denies `request` for `view`; always handles it (returns TRUE).
gboolean answer_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer);

}  // namespace kivro::platform::gtk
