#include "update/tar_install.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "platform/files.h"
#include "platform/loader.h"
#include "update/version.h"

namespace kivro::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view current_name = "current";
constexpr std::string_view program_name = "kivro";
constexpr std::string_view bundle_prefix = "kivro-";
constexpr std::string_view incoming_prefix = ".incoming-";
constexpr std::string_view switching_prefix = ".current-";
// The bundle's programs, and its list of what they need of the system: "soname package" for each library and
// "/path package" for each of the system's data files they read, one a line.
constexpr std::array<std::string_view, 2> bundle_programs = {"kivro", "kivro-service"};
constexpr std::string_view needs_name = "libraries";

std::string os_text(const std::error_code& error) {
    return files::error_text(error);
}

// A name no other update of this process or another one picks at the same time.
std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(now) + "-" + std::to_string(counter.fetch_add(1));
}

// The folder `current` points at, resolved; nothing when it is not a symlink to a folder.
std::optional<fs::path> current_target(const fs::path& root) {
    std::error_code error;
    const fs::path link = root / current_name;
    if (!fs::is_symlink(fs::symlink_status(link, error))) return std::nullopt;
    const auto target = fs::canonical(link, error);
    if (error || !fs::is_directory(target, error)) return std::nullopt;
    return target;
}

// Flushes every file and folder of the tree at `top`, so that a link switched to it afterwards never outlives
// its contents across a power cut.
Status sync_tree(const fs::path& top) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, error), end; !error && it != end; it.increment(error)) {
        const auto status = it->symlink_status(error);
        if (error) break;
        if (fs::is_regular_file(status) || fs::is_directory(status))
            if (auto synced = platform::flush_to_disk(it->path(), fs::is_directory(status)); !synced) return synced;
    }
    if (error) return fail(top.string() + ": " + os_text(error));
    return platform::flush_to_disk(top, true);
}

// Whether the unpacked version can start here, as the bundle's own `install` checks it: every library of its
// programs found by the system's loader, every system file they read present. Fails naming what is missing and,
// where the bundle's list says, the Debian packages that bring it.
Status check_needs(const fs::path& unpacked, const std::string& version) {
    std::map<std::string, std::string> packages;  // by library name or file path
    std::vector<std::string> files;
    if (auto listed = platform::read_regular_file(unpacked / needs_name, platform::LastLink::refuse)) {
        const std::string text(listed->bytes.begin(), listed->bytes.end());
        std::string_view rest = text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const std::size_t space = line.find(' ');
            if (space == 0 || space == std::string_view::npos) continue;
            const std::string needed(line.substr(0, space));
            packages[needed] = std::string(line.substr(space + 1));
            if (needed.starts_with('/')) files.push_back(needed);
        }
    }
    std::vector<std::string> missing;
    std::size_t missing_files = 0;
    for (const std::string_view name : bundle_programs) {
        const fs::path program = unpacked / name;
        std::error_code error;
        if (!fs::is_regular_file(fs::symlink_status(program, error))) continue;
        auto lacking = platform::missing_libraries(program);
        if (!lacking) return fail("version " + version + " cannot start on this system: " + lacking.error());
        for (std::string& library : *lacking)
            if (std::find(missing.begin(), missing.end(), library) == missing.end())
                missing.push_back(std::move(library));
    }
    for (const std::string& file : files) {
        std::error_code error;
        if (fs::exists(file, error)) continue;
        missing.push_back(file);
        ++missing_files;
    }
    if (missing.empty()) return {};

    std::string named;
    std::vector<std::string> to_install;
    bool unknown = false;
    for (const std::string& needed : missing) {
        if (!named.empty()) named += ", ";
        named += needed;
        const auto package = packages.find(needed);
        if (package == packages.end() || package->second.empty()) {
            unknown = true;
        } else if (std::find(to_install.begin(), to_install.end(), package->second) == to_install.end()) {
            to_install.push_back(package->second);
        }
    }
    const char* what = missing_files == 0                ? (missing.size() == 1 ? "a library" : "libraries")
                       : missing_files == missing.size() ? (missing.size() == 1 ? "a file" : "files")
                                                         : "libraries and files";
    std::string text = "version " + version + " needs " + what + " that this system lacks (" + named + ")";
    if (!to_install.empty()) {
        std::string line = "sudo apt install";
        for (const std::string& package : to_install) line += " " + package;
        text += ". Install " + std::string(missing.size() == 1 ? "it" : "them") + " with \"" + line +
                "\", then update again";
        if (unknown) text += " (your system's package manager can tell which packages bring the others)";
    } else {
        text += ". Your system's package manager can tell which packages bring " +
                std::string(missing.size() == 1 ? "it" : "them") + "; then update again";
    }
    return fail(text);
}

}  // namespace

std::optional<TarLayout> find_tar_layout(const fs::path& program_folder) {
    std::error_code error;
    const fs::path running = fs::canonical(program_folder, error);
    if (error || !running.has_parent_path()) return std::nullopt;
    const fs::path root = running.parent_path();
    const auto target = current_target(root);
    if (!target || target->parent_path() != root) return std::nullopt;
    if (!parse_version(running.filename().string())) return std::nullopt;
    return TarLayout{root, running};
}

fs::path current_program(const TarLayout& layout) {
    return layout.root / current_name / program_name;
}

Result<fs::path> install_bundle(const TarLayout& layout, std::span<const uint8_t> bundle,
                                std::string_view signed_version, const BundleLimits& limits) {
    std::error_code error;
    const fs::path incoming = layout.root / (std::string(incoming_prefix) + unique_suffix());
    if (!fs::create_directory(incoming, error))
        return fail("could not make room for the update in " + layout.root.string() + ": " + os_text(error));
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove_all(incoming, ignored);
    };

    const auto top = unpack_bundle(bundle, incoming, limits);
    if (!top) {
        discard();
        return fail(top.error());
    }
    const std::string version = top->starts_with(bundle_prefix) ? top->substr(bundle_prefix.size()) : std::string();
    if (!parse_version(version)) {
        discard();
        return fail("the bundle's folder \"" + *top + "\" does not name a version");
    }
    const fs::path unpacked = incoming / *top;
    if (!fs::is_regular_file(fs::symlink_status(unpacked / program_name, error))) {
        discard();
        return fail("the bundle has no " + std::string(program_name) + " program");
    }
    if (parse_version(version) != parse_version(signed_version)) {
        discard();
        return fail("the bundle holds version " + version + ", not version " + std::string(signed_version) +
                    " its signature names");
    }
    // A version that cannot start here is not switched to: the running one stays, and the user learns what to
    // install.
    if (auto startable = check_needs(unpacked, version); !startable) {
        discard();
        return fail(startable.error());
    }
    if (auto synced = sync_tree(unpacked); !synced) {
        discard();
        return fail("could not write the update to the disk: " + synced.error());
    }

    // The version folder; one left over from an earlier try of the same version is replaced, the running one
    // never (an update is always another version than the one running).
    const fs::path destination = layout.root / version;
    if (destination == layout.running || destination == current_target(layout.root)) {
        discard();
        return fail("version " + version + " is the one installed");
    }
    fs::remove_all(destination, error);
    if (error) {
        discard();
        return fail("could not replace " + destination.string() + ": " + os_text(error));
    }
    fs::rename(unpacked, destination, error);
    discard();
    if (error) return fail("could not put the update in place: " + os_text(error));
    // The version folder's own entry is on the disk before any link names it.
    if (auto synced = platform::flush_to_disk(layout.root, true); !synced) {
        std::error_code ignored;
        fs::remove_all(destination, ignored);
        return fail("could not write the update to the disk: " + synced.error());
    }

    // The switch: a new symlink renamed over `current` (rename replaces it in one step).
    const fs::path switching = layout.root / (std::string(switching_prefix) + unique_suffix());
    fs::create_directory_symlink(version, switching, error);
    if (!error) fs::rename(switching, layout.root / current_name, error);
    if (error) {
        std::error_code ignored;
        fs::remove(switching, ignored);
        fs::remove_all(destination, ignored);
        return fail("could not switch to the new version: " + os_text(error));
    }
    // The switch itself goes to the disk before the old version ends. Past the rename the new version is the one
    // that starts; a failed flush is no reason to switch back (either link names a whole version).
    (void)platform::flush_to_disk(layout.root, true);
    return current_program(layout);
}

void tidy_layout(const TarLayout& layout) {
    std::error_code error;
    const auto current = current_target(layout.root);
    if (!current) return;
    for (fs::directory_iterator it(layout.root, error), end; !error && it != end; it.increment(error)) {
        const fs::path path = it->path();
        const std::string name = path.filename().string();
        std::error_code status_error;
        const auto status = fs::symlink_status(path, status_error);
        if (status_error) continue;
        const bool leftover =
            name.starts_with(incoming_prefix) || (name.starts_with(switching_prefix) && fs::is_symlink(status));
        const bool old_version =
            fs::is_directory(status) && parse_version(name) && path != *current && path != layout.running;
        if (!leftover && !old_version) continue;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

}  // namespace kivro::update
