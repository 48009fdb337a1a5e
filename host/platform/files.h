// Reading files that the user, another program or a page may have swapped under us. The logic reads data-folder
// files only through here, so what was checked is what was read: a file is opened once, and every check is made on
// the open file, never again on its path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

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

// Opens `path` for writing bytes as a C stream, created or emptied (fopen's "wb"; the system's own characters for
// the path), never inherited by programs the app starts. Null with errno set on a failure.
std::FILE* open_for_writing(const std::filesystem::path& path);

// Flushes `path` to the disk: a regular file's bytes, or a folder's entries (`folder` true). A symlink as the
// last component is refused. Fails with "<path>: <the operating system's description>".
Status flush_to_disk(const std::filesystem::path& path, bool folder);

// What a folder scan tells of one entry, links followed.
struct EntryStatus {
    bool folder = false;
    bool regular = false;
    std::int64_t modified_seconds = 0;       // since the epoch of the system's file times
    std::int64_t modified_nanoseconds = 0;   // within that second
};

// One pass over a folder's entries, each looked at relative to the folder opened (where the system offers it),
// so scanning many entries costs little more than reading what is asked for.
class FolderScan {
public:
    // Opens the folder at `path`; fails with the operating system's description.
    static Result<std::unique_ptr<FolderScan>> open(const std::filesystem::path& path);
    virtual ~FolderScan() = default;
    // The next entry's name, in no particular order; empty at the end. Fails with the system's description.
    virtual Result<std::optional<std::string>> next() = 0;
    // The entry at `relative` (a name, or names joined by "/"); nothing when it cannot be looked at.
    virtual std::optional<EntryStatus> status(const std::string& relative) = 0;
    // The whole of the regular file at `relative`, read into `buffer` (reused from call to call, grown as needed);
    // never waits on a FIFO or device. Nothing when it is no regular file or cannot be read.
    virtual std::optional<std::span<const uint8_t>> read(const std::string& relative, std::vector<uint8_t>& buffer) = 0;
};

}  // namespace kivro::platform
