/*
 * Handles what the app needs from the desktop system as a process: one instance per user,
 * restarting, installing a package, opening links, starting at login and finding its folders. The
 * first launch takes a file lock and listens on a Unix socket beside it; a later one fails to get
 * the lock, sends "show" over the socket and is told not to run. The event loop accepts that
 * connection and calls the stored handler. A restart spawns the new program with an environment
 * variable set and then quits the loop; the variable makes the new process wait for the lock
 * instead of diverting to the old one.
 */
#include "platform/linux/process.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/child_process.h"
#include "platform/xdg/xdg_autostart.h"
#include "platform/gtk/gobject.h"
#include "platform/files.h"

namespace kivro::platform::gtk {
namespace {

// Bounds how long a restarted process polls for the lock, so it has to cover the time its
// predecessor needs to shut down.
constexpr auto restart_lock_wait = std::chrono::seconds(10);
// How long a restart waits for the new program to stop being busy before it makes a fresh copy (`restart_into`).
constexpr auto restart_busy_wait = std::chrono::seconds(1);
constexpr auto restart_busy_step = std::chrono::milliseconds(100);
constexpr auto connect_wait = std::chrono::seconds(2);
constexpr auto poll_step = std::chrono::milliseconds(50);
constexpr guint connection_timeout_ms = 5000;

void log_line(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

// Fails instead of cutting the path short, because a shortened path would name a different socket.
// The terminating zero must fit too: with the 108 bytes Linux gives sun_path, 107 characters are
// the longest path accepted.
bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// One diverted launch: reads its line, then closes. Lives until EOF, an error or its timeout.
struct Connection {
    // Owned by the connection and closed in its destructor. The object is made with new and
    // deletes itself in whichever of its two callbacks finishes first.
    int fd;
    guint read_source = 0;
    guint timeout_source = 0;
    std::string line;
    std::function<void()> on_show;

    // Removes whichever source is still attached. A callback that deletes the connection clears
    // its own id first, because returning G_SOURCE_REMOVE already takes that source away and it
    // must not be removed twice.
    ~Connection() {
        if (read_source) g_source_remove(read_source);
        if (timeout_source) g_source_remove(timeout_source);
        close(fd);
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        char buffer[64];
        ssize_t n = read(connection->fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
        // The size is checked before appending, so the line can reach at most 255 + 64 = 319
        // bytes. A peer that keeps sending without a newline then drops through to the decision
        // below and is closed.
        if (n > 0 && connection->line.size() < 256) {
            connection->line.append(buffer, static_cast<size_t>(n));
            if (connection->line.find('\n') == std::string::npos) return G_SOURCE_CONTINUE;
        }
        // A complete line is required, except that a bare "show" counts once the peer has closed
        // its end. Anything else closes the connection without calling the handler.
        bool show = connection->line.starts_with("show\n") || (n == 0 && connection->line == "show");
        // Copied out because deleting the connection destroys its own on_show. The handler then
        // runs with the descriptor closed and the timeout gone, whatever it does or however long
        // it takes.
        auto on_show = connection->on_show;
        connection->read_source = 0;
        delete connection;
        if (show && on_show) on_show();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* connection = static_cast<Connection*>(data);
        connection->timeout_source = 0;
        delete connection;
        return G_SOURCE_REMOVE;
    }
};

// Puts the same bytes and mode as the program file at `program` under a new file renamed over it in one step:
// a file some other process still holds open for writing cannot be started, the fresh one can. False when that
// could not be done (the old file then stays).
bool refresh_program_file(const std::filesystem::path& program) {
    // The whole file is read into memory before the new one is opened, so a failure up to here
    // leaves nothing to clean up.
    auto read = read_regular_file(program);
    struct stat info {};
    if (!read || stat(program.c_str(), &info) != 0) return false;
    std::filesystem::path fresh = program;
    fresh += ".restarting";
    std::FILE* out = open_for_writing(fresh);
    if (!out) return false;
    bool done = std::fwrite(read->bytes.data(), 1, read->bytes.size(), out) == read->bytes.size();
    // The result of each step is combined with done last, so the flush, and below it the close,
    // still run after a failed write and the file handle is not leaked. The fsync comes before the
    // rename so that the program's name does not point at data that has not reached the disk.
    done = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && done;
    done = std::fclose(out) == 0 && done;
    // Sets the mode before the rename, so the program never appears under its name without its
    // execute bits. The mask keeps the permission bits and the set-id and sticky bits, and drops
    // the file type.
    done = done && chmod(fresh.c_str(), info.st_mode & 07777) == 0 && rename(fresh.c_str(), program.c_str()) == 0;
    if (!done) unlink(fresh.c_str());
    return done;
}

std::optional<std::string> real_executable() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buffer, static_cast<size_t>(n));
    // An update replaced the running file: start the new one at the same path.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

}  // namespace

Result<std::filesystem::path> runtime_dir(const std::string& app_id) {
    // A relative path is ignored, as it would depend on the working directory and two launches
    // could end up with different locks.
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg == '/') {
        struct stat info {};
        if (stat(xdg, &info) == 0 && S_ISDIR(info.st_mode)) return std::filesystem::path(xdg);
    }
    uid_t uid = getuid();
    std::filesystem::path dir = "/tmp/" + app_id + "-" + std::to_string(uid);
    // An existing folder is no error here, since an earlier launch normally made it; the checks
    // below decide whether it can be used.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("the runtime folder " + dir.string() + " could not be made: " + std::strerror(errno));
    // Someone else may have made it first: use it only when it is ours and private.
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0)
        return std::unexpected("the runtime folder " + dir.string() + " cannot be read: " + std::strerror(errno));
    // lstat does not follow links, so a symbolic link under this name fails the folder test. The
    // mask finds rights for group or others: 0700 gives 0 and passes, 0750 gives 050 and is
    // refused.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 077) != 0)
        return std::unexpected("the runtime folder " + dir.string() + " is not private to this user");
    return dir;
}

GtkProcess::GtkProcess(GtkLoop& loop, std::vector<std::string> args, std::filesystem::path elevator)
    : m_loop(loop), m_args(std::move(args)), m_elevator(std::move(elevator)) {}

GtkProcess::~GtkProcess() {
    release_instance();
}

// Can be called repeatedly, as each member is reset to its empty value. The socket file goes
// before the lock is dropped: the other way round, a waiting successor could already have bound
// its own socket at that path, and this unlink would remove it.
void GtkProcess::release_instance() {
    if (m_listen_source) g_source_remove(m_listen_source);
    m_listen_source = 0;
    if (m_listen_fd >= 0) {
        close(m_listen_fd);
        unlink(m_socket_path.c_str());
    }
    m_listen_fd = -1;
    if (m_lock_fd >= 0) close(m_lock_fd);  // drops the flock
    m_lock_fd = -1;
}

// True means that this process should carry on, which includes the cases where the guard could not
// be set up; false means that another instance holds the lock and the caller should end. A second
// call while the lock is held only replaces the handler.
bool GtkProcess::claim_single_instance(const std::string& app_id, std::function<void()> on_second_launch) {
    if (m_lock_fd >= 0) {
        m_on_second_launch = std::move(on_second_launch);
        return true;
    }
    auto dir = runtime_dir(app_id);
    if (!dir) {
        log_line("[instance] running without the single-instance guard: " + dir.error());
        return true;
    }
    std::filesystem::path lock_path = *dir / (app_id + ".lock");
    m_socket_path = *dir / (app_id + ".sock");

    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) {
        log_line("[instance] running without the single-instance guard: " + lock_path.string() + ": " +
                 std::strerror(errno));
        return true;
    }
    // A restarted process waits for its predecessor to let go instead of diverting to it.
    auto wait_until = std::chrono::steady_clock::now();
    if (const char* from = std::getenv(restart_variable); from && *from) {
        wait_until += restart_lock_wait;
        // Removed so that programs started from here do not inherit it and take themselves for a
        // restart.
        unsetenv(restart_variable);
    }
    bool first = false;
    while (true) {
        // flock has no timeout of its own, so the lock is tried without blocking and polled until
        // the deadline.
        if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
            first = true;
            break;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (std::chrono::steady_clock::now() >= wait_until) break;
        std::this_thread::sleep_for(poll_step);
    }

    sockaddr_un address{};
    bool address_ok = fill_address(m_socket_path, address);
    if (first) {
        // The descriptor stays open for as long as the instance is claimed, since closing it gives
        // up the lock. If listening fails below, the lock is still kept and only the message from
        // later launches is lost.
        m_lock_fd = lock_fd;
        m_on_second_launch = std::move(on_second_launch);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        unlink(m_socket_path.c_str());  // left by a crashed holder; the lock says nobody listens
        if (fd < 0 || !address_ok || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 8) != 0) {
            log_line("[instance] later launches cannot reach this one: " + m_socket_path.string() + ": " +
                     std::strerror(errno));
            if (fd >= 0) close(fd);
            return true;
        }
        m_listen_fd = fd;
        m_listen_source = g_unix_fd_add(fd, G_IO_IN, &GtkProcess::on_connection, this);
        return true;
    }
    close(lock_fd);

    // Another instance holds the lock; it may still be on its way to listening.
    auto give_up = std::chrono::steady_clock::now() + connect_wait;
    // The holder takes the lock before it binds and listens, so a connect in between fails and is
    // tried again for up to two seconds. Once it listens, the connect succeeds even if its loop
    // has not accepted yet.
    while (address_ok) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            static constexpr char message[] = "show\n";
            // MSG_NOSIGNAL turns a peer that has gone away into an error result; otherwise SIGPIPE
            // would end this process.
            ssize_t sent = send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
            close(fd);
            if (sent == static_cast<ssize_t>(sizeof message - 1)) return false;
            break;
        }
        close(fd);
        if (std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(poll_step);
    }
    log_line("[instance] another instance is running but could not be reached");
    return false;
}

gboolean GtkProcess::on_connection(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<GtkProcess*>(data);
    int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    ucred peer{};
    socklen_t length = sizeof peer;
    // Only processes of the same user may trigger the handler; the kernel supplies the peer's user
    // id, not the peer itself.
    if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* connection = new Connection{client, 0, 0, {}, {}};
    connection->on_show = [self] {
        if (self->m_on_second_launch) self->m_on_second_launch();
    };
    connection->read_source = g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                            &Connection::on_readable, connection);
    // Drops a peer that connects but neither finishes its line nor closes, so it cannot hold a
    // descriptor for good.
    connection->timeout_source = g_timeout_add(connection_timeout_ms, &Connection::on_timeout, connection);
    return G_SOURCE_CONTINUE;
}

void GtkProcess::exit(int code) {
    m_loop.quit(code);
}

Status GtkProcess::restart() {
    auto executable = real_executable();
    if (!executable) {
        log_line("[process] could not restart: the program's own file cannot be found");
        return std::unexpected("the program's own file cannot be found");
    }
    return restart_into(*executable);
}

// Starts the program first and quits the loop only after that worked, so a failed restart leaves
// the app running and returns the reason.
Status GtkProcess::restart_into(const std::filesystem::path& program) {
    return m_loop.call(
        [this, program]() -> Status {
            std::string file = program.string();
            if (file.empty() || m_args.empty()) {
                log_line("[process] could not restart: the program's own file cannot be found");
                return std::unexpected("the program's own file cannot be found");
            }
            std::vector<char*> argv;
            // With G_SPAWN_FILE_AND_ARGV_ZERO the first entry is the file to run and the second
            // becomes the child's argv[0]. The file is therefore put in front of the full m_args,
            // whose own first entry is kept, and m_args must not be empty.
            argv.push_back(file.data());
            // The autostart argument is left out because the new process was not started by the
            // login. The pointers refer to strings in m_args and file, which have to stay
            // unchanged until the last spawn.
            for (auto& arg : m_args)
                if (arg != xdg::autostart_argument) argv.push_back(arg.data());
            argv.push_back(nullptr);
            gchar** env = g_get_environ();
            env = g_environ_setenv(env, restart_variable, std::to_string(getpid()).c_str(), TRUE);
            GErrorBox error;
            // Without DO_NOT_REAP the new process is detached from this one. "Text file busy": a process that
            // some thread of this one started while the update was being written (a web process) still holds the
            // new program open for writing. One that is only starting lets go at its own exec, a moment later;
            // past that the program is copied afresh, the copy taking its name.
            const auto spawn = [&] {
                // GLib expects an empty error on each call, so the one from the previous attempt
                // is cleared first.
                error.clear();
                return g_spawn_async(nullptr, argv.data(), env, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                                     nullptr, error.out());
            };
            // GLib reports ETXTBSY as its own code, or (where it spawns through posix_spawn) as a failure that
            // carries the system's text for it.
            const auto busy = [&] {
                return g_error_matches(error.get(), G_SPAWN_ERROR, G_SPAWN_ERROR_TXTBUSY) ||
                       (g_error_matches(error.get(), G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED) &&
                        std::strstr(error.message(), g_strerror(ETXTBSY)) != nullptr);
            };
            gboolean started = spawn();
            // With a limit of 1000 ms and steps of 100 ms this makes up to ten more attempts after
            // the first, and stops early on success or on any error other than a busy file.
            for (auto waited = std::chrono::milliseconds(0); !started && busy() && waited < restart_busy_wait;
                 waited += restart_busy_step) {
                std::this_thread::sleep_for(restart_busy_step);
                started = spawn();
            }
            if (!started && busy()) {
                log_line("[process] the new program is held open by another process; starting a fresh copy of it");
                if (refresh_program_file(program)) started = spawn();
            }
            // Freed only here because every attempt above passes the same environment.
            g_strfreev(env);
            if (!started) {
                log_line(std::string("[process] could not restart: ") + error.message());
                return std::unexpected(std::string(error.message()));
            }
            m_loop.quit(0);
            return {};
        },
        []() -> Status { return std::unexpected(GtkLoop::stopped_text); });
}

// Blocks the calling thread until the package manager has ended. No shell is involved, so spaces
// or quotes in the path need no escaping, and the "--" keeps a path that begins with a dash from
// being read as an option.
Status GtkProcess::install_package(const std::filesystem::path& file) {
    std::string path = file.string();
    std::string elevator = m_elevator.empty() ? std::string("/usr/bin/pkexec") : m_elevator.string();
    std::vector<char*> argv{elevator.data()};
    for (const char* arg : {"/usr/bin/apt-get", "install", "--yes", "--"}) argv.push_back(const_cast<char*>(arg));
    argv.push_back(path.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint wait_status = 0;
    GErrorBox error;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                      &wait_status, error.out());
    std::string output = err ? err : "";
    g_free(out);
    g_free(err);
    if (!ran) return std::unexpected("the package manager could not be started: " + std::string(error.message()));
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return {};
    // pkexec ends with 126 or 127 itself when the authorization is dismissed or not obtained, so
    // these are reported apart from the package manager's own failures.
    if (WIFEXITED(wait_status) && (WEXITSTATUS(wait_status) == 126 || WEXITSTATUS(wait_status) == 127))
        return std::unexpected("permission to install was not given");
    // The package manager's last words say what went wrong.
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    // Trailing newlines are trimmed first, otherwise the last line would be empty. "Reading
    // lists\nE: no space" yields "E: no space", and output without a newline is used whole.
    const auto last = output.rfind('\n');
    const std::string reason = last == std::string::npos ? output : output.substr(last + 1);
    if (WIFEXITED(wait_status))
        return std::unexpected("the package manager failed (exit code " + std::to_string(WEXITSTATUS(wait_status)) +
                               (reason.empty() ? ")" : "): " + reason));
    // Reached when the process did not exit by itself but was ended by a signal, so there is no
    // exit code to show.
    return std::unexpected("the package manager was stopped");
}

Status GtkProcess::open_url(const std::string& url) {
    return m_loop.call(
        [&]() -> Status {
            GErrorBox error;
            if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
                return std::unexpected(std::string(error.message()));
            return {};
        },
        []() -> Status { return std::unexpected(GtkLoop::stopped_text); });
}

// Tries XDG_DATA_HOME, then HOME, then the user database, and passes over a value that is empty
// or, for the first, not absolute. The folder is only named here, not created.
Result<std::filesystem::path> GtkProcess::user_data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".local" / "share";
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && *entry->pw_dir)
        return std::filesystem::path(entry->pw_dir) / ".local" / "share";
    return std::unexpected("the data folder could not be found: HOME is not set");
}

Result<std::filesystem::path> GtkProcess::program_folder() {
    auto executable = real_executable();
    if (!executable) return std::unexpected("the program's own file cannot be found");
    return std::filesystem::path(*executable).parent_path();
}

Result<std::unique_ptr<ChildProcess>> GtkProcess::start_child(const ChildSpec& spec) {
    // The gtk:: prefix is needed because inside this class the plain name finds the member, which
    // takes other arguments.
    return gtk::start_child(m_loop, spec);
}

Result<bool> GtkProcess::starts_at_login(const std::string& app_id) {
    auto folder = xdg::autostart_folder();
    if (!folder) return std::unexpected(folder.error());
    return xdg::autostart_enabled(*folder, app_id);
}

Status GtkProcess::set_starts_at_login(const std::string& app_id, bool enabled) {
    auto folder = xdg::autostart_folder();
    if (!folder) return std::unexpected(folder.error());
    auto executable = real_executable();
    // The program's path matters only for switching on; switching off still works without it and
    // hands over an empty path.
    if (enabled && !executable) return std::unexpected("the program's own file cannot be found");
    return xdg::set_autostart(*folder, app_id, enabled,
                                executable ? xdg::autostart_program(*executable) : std::filesystem::path());
}

// Binds to port 0, which lets the kernel pick a free port, and reads the choice back with
// getsockname. Returns 0 on failure. The socket is closed before returning, so the port is free at
// that moment but not reserved for the caller.
int free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        // The address holds the port in network byte order, so it is converted before it is
        // returned as a plain number.
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace kivro::platform::gtk
