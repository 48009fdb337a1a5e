#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "blobs/blobs.h"

namespace kivro::service::blobs {

namespace {

constexpr std::size_t max_segments = 8;
constexpr std::size_t max_segment_bytes = 100;
// How many times a write starts again with a new temporary file that start-up cleaning took from it.
constexpr int temporary_attempts = 5;

bool valid_segment(std::string_view segment) {
    // Refusing a leading dot rules out ".", ".." and the temporary names that `put` makes; dots
    // further in, as in "pet.json", are fine.
    if (segment.empty() || segment.size() > max_segment_bytes || segment.front() == '.') return false;
    for (const char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// Reads `errno` at the time of the call, so no call that may change it can come between the
// failure and this.
std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// `write` may take only part of the bytes: if 4 of 10 are written, the loop goes on with the other
// 6. A call interrupted by a signal wrote nothing and is repeated.
Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text("could not write a stored file"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

// A rename or removal changes the folder, not the file, so it survives a crash for certain only
// once the folder itself is flushed.
Status sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno_text("could not open the folder " + folder.string()));
    const int synced = ::fsync(fd);
    // `close` may overwrite `errno`, so the flush's own error is kept for the message.
    const int saved = errno;
    ::close(fd);
    if (synced != 0) {
        errno = saved;
        return fail(errno_text("could not flush the folder " + folder.string()));
    }
    return {};
}

class FileBlobs final : public Blobs {
public:
    explicit FileBlobs(std::filesystem::path root) : m_root(std::move(root)) {}

    Status put(const std::string& key, std::string_view bytes) override {
        if (!valid_key(key)) return fail("invalid blob key");
        const std::filesystem::path target = m_root / key;
        const std::filesystem::path folder = target.parent_path();
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) return fail("could not create the folder " + folder.string() + ": " + error.message());

        // The temporary name begins with "." so it is never a valid key, and lives in the target's folder so the
        // rename stays on one file system. The write holds a lock on it until it is renamed, which tells it from
        // the leftovers of a killed write (see `remove_abandoned_writes`).
        std::string temp;
        int fd = -1;
        for (int attempt = 0; fd < 0; ++attempt) {
            if (attempt == temporary_attempts) return fail("could not keep a temporary file in " + folder.string());
            temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
            fd = ::mkostemp(temp.data(), O_CLOEXEC);
            if (fd < 0) return fail(errno_text("could not create a temporary file in " + folder.string()));
            struct stat info {};
            if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0) {
                ::close(fd);  // cleaned away between its creation and the lock: another name
                fd = -1;
            }
        }
        auto written = write_all(fd, bytes);
        if (written && ::fsync(fd) != 0) written = fail(errno_text("could not flush a stored file"));
        if (::close(fd) != 0 && written) written = fail(errno_text("could not close a stored file"));
        if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
            written = fail(errno_text("could not store " + key));
        }
        if (!written) {
            ::unlink(temp.c_str());
            return written;
        }
        return sync_folder(folder);
    }

    Result<std::optional<std::string>> get(const std::string& key) override {
        // A malformed key reads as absent here, whereas `put` and `remove` report it as an error.
        if (!valid_key(key)) return std::optional<std::string>{};
        const std::filesystem::path file = m_root / key;
        // A symbolic link as the last path element is not followed: the open fails with ELOOP,
        // which is answered as nothing stored.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::optional<std::string>{};
            return fail(errno_text("could not read " + key));
        }
        struct stat info {};
        // A folder can be opened for reading too, and a key such as "pets" names one, so anything
        // but a regular file counts as absent.
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return std::optional<std::string>{};
        }
        std::string bytes;
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t have = 0;
        // `read` may return less than asked for. A `put` meanwhile does not disturb this, as the
        // open descriptor still refers to the old file.
        while (have < bytes.size()) {
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
        ::close(fd);
        bytes.resize(have);
        return std::optional<std::string>{std::move(bytes)};
    }

    Status remove(const std::string& key) override {
        if (!valid_key(key)) return fail("invalid blob key");
        const std::filesystem::path file = m_root / key;
        if (::unlink(file.c_str()) != 0) {
            // ENOTDIR means that a parent in the path is a file, so the key cannot exist either.
            if (errno == ENOENT || errno == ENOTDIR) return {};
            return fail(errno_text("could not remove " + key));
        }
        return sync_folder(file.parent_path());
    }

private:
    std::filesystem::path m_root;
};

}  // namespace

bool valid_key(std::string_view key) {
    std::size_t segments = 0;
    for (;;) {
        const std::size_t slash = key.find('/');
        // Without a slash, `substr` takes the whole rest as the last segment. "pets/" passes
        // "pets" and then fails on the empty rest, so a trailing slash is refused.
        if (!valid_segment(key.substr(0, slash))) return false;
        if (++segments > max_segments) return false;
        if (slash == std::string_view::npos) return true;
        key.remove_prefix(slash + 1);
    }
}

// Removes the temporary files of writes that never finished (the process was killed between creating one and
// renaming it): those no write holds the lock of. A write still running in another process on the same folder
// holds its file's lock, so its file stays; the lock of a killed process went with it.
void remove_abandoned_writes(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code status_error;
        if (name.empty() || name.front() != '.' || !it->is_regular_file(status_error) || status_error) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(it->path().c_str());  // unlinked while locked
        ::close(fd);
    }
}

std::unique_ptr<Blobs> file_blobs(const std::filesystem::path& root) {
    remove_abandoned_writes(root);
    return std::make_unique<FileBlobs>(root);
}

}  // namespace kivro::service::blobs
