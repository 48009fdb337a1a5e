/*
 * Runs outside programs and collects their merged output and exit status, and wraps a few system
 * calls for paths, environment, links and file times. A run looks the program up by name, builds
 * its command line or argument list, starts it with empty input and reads what it printed. There
 * are three routes: a pipe and process handle on Windows, a shell script with result files under
 * wine, and posix_spawn with a pipe elsewhere. Which Windows route is taken depends on whether
 * kernel32 has wine's exports. A run that fails early returns the default ToolRun, whose code is
 * -1.
 */
#include "support/tools.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace kivro::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto tool_time_limit = 120s;

#ifdef _WIN32

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::wstring wide(const std::string& text) {
    // A zero length makes MultiByteToWideChar fail, so empty text returns early. The first call
    // measures and the second fills; as the byte count is passed, no terminator is counted in the
    // length.
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// Wine's own exports, present only under wine: the Linux path of a Windows one, and the other way round.
using UnixName = char*(__cdecl*)(const wchar_t*);
using DosName = wchar_t*(__cdecl*)(const char*);

// Null on Windows itself, which is how under_wine tells the two apart. The lookup runs once and
// its result is kept for later calls.
UnixName wine_unix_name() {
    static const auto function = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    return function;
}

std::optional<fs::path> windows_path_of(const std::string& unix_path) {
    static const auto function = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (function == nullptr) return std::nullopt;
    wchar_t* name = function(unix_path.c_str());
    if (name == nullptr) return std::nullopt;
    // The name lives on the process heap and belongs to the caller, so it is copied into the path
    // before being freed.
    fs::path path(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return path;
}

bool under_wine() {
    return wine_unix_name() != nullptr;
}

// The Linux path of `name` in the folders the Linux system's tools are in, under wine.
std::optional<std::string> linux_tool(const std::string& name) {
    // The first folder holding the tool wins. The check needs the Windows form of the path, while
    // the Linux form is returned, because the shell script is what uses it.
    for (const char* folder : {"/usr/local/bin/", "/usr/bin/", "/bin/"}) {
        const std::string candidate = folder + name;
        const auto windows = windows_path_of(candidate);
        if (windows && fs::is_regular_file(*windows)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> windows_tool(const std::string& name) {
    wchar_t found[MAX_PATH * 4] = {};
    const DWORD length =
        ::SearchPathW(nullptr, wide(name).c_str(), L".exe", static_cast<DWORD>(std::size(found)), found, nullptr);
    // On success the length leaves out the terminator; when the buffer is too small it is the size
    // needed instead. A value not below the buffer's size therefore means that nothing usable was
    // written.
    if (length == 0 || length >= std::size(found)) return std::nullopt;
    return fs::path(std::wstring(found, length));
}

// One argument as the C runtime's parser (and wine's, for a Linux program) reads it back.
std::wstring quoted(const std::wstring& arg) {
    // Backslashes alone need no quoting, so C:\a passes unchanged. An empty argument must be
    // quoted or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, since they are special only
    // before a quote. For a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go out
    // before it, giving "a\\\"b".
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Within single quotes the shell treats nothing but the quote itself as special. That one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& arg) {
    std::string out = "'";
    for (const char c : arg) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Closes its handle at the end of the scope. Both null and INVALID_HANDLE_VALUE count as no
// handle, because CreateFileW reports failure with the latter and other calls leave null. A copy
// would close the same handle twice.
struct Handle {
    HANDLE value = nullptr;
    ~Handle() {
        if (value != nullptr && value != INVALID_HANDLE_VALUE) ::CloseHandle(value);
    }
};

// Starts `command_line` with its output into `output` and its input empty; the process handle, or null.
HANDLE start(std::wstring command_line, HANDLE output) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle input{
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr)};
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.value;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION started{};
    // With no program name given, the system takes the program from the first word of the command
    // line, so callers must quote it. CreateProcessW may write into that buffer, hence the string
    // taken by value. Handle inheritance is on so that the child can use the standard handles.
    if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &started))
        return nullptr;
    ::CloseHandle(started.hThread);
    // The caller owns this handle and must close it.
    return started.hProcess;
}

// A Windows program: its output through a pipe, its exit code from its process.
ToolRun run_windows_tool(const fs::path& program, const std::vector<std::string>& args) {
    std::wstring line = quoted(program.wstring());
    for (const auto& arg : args) line += L" " + quoted(wide(arg));
    // Both pipe ends start out inheritable; the read end is then taken back, so the child gets
    // just the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle read_end;
    Handle write_end;
    if (!::CreatePipe(&read_end.value, &write_end.value, &inherit, 0)) return {};
    ::SetHandleInformation(read_end.value, HANDLE_FLAG_INHERIT, 0);
    // This process's write end must be closed once the child has its own, or the read loop would
    // never see the end of the output. Exchanging it for null keeps the Handle from closing it
    // again.
    Handle process{start(std::move(line), write_end.value)};
    ::CloseHandle(std::exchange(write_end.value, nullptr));
    if (process.value == nullptr) return {};
    ToolRun run;
    char buffer[4096];
    // The output is drained before the wait: a child facing a full pipe would block and not reach
    // its exit.
    DWORD got = 0;
    while (::ReadFile(read_end.value, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    if (::WaitForSingleObject(process.value, static_cast<DWORD>(std::chrono::milliseconds(tool_time_limit).count())) !=
        WAIT_OBJECT_0) {
        ::TerminateProcess(process.value, 1);
        // The output read so far is returned, with the code still -1.
        return run;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process.value, &code);
    run.code = static_cast<int>(code);
    return run;
}

// A Linux program under wine. Wine starts it apart from the Windows processes (no process handle to wait on, no
// standard handles of ours), so a shell script runs it with its output to a file and leaves its status in another,
// which appears whole (renamed into place) once the tool has ended.
ToolRun run_linux_tool(const std::string& program, const std::vector<std::string>& args) {
    // The process id and this counter together give concurrent runs separate folders.
    static std::atomic<int> runs = 0;
    const fs::path folder = fs::temp_directory_path() /
                            ("kivro-tool-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(++runs));
    fs::create_directories(folder);
    // The same folder in two forms: the Windows path for this process's file calls, the Linux path
    // for the script.
    const std::string linux_folder = tool_path(folder);
    std::string command = shell_quoted(program);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    // Binary mode keeps the line ends as plain \n, which the shell needs. The temporary stream
    // closes at the end of the statement, so the script is complete on disk before the shell
    // starts.
    std::ofstream(folder / "run.sh", std::ios::binary) << "cd " << shell_quoted(linux_folder) << " || exit\n"
                                                       << command << " </dev/null >output 2>&1\n"
                                                       << "echo $? >status.part && mv status.part status\n";
    const auto shell = windows_path_of("/bin/sh");
    ToolRun run;
    if (shell) {
        Handle process{start(quoted(shell->wstring()) + L" " + quoted(wide(linux_folder + "/run.sh")), nullptr)};
        const auto deadline = std::chrono::steady_clock::now() + tool_time_limit;
        while (!fs::exists(folder / "status") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // Without a status file by the deadline, the code stays -1 and the output empty.
        if (fs::exists(folder / "status")) {
            run.code = std::atoi(read_all(folder / "status").c_str());
            run.output = read_all(folder / "output");
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return run;
}

#else

std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        const fs::path candidate = fs::path(folder) / name;
        // Execute permission on a folder means it can be searched, so access alone would accept a
        // folder of that name.
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) return candidate;
    }
    return std::nullopt;
}

#endif

}  // namespace

bool has_tool(const std::string& name) {
#ifdef _WIN32
    return under_wine() ? linux_tool(name).has_value() : windows_tool(name).has_value();
#else
    return find_on_path(name).has_value();
#endif
}

ToolRun run_tool(const std::string& name, const std::vector<std::string>& args) {
#ifdef _WIN32
    if (under_wine()) {
        const auto program = linux_tool(name);
        return program ? run_linux_tool(*program, args) : ToolRun{};
    }
    const auto program = windows_tool(name);
    return program ? run_windows_tool(*program, args) : ToolRun{};
#else
    const auto program = find_on_path(name);
    if (!program) return {};
    int pipe_ends[2];
    // Close-on-exec keeps the pipe's own descriptors out of the tool. The copies made by dup2 as 1
    // and 2 don't carry the flag and survive.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
    // argv points into these strings, so the vector must not change once the pointers are taken.
    // The program's path comes first, as argv[0], and a null pointer ends the list.
    std::vector<std::string> words{program->string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    ToolRun run;
    if (spawned != 0) {
        ::close(pipe_ends[0]);
        return run;
    }
    // Reads until the tool's end of the pipe is closed, which requires our own write end to be
    // closed already. Waiting first could hang on a tool blocked by a full pipe.
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<size_t>(got));
    ::close(pipe_ends[0]);
    int status = 0;
    // A tool ended by a signal has no exit status, so its code stays -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    return run;
#endif
}

std::string tool_path(const std::filesystem::path& path) {
#ifdef _WIN32
    if (const auto function = wine_unix_name()) {
        char* name = function(fs::absolute(path).c_str());
        if (name != nullptr) {
            std::string unix_path(name);
            ::HeapFree(::GetProcessHeap(), 0, name);
            while (unix_path.size() > 1 && unix_path.back() == '/') unix_path.pop_back();
            return unix_path;
        }
    }
    // u8string gives UTF-8, which is what wide expects when the argument goes onto the command
    // line.
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
#else
    return path.string();
#endif
}

void set_environment(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C runtime keeps its own copy, which getenv reads: both are set. An empty value removes the variable.
    ::_putenv_s(name.c_str(), value ? value->c_str() : "");
    ::SetEnvironmentVariableW(wide(name).c_str(), value ? wide(*value).c_str() : nullptr);
#else
    // An empty string leaves the variable set but empty here; it takes a missing value to remove
    // it.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
#endif
}

unsigned long process_id() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder) {
#ifdef _WIN32
    // The C++ library of mingw-w64 makes no symbolic links; the system's call does. Wine's answers success and
    // makes nothing, so the link is looked for afterwards.
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (folder) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
    const DWORD attributes = ::GetFileAttributesW(link.c_str());
    // The attributes are those of the link itself, not of its target, so a link to something
    // missing still passes.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    if (folder)
        fs::create_directory_symlink(target, link, error);
    else
        fs::create_symlink(target, link, error);
    return !error;
#endif
}

bool set_modified_time(const std::filesystem::path& path, std::filesystem::file_time_type when) {
#ifdef _WIN32
    // FILETIME counts 100 ns steps from 1601; the system clock's epoch is 1970.
    constexpr long long from_1601_to_1970 = 116'444'736'000'000'000LL;
    // The file clock has an epoch of its own, so the time goes through the system clock first. One
    // second after 1970 is 10,000,000 steps, giving 116,444,736,010,000,000 in all.
    const auto since_1970 = std::chrono::file_clock::to_sys(when).time_since_epoch();
    const long long ticks =
        std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10'000'000>>>(since_1970).count() +
        from_1601_to_1970;
    const FILETIME time{static_cast<DWORD>(ticks & 0xffffffff), static_cast<DWORD>(ticks >> 32)};
    // Without the backup flag CreateFileW refuses to open a folder.
    Handle file{::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return file.value != INVALID_HANDLE_VALUE && ::SetFileTime(file.value, nullptr, nullptr, &time);
#else
    std::error_code error;
    fs::last_write_time(path, when, error);
    return !error;
#endif
}

UnreadableFile::UnreadableFile(const std::filesystem::path& path) {
#ifdef _WIN32
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(file, "{}", 2, &written, nullptr);
        // Keeping the handle open is what blocks other opens, as the share mode is 0; the
        // destructor releases it.
        m_handle = file;
        m_made = true;
    }
#else
    // mkfifo fails when the path already exists, and made() then reports false.
    m_made = ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// The entry itself stays on disk; removing it is left to the caller.
UnreadableFile::~UnreadableFile() {
#ifdef _WIN32
    if (m_handle != nullptr) ::CloseHandle(m_handle);
#endif
}

}  // namespace kivro::testing
