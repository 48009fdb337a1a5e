/*
 * Keeps a service answering at a loopback address with one background thread, the keeper. While it
 * has no child, `keep` probes the address and starts a child if nothing answers; while it has one,
 * it watches for the child's end. `stop` raises `m_stopping`, wakes and joins the keeper, and only
 * then ends the child, so no new child can appear after that. `m_mutex` guards the stop flag, the
 * status and the child pointer, and is released before slow calls and before `m_on_change`.
 */
#include "local_service/local_service.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

namespace kivro {

namespace {

constexpr int in_use_exit_code = 3;  // kivro-service: the address is held by another program

void log(const std::string& text) {
    std::fprintf(stderr, "[service] %s\n", text.c_str());
    std::fflush(stderr);
}

std::string in_use_text(int port) {
    return "Kivro can't start its pet maker because another program is using port " + std::to_string(port) +
           ". Creating and sharing pets will work again once that port is free.";
}

constexpr const char* missing_text =
    "Kivro's pet maker is missing from this installation, so pets can't be created or shared. Reinstalling Kivro "
    "should fix this.";
constexpr const char* failed_text = "Kivro's pet maker could not start. Kivro will keep trying.";

std::string new_owner_key() {
    // `sodium_init` answers 1 when it has already run, so only a negative result is a failure.
    if (sodium_init() < 0) std::abort();  // no source of randomness: nothing of the app's secrets can hold
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // 32 bytes become 64 hex digits, and `sodium_bin2hex` adds a terminating zero, which the
    // returned string leaves out.
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    return std::string(hex.data(), 64);
}

}  // namespace

std::optional<LoopbackAddress> loopback_address(std::string_view base_url) {
    constexpr std::string_view scheme = "http://";
    if (!base_url.starts_with(scheme)) return std::nullopt;
    std::string_view rest = base_url.substr(scheme.size());
    if (rest.ends_with('/')) rest.remove_suffix(1);
    LoopbackAddress address;
    // Each host includes its colon, so `localhost2:80` does not pass as `localhost`. The colon is
    // cut from the stored host, but the brackets stay, as `--listen` joins host and port again.
    for (std::string_view host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
        if (rest.starts_with(host)) {
            address.host = std::string(host.substr(0, host.size() - 1));
            rest.remove_prefix(host.size());
            break;
        }
    }
    if (address.host.empty() || rest.empty() || rest.size() > 5) return std::nullopt;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), address.port);
    // `from_chars` stops at the first character that is no digit, so `80/x` would read as 80; the
    // check on `end` refuses it. It also accepts a minus sign, which the range check catches.
    if (error != std::errc() || end != rest.data() + rest.size() || address.port < 1 || address.port > 65535) {
        return std::nullopt;
    }
    return address;
}

// An address that is not loopback raises no error here but leaves an empty host and port 0, so the
// caller has to check it first. `m_address` reads `m_options`, which must therefore stay declared
// before it.
LocalService::LocalService(platform::Platform& platform, Options options,
                           std::function<void(const OrderedJson&)> on_change)
    : m_platform(platform),
      m_options(std::move(options)),
      m_address(loopback_address(m_options.base_url).value_or(LoopbackAddress{})),
      m_owner_key(new_owner_key()),
      m_on_change(std::move(on_change)) {}

LocalService::~LocalService() {
    stop();
}

void LocalService::start() {
    std::lock_guard lock(m_mutex);
    // The flag is never cleared, so a stopped keeper cannot be started again.
    if (m_thread.joinable() || m_stopping) return;
    m_thread = std::thread([this] { keep(); });
}

// Must not be called from `m_on_change` on the keeper's thread, which would then join itself. A
// second call, such as the destructor's, finds no thread, no child and an unchanged status.
void LocalService::stop() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex that `wait` checks it with; otherwise the notification could fall
        // between that check and the sleep and be lost.
        m_stopping = true;
    }
    m_wake.notify_all();
    // The wake only cuts a `wait` short. A probe or a child's start under way finishes first,
    // which can take up to `ready_timeout`.
    if (m_thread.joinable()) m_thread.join();
    std::unique_ptr<platform::ChildProcess> child;
    {
        std::lock_guard lock(m_mutex);
        // Moved out so that the grace period passes without the lock and `status` can still
        // answer.
        child = std::move(m_child);
    }
    if (child) {
        child->stop(m_options.stop_grace);
        log("ended the service this app started");
    }
    // This change reaches `m_on_change` on the thread that called `stop`.
    set_status("stopped");
}

OrderedJson LocalService::status() const {
    std::lock_guard lock(m_mutex);
    return OrderedJson{{"state", m_state}, {"message", m_message}};
}

void LocalService::set_status(std::string state, std::string message) {
    OrderedJson now;
    {
        std::lock_guard lock(m_mutex);
        // Drops repeats, so a shared service found again at every check causes neither a log line
        // nor a callback.
        if (state == m_state && message == m_message) return;
        m_state = std::move(state);
        m_message = std::move(message);
        now = OrderedJson{{"state", m_state}, {"message", m_message}};
    }
    const std::string& text = now["message"].get_ref<const std::string&>();
    log(now["state"].get<std::string>() + (text.empty() ? "" : ": " + text));
    // Called without the lock, so the callback may itself call `status`.
    if (m_on_change) m_on_change(now);
}

bool LocalService::wait(std::chrono::milliseconds pause) {
    std::unique_lock lock(m_mutex);
    // The predicate ignores spurious wakes and returns at once if the stop came before the wait.
    return !m_wake.wait_for(lock, pause, [this] { return m_stopping; });
}

// Any HTTP answer that does not name this service is `other`; no usable answer at all is `silent`.
// A program that holds the port without speaking HTTP can thus look silent, and the child's exit
// code then tells in `start_child`.
LocalService::Probe LocalService::probe() {
    platform::HttpRequest request;
    request.url = m_options.base_url;
    while (request.url.ends_with('/')) request.url.pop_back();
    request.url += "/api/meta";
    // Whole seconds, rounded down but at least one: 2900 ms gives 2, 500 ms gives 1.
    request.timeout_seconds = std::max<long>(1, static_cast<long>(m_options.probe_timeout.count() / 1000));
    request.max_body_bytes = std::uint64_t{64} * 1024;
    auto answer = m_platform.http().get(request);
    if (!answer) return Probe::silent;
    if (answer->status == 200) {
        // With exceptions turned off, a body that is not JSON yields a discarded value, which
        // `is_object` refuses.
        const Json meta = Json::parse(answer->body.begin(), answer->body.end(), nullptr, false);
        if (meta.is_object() && meta.value("service", "") == "kivro-service") return Probe::kivro;
    }
    return Probe::other;
}

void LocalService::keep_log(const std::filesystem::path& file) {
    // The log goes on across starts; past its cap it becomes `service.log.1` (replacing the one before) and a new
    // one begins, so that it never grows without end.
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    // A log that does not exist yet comes back as an error and needs nothing. One exactly at the
    // cap is set aside.
    if (error || size < m_options.log_cap_bytes) return;
    std::filesystem::path kept = file;
    kept += ".1";
    std::filesystem::rename(file, kept, error);
    if (error) log("could not set the service's log aside: " + error.message());
}

std::optional<std::string> LocalService::start_child() {
    std::error_code error;
    std::filesystem::create_directories(m_options.data_folder, error);
    platform::ChildSpec spec;
    spec.program = m_options.program;
    spec.args = {"serve",
                 "--listen",
                 m_address.host + ":" + std::to_string(m_address.port),
                 "--data",
                 m_options.data_folder.string(),
                 "--quiet-reads"};
    spec.environment = {{"KIVRO_OWNER_KEY", m_owner_key}};
    // Without its folder the child is still started, only with no log file. The log is set aside
    // before the start, while no child of this keeper has it open.
    if (!error) {
        spec.error_log = m_options.data_folder / "service.log";
        keep_log(spec.error_log);
    }
    auto child = m_platform.process().start_child(spec);
    if (!child) {
        log("could not start " + spec.program.string() + ": " + child.error());
        return std::string(missing_text);
    }
    // Waits without the lock, so `status` answers and `stop` can raise its flag meanwhile.
    auto ready = (*child)->first_line(m_options.ready_timeout);
    if (!ready) {
        (*child)->stop(m_options.stop_grace);
        const auto code = (*child)->exit_code();
        log("the service did not start (" + ready.error() + (code ? ", exit code " + std::to_string(*code) : "") + ")");
        // Covers a port taken since the probe, or held by a program that did not answer it. An
        // absent exit code compares unequal.
        if (code == in_use_exit_code) return in_use_text(m_address.port);
        return std::string(failed_text);
    }
    // Kept even when `stop` began meanwhile: `stop` ends the kept child after the keeper has returned.
    std::lock_guard lock(m_mutex);
    m_child = std::move(*child);
    return std::nullopt;
}

void LocalService::keep() {
    auto pause = m_options.first_retry;
    // With the default options the pauses run 2, 4, 8, 16, 32 and then 60 seconds.
    const auto grow = [&] { pause = std::min(pause * 2, m_options.max_retry); };
    // A child that ran a good while before it ended starts again after the shortest pause.
    constexpr auto settled = std::chrono::minutes(1);
    auto started = std::chrono::steady_clock::now();
    while (true) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping) return;
        }
        platform::ChildProcess* child = nullptr;
        {
            std::lock_guard lock(m_mutex);
            // The plain pointer may be used after unlocking: only this thread sets or resets
            // `m_child` until `stop` has joined it.
            child = m_child.get();
        }
        if (child) {
            if (const auto code = child->exit_code()) {
                log("the service ended with code " + std::to_string(*code) + "; starting it again");
                // A child that ended sooner keeps the grown pause, so one that dies right after
                // each start is restarted ever more slowly up to the cap.
                if (std::chrono::steady_clock::now() - started > settled) pause = m_options.first_retry;
                {
                    std::lock_guard lock(m_mutex);
                    // With the child gone, the next round probes again, since another service may
                    // have taken the address during the pause.
                    m_child.reset();
                }
                set_status("starting");
                if (!wait(pause)) return;
                grow();
                continue;
            }
            if (!wait(m_options.check_every)) return;
            continue;
        }
        switch (probe()) {
            case Probe::kivro:
                set_status("shared");
                pause = m_options.first_retry;
                if (!wait(m_options.check_every)) return;
                continue;
            case Probe::other:
                set_status("unavailable", in_use_text(m_address.port));
                if (!wait(pause)) return;
                grow();
                continue;
            case Probe::silent:
                // The one case that leaves the switch and goes on to start a child; the others
                // return or begin the next round.
                break;
        }
        if (auto failure = start_child()) {
            set_status("unavailable", *failure);
            if (!wait(pause)) return;
            grow();
            continue;
        }
        // `pause` is not reset here: a successful start does not yet show that the child will
        // last.
        started = std::chrono::steady_clock::now();
        set_status("running");
    }
}

}  // namespace kivro
