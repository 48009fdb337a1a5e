// kivro-service as a separate program, for tests that start, kill and restart it: its first stdout line, its
// exit code, its stderr in a file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kivro::service::testing {

struct Program {
    pid_t pid = -1;
    int out = -1;               // read end of its stdout
    int in = -1;                // write end of its stdin, held open while the Program lives
    std::filesystem::path err;  // its stderr (a file: a full pipe would block its access log)
    std::string first_line;

    ~Program() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (out >= 0) ::close(out);
        if (in >= 0) ::close(in);
    }

    // Waits for the program to end; gives its exit code (128 + signal when killed).
    int wait() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string read_all_err() const {
        std::ifstream file(err);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

// Starts `binary` (looked up in PATH when it has no "/") with `args` and stderr into the file `err`; reads its first
// stdout line (up to 20 s).
inline std::unique_ptr<Program> launch_program(const std::string& binary, const std::vector<std::string>& args,
                                               const std::filesystem::path& err) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err_fd < 0) return nullptr;
    auto program = std::make_unique<Program>();
    program->err = err;
    program->pid = ::fork();
    if (program->pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err_fd, 2);
        std::vector<char*> argv;
        std::string name = binary;
        argv.push_back(name.data());
        std::vector<std::string> copies = args;
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(name.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    ::close(err_fd);
    program->out = out[0];
    program->in = in[1];
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{program->out, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(program->out, &c, 1) != 1) break;
        if (c == '\n') break;
        program->first_line.push_back(c);
    }
    return program;
}

// Starts kivro-service; see `launch_program`.
inline std::unique_ptr<Program> launch(const std::vector<std::string>& args, const std::filesystem::path& err) {
    return launch_program(KIVRO_SERVICE_BINARY, args, err);
}

inline int port_of(const std::string& base) {
    return std::stoi(base.substr(base.rfind(':') + 1));
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

inline std::vector<std::filesystem::path> hidden_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".")) found.push_back(entry.path());
    }
    return found;
}

}  // namespace kivro::service::testing
