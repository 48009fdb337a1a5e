// Starting at login on desktops that follow the XDG autostart rule: an entry named after the application in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart) makes the session start the program when the user logs
// in. The entry starts the program with `--autostart`, so that the app brings out the pets without its main window.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace kivro::platform::xdg {

// The argument the entry starts the program with.
inline constexpr const char* autostart_argument = "--autostart";

// $XDG_CONFIG_HOME/autostart when XDG_CONFIG_HOME is absolute, else $HOME/.config/autostart. Fails when HOME is
// not an absolute path either.
Result<std::filesystem::path> autostart_folder();

// The program the entry names for `program` (the running program's own file): a per-user bundle runs from
// <root>/<version>/kivro and its updates switch <root>/current, so such a program is named through
// <root>/current/kivro and the entry survives updates; any other program by its own path.
std::filesystem::path autostart_program(const std::filesystem::path& program);

// The entry's text for `program` (absolute), with the Exec value quoted as the desktop entry format asks.
std::string autostart_entry(const std::filesystem::path& program);

// Whether `<folder>/<app_id>.desktop` makes the session start the app: it exists and neither hides itself
// (`Hidden=true`) nor was switched off in the desktop's own settings (`X-GNOME-Autostart-enabled=false`).
bool autostart_enabled(const std::filesystem::path& folder, const std::string& app_id);

// Writes the entry for `program` (under a temporary name, then renamed over the old one), or removes it. Removing
// an entry that is not there succeeds. Fails with the operating system's description.
Status set_autostart(const std::filesystem::path& folder, const std::string& app_id, bool enabled,
                     const std::filesystem::path& program);

}  // namespace kivro::platform::xdg
