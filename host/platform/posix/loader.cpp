#include "platform/loader.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/posix/descriptor.h"

namespace kivro::platform {

namespace {

using platform::posix::Descriptor;

// The system's own dynamic loader: the programs of a bundle for this computer name it as their interpreter. It is
// run on the program in its tracing mode (as ldd does), which lists the libraries it finds and those it does not
// and runs none of the program's code.
#if defined(__x86_64__)
constexpr const char* system_loader = "/lib64/ld-linux-x86-64.so.2";
constexpr Elf64_Half this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr const char* system_loader = "/lib/ld-linux-aarch64.so.1";
constexpr Elf64_Half this_machine = EM_AARCH64;
#else
#error "the dynamic loader of this kind of computer is not known"
#endif

// A loader that has not answered in this long will not.
constexpr auto loader_timeout = std::chrono::seconds(30);

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

struct ElfProgram {
    bool elf = false;                        // false: a script or any other file, which loads no libraries
    std::optional<std::string> interpreter;  // PT_INTERP: only a dynamically linked program has one
};

Result<ElfProgram> read_elf(const std::filesystem::path& program) {
    std::ifstream file(program, std::ios::binary);
    if (!file) return fail(program.filename().string() + " cannot be read");
    Elf64_Ehdr header{};
    file.read(reinterpret_cast<char*>(&header), sizeof header);
    ElfProgram found;
    if (file.gcount() < SELFMAG || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return found;
    found.elf = true;
    if (file.gcount() != sizeof header || header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_machine != this_machine)
        return fail(program.filename().string() + " is built for another kind of computer");
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 4096)
        return fail(program.filename().string() + " is not a whole program");
    for (Elf64_Half i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
        file.read(reinterpret_cast<char*>(&segment), sizeof segment);
        if (file.gcount() != sizeof segment) return fail(program.filename().string() + " is not a whole program");
        if (segment.p_type != PT_INTERP) continue;
        if (segment.p_filesz == 0 || segment.p_filesz > 4096)
            return fail(program.filename().string() + " is not a whole program");
        std::string interpreter(segment.p_filesz, '\0');
        file.seekg(static_cast<std::streamoff>(segment.p_offset));
        file.read(interpreter.data(), static_cast<std::streamsize>(interpreter.size()));
        if (file.gcount() != static_cast<std::streamsize>(interpreter.size()))
            return fail(program.filename().string() + " is not a whole program");
        interpreter.resize(std::strlen(interpreter.c_str()));
        found.interpreter = std::move(interpreter);
        break;
    }
    return found;
}

// Runs the system's loader in its tracing mode on `program`; answers what it printed.
Result<std::string> trace(const std::filesystem::path& program) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return fail("could not make a pipe: " + errno_text(errno));
    Descriptor reading(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    std::string loader = system_loader;
    std::string path = program.string();
    std::array<char*, 3> argv{loader.data(), path.data(), nullptr};
    // Only the tracing switch: none of the caller's LD_LIBRARY_PATH or LD_PRELOAD, as a start from the menu.
    std::string tracing = "LD_TRACE_LOADED_OBJECTS=1";
    std::array<char*, 2> envp{tracing.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, system_loader, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);  // the loader's end: its end of output is then seen here
    if (spawned != 0) return fail(std::string("could not run the system's loader: ") + errno_text(spawned));

    std::string printed;
    const auto until = std::chrono::steady_clock::now() + loader_timeout;
    bool timed_out = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd ready{reading.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) {
            timed_out = polled == 0;
            break;
        }
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(reading.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        printed.append(chunk.data(), static_cast<std::size_t>(got));
        if (printed.size() > (std::size_t{1} << 20)) {
            timed_out = true;  // no list of libraries is this long
            break;
        }
    }
    if (timed_out) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return fail("the system's loader did not answer about " + program.filename().string());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("the system cannot load " + program.filename().string());
    return printed;
}

}  // namespace

Result<std::vector<std::string>> missing_libraries(const std::filesystem::path& program) {
    auto elf = read_elf(program);
    if (!elf) return std::unexpected(elf.error());
    if (!elf->elf || !elf->interpreter) return std::vector<std::string>{};
    // A program whose loader this system lacks cannot start at all: that loader is what is missing.
    if (::access(elf->interpreter->c_str(), X_OK) != 0) return std::vector<std::string>{*elf->interpreter};
    auto printed = trace(program);
    if (!printed) return std::unexpected(printed.error());
    // "\tlibfoo.so.1 => not found" for each library the loader did not find.
    std::vector<std::string> missing;
    std::string_view rest = *printed;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
        constexpr std::string_view not_found = " => not found";
        if (line.ends_with(not_found)) missing.emplace_back(line.substr(0, line.size() - not_found.size()));
    }
    return missing;
}

}  // namespace kivro::platform
