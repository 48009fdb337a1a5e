#include "platform/files.h"
#include "platform/posix/descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <system_error>

namespace kivro::platform {

namespace {

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

using platform::posix::Descriptor;

}  // namespace

Result<RegularFile> read_regular_file(const std::filesystem::path& path, LastLink last) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer; it is harmless on regular files.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // Covers the last path component alone: links in the folders leading to it are still followed.
    if (last == LastLink::refuse) flags |= O_NOFOLLOW;
    const Descriptor file(::open(path.c_str(), flags));
    if (file.get() < 0) return fail(errno == ELOOP && last == LastLink::refuse ? link_refused_text : errno_text(errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(errno_text(errno));
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");

    RegularFile result;
    result.links = status.st_nlink;
    // The name the kernel holds for this descriptor: the file actually opened, whatever the path now points to.
    std::array<char, 4096> target{};
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    const ssize_t length = ::readlink(self.c_str(), target.data(), target.size() - 1);
    if (length <= 0) return fail(errno_text(length < 0 ? errno : EIO));
    result.real_path = std::string(target.data(), static_cast<std::size_t>(length));

    // One read for a file whose size is known; more only if it grew meanwhile.
    std::size_t used = 0;
    // The spare byte lets end of file show without growing the buffer: for 10 bytes the buffer is
    // 11, the first read fills 10, and the second still has room and returns 0.
    result.bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
    for (;;) {
        if (used == result.bytes.size()) result.bytes.resize(result.bytes.size() * 2);
        const ssize_t got = ::read(file.get(), result.bytes.data() + used, result.bytes.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(errno_text(errno));
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    result.bytes.resize(used);
    return result;
}

std::FILE* open_for_writing(const std::filesystem::path& path) {
    // "e": close-on-exec. A program started meanwhile (a web process, the service) must not inherit it: a
    // program file held open for writing by any process cannot be started ("Text file busy").
    return std::fopen(path.c_str(), "wbe");
}

// fsync covers what the kernel already has, so a stream's own buffer must be flushed before this
// call. Syncing a folder makes its entries durable, such as a new or renamed name.
Status flush_to_disk(const std::filesystem::path& path, bool folder) {
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0)));
    if (file.get() < 0) return fail(path.string() + ": " + errno_text(errno));
    if (::fsync(file.get()) != 0) return fail(path.string() + ": " + errno_text(errno));
    return {};
}

namespace {

class PosixFolderScan final : public FolderScan {
public:
    // The descriptor from dirfd belongs to the stream: closedir releases it, so m_dir must not be
    // closed on its own.
    explicit PosixFolderScan(DIR* listing) : m_listing(listing, ::closedir), m_dir(::dirfd(listing)) {}

    Result<std::optional<std::string>> next() override {
        // readdir returns null both at the end and on error; errno, cleared beforehand, tells them
        // apart.
        errno = 0;
        const dirent* entry = ::readdir(m_listing.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(errno_text(errno));
            return std::optional<std::string>{};
        }
        return std::optional<std::string>(entry->d_name);
    }

    std::optional<EntryStatus> status(const std::string& relative) override {
        struct stat status {};
        if (::fstatat(m_dir, relative.c_str(), &status, 0) != 0) return std::nullopt;
        return EntryStatus{S_ISDIR(status.st_mode), S_ISREG(status.st_mode), status.st_mtim.tv_sec,
                           status.st_mtim.tv_nsec};
    }

    // The span points into buffer, so it holds until the caller resizes or reuses that buffer. An
    // empty file gives an empty span, not nullopt.
    std::optional<std::span<const uint8_t>> read(const std::string& relative, std::vector<uint8_t>& buffer) override {
        // Never blocks: a FIFO named like a wanted file is left out like any unreadable one, not waited on.
        const Descriptor file(::openat(m_dir, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
        if (file.get() < 0) return std::nullopt;
        struct stat status {};
        if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
        // No size is asked for: the files scanned are small, so one read usually holds one.
        constexpr std::size_t first_read = std::size_t{16} * 1024;
        if (buffer.size() < first_read) buffer.resize(first_read);
        std::size_t used = 0;
        for (;;) {
            // A full buffer must grow before the next read, since a read of length 0 returns 0 and
            // would pass for end of file.
            if (used == buffer.size()) buffer.resize(buffer.size() * 2);
            const ssize_t got = ::read(file.get(), buffer.data() + used, buffer.size() - used);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return std::nullopt;
            if (got == 0) break;
            used += static_cast<std::size_t>(got);
        }
        return std::span<const uint8_t>(buffer.data(), used);
    }

private:
    std::unique_ptr<DIR, int (*)(DIR*)> m_listing;
    int m_dir;
};

}  // namespace

Result<std::unique_ptr<FolderScan>> FolderScan::open(const std::filesystem::path& path) {
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) return fail(errno_text(errno));
    return std::make_unique<PosixFolderScan>(listing);
}

}  // namespace kivro::platform
