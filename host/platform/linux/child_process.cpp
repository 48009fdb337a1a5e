/*
 * Starts a child program with its standard input on /dev/null, its standard output on a pipe and
 * its standard error in a log file or /dev/null. A detached reader thread drains the pipe and
 * publishes the first complete line through a shared `Output`, where `first_line` waits for it.
 * The returned handle reaps the child with waitpid and keeps its exit code. `stop` asks with
 * SIGTERM, polls through the grace time, then uses SIGKILL.
 */
#include "platform/linux/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

namespace kivro::platform::gtk {

namespace {

// What the reader thread and the handle share; the thread may outlive the handle.
struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::string first_line;
    bool have_line = false;
    // Set when the reader meets end of file or a read error, so it follows the pipe and not the
    // exit status.
    bool closed = false;
};

void read_output(int fd, std::shared_ptr<Output> output) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(output->mutex);
        // Reading goes on after the line is found because a child writing to a full pipe would
        // block.
        if (output->have_line) continue;  // later output is drained and dropped
        pending.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            pending.resize(end);
            if (!pending.empty() && pending.back() == '\r') pending.pop_back();
            output->first_line = std::exchange(pending, {});
            output->have_line = true;
            output->changed.notify_all();
        } else if (pending.size() > std::size_t{64} * 1024) {
            pending.clear();  // no line end in sight: not the line we wait for
        }
    }
    close(fd);
    std::lock_guard lock(output->mutex);
    output->closed = true;
    output->changed.notify_all();
}

// Two locks keep the waits apart: `first_line` sleeps on the output's mutex, so `stop` and
// `exit_code`, which take `m_mutex`, can run meanwhile.
class LinuxChild final : public ChildProcess {
public:
    LinuxChild(pid_t pid, std::shared_ptr<Output> output) : m_pid(pid), m_output(std::move(output)) {}

    Result<std::string> first_line(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_output->mutex);
        m_output->changed.wait_for(lock, timeout, [&] { return m_output->have_line || m_output->closed; });
        // The line is tested before `closed`, so a program that printed its line and then ended
        // still yields it.
        if (m_output->have_line) return m_output->first_line;
        if (m_output->closed) return std::unexpected("the program ended before it was ready");
        return std::unexpected("the program did not get ready in time");
    }

    std::optional<int> exit_code() override {
        std::lock_guard lock(m_mutex);
        reap(WNOHANG);
        return m_code;
    }

    void stop(std::chrono::milliseconds grace) override {
        // Held through the whole grace time, so an `exit_code` call from another thread waits
        // until the stop is over.
        std::lock_guard lock(m_mutex);
        if (reap(WNOHANG)) return;
        kill(m_pid, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + grace;
        while (std::chrono::steady_clock::now() < until) {
            if (reap(WNOHANG)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(m_pid, SIGKILL);
        reap(0);
    }

private:
    // Collects the exit status once; answers whether the child has ended. Called under `m_mutex`.
    bool reap(int options) {
        // Once reaped, the pid may be given to another process; the kept code stops any further
        // waitpid or kill on it.
        if (m_code) return true;
        int status = 0;
        pid_t done;
        do {
            done = waitpid(m_pid, &status, options);
        } while (done < 0 && errno == EINTR);
        if (done != m_pid) return false;
        // An exit with status 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137, as shells
        // report it.
        m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        return true;
    }

    std::mutex m_mutex;
    pid_t m_pid;
    std::optional<int> m_code;
    std::shared_ptr<Output> m_output;
};

Result<std::unique_ptr<ChildProcess>> start_here(const ChildSpec& spec) {
    // Checked before the fork so that the caller gets a reason; a failed execve shows only as exit
    // code 127.
    if (access(spec.program.c_str(), X_OK) != 0) {
        return std::unexpected(spec.program.string() + " cannot be run: " + std::strerror(errno));
    }
    // Everything the child needs is made before the fork: after it, only async-signal-safe calls are allowed.
    std::string program = spec.program.string();
    std::vector<std::string> args = spec.args;
    std::vector<char*> argv;
    argv.push_back(program.data());
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** inherited = environ; *inherited != nullptr; ++inherited) {
        const std::string_view variable(*inherited);
        // The '=' test makes the whole name match: a given PATH replaces "PATH=/bin" but leaves
        // "PATHEXT=x", whose character at index 4 is 'E'.
        const bool replaced = std::ranges::any_of(spec.environment, [&](const auto& given) {
            return variable.size() > given.first.size() && variable.starts_with(given.first) &&
                   variable[given.first.size()] == '=';
        });
        if (!replaced) variables.emplace_back(variable);
    }
    for (const auto& [name, value] : spec.environment) variables.emplace_back(name).append("=").append(value);
    // Pointers are taken only once `variables` is complete, since its growth moves the strings and
    // would leave them dangling.
    std::vector<char*> envp;
    envp.reserve(variables.size() + 1);
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("could not make a pipe: ") + std::strerror(errno));
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int errors = spec.error_log.empty()
                           ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                           : open(spec.error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);  // the app ended between fork and prctl
        // A failed open is acted on only here, so the start still succeeds and the child ends with
        // 127.
        if (input < 0 || errors < 0) _exit(127);
        dup2(input, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        close_range(3, ~0U, 0);
        // The signal mask survives execve; a SIGTERM blocked in the forking thread would stay
        // blocked in the program and hold off `stop` until SIGKILL.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // Saved at once, as the close calls below may overwrite errno.
    const int fork_error = errno;
    // The parent must drop its write end, or the reader would never see end of file.
    close(out[1]);
    if (input >= 0) close(input);
    if (errors >= 0) close(errors);
    if (pid < 0) {
        close(out[0]);
        return std::unexpected(std::string("could not start ") + program + ": " + std::strerror(fork_error));
    }
    auto output = std::make_shared<Output>();
    std::thread(read_output, out[0], output).detach();
    return std::make_unique<LinuxChild>(pid, std::move(output));
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> start_child(GtkLoop& loop, const ChildSpec& spec) {
    // Forked from the loop thread, whose end is the process's end: the parent-death signal fires only then.
    return loop.call([&] { return start_here(spec); }, [&] { return start_here(spec); });
}

}  // namespace kivro::platform::gtk
