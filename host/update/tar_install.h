// The per-user installation from the Linux bundle, as the bundle's own `install` script lays it out:
//
//   ~/.local/lib/kivro/0.1.16/        one folder per version: the bundle's folder, renamed to its version
//   ~/.local/lib/kivro/current        symlink to the version that starts ("0.1.16")
//   ~/.local/bin/kivro                symlink to current/kivro (the desktop entry starts the same path)
//
// An update unpacks the new bundle beside the running version, then switches `current` with one rename, so a
// start sees either the old or the new version whole. The old folder stays (the running program still uses
// it) until the new version has started and tidies up.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "update/bundle.h"

namespace kivro::update {

struct TarLayout {
    std::filesystem::path root;     // ~/.local/lib/kivro
    std::filesystem::path running;  // the version folder the running program came from
};

// The installation `program_folder` (the running program's real folder) belongs to: a version folder beside a
// `current` symlink to a version folder. Nothing when the program was not started from one (a build folder, a
// system package). `current` may already point at a newer version installed by this program.
std::optional<TarLayout> find_tar_layout(const std::filesystem::path& program_folder);

// Unpacks `bundle` as a new version folder of `layout` and points `current` at it. Answers the program to start
// (`current/kivro`). The bundle's folder has to name `signed_version`, the version its signature vouches for. On
// failure `current` and the running version are untouched and nothing new is left behind. Every file and folder of the
// new version, and its entry in the root, are flushed to the disk before `current` is switched, and the switch after:
// after a power cut `current` names one whole version.
Result<std::filesystem::path> install_bundle(const TarLayout& layout, std::span<const uint8_t> bundle,
                                             std::string_view signed_version, const BundleLimits& limits = {});

// The program a restart starts: `current/kivro` of the layout.
std::filesystem::path current_program(const TarLayout& layout);

// Removes the version folders that neither `current` points at nor the running program came from, and unpacking
// folders left by an interrupted update. Run once the program has started from the layout.
void tidy_layout(const TarLayout& layout);

}  // namespace kivro::update
