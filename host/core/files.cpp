/*
 * Reads and writes whole files, turning failures into error text carried by a Result or Status.
 * Reading is left to the platform layer, while the text overload of write passes its bytes to the
 * span overload, which opens, writes and closes in that order and checks each step.
 */
#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/files.h"

namespace kivro::files {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int error) {
    return std::generic_category().message(error);
}

}  // namespace

std::string error_text(const std::error_code& error) {
    return error.message();
}

Result<std::vector<uint8_t>> read(const std::filesystem::path& path) {
    auto file = platform::read_regular_file(path);
    if (!file) return fail(file.error());
    return std::move(file->bytes);
}

Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // Cleared so that a value left by an earlier call is not reported; a failure that sets no
    // errno is reported as EIO.
    errno = 0;
    FilePtr file(platform::open_for_writing(path));
    if (!file) return fail(errno_text(errno != 0 ? errno : EIO));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return fail(errno_text(errno != 0 ? errno : EIO));
    // Taken out of FilePtr because its deleter drops fclose's result, and buffered bytes may fail
    // to reach the disk only at the close. The early returns still leave closing to the deleter.
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return fail(errno_text(errno != 0 ? errno : EIO));
    return {};
}

Status write(const std::filesystem::path& path, std::string_view text) {
    return write(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kivro::files
