// Process-level services on Windows: single instance, exit and restart, the shell's opener, the data home,
// setup-program updates and programs run beside the app.
//
// Single instance: a named mutex in the session's namespace, "Local\<app id>.instance", marks the first instance,
// which keeps a message-only window of the class "<app id>.instance" on its loop thread. A later launch finds that
// window, lets the first instance take the foreground (the launch that the user just started holds that right),
// sends it WM_COPYDATA with "show" and ends.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/event_loop.h"

namespace kivro::platform::win32 {

// The user's roaming application-data folder (the known folder FOLDERID_RoamingAppData).
Result<std::filesystem::path> roaming_app_data();

// The command line that starts `program` with `args`, each quoted as the C runtime's parser reads it back.
std::wstring command_line(const std::filesystem::path& program, const std::vector<std::wstring>& args);

class Win32Process final : public Process {
public:
    // `args`: the command line as launched, without the program, for `restart`. `on_exit` ends the loop.
    Win32Process(Win32Loop& loop, std::vector<std::wstring> args);
    ~Win32Process() override;
    Win32Process(const Win32Process&) = delete;
    Win32Process& operator=(const Win32Process&) = delete;

    // On the loop thread. A second claim of the same identifier by this process answers true and replaces the
    // callback.
    bool claim_single_instance(const std::string& app_id, std::function<void()> on_second_launch) override;
    void exit(int code) override;
    // Starts this program's file again with the same arguments; the new process waits for this one's instance
    // mutex to be given up before it claims it (see `restart_variable`).
    Status restart() override;
    Status restart_into(const std::filesystem::path& program) override;
    // The `nsis` update kind: runs the downloaded setup program in its update mode (`/UPDATE /S`: silent, waits
    // for this process to end, installs over the running version and starts it again) and answers once it has
    // started; the caller then ends the app. Fails with the system's text when the program cannot be started.
    Status install_package(const std::filesystem::path& file) override;
    // ShellExecuteEx with the "open" verb.
    Status open_url(const std::string& url) override;
    Result<std::filesystem::path> user_data_home() override;
    Result<std::filesystem::path> program_folder() override;
    Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec) override;
    // The user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run), value named `app_id`: this
    // program's file with `--autostart`. On counts only while the value names this program.
    Result<bool> starts_at_login(const std::string& app_id) override;
    Status set_starts_at_login(const std::string& app_id, bool enabled) override;

    // The argument a login start gets.
    static constexpr const wchar_t* login_argument = L"--autostart";

    // The environment variable that tells a restarted process to wait for its predecessor (its process id).
    static constexpr const wchar_t* restart_variable = L"KIVRO_RESTARTED_FROM";
    // The argument a setup program's update mode gets.
    static constexpr const wchar_t* setup_update_arguments = L"/UPDATE /S";

private:
    static LRESULT CALLBACK instance_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    Status start_again(const std::filesystem::path& program);

    Win32Loop& m_loop;
    std::vector<std::wstring> m_args;
    HANDLE m_instance_mutex = nullptr;
    HWND m_instance_window = nullptr;
    std::wstring m_instance_class;
    std::function<void()> m_on_second_launch;
    // Every program started beside the app is put in this job, which ends them when the app's last handle to
    // it closes (the app's end, however it ends).
    HANDLE m_children_job = nullptr;
};

}  // namespace kivro::platform::win32
