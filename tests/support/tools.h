// What the host tests need of the system around them, the same on Linux and on Windows: running one of the
// system's tools (minisign, openssl, tar, desktop-file-validate) and reading what it printed, the paths such a
// tool takes, this process's environment and id, and a file entry that no read gets through.
//
// Under wine the tools are the Linux system's own, run through its /bin/sh; on Windows itself, programs of the
// same name on PATH.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivro::testing {

struct ToolRun {
    int code = -1;       // the tool's exit status; -1 when it could not be started or did not end in time
    std::string output;  // what it wrote to its standard output and error, together
};

// Whether the tool `name` is installed here.
bool has_tool(const std::string& name);

// Runs the tool `name` with `args` and waits for it (up to two minutes). Its standard input is empty. Paths in
// `args` are given as `tool_path` makes them.
ToolRun run_tool(const std::string& name, const std::vector<std::string>& args);

// `path` as a tool takes it on its command line (under wine, the Linux path of a Windows one).
std::string tool_path(const std::filesystem::path& path);

// Sets this process's environment variable `name` to `value`, or removes it when `value` is empty.
void set_environment(const std::string& name, const std::optional<std::string>& value);

unsigned long process_id();

// Makes `link` a symbolic link to `target` (a folder's when `folder`). False where the system or the user may not
// make one (Windows lets only administrators and developer mode do so).
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link, bool folder = false);

// Sets the time a file or folder was last changed (the C++ library cannot on a Windows folder). False on a failure.
bool set_modified_time(const std::filesystem::path& path, std::filesystem::file_time_type when);

// A file at `path`, made by the constructor, that no read of it gets through while this lives: a FIFO without a
// writer on Linux (an open to read would wait forever), a file held open without sharing on Windows.
class UnreadableFile {
public:
    explicit UnreadableFile(const std::filesystem::path& path);
    ~UnreadableFile();
    UnreadableFile(const UnreadableFile&) = delete;
    UnreadableFile& operator=(const UnreadableFile&) = delete;
    // False when the entry could not be made.
    bool made() const { return m_made; }

private:
    bool m_made = false;
    void* m_handle = nullptr;
};

}  // namespace kivro::testing
