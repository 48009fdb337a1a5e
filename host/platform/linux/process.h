// Process-level services on Linux: single instance, exit and restart, the desktop's opener, the data home.
//
// Single instance: a lock file held with flock and a Unix socket, both named after the application identifier
// in the user's private runtime folder ($XDG_RUNTIME_DIR, else a 0700 folder in /tmp keyed by the user id). The
// holder of the lock listens; a later launch connects, says "show" and ends. Only peers of the same user are
// heard.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/event_loop.h"
#include "platform/platform.h"

namespace kivro::platform::gtk {

// The user's private folder for sockets and runtime files; created (0700) and checked when it is the /tmp
// fallback. Fails when no safe folder can be had.
Result<std::filesystem::path> runtime_dir(const std::string& app_id);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking (the system picks it), or 0.
int free_loopback_port();

class GtkProcess final : public Process {
public:
    // `args` is the command line as launched, for `restart`. `elevator` replaces /usr/bin/pkexec when not empty
    // (test builds only).
    GtkProcess(GtkLoop& loop, std::vector<std::string> args, std::filesystem::path elevator = {});
    ~GtkProcess() override;
    GtkProcess(const GtkProcess&) = delete;
    GtkProcess& operator=(const GtkProcess&) = delete;

    bool claim_single_instance(const std::string& app_id, std::function<void()> on_second_launch) override;
    void exit(int code) override;
    // Starts /proc/self/exe (the updated file when the running one was replaced) with the same arguments, less a
    // login start's `--autostart`: a restart the user asked for shows the main window. The
    // new process waits for this one's instance lock instead of diverting to it. When the start fails this
    // process keeps running.
    Status restart() override;
    // As `restart`, starting `program` instead of /proc/self/exe.
    Status restart_into(const std::filesystem::path& program) override;
    // `pkexec /usr/bin/apt-get install --yes -- <file>`: polkit's agent asks for the password; apt resolves the
    // package's dependencies. pkexec's 126 (the dialog was dismissed) and 127 (not authorised) read as a refusal.
    Status install_package(const std::filesystem::path& file) override;
    Status open_url(const std::string& url) override;
    Result<std::filesystem::path> user_data_home() override;
    Result<std::filesystem::path> program_folder() override;
    Result<std::unique_ptr<ChildProcess>> start_child(const ChildSpec& spec) override;
    // The XDG autostart entry (platform/xdg/xdg_autostart.h), naming this program.
    Result<bool> starts_at_login(const std::string& app_id) override;
    Status set_starts_at_login(const std::string& app_id, bool enabled) override;

    // The environment variable that tells a restarted process to wait for its predecessor's lock.
    static constexpr const char* restart_variable = "KIVRO_RESTARTED_FROM";

private:
    void release_instance();
    static gboolean on_connection(gint fd, GIOCondition condition, gpointer self);

    GtkLoop& m_loop;
    std::vector<std::string> m_args;
    std::filesystem::path m_elevator;
    std::function<void()> m_on_second_launch;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    unsigned m_listen_source = 0;
    std::filesystem::path m_socket_path;
};

}  // namespace kivro::platform::gtk
