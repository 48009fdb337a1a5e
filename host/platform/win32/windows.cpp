/*
 * Opens and drives the host's windows, each a frame that can hold a WebView2 view, kept in
 * `m_windows` by label. `start_web` has to succeed before `create` for a window to get a view. The
 * view arrives later in a callback, which finds the record again, sets up page requests, navigates
 * and runs the scripts that waited. Page requests go to the handler from `serve_pages`, and its
 * answers are posted back to the loop. A window ends with WM_NCDESTROY, where its record is
 * removed and its end reported.
 */
#include "platform/win32/windows.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>

#include "WebView2.h"
#include "platform/common/page_requests.h"
#include "platform/files.h"
#include "platform/loop_call.h"
#include "platform/win32/com.h"
#include "platform/win32/frame.h"
#include "platform/win32/system/text.h"
#include "platform/win32/system_queries.h"
#include "platform/win32/window_shape.h"

namespace kivro::platform::win32 {

namespace {

std::string hresult_text(HRESULT result) {
    return error_text(static_cast<DWORD>(result));
}

// Takes over a string allocated with CoTaskMemAlloc, as WebView2's getters return them, and frees
// it after converting. Null gives an empty string. The pointer must not be used afterwards.
std::string take_co_string(LPWSTR text) {
    if (text == nullptr) return {};
    std::string result = narrow(text);
    ::CoTaskMemFree(text);
    return result;
}

// Reads from the stream's current position in blocks of 64 KiB. A failed read ends the loop as the
// end of the data does, with the bytes received so far.
std::vector<uint8_t> read_stream(IStream* stream) {
    std::vector<uint8_t> bytes;
    if (stream == nullptr) return bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
        ULONG got = 0;
        const HRESULT result = stream->Read(buffer, sizeof buffer, &got);
        // Appended before the result is looked at, because the last read may return S_FALSE
        // together with data.
        if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        if (FAILED(result) || got == 0 || result == S_FALSE) break;
    }
    return bytes;
}

}  // namespace

// The shared WebView2 environment: one browser process and one profile for every window.
class WebEnvironment {
public:
    Com<ICoreWebView2Environment> environment;
};

// What is kept for one open window, from `create` until `forget`. `controller` and `view` stay
// null until the controller callback has run, so code that uses them has to test them first.
struct Win32Windows::Record {
    std::string label;
    WindowSpec spec;
    HWND window = nullptr;
    Com<ICoreWebView2Controller> controller;
    Com<ICoreWebView2> view;
    std::vector<std::string> pending_scripts;   // run once the view exists
    bool has_sheet = false;
    // Empty until `play_sprite` sets it, which in turn needs `has_sheet`.
    std::optional<SpriteFrame> frame;
    double sheet_scale = 1.0;
    // The window's shape (transparent windows): what was last given to it, and whether a capture is under way.
    std::optional<std::vector<desktop::ShapeRect>> shape;
    // Stops the timer from starting a second capture while one is under way; the end of the
    // capture clears it, whether it worked or not.
    bool capturing = false;
};

namespace {

// Lives on the stack of `create`. The window procedure reads it during WM_NCCREATE, while that
// call is still running, and must not keep a pointer to it.
struct CreateParameter {
    Win32Windows* windows;
    std::string label;
};

// The timer of a transparent window's shape captures.
constexpr UINT_PTR shape_timer = 0x4b53;

// The label of `window` among `records`, or empty when it is none of them.
template <typename Records>
std::string label_of(const Records& records, HWND window) {
    // A scan, because the records are keyed by label and not by handle. Both callers run it inside
    // `m_windows.locked`.
    for (const auto& [label, record] : records)
        if (record->window == window) return label;
    return {};
}

}  // namespace

Win32Windows::Win32Windows(Win32Loop& loop) : m_loop(loop), m_windows(loop) {
    register_frame_class(&Win32Windows::window_procedure);
}

Win32Windows::~Win32Windows() {
    // The handles are copied out first: DestroyWindow sends WM_NCDESTROY before it returns, and
    // `forget` then takes the record out of the map that would otherwise be walked here.
    const auto open = m_windows.locked([](const auto& records) {
        std::vector<HWND> list;
        list.reserve(records.size());
        for (const auto& [label, record] : records) list.push_back(record->window);
        return list;
    });
    // Cleared before the windows go, so that `forget` does not call into an owner that is itself
    // being torn down.
    m_on_gone = nullptr;
    m_on_close = nullptr;
    for (HWND window : open) ::DestroyWindow(window);
}

bool Win32Windows::has_web() const {
    return m_web && m_web->environment;
}

Status Win32Windows::start_web(const std::filesystem::path& profile_folder) {
    Status result;
    call_on_loop(m_loop, [&] {
        auto web = std::make_unique<WebEnvironment>();
        bool done = false;
        // Stays a failure until the callback writes to it, so leaving the message loop without an
        // answer is reported as an error.
        HRESULT outcome = E_FAIL;
        auto handler = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                               &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                               ICoreWebView2Environment*>::make([&](HRESULT created, ICoreWebView2Environment* environment) {
            outcome = created;
            // The argument is only lent for the length of the callback, so keeping the environment
            // takes a reference of its own.
            if (SUCCEEDED(created) && environment != nullptr) web->environment = Com<ICoreWebView2Environment>::share(environment);
            done = true;
            return S_OK;
        });
        // The first null selects the installed WebView2 runtime, and the second the default
        // options.
        const HRESULT started =
            ::CreateCoreWebView2EnvironmentWithOptions(nullptr, profile_folder.c_str(), nullptr, handler.get());
        if (FAILED(started)) {
            // This code means that no runtime was found, which the user can put right, so it gets
            // a text of its own.
            result = fail(started == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
                              ? webview2_missing_text
                              : "could not start the web view: " + hresult_text(started));
            return;
        }
        // The environment answers through the message loop, which runs here until it has.
        MSG message{};
        // GetMessageW returns 0 on WM_QUIT and -1 on an error, and both end the wait. Other
        // messages are dispatched meanwhile, so other handlers of this thread can run before
        // `start_web` returns.
        while (!done && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (FAILED(outcome) || !web->environment) {
            result = fail("could not start the web view: " + hresult_text(outcome));
            return;
        }
        // Stored only once the environment is there, so a failed first start leaves `has_web`
        // false.
        m_web = std::move(web);
    }, [&] { result = fail(loop_stopped_text); });
    return result;
}

void Win32Windows::serve_pages(PageRequestHandler handler) {
    m_pages = std::move(handler);
}

// Success means that the frame exists and, with an environment, that a view has been asked for,
// not that it is ready. If the view fails later, that is only written to stderr.
Status Win32Windows::create(const WindowSpec& spec) {
    Status result;
    call_on_loop(m_loop, [&] {
        if (m_windows.contains(spec.label)) {
            result = fail("a window labelled " + spec.label + " exists already");
            return;
        }
        auto owned = std::make_unique<Record>();
        owned->label = spec.label;
        owned->spec = spec;
        CreateParameter parameter{this, spec.label};
        // The window procedure already runs during this call, when no record exists yet, so its
        // handlers must cope with finding none.
        HWND window = create_frame(spec, &parameter);
        if (window == nullptr) {
            result = fail("could not create the window: " + last_error_text());
            return;
        }
        owned->window = window;
        // Stays valid after the move below, since only the owning pointer moves and not the
        // record.
        Record* raw = owned.get();
        // Added before the frame is shown, so that the messages which showing it causes can find
        // the record.
        m_windows.add(spec.label, std::move(owned));
        show_frame(window, spec);
        // Without an environment the window stays a bare frame, and `run_script` keeps queueing
        // its scripts.
        if (!has_web()) return;

        // The callback outlives this call, so it captures a copy of the label. It holds no pointer
        // to the record, because the window can be destroyed before the controller arrives.
        const std::string label = spec.label;
        auto completed = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                 &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                 ICoreWebView2Controller*>::make([this, label](HRESULT created,
                                                                              ICoreWebView2Controller* controller) {
            Record* record = m_windows.find(label);
            if (record == nullptr || FAILED(created) || controller == nullptr) {
                std::fprintf(stderr, "kivro: the web view of window %s failed: %s\n", label.c_str(),
                             hresult_text(created).c_str());
                return S_OK;
            }
            record->controller = Com<ICoreWebView2Controller>::share(controller);
            controller->get_CoreWebView2(record->view.put());
            RECT bounds{};
            ::GetClientRect(record->window, &bounds);
            // A view does not follow its parent's size by itself. WM_SIZE passes on later changes,
            // but those from before the controller existed were skipped, so the size is set here.
            controller->put_Bounds(bounds);
            if (record->spec.transparent) {
                // The background colour belongs to the second version of the interface; where the
                // runtime lacks it, the view keeps its default background.
                if (auto second = record->controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
                    second->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
                ::SetTimer(record->window, shape_timer, shape_capture_ms, nullptr);
            }
            Com<ICoreWebView2Settings> settings;
            if (SUCCEEDED(record->view->get_Settings(settings.put())) && settings) {
                settings->put_AreDevToolsEnabled(FALSE);
                settings->put_IsStatusBarEnabled(FALSE);
                settings->put_AreDefaultContextMenusEnabled(FALSE);
                settings->put_IsZoomControlEnabled(FALSE);
            }
            // Has to be registered before Navigate, or the first page would load without the
            // script.
            if (!record->spec.init_script.empty())
                record->view->AddScriptToExecuteOnDocumentCreated(wide(record->spec.init_script).c_str(), nullptr);

            // Every request to the pages' origin goes to the page handler, tagged with this window's label.
            const std::wstring filter = wide(std::string(page_origin) + "/*");
            record->view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            EventRegistrationToken token{};
            record->view->add_WebResourceRequested(
                Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
                        ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>::make(
                    [this, label](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* raw_args) {
                        // The handler is looked up at each request, so it may be set after the
                        // window exists. With no handler the request gets no answer from here and
                        // takes its normal course.
                        if (!m_pages || !m_web) return S_OK;
                        // The answer may come after this event has returned, so the arguments need
                        // a reference that lasts until then.
                        auto args = Com<ICoreWebView2WebResourceRequestedEventArgs>::share(raw_args);
                        Com<ICoreWebView2WebResourceRequest> request;
                        if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
                        PageRequest page;
                        page.window = label;
                        LPWSTR text = nullptr;
                        request->get_Uri(&text);
                        std::string uri = take_co_string(text);
                        request->get_Method(&text);
                        page.method = take_co_string(text);
                        // Cuts off the origin and leaves path, query and fragment. The minimum
                        // covers an address shorter than the origin, such as the empty one after a
                        // failed get_Uri, where substr would otherwise throw.
                        uri = uri.substr(std::min(uri.size(), std::strlen(page_origin)));
                        // The fragment goes first, so that a question mark inside it does not
                        // start a query: "/a?x=1#b?c" gives the path "/a" and the query "x=1".
                        if (const auto hash = uri.find('#'); hash != std::string::npos) uri.resize(hash);
                        if (const auto question = uri.find('?'); question != std::string::npos) {
                            page.query = uri.substr(question + 1);
                            uri.resize(question);
                        }
                        // Decoded after the split, so that an escaped question mark (%3F) stays
                        // part of the path.
                        auto path = percent_decoded(uri.empty() ? "/" : uri);
                        Com<ICoreWebView2HttpRequestHeaders> headers;
                        Com<ICoreWebView2HttpHeadersCollectionIterator> iterator;
                        if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
                            SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
                            BOOL more = FALSE;
                            iterator->get_HasCurrentHeader(&more);
                            // MoveNext updates `more`. If it fails, the loop stops with the
                            // headers read so far instead of reading the same one again.
                            while (more) {
                                LPWSTR name = nullptr;
                                LPWSTR value = nullptr;
                                if (SUCCEEDED(iterator->GetCurrentHeader(&name, &value)))
                                    add_header(page.headers, take_co_string(name), take_co_string(value));
                                if (FAILED(iterator->MoveNext(&more))) break;
                            }
                        }
                        Com<IStream> content;
                        // A request without a body has no content stream, and `page.body` stays
                        // empty.
                        if (SUCCEEDED(request->get_Content(content.put())) && content) page.body = read_stream(content.get());

                        Com<ICoreWebView2Deferral> deferral;
                        // The deferral keeps the request open after this event returns, so the
                        // page handler may answer later. The request waits until Complete is
                        // called, so the handler has to answer each one.
                        args->GetDeferral(deferral.put());
                        auto environment = m_web->environment;
                        auto* loop = &m_loop;
                        // The work is posted because WebView2's objects belong to the loop thread,
                        // wherever the handler answers from. The captured references keep the
                        // request alive until then, but the loop is a plain pointer and has to
                        // outlive the answers still to come.
                        const auto respond = [loop, args, deferral, environment](PageResponse response) {
                            loop->post([args, deferral, environment, response = std::move(response)] {
                                // WebView2 takes the headers as one text, with a line break
                                // between two headers and none after the last.
                                std::string header_lines = "Content-Type: " + response.content_type;
                                for (const auto& [name, value] : response.headers) header_lines += "\r\n" + name + ": " + value;
                                // SHCreateMemStream copies the bytes and returns a reference that
                                // is already ours, so it is adopted and not counted again.
                                Com<IStream> body = Com<IStream>::adopt(::SHCreateMemStream(
                                    response.body.data(), static_cast<UINT>(response.body.size())));
                                Com<ICoreWebView2WebResourceResponse> answer;
                                // The reason phrase follows the status alone: 304 is sent as "OK"
                                // and 404 as "Error".
                                if (SUCCEEDED(environment->CreateWebResourceResponse(
                                        body.get(), response.status, response.status < 400 ? L"OK" : L"Error",
                                        wide(header_lines).c_str(), answer.put())))
                                    args->put_Response(answer.get());
                                // Completed even when no response could be made; otherwise the
                                // page would go on waiting for this request.
                                if (deferral) deferral->Complete();
                            });
                        };
                        // Answered here, so the page handler only gets paths that could be
                        // decoded.
                        if (!path) {
                            respond(PageResponse::text(400, "bad address: the path is not validly escaped"));
                            return S_OK;
                        }
                        page.path = std::move(*path);
                        m_pages(std::move(page), respond);
                        return S_OK;
                    }).get(),
                &token);

            // Pages open no windows of their own: a link meant for a new window goes to the user's browser or
            // mail program (what `openable_link` lets out), anything else is dropped.
            record->view->add_NewWindowRequested(
                Handler<ICoreWebView2NewWindowRequestedEventHandler, &IID_ICoreWebView2NewWindowRequestedEventHandler,
                        ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs*>::make(
                    [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                        // Set before the address is looked at, so that WebView2 opens no window of
                        // its own even when the link is dropped.
                        args->put_Handled(TRUE);
                        LPWSTR text = nullptr;
                        args->get_Uri(&text);
                        const std::string uri = take_co_string(text);
                        if (openable_link(uri))
                            ::ShellExecuteW(nullptr, L"open", wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
                        return S_OK;
                    }).get(),
                &token);

            // Navigation starts only now, because the page's very first request already has to
            // meet the filter and the handlers above.
            const std::string address = std::string(page_origin) + "/" + record->spec.url;
            record->view->Navigate(wide(address).c_str());
            // `exchange` empties the queue as it hands it over. From here on `run_script` finds
            // the view and goes to it directly.
            for (const auto& script : std::exchange(record->pending_scripts, {}))
                record->view->ExecuteScript(wide(script).c_str(), nullptr);
            return S_OK;
        });
        // An error known at once becomes the result of `create`; a later one reaches the callback
        // as `created`.
        const HRESULT started = m_web->environment->CreateCoreWebView2Controller(raw->window, completed.get());
        if (FAILED(started)) result = fail("could not create the web view: " + hresult_text(started));
    }, [&] { result = fail(loop_stopped_text); });
    return result;
}

bool Win32Windows::exists(const std::string& label) {
    return m_windows.contains(label);
}

std::vector<std::string> Win32Windows::labels() {
    return m_windows.labels();
}

HWND Win32Windows::handle(const std::string& label) {
    Record* record = m_windows.find(label);
    return record == nullptr ? nullptr : record->window;
}

Result<PointI> Win32Windows::outer_position(const std::string& label) {
    return m_windows.with_window<PointI>(label, [](Record& record) -> Result<PointI> {
        RECT rect{};
        if (!::GetWindowRect(record.window, &rect)) return fail(last_error_text());
        return PointI{rect.left, rect.top};
    });
}

Result<SizeU> Win32Windows::outer_size(const std::string& label) {
    return m_windows.with_window<SizeU>(label, [](Record& record) -> Result<SizeU> {
        RECT rect{};
        if (!::GetWindowRect(record.window, &rect)) return fail(last_error_text());
        // Right and bottom lie one past the last pixel, so the plain difference is the size: 100
        // to 900 is 800.
        return SizeU{static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top)};
    });
}

Result<double> Win32Windows::scale_factor(const std::string& label) {
    return m_windows.with_window<double>(label,
                                         [](Record& record) -> Result<double> { return frame_scale(record.window); });
}

// The window counts as being on the monitor under its centre: from 100 to 900 that is 100 + 800 /
// 2 = 500. If the window's rectangle or the monitor cannot be read, the answer is empty and not an
// error.
Result<std::optional<Monitor>> Win32Windows::current_monitor(const std::string& label) {
    return m_windows.with_window<std::optional<Monitor>>(label, [](Record& record) -> Result<std::optional<Monitor>> {
        RECT rect{};
        if (!::GetWindowRect(record.window, &rect)) return std::optional<Monitor>{};
        auto monitor = monitor_at(PointI{rect.left + (rect.right - rect.left) / 2, rect.top + (rect.bottom - rect.top) / 2});
        if (!monitor) return std::optional<Monitor>{};
        return std::optional<Monitor>(*monitor);
    });
}

Result<bool> Win32Windows::is_visible(const std::string& label) {
    return m_windows.with_window<bool>(
        label, [](Record& record) -> Result<bool> { return ::IsWindowVisible(record.window) != FALSE; });
}

Status Win32Windows::minimize(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        ::ShowWindow(record.window, SW_MINIMIZE);
        return {};
    });
}

Status Win32Windows::unminimize(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        // SW_RESTORE would also bring a maximised window back to its normal size, so it is used on
        // a minimised one only.
        if (::IsIconic(record.window)) ::ShowWindow(record.window, SW_RESTORE);
        return {};
    });
}

// A window created without focus is also shown without being activated, so it does not take the
// keyboard from the program in use.
Status Win32Windows::show(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        ::ShowWindow(record.window, record.spec.focus_on_create ? SW_SHOW : SW_SHOWNOACTIVATE);
        return {};
    });
}

Status Win32Windows::focus(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        // Windows gives the foreground only to a process the user is working with (or one it was handed to,
        // as a second launch does); otherwise the taskbar button flashes instead.
        if (!::SetForegroundWindow(record.window)) ::FlashWindow(record.window, TRUE);
        ::SetFocus(record.window);
        return {};
    });
}

// The size is that of the client area in logical pixels: at a scale of 1.5, 400 × 300 becomes 600
// × 450. The borders are then added, because SetWindowPos expects the outer size.
Status Win32Windows::set_inner_size(const std::string& label, double width, double height) {
    return m_windows.with_window<void>(label, [width, height](Record& record) -> Status {
        const double scale = frame_scale(record.window);
        RECT rect{0, 0, static_cast<LONG>(std::lround(width * scale)), static_cast<LONG>(std::lround(height * scale))};
        ::AdjustWindowRectEx(&rect, static_cast<DWORD>(::GetWindowLongPtrW(record.window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongPtrW(record.window, GWL_EXSTYLE)));
        // Adding borders can move left and top below 0, so the size is the difference of the edges
        // and not right and bottom alone.
        if (!::SetWindowPos(record.window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
            return fail(last_error_text());
        return {};
    });
}

Status Win32Windows::set_position_logical(const std::string& label, double x, double y) {
    return m_windows.with_window<void>(label, [x, y](Record& record) -> Status {
        // The window's scale before the move is used, so at 1.25 a logical x of 100 becomes 125
        // whatever monitor lies there.
        const double scale = frame_scale(record.window);
        if (!::SetWindowPos(record.window, nullptr, static_cast<int>(std::lround(x * scale)),
                            static_cast<int>(std::lround(y * scale)), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return fail(last_error_text());
        return {};
    });
}

Status Win32Windows::set_position_physical(const std::string& label, int32_t x, int32_t y) {
    return m_windows.with_window<void>(label, [x, y](Record& record) -> Status {
        if (!::SetWindowPos(record.window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
            return fail(last_error_text());
        return {};
    });
}

Status Win32Windows::start_dragging(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        // The system's own move loop, as if the title bar had been grabbed with the button now held.
        ::ReleaseCapture();
        // The message below is posted and not sent, because the move loop lasts until the button
        // is released and would hold up this call.
        POINT cursor{};
        ::GetCursorPos(&cursor);
        ::PostMessageW(record.window, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
        return {};
    });
}

Status Win32Windows::destroy(const std::string& label) {
    return m_windows.with_window<void>(label, [](Record& record) -> Status {
        // This goes past WM_CLOSE, so the close handler is not asked. `forget` has already run
        // when the call returns, so `record` must not be used after it.
        if (!::DestroyWindow(record.window)) return fail(last_error_text());
        return {};
    });
}

Status Win32Windows::run_script(const std::string& label, const std::string& script) {
    return m_windows.with_window<void>(label, [&script](Record& record) -> Status {
        // Before the view exists the script waits in the record, and the controller callback runs
        // the queue in order. Success means queued or handed over; an error inside the script is
        // not reported, as no completion handler is given.
        if (!record.view) {
            record.pending_scripts.push_back(script);
            return {};
        }
        const HRESULT result = record.view->ExecuteScript(wide(script).c_str(), nullptr);
        if (FAILED(result)) return fail(hresult_text(result));
        return {};
    });
}

// The file is read to find out whether it can be; the record keeps the scale, not the image.
Status Win32Windows::set_sprite_sheet(const std::string& label, const SpriteSheet& sheet) {
    auto file = read_regular_file(sheet.file);
    if (!file) return fail("could not read the sprite sheet: " + file.error());
    return m_windows.with_window<void>(label, [&sheet](Record& record) -> Status {
        record.has_sheet = true;
        record.sheet_scale = sheet.scale;
        // A frame that is already set takes the new scale at once, without another `play_sprite`.
        if (record.frame) record.frame->scale = sheet.scale;
        return {};
    });
}

Status Win32Windows::play_sprite(const std::string& label, const SpriteAnimation& animation) {
    return m_windows.with_window<void>(label, [&animation](Record& record) -> Status {
        if (!record.has_sheet) return fail("the window has no sprite sheet");
        // `front` below needs at least one column.
        if (animation.columns.empty()) return fail("the animation has no frame");
        // The frame is the animation's first column: row 2 with columns 4, 5 and 6 gives row 2,
        // column 4.
        record.frame = SpriteFrame{animation.row, animation.columns.front(), record.sheet_scale};
        return {};
    });
}

Result<std::optional<SpriteFrame>> Win32Windows::sprite_frame(const std::string& label) {
    return m_windows.with_window<std::optional<SpriteFrame>>(
        label, [](Record& record) -> Result<std::optional<SpriteFrame>> { return record.frame; });
}

void Win32Windows::on_close_request(CloseRequestHandler handler) {
    m_on_close = std::move(handler);
}

void Win32Windows::on_window_gone(WindowGoneHandler handler) {
    m_on_gone = std::move(handler);
}

// Works in two halves. The first marks the record as capturing and asks the view for a PNG;
// `finish` runs when that is done, finds the record again and gives the window its new shape if it
// differs from the last one.
void Win32Windows::capture_shape(HWND window) {
    Com<ICoreWebView2> view;
    std::string label;
    m_windows.locked([&](auto& records) {
        for (auto& [name, record] : records) {
            if (record->window != window) continue;
            // Leaves `view` null, so the check after the lock ends the call, just as for a window
            // without a record.
            if (record->capturing || !record->view) return;
            record->capturing = true;
            // A reference of its own lets the capture be started after the lock is released.
            view = record->view;
            label = name;
        }
    });
    if (!view) return;
    Com<IStream> stream;
    // TRUE makes the stream free its memory on the last release; the copy held by `finish` keeps
    // it alive until the capture has been read.
    HRESULT started = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    const auto finish = [this, label, window, stream](HRESULT captured) -> HRESULT {
        std::optional<std::vector<desktop::ShapeRect>> shape;
        HGLOBAL memory = nullptr;
        ULARGE_INTEGER size{};
        // A seek by 0 from the current position tells where writing stopped, which is taken as the
        // PNG's length. The memory block itself can be larger than that.
        if (SUCCEEDED(captured) && SUCCEEDED(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size)) &&
            SUCCEEDED(::GetHGlobalFromStream(stream.get(), &memory))) {
            if (const auto* bytes = static_cast<const uint8_t*>(::GlobalLock(memory))) {
                // A client rectangle starts at 0, 0, so its right and bottom are the width and
                // height.
                RECT client{};
                ::GetClientRect(window, &client);
                auto read =
                    png_drawn_shape(std::span(bytes, static_cast<size_t>(size.QuadPart)), client.right, client.bottom);
                ::GlobalUnlock(memory);
                if (read) shape = std::move(*read);
            }
        }
        bool ours = false;
        bool changed = false;
        m_windows.locked([&](auto& records) {
            const auto found = records.find(label);
            // Meanwhile the window may have gone and another may have taken its label, so the
            // handle must match too; otherwise the capture is dropped.
            if (found == records.end() || found->second->window != window) return;
            ours = true;
            found->second->capturing = false;
            // The comparison spares the window a new region, and the redraw that comes with it, on
            // ticks where nothing changed. The first capture that can be read counts as a change,
            // because the record has no shape yet.
            changed = shape && found->second->shape != shape;
            if (changed) found->second->shape = shape;
        });
        if (!ours) return S_OK;
        // A failed capture keeps the shape the window has.
        if (changed) {
            // Done outside the lock, since SetWindowRgn sends messages to the window procedure,
            // whose handlers use `m_windows` themselves.
            const auto set = set_window_shape(window, *shape);
            if (!set) std::fprintf(stderr, "kivro: window %s: %s\n", label.c_str(), set.error().c_str());
        }
        return S_OK;
    };
    if (SUCCEEDED(started)) {
        started = view->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.get(),
                                       Handler<ICoreWebView2CapturePreviewCompletedHandler,
                                               &IID_ICoreWebView2CapturePreviewCompletedHandler, HRESULT>::make(finish)
                                           .get());
    }
    // If the capture could not start, no callback comes. `finish` is called directly to clear
    // `capturing`, or this window would not be captured again.
    if (FAILED(started)) finish(started);
}

// Called from WM_NCDESTROY, however the window came to its end. A window without a record is
// ignored.
void Win32Windows::forget(HWND window) {
    const std::string label = m_windows.locked([window](const auto& records) { return label_of(records, window); });
    auto record = label.empty() ? nullptr : m_windows.take(label);
    if (!record) return;
    // Close shuts the view down now, even if a reference to it is still held elsewhere.
    if (record->controller) record->controller->Close();
    record.reset();
    // Comes last, so that a handler which asks for this label or opens a new window under it meets
    // no old record.
    if (m_on_gone) m_on_gone(label);
}

LRESULT CALLBACK Win32Windows::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The first message that carries the creation parameter; it ties the window to its object for
    // those that follow.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        const auto* parameter = static_cast<const CreateParameter*>(create->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(parameter->windows));
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    auto* self = reinterpret_cast<Win32Windows*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // stored yet.
    if (self == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    const LONG_PTR extended = ::GetWindowLongPtrW(window, GWL_EXSTYLE);

    switch (message) {
    case WM_CLOSE: {
        const std::string label =
            self->m_windows.locked([window](const auto& records) { return label_of(records, window); });
        // A true answer from the handler keeps the window open. The label was copied under the
        // lock, and the handler runs outside it.
        if (!label.empty() && self->m_on_close && self->m_on_close(label)) return 0;
        ::DestroyWindow(window);
        return 0;
    }
    case WM_NCDESTROY:
        // This is the last message a window gets, so the record is there for the ones before it.
        self->forget(window);
        break;
    case WM_SIZE: {
        self->m_windows.locked([window](const auto& records) {
            for (const auto& [name, record] : records) {
                if (record->window == window && record->controller) {
                    RECT bounds{};
                    ::GetClientRect(window, &bounds);
                    record->controller->put_Bounds(bounds);
                }
            }
        });
        break;
    }
    case WM_DPICHANGED: {
        // Windows suggests a rectangle for the new DPI. Taking it as it is keeps the window in
        // place under the pointer during a drag between monitors.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_GETMINMAXINFO: {
        // The properties hold hundredths of a logical pixel: 36050 is 360.5, which at a scale of
        // 1.5 gives 540.75, rounded to 541. A missing property reads as 0.
        const auto min_width = reinterpret_cast<intptr_t>(::GetPropW(window, L"KivroMinWidth"));
        const auto min_height = reinterpret_cast<intptr_t>(::GetPropW(window, L"KivroMinHeight"));
        if (min_width > 0 || min_height > 0) {
            const double scale = frame_scale(window);
            RECT rect{0, 0, static_cast<LONG>(std::lround(static_cast<double>(min_width) / 100.0 * scale)),
                      static_cast<LONG>(std::lround(static_cast<double>(min_height) / 100.0 * scale))};
            ::AdjustWindowRectEx(&rect, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(extended));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // The limit applies to the outer size, which is why the borders were added to the
            // client size.
            info->ptMinTrackSize = POINT{rect.right - rect.left, rect.bottom - rect.top};
            return 0;
        }
        break;
    }
    case WM_TIMER:
        if (wparam == shape_timer) {
            // The shape matters only where the pointer is: a window it is away from is not captured.
            POINT pointer{};
            RECT bounds{};
            // Tested against the window's whole rectangle and not its region, so the shape is also
            // renewed while the pointer is over a clear part.
            if (::GetCursorPos(&pointer) && ::GetWindowRect(window, &bounds) && ::PtInRect(&bounds, pointer))
                self->capture_shape(window);
            return 0;
        }
        break;
    case WM_MOUSEACTIVATE:
        // The click still reaches the window, but the active window stays the one it was.
        if ((extended & WS_EX_NOACTIVATE) != 0) return MA_NOACTIVATE;
        break;
    case WM_ERASEBKGND:
        if ((extended & WS_EX_LAYERED) != 0) {
            RECT rect{};
            ::GetClientRect(window, &rect);
            HBRUSH key = ::CreateSolidBrush(transparent_key);
            ::FillRect(reinterpret_cast<HDC>(wparam), &rect, key);
            ::DeleteObject(key);
            // Tells Windows that the background is done, so it is not painted again with the class
            // brush.
            return 1;
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kivro::platform::win32
