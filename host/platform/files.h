// Reading files that the user, another program or a page may have swapped under us. The logic reads data-folder
// files only through here, so what was checked is what was read: a file is opened once, and every check is made on
// the open file, never again on its path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace kivro::platform {

struct RegularFile {
    std::vector<uint8_t> bytes;
    std::filesystem::path real_path;  // where the opened file is, symlinks resolved, at the time it was opened
    std::uint64_t links = 1;          // hard links to it: above 1, the same bytes also live under another name
};

// How the last component of a path is opened. Folders on the way are always followed.
enum class LastLink { follow, refuse };

// The failure of a symlink opened with `LastLink::refuse`.
inline constexpr const char* link_refused_text = "a link, not a file";

// Reads the whole of the regular file at `path`. The open never blocks: a FIFO, socket or device is refused with
// "not a regular file" instead of being waited on. With `LastLink::refuse`, a symlink as the last component is
// refused too. Other failures answer the operating system's description.
Result<RegularFile> read_regular_file(const std::filesystem::path& path, LastLink last = LastLink::follow);

}  // namespace kivro::platform
