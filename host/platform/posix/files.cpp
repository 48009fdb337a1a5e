#include "platform/files.h"
#include "platform/posix/descriptor.h"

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

}  // namespace kivro::platform
