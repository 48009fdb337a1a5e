#include "update/tar_install.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "core/files.h"
#include "platform/files.h"
#include "update/version.h"

namespace kivro::update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view current_name = "current";
constexpr std::string_view program_name = "kivro";
constexpr std::string_view bundle_prefix = "kivro-";
constexpr std::string_view incoming_prefix = ".incoming-";
constexpr std::string_view switching_prefix = ".current-";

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
