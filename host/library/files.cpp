#include "library/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace kivro::library::files {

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
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) return fail(errno_text(errno != 0 ? errno : EIO));
    // Unbuffered: reads go straight into our buffer, and the stream asks for no file status of its own.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    // Most files read here are small manifests: one read, no size query.
    uint8_t first[16 * 1024];
    std::size_t got = std::fread(first, 1, sizeof first, file.get());
    std::vector<uint8_t> bytes(first, first + got);
    if (got == sizeof first) {
        std::error_code size_error;
        const auto size = std::filesystem::file_size(path, size_error);
        // The size is a hint only: the file may change while it is read.
        if (!size_error && size < (uint64_t{1} << 32)) bytes.reserve(static_cast<std::size_t>(size) + 1);
        do {
            if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.size() * 2);
            const std::size_t old_size = bytes.size();
            bytes.resize(bytes.capacity());
            got = std::fread(bytes.data() + old_size, 1, bytes.size() - old_size, file.get());
            bytes.resize(old_size + got);
        } while (got > 0);
    }
    if (std::ferror(file.get())) return fail(errno_text(errno != 0 ? errno : EIO));
    return bytes;
}

Status write(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    errno = 0;
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return fail(errno_text(errno != 0 ? errno : EIO));
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return fail(errno_text(errno != 0 ? errno : EIO));
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) return fail(errno_text(errno != 0 ? errno : EIO));
    return {};
}

Status write(const std::filesystem::path& path, std::string_view text) {
    return write(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kivro::library::files
