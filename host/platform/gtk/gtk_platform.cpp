#include "platform/gtk/gtk_platform.h"

#include <X11/Xlib.h>
#undef Status
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/config.h"
#include "platform/common/http.h"

namespace kivro::platform::gtk {
namespace {

// $XDG_CACHE_HOME (an absolute path), else ~/.cache.
std::optional<std::filesystem::path> user_cache_home() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / ".cache";
    return std::nullopt;
}

// The web views' data in the data folder, their caches under the user's cache folder, where cleaners and backups
// expect what may be thrown away.
std::optional<WebShell::Profile> web_profile(GtkProcess& process) {
    auto home = process.user_data_home();
    if (!home) {
        std::fprintf(stderr, "[webview] %s; local storage lasts only until the app ends\n", home.error().c_str());
        return std::nullopt;
    }
    const auto data = *home / std::string(config::app_id) / "webview";
    const auto cache_home = user_cache_home();
    if (!cache_home) return WebShell::Profile{data, data / "cache"};
    // Earlier versions kept the caches inside the data folder: they are dropped, not moved.
    std::error_code ignored;
    std::filesystem::remove_all(data / "cache", ignored);
    return WebShell::Profile{data, *cache_home / std::string(config::app_id) / "webview"};
}

std::filesystem::path icon_dir() {
    auto dir = runtime_dir(std::string(config::app_id));
    return dir ? *dir : std::filesystem::path();
}

constexpr const char* no_xwayland_text =
    "Kivro needs XWayland to run in a Wayland session: pets place their own windows and stay above the others, "
    "which only X11 windows may do. Install XWayland (Debian's package xwayland) or log in to an X11 session.";

// A Wayland session whose X11 display (XWayland) could not be opened: the app cannot run, so it says why in a
// dialog drawn on Wayland itself (a user who started it from the menu sees no terminal), after writing it to the
// error output.
bool wayland_session() {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no Wayland session.
    return wayland && *wayland;
}

void show_missing_xwayland(int& argc, char**& argv) {
    // GTK's first start was limited to X11, so the backend list must change before this second
    // try. If that fails too, the text already on the error output is all the user gets.
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(&argc, &argv)) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "Kivro cannot start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", no_xwayland_text);
    gtk_window_set_title(GTK_WINDOW(dialog), "Kivro");
    // Runs a loop of its own until the dialog is closed; the platform's loop does not exist yet at
    // this point.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace

Result<std::unique_ptr<GtkPlatform>> GtkPlatform::create(int& argc, char**& argv, GtkOptions options) {
    // Copied before `gtk_init_check`, which removes GTK's own options from argv, so that a restart
    // can pass on the full command line.
    std::vector<std::string> args(argv, argv + argc);
    // The pointer and idle queries use their own X connection from watcher threads.
    XInitThreads();
    // Takes effect only when set before GTK is initialised.
    gdk_set_allowed_backends("x11");
    g_set_prgname("kivro");
    g_set_application_name(std::string(config::product_name).c_str());
    if (!gtk_init_check(&argc, &argv) && wayland_session()) {
        std::fprintf(stderr, "%s\n", no_xwayland_text);
        std::fflush(stderr);
        show_missing_xwayland(argc, argv);
        return std::unexpected(no_xwayland_text);
    }
    if (!gdk_display_get_default())
        return std::unexpected(
            "cannot open the X display (DISPLAY=" + std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "") + ")");
    // The input part gets the name of the display GTK really opened, so its separate connection
    // goes to the same one.
    const char* display_name = gdk_display_get_name(gdk_display_get_default());
    return std::unique_ptr<GtkPlatform>(new GtkPlatform(std::move(args), display_name ? display_name : "", options));
}

GtkPlatform::GtkPlatform(std::vector<std::string> args, const std::string& display_name, GtkOptions options)
    : m_process(m_loop, std::move(args), options.automation ? options.package_elevator : std::filesystem::path()),
      m_web(m_loop, web_profile(m_process), options.automation, options.mock_capture_devices),
      m_windows(m_loop, m_web, !(options.automation && options.page_sprites)),
      m_screen(m_loop),
      m_input(display_name),
      m_power(SysfsPower::default_root()),
      m_tray(m_loop, icon_dir()) {
    m_web.on_open_link([this](const std::string& url) {
        if (auto opened = m_process.open_url(url); !opened)
            std::fprintf(stderr, "[links] could not open %s: %s\n", url.c_str(), opened.error().c_str());
    });
    m_web.on_pet_frame([this](const std::string& label, uint32_t row, uint32_t column) {
        // One frame, held until the next message: the layer runs no timer of its own.
        (void)m_windows.play_sprite(label, SpriteAnimation{row, {column}, {1}, false});
    });
    m_web.on_automation_view([this]() -> WebKitWebView* {
        if (WebKitWebView* main = m_windows.view("main")) return main;
        for (const auto& label : m_windows.labels())
            if (WebKitWebView* any = m_windows.view(label)) return any;
        return nullptr;
    });
}

GtkPlatform::~GtkPlatform() = default;

Http& GtkPlatform::http() {
    return shared_http();
}

void GtkPlatform::serve_pages(PageRequestHandler handler) {
    m_web.serve_pages(std::move(handler));
}

namespace {

// One read of the clipboard's image, shared by the waiting thread and the loop's callback, which may come after
// the wait has given up.
struct ClipboardRead {
    std::mutex mutex;
    std::condition_variable answered_cv;
    bool answered = false;
    GdkPixbuf* image = nullptr;  // a reference of its own, or null when the clipboard holds no image

    ~ClipboardRead() {
        if (image) g_object_unref(image);
    }
};

void on_clipboard_image(GtkClipboard*, GdkPixbuf* image, gpointer data) {
    const std::unique_ptr<std::shared_ptr<ClipboardRead>> read(static_cast<std::shared_ptr<ClipboardRead>*>(data));
    std::lock_guard lock((*read)->mutex);
    if (image) (*read)->image = GDK_PIXBUF(g_object_ref(image));
    (*read)->answered = true;
    (*read)->answered_cv.notify_all();
}

}  // namespace

Result<std::optional<std::vector<uint8_t>>> GtkPlatform::clipboard_image() {
    // GTK converts whatever image type the owner offers (PNG, JPEG, BMP, ...) through gdk-pixbuf.
    auto read = std::make_shared<ClipboardRead>();
    m_loop.post([read] {
        gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_image,
                                    new std::shared_ptr<ClipboardRead>(read));
    });
    GdkPixbuf* image = nullptr;
    {
        std::unique_lock lock(read->mutex);
        if (!read->answered_cv.wait_for(lock, std::chrono::seconds(5), [&] { return read->answered; }))
            return std::unexpected(std::string("The clipboard did not answer. Try copying the picture again."));
        image = std::exchange(read->image, nullptr);
    }
    if (!image) return std::optional<std::vector<uint8_t>>();
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
        const std::string reason = error ? error->message : "unknown error";
        g_clear_error(&error);
        return std::unexpected("The picture on the clipboard could not be read: " + reason);
    }
    std::vector<uint8_t> png(reinterpret_cast<const uint8_t*>(buffer), reinterpret_cast<const uint8_t*>(buffer) + size);
    g_free(buffer);
    return std::optional<std::vector<uint8_t>>(std::move(png));
}

int GtkPlatform::run(std::function<void()> on_started) {
    return m_loop.run(std::move(on_started));
}

}  // namespace kivro::platform::gtk
