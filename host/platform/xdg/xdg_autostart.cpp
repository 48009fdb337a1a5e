/*
 * Builds, reads and replaces the desktop entry that controls login start. A caller gets the folder
 * from autostart_folder and can turn its own path into an update-proof one with autostart_program;
 * set_autostart uses the program path exactly as given. Writing runs through autostart_entry and
 * its two escaping helpers, while autostart_enabled parses the file again on each call, so the
 * file on disk is the only state.
 */
#include "platform/xdg/xdg_autostart.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

#include "platform/files.h"

namespace kivro::platform::xdg {

namespace {

// The Exec key's quoting: an argument with a reserved character is put in double quotes, inside which `"`, `` ` ``,
// `$` and `\` take a backslash; `%` is doubled (a single one starts a field code). The key's value is a string
// value, whose own escape rule then doubles every backslash.
std::string exec_argument(const std::string& argument) {
    // An empty argument is quoted too, since without the quotes it would vanish from the command
    // line.
    const bool quote = argument.empty() || argument.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string quoted;
    if (quote) quoted += '"';
    for (const char c : argument) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The second pass must run on the finished quoted text, so that it also doubles the
    // backslashes added above: `/a$b` becomes `"/a\$b"` and then `"/a\\$b"`.
    std::string value;
    for (const char c : quoted) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

// A string value (TryExec's): only the backslash takes an escape; newlines are refused before.
std::string string_value(const std::string& text) {
    std::string value;
    for (const char c : text) {
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

std::string trimmed(std::string text) {
    // Stripping `\r` lets files with CRLF line ends parse like others; a blank line gives an empty
    // string.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

Result<std::filesystem::path> autostart_folder() {
    // An empty or relative value is passed over as if the variable were unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "autostart";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home) / ".config" / "autostart";
    return fail("the settings folder could not be found: HOME is not set");
}

std::filesystem::path autostart_program(const std::filesystem::path& program) {
    const auto version_folder = program.parent_path();
    const auto current = version_folder.parent_path() / "current";
    std::error_code error;
    // `exists` follows the link, so a dangling `current`, or one whose target lacks this file
    // name, falls back to the program's own path. Lookup errors do the same.
    if (std::filesystem::is_symlink(current, error) && std::filesystem::exists(current / program.filename(), error))
        return current / program.filename();
    return program;
}

std::string autostart_entry(const std::filesystem::path& program) {
    const std::string exec = exec_argument(program.string()) + " " + autostart_argument;
    // TryExec: a desktop skips the entry once the program is gone (the app removed without switching this off),
    // instead of failing to start it at every login.
    const std::string try_exec = string_value(program.string());
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kivro\n"
        "Comment=Bring out your desktop pets when you log in\n";
    entry += "Exec=" + exec + "\n";
    entry += "TryExec=" + try_exec + "\n";
    entry +=
        "Icon=com.dovrelanta.kivro\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

bool autostart_enabled(const std::filesystem::path& folder, const std::string& app_id) {
    auto read = read_regular_file(folder / (app_id + ".desktop"));
    // Any failed read counts as switched off, not just an absent file.
    if (!read) return false;
    std::istringstream file(std::string(read->bytes.begin(), read->bytes.end()));
    bool in_entry = false;
    for (std::string line; std::getline(file, line);) {
        line = trimmed(line);
        if (line.starts_with('[')) {
            // Another group's header clears the flag, so a `Hidden=true` under an action group has
            // no effect.
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        // Splits at the first `=`, so the value may itself contain more.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // One disabling line settles the answer, even if a later duplicate key says otherwise.
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

Status set_autostart(const std::filesystem::path& folder, const std::string& app_id, bool enabled,
                     const std::filesystem::path& program) {
    const auto path = folder / (app_id + ".desktop");
    std::error_code error;
    if (!enabled) {
        // `remove` returns false with no error when the file was absent, which counts as success.
        if (!std::filesystem::remove(path, error) && error) return fail(error.message());
        return {};
    }
    // A line break would end the Exec line early and turn the rest of the path into a line of its
    // own.
    if (program.string().find_first_of("\n\r") != std::string::npos)
        return fail("the program's path cannot be written into a desktop entry");
    std::filesystem::create_directories(folder, error);
    if (error) return fail(error.message());
    // Being in the same folder keeps the rename within one file system, and the `.tmp` ending
    // keeps a half-written file from counting as an entry.
    const auto temporary = folder / ("." + app_id + ".desktop.tmp");
    {
        const std::string entry = autostart_entry(program);
        std::FILE* out = open_for_writing(temporary);
        const bool written = out && std::fwrite(entry.data(), 1, entry.size(), out) == entry.size();
        // `fclose` is tested before `written`, so the file is closed even after a short write; its
        // result also reveals errors that appear only when buffered data is flushed.
        if (!out || std::fclose(out) != 0 || !written) {
            std::filesystem::remove(temporary, error);
            return fail("could not write " + temporary.string());
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        // A separate code keeps the clean-up from overwriting the rename's error, which is
        // reported next.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(error.message());
    }
    return {};
}

}  // namespace kivro::platform::xdg
