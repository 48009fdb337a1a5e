// The Linux bundle: a gzip-compressed tar archive (ustar) holding one folder, "kivro-{version}/", with the
// programs and their files. Only folders and regular files are unpacked; any other kind of entry (links,
// devices), a name that leaves the folder, a damaged header or an archive past the size ceiling fails the whole
// unpacking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/result.h"

namespace kivro::update {

struct BundleLimits {
    uint64_t max_unpacked_bytes = uint64_t{512} * 1024 * 1024;  // the archive after decompression
    size_t max_entries = 20000;
};

// Unpacks `gzip_tar` into the existing empty folder `into`; answers the name of the one top-level folder.
// Regular files keep their owner's execute bit (0755 or 0644).
Result<std::string> unpack_bundle(std::span<const uint8_t> gzip_tar, const std::filesystem::path& into,
                                  const BundleLimits& limits = {});

}  // namespace kivro::update
