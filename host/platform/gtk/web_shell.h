// The web side of the backend: one WebKitWebContext and one website data manager for the whole process, the
// app's `kivro` scheme, the web views of the windows, the link opener and the navigation fence.
//
// Pages live at `kivro://app/`; every request to the scheme goes to the page handler with the label of the
// window whose view made it. Pet views (labels starting "pet-") share one web process: they are created related
// to a hidden host view and share one settings object whose compositing policy is fixed from construction
// (changing it on a related view later brings the shared web process down).
//
// Everything here runs on the loop thread, except the responders handed to the page handler, which answer
// from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/event_loop.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

class WebShell {
public:
    static constexpr const char* scheme = "kivro";
    static constexpr const char* origin = "kivro://app/";

    // Where the web views keep what they keep: `data` their own data (local storage under `localstorage/`),
    // `cache` what they may lose (the HTTP and compiled-script caches).
    struct Profile {
        std::filesystem::path data;
        std::filesystem::path cache;
    };

    // `profile` empty: an ephemeral profile. `automation`: WebDriver may drive the views, with developer extras
    // (tests). `mock_capture_devices` (with automation only): the views see WebKit's simulated camera instead of
    // the machine's, so tests can take photos on machines without one.
    WebShell(GtkLoop& loop, std::optional<Profile> profile, bool automation = false, bool mock_capture_devices = false);
    ~WebShell();
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    void serve_pages(PageRequestHandler handler);
    // Where the link opener hands the URLs of links it cancelled (those `openable_link` lets out).
    void on_open_link(std::function<void(const std::string& url)> opener);
    // Answers the view an automation client (WebDriver) drives when it asks for a browsing context.
    void on_automation_view(std::function<WebKitWebView*()> provider);
    // Automated (test) builds only: pet pages get a one-way channel, `window.webkit.messageHandlers.petFrame`,
    // taking `{row, column}` for each frame change, so that a benchmark can hold a message per frame against
    // the sprite layer's own timer. `shower` gets the pet window's label and the cell.
    void on_pet_frame(std::function<void(const std::string& label, uint32_t row, uint32_t column)> shower);

    // A new, floating web view for the window `label` with `init_script` run at document start of its top
    // frame. The view is tied to the label for page requests.
    WebKitWebView* create_view(const std::string& label, const std::string& init_script);
    // The full address of a page given relative to the app's pages ("pet.html?id=a" → "kivro://app/pet.html?id=a").
    static std::string page_address(const std::string& url);
    // The label a view was created for; empty when unknown.
    static std::string label_of(WebKitWebView* view);

    WebKitWebContext* context() const { return m_context; }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, void* self);
    static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, void* self);
    static void on_web_process_gone(WebKitWebView* view, int reason, void*);
    static void on_pet_frame_message(WebKitUserContentManager* content, WebKitJavascriptResult* result, void* self);
    static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, void* self);
    static WebKitWebView* on_automation_view_wanted(WebKitAutomationSession* session, void* self);
    void handle(WebKitURISchemeRequest* request);
    void dispatch(PageRequest page, WebKitURISchemeRequest* request);
    // The one place web view settings are made. The main window paints without compositing: accelerated
    // compositing leaves opaque pages blank where GL is broken, and costs memory.
    WebKitSettings* new_settings(WebKitHardwareAccelerationPolicy policy) const;
    WebKitWebView* pet_host_view();

    GtkLoop& m_loop;
    bool m_automation = false;
    bool m_mock_capture_devices = false;
    WebKitWebContext* m_context = nullptr;
    WebKitSettings* m_pet_settings = nullptr;
    WebKitWebView* m_pet_host_view = nullptr;
    PageRequestHandler m_handler;
    std::function<void(const std::string&)> m_open_link;
    std::function<WebKitWebView*()> m_automation_view;
    std::function<void(const std::string&, uint32_t, uint32_t)> m_pet_frame;

    friend struct BodyReader;
};

}  // namespace kivro::platform::gtk
