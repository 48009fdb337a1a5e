// What the process benchmarks share: private folders, medians, and running this program again as a child in
// another mode while watching its standard output.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace kivro::bench {

// A fresh folder of the run's own, so that a bench neither touches a user's data nor meets a running instance.
inline std::filesystem::path make_temp_dir(const char* name) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs this program with the argument `mode`, its own XDG data and runtime folders, and feeds everything it
// prints to `done` until that answers true (the child then ends by itself), the output ends, or `timeout_ms`
// passes (the child is killed). Answers whether `done` answered true; the folders are removed afterwards.
inline bool run_self(const char* mode, long timeout_ms, const std::function<bool(const std::string& seen)>& done) {
    const auto data_home = make_temp_dir("kivro-bench-data");
    const auto runtime_dir = make_temp_dir("kivro-bench-run");
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "XDG_DATA_HOME=", 14) == 0 || std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) == 0) continue;
        env_text.emplace_back(*e);
    }
    env_text.push_back("XDG_DATA_HOME=" + data_home.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime_dir.string());
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);

    bool finished = false;
    int out[2];
    if (pipe(out) == 0) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string mode_arg = mode;
        char* args[] = {self.data(), mode_arg.data(), nullptr};
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, args, env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (spawned == 0) {
            std::string seen;
            char buffer[4096];
            while (!finished) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count();
                if (waited >= timeout_ms) break;
                pollfd fd{out[0], POLLIN, 0};
                if (poll(&fd, 1, static_cast<int>(timeout_ms - waited)) <= 0) break;
                const ssize_t n = read(out[0], buffer, sizeof buffer);
                if (n <= 0) break;
                seen.append(buffer, static_cast<size_t>(n));
                finished = done(seen);
            }
            if (!finished) kill(pid, SIGKILL);
            // Keep draining until the child ends, so that it never blocks on a full pipe while shutting down.
            while (read(out[0], buffer, sizeof buffer) > 0) {
            }
            int status = 0;
            waitpid(pid, &status, 0);
        }
        close(out[0]);
    }
    std::error_code ignored;
    std::filesystem::remove_all(data_home, ignored);
    std::filesystem::remove_all(runtime_dir, ignored);
    return finished;
}

}  // namespace kivro::bench
