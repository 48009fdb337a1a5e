#include "platform/win32/process.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <condition_variable>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/win32/system/handle.h"
#include "platform/win32/system/text.h"

namespace kivro::platform::win32 {

namespace {

constexpr char show_request[] = "show";
constexpr ULONG_PTR show_request_kind = 0x4b495652;   // tags our WM_COPYDATA among any other sender's

// An unset variable and an empty one both give an empty string. The first call answers the size
// with the terminator, the second the length without it, hence the final resize.
std::wstring environment_variable(const wchar_t* name) {
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return {};
    std::wstring value(needed, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), needed);
    value.resize(length);
    return value;
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    // An empty argument has to be quoted, or it would vanish from the line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. There each is doubled and one more
        // escapes the quote, so one backslash and a quote become three backslashes and a quote;
        // before other characters they stay as they are.
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Trailing backslashes are doubled because the closing quote follows them; a single one would
    // turn that quote into text.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

Result<std::filesystem::path> own_program() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) return fail("could not find the program's own file: " + last_error_text());
        // A name that does not fit is cut and the buffer's full size is answered, so only a
        // smaller length proves the name complete. Otherwise the buffer doubles: 260, 520, 1040
        // and so on.
        if (length < name.size()) {
            name.resize(length);
            return std::filesystem::path(name);
        }
        name.resize(name.size() * 2);
    }
}

// A program started beside the app: its standard output is a pipe read by a thread of its own, which may outlive
// this object (it ends when the program closes its output), so what it fills is shared with it.
class Win32Child final : public ChildProcess {
public:
    Win32Child(Handle process, Handle output) : m_process(std::move(process)), m_output(std::make_shared<Output>()) {
        // The thread takes the pipe and its own share of `Output`, so it can be detached and never
        // touches this object.
        std::thread([output = m_output, pipe = std::move(output)] { read_output(*output, pipe.get()); }).detach();
    }

    Result<std::string> first_line(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(m_output->mutex);
        // Wakes on the first complete line, on the end of the output, or on the timeout. The line
        // is kept, so a later call answers the same one at once.
        if (!m_output->changed.wait_for(lock, timeout, [this] { return m_output->line.has_value() || m_output->closed; }))
            return fail("the program wrote nothing for " + std::to_string(timeout.count()) + " ms");
        if (m_output->line) return *m_output->line;
        return fail("the program ended without writing a line");
    }

    std::optional<int> exit_code() override {
        DWORD code = 0;
        // The wait of zero tells whether the process has ended. GetExitCodeProcess alone would
        // answer STILL_ACTIVE for a running one, which looks like an ordinary code.
        if (::WaitForSingleObject(m_process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
        if (!::GetExitCodeProcess(m_process.get(), &code)) return std::nullopt;
        return static_cast<int>(code);
    }

    // Windows has no polite request to a program without a window: it is given `grace` to end by itself (it
    // may be ending already), then ended.
    void stop(std::chrono::milliseconds grace) override {
        // TerminateProcess only begins the ending, so a second wait of at most 5 seconds follows
        // it. A program ended this way reports exit code 1.
        if (::WaitForSingleObject(m_process.get(), static_cast<DWORD>(grace.count())) == WAIT_OBJECT_0) return;
        ::TerminateProcess(m_process.get(), 1);
        ::WaitForSingleObject(m_process.get(), 5000);
    }

private:
    struct Output {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::string> line;
        bool closed = false;
    };

    // Keeps reading after the first line, so the program never blocks on a full pipe.
    static void read_output(Output& output, HANDLE pipe) {
        std::string pending;
        char buffer[4096];
        DWORD got = 0;
        // ReadFile fails once every write end of the pipe is closed, which is the normal way out
        // of this loop.
        while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard lock(output.mutex);
            if (output.line) continue;
            pending.append(buffer, got);
            // A line may arrive in pieces, so the search covers what has been gathered so far.
            // Text without a newline at the end of the output is never reported as a line.
            if (const auto end = pending.find('\n'); end != std::string::npos) {
                std::string line = pending.substr(0, end);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                output.line = std::move(line);
                output.changed.notify_all();
            }
        }
        std::lock_guard lock(output.mutex);
        // Wakes a caller of `first_line` that would otherwise sit out its whole timeout for a
        // program that has closed its output.
        output.closed = true;
        output.changed.notify_all();
    }

    Handle m_process;
    std::shared_ptr<Output> m_output;
};

}  // namespace

Result<std::filesystem::path> roaming_app_data() {
    PWSTR folder = nullptr;
    const HRESULT result = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    // The shell asks for the string to be freed on failure as well as on success; freeing null
    // does nothing.
    if (FAILED(result)) {
        ::CoTaskMemFree(folder);
        return fail("could not find the application data folder: " + error_text(static_cast<DWORD>(result)));
    }
    std::filesystem::path path(folder);
    ::CoTaskMemFree(folder);
    return path;
}

std::wstring command_line(const std::filesystem::path& program, const std::vector<std::wstring>& args) {
    std::wstring line;
    // The program goes first because programs take the first word as their own name and read their
    // arguments after it.
    append_quoted(line, program.native());
    for (const auto& argument : args) {
        line += L' ';
        append_quoted(line, argument);
    }
    return line;
}

Win32Process::Win32Process(Win32Loop& loop, std::vector<std::wstring> args) : m_loop(loop), m_args(std::move(args)) {
    m_children_job = ::CreateJobObjectW(nullptr, nullptr);
    if (m_children_job != nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // Windows ends every process in the job when the last handle to it closes, which also
        // happens if the app crashes. Without a job, children still start but are not tied to the
        // app.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(m_children_job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
}

Win32Process::~Win32Process() {
    // The window holds a raw pointer to this object, so it has to go with it; DestroyWindow works
    // only on the thread that created the window. Closing the mutex handle then lets a new launch
    // become the instance.
    if (m_instance_window != nullptr) ::DestroyWindow(m_instance_window);
    if (m_instance_mutex != nullptr) ::CloseHandle(m_instance_mutex);
    if (m_children_job != nullptr) ::CloseHandle(m_children_job);
}

bool Win32Process::claim_single_instance(const std::string& app_id, std::function<void()> on_second_launch) {
    const std::wstring name = wide(app_id) + L".instance";
    // Claimed already by this process (the composition root claims before the web view starts): the newer
    // callback takes over.
    if (m_instance_mutex != nullptr && m_instance_class == name) {
        m_on_second_launch = std::move(on_second_launch);
        return true;
    }
    m_instance_class = name;

    // A process started by `restart` waits for its predecessor to end first, so that it becomes the instance.
    if (const std::wstring predecessor = environment_variable(restart_variable); !predecessor.empty()) {
        ::SetEnvironmentVariableW(restart_variable, nullptr);
        // The variable is cleared first so that programs started from here do not inherit it. If
        // the predecessor is already gone, OpenProcess fails and the claim goes on at once;
        // otherwise the wait ends after at most 30 seconds.
        const DWORD id = static_cast<DWORD>(std::wcstoul(predecessor.c_str(), nullptr, 10));
        if (HANDLE previous = ::OpenProcess(SYNCHRONIZE, FALSE, id)) {
            ::WaitForSingleObject(previous, 30'000);
            ::CloseHandle(previous);
        }
    }

    // The `Local` prefix limits the name to the login session, so two users signed in at once can
    // each run an instance.
    m_instance_mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
    // CreateMutexW returns a valid handle even when the mutex exists; only the last error tells
    // the two cases apart, so no other call may come between them.
    if (m_instance_mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        m_on_second_launch = std::move(on_second_launch);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &Win32Process::instance_procedure;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        window_class.lpszClassName = m_instance_class.c_str();
        ::RegisterClassExW(&window_class);
        m_instance_window = ::CreateWindowExW(0, m_instance_class.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                              window_class.hInstance, nullptr);
        ::SetWindowLongPtrW(m_instance_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }
    // Letting go of the handle leaves the mutex's life to the running instance, and the null
    // member makes a later claim start afresh.
    if (m_instance_mutex != nullptr) {
        ::CloseHandle(m_instance_mutex);
        m_instance_mutex = nullptr;
    }

    // Another instance runs; its window may not be there yet when both were started at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Fifty tries 100 ms apart look for the window for about 5 seconds. If it never appears,
        // the answer is still false and no request is sent.
        if (HWND first = ::FindWindowExW(HWND_MESSAGE, nullptr, m_instance_class.c_str(), nullptr)) {
            // Windows limits who may take the foreground. This freshly launched process passes its
            // right on, so the first instance can bring its window forward.
            DWORD first_process = 0;
            ::GetWindowThreadProcessId(first, &first_process);
            ::AllowSetForegroundWindow(first_process);
            COPYDATASTRUCT data{};
            data.dwData = show_request_kind;
            // The terminator is left out: 5 - 1 = 4 bytes, the length the receiver compares
            // against.
            data.cbData = sizeof show_request - 1;
            data.lpData = const_cast<char*>(show_request);
            DWORD_PTR answer = 0;
            ::SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000,
                                  &answer);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

LRESULT CALLBACK Win32Process::instance_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        // The data belongs to the sender and is valid only during this message, so it is checked
        // here and nothing of it is kept. Both the tag and the exact text have to match.
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        auto* self = reinterpret_cast<Win32Process*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && data != nullptr && data->dwData == show_request_kind &&
            std::string_view(static_cast<const char*>(data->lpData), data->cbData) == show_request) {
            // Answered at once: the second launch waits on this message; the window work runs as a loop task.
            if (self->m_on_second_launch) self->m_loop.post(self->m_on_second_launch);
            return TRUE;
        }
        return FALSE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void Win32Process::exit(int code) {
    // Ends the message loop, not the process: `code` becomes the answer of `Win32Loop::run`, after
    // the tasks already queued.
    m_loop.quit(code);
}

Status Win32Process::start_again(const std::filesystem::path& program) {
    ::SetEnvironmentVariableW(restart_variable, std::to_wstring(::GetCurrentProcessId()).c_str());
    std::wstring line = command_line(program, m_args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                     &startup, &started);
    ::SetEnvironmentVariableW(restart_variable, nullptr);
    if (!ok) return fail(last_error_text());   // this process keeps running
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    exit(0);
    return {};
}

Status Win32Process::restart() {
    auto program = own_program();
    if (!program) return fail(program.error());
    return start_again(*program);
}

Status Win32Process::restart_into(const std::filesystem::path& program) {
    return start_again(program);
}

Status Win32Process::install_package(const std::filesystem::path& file) {
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    execute.lpFile = file.c_str();
    execute.lpParameters = setup_update_arguments;
    execute.nShow = SW_SHOWNORMAL;
    // Success means the setup program was started, not that it finished: its process handle is
    // closed without waiting.
    if (!::ShellExecuteExW(&execute)) return fail("the setup program could not be started: " + last_error_text());
    if (execute.hProcess != nullptr) ::CloseHandle(execute.hProcess);
    return {};
}

Status Win32Process::open_url(const std::string& url) {
    const std::wstring target = wide(url);
    SHELLEXECUTEINFOW execute{};
    execute.cbSize = sizeof execute;
    execute.fMask = SEE_MASK_FLAG_NO_UI;
    execute.lpVerb = L"open";
    // The structure only points at the text, so `target` has to live until the call is done. The
    // shell picks the program registered for the URL.
    execute.lpFile = target.c_str();
    execute.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&execute)) return fail(last_error_text());
    return {};
}

Result<std::filesystem::path> Win32Process::user_data_home() {
    return roaming_app_data();
}

Result<std::filesystem::path> Win32Process::program_folder() {
    auto program = own_program();
    if (!program) return fail(program.error());
    return program->parent_path();
}

namespace {

// This process's environment with `given` set on top, as CreateProcessW takes it: "NAME=value" strings, each ended
// by a NUL, and one more NUL at the end. Names compare without regard to case, as Windows' own do.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& given) {
    std::vector<std::wstring> names;
    for (const auto& variable : given) names.push_back(wide(variable.first) + L"=");
    std::wstring block;
    if (wchar_t* inherited = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = inherited; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::wstring_view variable(entry);
            const bool replaced = std::ranges::any_of(names, [&](const std::wstring& name) {
                return variable.size() >= name.size() &&
                       ::CompareStringOrdinal(variable.data(), static_cast<int>(name.size()), name.data(),
                                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
            });
            if (replaced) continue;
            block.append(variable);
            block.push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : given) {
        block += wide(name) + L"=" + wide(value);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> Win32Process::start_child(const ChildSpec& spec) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return fail(last_error_text());
    Handle output(read_end);
    Handle child_output(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    Handle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
    Handle errors(spec.error_log.empty()
                      ? ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr)
                      : ::CreateFileW(spec.error_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!input.valid() || !errors.valid()) return fail(last_error_text());

    std::vector<std::wstring> args;
    for (const auto& argument : spec.args) args.push_back(wide(argument));
    std::wstring line = command_line(spec.program, args);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = child_output.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION started{};
    std::wstring environment;
    if (!spec.environment.empty()) environment = environment_block(spec.environment);
    if (!::CreateProcessW(spec.program.c_str(), line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                          environment.empty() ? nullptr : environment.data(), nullptr, &startup, &started))
        return fail(last_error_text());
    if (m_children_job != nullptr) ::AssignProcessToJobObject(m_children_job, started.hProcess);
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    return std::unique_ptr<ChildProcess>(std::make_unique<Win32Child>(Handle(started.hProcess), std::move(output)));
}

namespace {

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Result<std::wstring> login_command() {
    auto program = own_program();
    if (!program) return fail(program.error());
    // The extra argument is how `wWinMain` recognizes a start by the login.
    return command_line(*program, {Win32Process::login_argument});
}

}  // namespace

Result<bool> Win32Process::starts_at_login(const std::string& app_id) {
    auto wanted = login_command();
    if (!wanted) return fail(wanted.error());
    std::wstring value(4096, L'\0');
    // The size is in bytes: 4096 characters are 8192. A longer stored value makes the call fail
    // and is reported as an error.
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, run_key, wide(app_id).c_str(), RRF_RT_REG_SZ, nullptr,
                                          value.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) return fail("could not read the login programs: " + error_text(static_cast<DWORD>(status)));
    // The size counts the terminator too, so trailing nulls are cut before comparing.
    value.resize(size / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    // Only an exact match counts: an entry that names the program in another folder, or without
    // the login argument, answers false.
    return value == *wanted;
}

Status Win32Process::set_starts_at_login(const std::string& app_id, bool enabled) {
    HKEY key = nullptr;
    // Opens the key, or creates it when the user has none yet.
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return fail("could not change the login programs: " + error_text(static_cast<DWORD>(status)));
    if (enabled) {
        auto command = login_command();
        if (!command) {
            ::RegCloseKey(key);
            return fail(command.error());
        }
        // The registry wants the size in bytes with the terminator: a command of 10 characters is
        // stored as 22 bytes.
        status = ::RegSetValueExW(key, wide(app_id).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()),
                                  static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t)));
    } else {
        status = ::RegDeleteValueW(key, wide(app_id).c_str());
        // Turning off what was never on counts as success, so the call can be repeated.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
    }
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return fail("could not change the login programs: " + error_text(static_cast<DWORD>(status)));
    return {};
}

}  // namespace kivro::platform::win32
