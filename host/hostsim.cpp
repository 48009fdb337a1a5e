// kivro-hostsim: the whole host on a simulated desktop, driven by JSON lines on stdin, answering on stdout.
//
//   kivro-hostsim [--hold] [--autostart] [--http HOST:PORT] [--pages DIR] [--service URL] [--updates URL]
//                 [--update-key KEY] [--program-folder DIR]
//
// `--autostart` starts as the desktop's login entry does: the pets come out, the main window stays closed.
// `--updates` replaces the update manifest addresses (one address), `--update-key` the minisign public key that
// updates are checked with (Base64 of the key file), `--program-folder` the folder the simulated program runs
// from (a bundle installation a test laid out, which updates are installed into).
//
// The protocol (calls, sim operations, answers, events, lifecycle lines) is a contract that tests outside the
// host rely on: extend it, never change what exists.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "app/app.h"
#include "core/assets.h"
#include "core/text.h"
#include "hostsim/base64.h"
#include "hostsim/http_server.h"
#include "platform/files.h"
#include "platform/sim/sim.h"

namespace {

using kivro::Json;
using kivro::OrderedJson;
namespace sim = kivro::platform::sim;
namespace platform = kivro::platform;

// The top-level "id" of a line that does not read as a whole (nested too deep, a NUL byte, a syntax error
// further on), so that the refusal still reaches the caller that sent it. Read by the parser's event interface,
// which builds nothing and keeps no stack of its own per level: any depth costs the same. Null when the line has
// no scalar id before the point where it stops being JSON.
class IdReader : public nlohmann::json_sax<Json> {
public:
    static Json id_of(std::string_view text) {
        IdReader reader;
        // Up to a NUL byte: what follows one is not part of the line's JSON text.
        text = text.substr(0, text.find('\0'));
        (void)Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, false);
        return reader.m_id;
    }

    bool null() override { return scalar(nullptr); }
    bool boolean(bool value) override { return scalar(value); }
    bool number_integer(number_integer_t value) override { return scalar(value); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
    bool string(string_t& value) override { return scalar(value); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        m_at_id = m_depth == 1 && name == "id";
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool scalar(Json value) {
        if (m_at_id && m_depth == 1) m_id = std::move(value);
        m_at_id = false;
        return true;
    }
    bool open() {
        m_at_id = false;
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    std::size_t m_depth = 0;
    bool m_at_id = false;
    Json m_id = nullptr;
};

// Writes one JSON value per line to stdout. Answers, events and lifecycle lines may come from
// different threads, so the text, its newline and the flush happen under one lock; otherwise lines
// could be mixed together. The flush lets a reader on a pipe see a line at once.
class Output {
public:
    void line(const OrderedJson& value) {
        // Built before the lock is taken, so a large payload does not hold up other writers during
        // formatting.
        const auto text = kivro::compact_text(value);
        std::lock_guard lock(m_mutex);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_mutex;
};

struct Options {
    bool hold = false;
    bool autostart = false;
    std::string http, pages, service, updates, update_key, program_folder;
};

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (arg == "--hold") {
            options.hold = true;
        } else if (arg == "--autostart") {
            options.autostart = true;
        } else if (arg == "--http"             ? !value(options.http)
                   : arg == "--pages"          ? !value(options.pages)
                   : arg == "--service"        ? !value(options.service)
                   : arg == "--updates"        ? !value(options.updates)
                   : arg == "--update-key"     ? !value(options.update_key)
                   : arg == "--program-folder" ? !value(options.program_folder)
                                               : true) {
            std::cerr << "usage: kivro-hostsim [--hold] [--autostart] [--http HOST:PORT] [--pages DIR] [--service URL]"
                         " [--updates URL] [--update-key KEY] [--program-folder DIR]\n";
            return std::nullopt;
        }
    }
    return options;
}

// An absent key or a value of the wrong type throws, which read_stdin turns into a "bad line"
// answer.
platform::RectI rect_of(const Json& j) {
    return {j.at("x").get<int32_t>(), j.at("y").get<int32_t>(), j.at("width").get<uint32_t>(),
            j.at("height").get<uint32_t>()};
}

OrderedJson window_json(const sim::SimWindow& w) {
    return {{"label", w.label},
            {"url", w.url},
            {"title", w.title},
            {"x", w.x},
            {"y", w.y},
            {"width", w.width},
            {"height", w.height},
            {"scale", w.scale},
            {"visible", w.visible},
            {"minimized", w.minimized},
            {"focused", w.focused},
            {"decorations", w.spec.decorations},
            {"transparent", w.spec.transparent},
            {"always_on_top", w.spec.always_on_top},
            {"skip_taskbar", w.spec.skip_taskbar},
            {"resizable", w.spec.resizable},
            {"sprite",
             w.sprite ? OrderedJson{{"row", w.sprite->row}, {"column", w.sprite->column}, {"scale", w.sprite->scale}}
                      : OrderedJson(nullptr)}};
}

// The label a page served over HTTP stands for: `?label=` when given, else "pet-<id>" for the pet page, else "main".
std::string label_for(const platform::PageRequest& request) {
    std::string label = "main";
    std::string id;
    size_t start = 0;
    const auto& q = request.query;
    // The bound includes the end, so an empty query gives one empty pair and then stops. For
    // "/pet.html" with "id=7" the loop stores 7 and the result is "pet-7".
    while (start <= q.size()) {
        // min turns a search that found no '&' into the end of the query.
        const auto end = std::min(q.find('&', start), q.size());
        const auto pair = q.substr(start, end - start);
        // A pair without '=' is a key with an empty value, because substr with npos takes the
        // whole pair.
        const auto eq = pair.find('=');
        auto key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Returning at once makes the label win over an id that came earlier in the query. Of
        // several ids the last one counts.
        if (key == "label") return value;
        if (key == "id") id = value;
        start = end + 1;
    }
    if (request.path == "/pet.html" && !id.empty()) label = "pet-" + id;
    return label;
}

class Driver {
public:
    Driver(Options options) : m_options(std::move(options)) {}

    int main() {
        kivro::AppOptions app_options;
        app_options.service_base_url = m_options.service;
        app_options.login_start = m_options.autostart;
        if (!m_options.updates.empty()) app_options.update_urls = {m_options.updates};
        app_options.update_public_key = m_options.update_key;
        if (!m_options.program_folder.empty()) m_platform.set_program_folder(m_options.program_folder);
        app_options.on_ready = [this] {
            m_out.line({{"lifecycle", "ready"}});
            {
                std::lock_guard lock(m_boot_mutex);
                m_ready = true;
            }
            m_boot_wake.notify_all();
        };
        app_options.on_restored = [this] { m_out.line({{"lifecycle", "restored"}}); };
        m_app.emplace(m_platform, std::move(app_options));
        m_app->events().set_observer(
            [this](std::string_view name, const OrderedJson& payload, const std::optional<std::string>& to) {
                OrderedJson line = {{"event", std::string(name)},
                                    {"to", to ? OrderedJson(*to) : OrderedJson(nullptr)},
                                    {"payload", payload}};
                m_out.line(line);
                if (m_http) m_http->broadcast(kivro::compact_text(line));
            });
        m_platform.on_open_url([this](const std::string& url) { m_out.line({{"os", "open"}, {"url", url}}); });
        // A restart ends the simulated process like an exit (code 0); the line says which program would start
        // ("" for the same one).
        m_platform.on_restart([this](const std::string& program) {
            m_out.line({{"os", "restart"}, {"program", program}});
        });

        if (!m_options.http.empty()) {
            m_http.emplace([this](platform::PageRequest request, platform::Responder respond) {
                serve_http(std::move(request), std::move(respond));
            });
            if (auto started = m_http->start(m_options.http); !started) {
                std::cerr << "kivro-hostsim: " << started.error() << "\n";
                return 2;
            }
            m_out.line({{"lifecycle", "http"}, {"port", m_http->port()}});
        }

        m_booted = !m_options.hold;
        std::thread(&Driver::read_stdin, this).detach();
        if (m_options.hold) {
            std::unique_lock lock(m_boot_mutex);
            m_boot_wake.wait(lock, [this] { return m_booted; });
        }
        const int code = m_app->run();
        // A request that ended the process (the tray's quit) is answered before the exit line, which is last.
        {
            std::unique_lock lock(m_requests_mutex);
            m_requests_done.wait_for(lock, std::chrono::seconds(2), [this] { return m_requests_in_flight == 0; });
        }
        m_out.line({{"lifecycle", "exit"}, {"code", code}});
        std::fflush(stdout);
        // Detached threads (watchers, stdin) may still hold references: end without unwinding them.
        std::_Exit(code);
    }

private:
    void serve_http(platform::PageRequest request, platform::Responder respond) {
        const bool page_file =
            request.method == "GET" && !request.path.starts_with("/ipc/") && !request.path.starts_with("/fs/");
        std::string path = request.path == "/" ? "/index.html" : request.path;
        const bool html = page_file && path.ends_with(".html");
        const std::string label = label_for(request);
        if (request.method == "GET" && path == "/__kivro/config.js") {
            // The page configuration the app injects before any page script; a script file rather than an
            // inline script, so the pages' Content-Security-Policy holds over HTTP too.
            const std::string script = m_app->init_script(label) + "window.__KIVRO__.http=true;";
            platform::PageResponse response;
            response.content_type = "text/javascript; charset=utf-8";
            response.body.assign(script.begin(), script.end());
            respond(std::move(response));
            return;
        }
        auto inject = [html, label, respond, app = &*m_app](platform::PageResponse response) {
            if (html && response.status == 200) {
                std::string text(response.body.begin(), response.body.end());
                std::string encoded;
                for (const char ch : label) {
                    const auto c = static_cast<unsigned char>(ch);
                    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
                        encoded += static_cast<char>(c);
                    } else {
                        static const char* hex = "0123456789ABCDEF";
                        encoded += '%';
                        encoded += hex[c >> 4];
                        encoded += hex[c & 15];
                    }
                }
                const std::string script = "<script src=\"/__kivro/config.js?label=" + encoded + "\"></script>";
                const auto head = text.find("<head>");
                text.insert(head == std::string::npos ? 0 : head + 6, script);
                response.headers["content-security-policy"] = app->content_security_policy(text);
                response.body.assign(text.begin(), text.end());
            }
            respond(std::move(response));
        };
        if (page_file && !m_options.pages.empty() && path.find("..") == std::string::npos) {
            // Only files really inside the pages folder: a symlink in it that leads out is not served.
            auto file = kivro::platform::read_regular_file(m_options.pages + path);
            std::error_code error;
            const auto root = std::filesystem::canonical(m_options.pages, error);
            const auto relative = file && !error ? file->real_path.lexically_relative(root) : std::filesystem::path();
            if (!relative.empty() && *relative.begin() != "..") {
                platform::PageResponse response;
                response.body = std::move(file->bytes);
                response.content_type = std::string(kivro::assets::mime_type(path));
                inject(std::move(response));
                return;
            }
        }
        m_app->handle_page_request(std::move(request), inject);
    }

    // Writes the answer to a request read from stdin, which is then no longer in flight.
    void answer(const Json& id, kivro::CommandResult result) {
        if (!result) {
            m_out.line({{"id", id}, {"err", result.error()}});
        } else if (auto* bytes = std::get_if<kivro::Bytes>(&*result)) {
            m_out.line({{"id", id}, {"ok_raw", kivro::hostsim::to_base64(*bytes)}});
        } else if (auto* text = std::get_if<kivro::JsonText>(&*result)) {
            // Parsed again so that the text is nested as a JSON value and not as a quoted string.
            m_out.line({{"id", id}, {"ok", OrderedJson::parse(text->text)}});
        } else {
            m_out.line({{"id", id}, {"ok", std::get<OrderedJson>(*result)}});
        }
        // Counted out after the line is written; the other way round, the exit line could overtake
        // this answer.
        end_request();
    }

    void read_stdin() {
        std::string text;
        while (std::getline(std::cin, text)) {
            if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
            auto read = kivro::read_json(text);
            const Json line = read ? std::move(*read) : Json();
            if (!read || !line.is_object()) {
                m_out.line({{"id", IdReader::id_of(text)}, {"err", "not a JSON object: " + text}});
                continue;
            }
            const Json id = line.value("id", Json(nullptr));
            begin_request();
            try {
                if (line.contains("call")) {
                    // As in the app, where pages can only call once their window exists after setup.
                    std::unique_lock lock(m_boot_mutex);
                    if (!m_booted && m_options.hold) {
                        answer(id, kivro::fail("the host has not started: send {\"sim\":\"boot\"} first"));
                        continue;
                    }
                    m_boot_wake.wait(lock, [this] { return m_ready; });
                    lock.unlock();
                    call(id, line);
                } else if (line.contains("sim")) {
                    answer(id, sim_op(line));
                } else {
                    answer(id, kivro::fail("a line needs \"call\" or \"sim\""));
                }
            } catch (const std::exception& error) {
                answer(id, kivro::fail(std::string("bad line: ") + error.what()));
            }
        }
        // The driver's controller went away: end like a quit.
        m_platform.stop(0);
        std::unique_lock lock(m_boot_mutex);
        if (!m_booted) std::_Exit(0);
    }

    void call(const Json& id, const Json& line) {
        kivro::Call c;
        c.command = line.at("call").get<std::string>();
        c.window = line.value("window", std::string("main"));
        if (line.contains("raw")) {
            auto bytes = kivro::hostsim::from_base64(line.at("raw").get<std::string>());
            if (!bytes) {
                answer(id, kivro::fail("raw is not valid base64"));
                return;
            }
            c.raw = std::move(*bytes);
        } else {
            c.args = line.value("args", Json::object());
        }
        if (line.contains("headers"))
            for (const auto& [name, value] : line.at("headers").items()) {
                c.headers[kivro::text::ascii_lower(name)] = value.is_string() ? value.get<std::string>() : value.dump();
            }
        m_app->bridge().dispatch(std::move(c),
                                 [this, id](kivro::CommandResult result) { answer(id, std::move(result)); });
    }

    // Requests read from stdin and not answered yet.
    void begin_request() {
        std::lock_guard lock(m_requests_mutex);
        ++m_requests_in_flight;
    }
    void end_request() {
        {
            std::lock_guard lock(m_requests_mutex);
            --m_requests_in_flight;
        }
        // Notified after the lock is released, so the woken thread can take the mutex at once.
        m_requests_done.notify_all();
    }

    kivro::CommandResult sim_op(const Json& line) {
        using kivro::Reply;
        const auto op = line.at("sim").get<std::string>();
        const auto done = [] { return kivro::CommandResult(Reply(OrderedJson(nullptr))); };
        if (op == "boot") {
            {
                std::lock_guard lock(m_boot_mutex);
                m_booted = true;
            }
            m_boot_wake.notify_all();
            return done();
        }
        if (op == "monitors") {
            std::vector<sim::SimMonitor> monitors;
            for (const auto& m : line.at("monitors")) {
                sim::SimMonitor monitor;
                monitor.monitor.frame = rect_of(m);
                monitor.monitor.work = m.contains("work") ? rect_of(m.at("work")) : monitor.monitor.frame;
                monitor.monitor.scale = m.value("scale", 1.0);
                monitor.primary = m.value("primary", false);
                monitors.push_back(monitor);
            }
            m_platform.set_monitors(std::move(monitors));
            return done();
        }
        if (op == "cursor") {
            const auto& c = line.contains("cursor") ? line.at("cursor") : line;
            if (c.is_null() || !c.contains("x"))
                m_platform.set_cursor(std::nullopt);
            else
                m_platform.set_cursor(platform::PointI{c.at("x").get<int32_t>(), c.at("y").get<int32_t>()});
            return done();
        }
        if (op == "button") {
            m_platform.set_button(line.value("down", false));
            return done();
        }
        if (op == "ticks") {
            m_platform.set_ticks(
                platform::IdleTicks{line.at("now").get<uint32_t>(), line.at("last_input").get<uint32_t>()});
            return done();
        }
        if (op == "power") {
            const auto& p = line.contains("power") ? line.at("power") : line;
            if (p.is_null() || !p.contains("ac")) {
                m_platform.set_power(std::nullopt);
            } else {
                m_platform.set_power(platform::PowerReading{p.at("ac").get<uint8_t>(), p.at("flag").get<uint8_t>(),
                                                            p.at("percent").get<uint8_t>()});
            }
            return done();
        }
        if (op == "windows") {
            OrderedJson list = OrderedJson::array();
            for (const auto& w : m_platform.window_list()) list.push_back(window_json(w));
            return Reply(std::move(list));
        }
        if (op == "close") {
            m_platform.user_close(line.at("label").get<std::string>());
            return done();
        }
        if (op == "move") {
            auto moved = m_platform.windows().set_position_logical(
                line.at("label").get<std::string>(), line.at("x").get<double>(), line.at("y").get<double>());
            if (!moved) return kivro::fail(moved.error());
            return done();
        }
        if (op == "second_launch") {
            m_platform.second_launch();
            return done();
        }
        if (op == "tray") {
            m_platform.choose_tray_item(line.at("item").get<std::string>());
            return done();
        }
        if (op == "tray_visible") {
            m_platform.set_tray_shown(line.value("visible", true));
            return done();
        }
        if (op == "fail") {
            m_platform.fail_next(line.at("op").get<std::string>());
            return done();
        }
        return kivro::fail("unknown sim operation " + op);
    }

    Options m_options;
    Output m_out;
    sim::SimPlatform m_platform;
    std::optional<kivro::App> m_app;
    std::optional<kivro::hostsim::HttpServer> m_http;
    std::mutex m_boot_mutex;
    std::condition_variable m_boot_wake;
    bool m_booted = false;
    bool m_ready = false;  // the setup routine has run; calls wait for it
    std::mutex m_requests_mutex;
    std::condition_variable m_requests_done;
    int m_requests_in_flight = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    // Exit code 2 covers both a bad command line and an HTTP server that can't start.
    if (!options) return 2;
    Driver driver(std::move(*options));
    return driver.main();
}
