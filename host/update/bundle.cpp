/*
 * Unpacks a gzip-compressed tar archive into a folder without holding the archive's contents in
 * memory. unpack_bundle inflates into one reused chunk and hands each piece to TarUnpacker::feed,
 * which keeps its place between calls, so headers and file data may be split anywhere. A full
 * header block goes to start_entry, which checks it and opens the target; finish_file closes that
 * file once its last byte is written. The first failure ends the run, and entries already written
 * stay on disk. finish must follow the last feed, since only it notices a tar that stopped early.
 */
#include "update/bundle.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace kivro::update {

namespace fs = std::filesystem;

namespace {

constexpr size_t block = 512;

// Uses the largest unit that divides the count exactly, so nothing is rounded: 536870912 gives
// "512 MiB", while 1572864 gives "1536 KiB" because it is one and a half MiB.
std::string amount(uint64_t bytes) {
    constexpr uint64_t kib = 1024, mib = kib * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// A tar text field has no NUL when it is full, so the search is bounded by the field: a 100-byte
// name reads as all 100 bytes.
std::string field(const uint8_t* header, size_t offset, size_t length) {
    const auto* start = reinterpret_cast<const char*>(header + offset);
    return std::string(start, strnlen(start, length));
}

// An octal number field (space or NUL terminated); nothing for base-256 or junk.
std::optional<uint64_t> octal(const uint8_t* header, size_t offset, size_t length) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < length && header[offset + i] == ' ') ++i;
    bool any = false;
    for (; i < length; ++i) {
        const uint8_t c = header[offset + i];
        if (c == 0 || c == ' ') break;
        if (c < '0' || c > '7') return std::nullopt;
        // Above this value the multiplication by 8 would overflow 64 bits and wrap to a wrong
        // number.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + (c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

// The checksum is the sum of the header's 512 bytes with its own eight bytes (148 to 155) counted
// as spaces, because the sum is taken before that field is filled in.
bool checksum_holds(const uint8_t* header) {
    const auto stored = octal(header, 148, 8);
    if (!stored) return false;
    uint64_t sum = 0;
    for (size_t i = 0; i < block; ++i) sum += (i >= 148 && i < 156) ? uint64_t{' '} : header[i];
    return sum == *stored;
}

// The entry's path as components; nothing when it is absolute, empty or climbs out with "..".
std::optional<std::vector<std::string>> components(const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    // After a trailing slash, start equals name.size() and the last piece is empty, so it is
    // dropped. "kivro-1/./bin//x" gives kivro-1, bin and x.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    if (parts.empty()) return std::nullopt;
    return parts;
}

// The tar reader, fed the archive as it is decompressed: a header, then the entry's data (written to its file as
// it comes), then the padding to the next block. Only one block and the data in flight are held in memory.
class TarUnpacker {
public:
    // Both arguments are kept as references, so they must outlive the reader.
    TarUnpacker(const fs::path& into, const BundleLimits& limits) : m_into(into), m_limits(limits) {}
    ~TarUnpacker() { close_file(); }

    Status feed(const uint8_t* data, size_t size) {
        while (size > 0 && !m_ended) {
            if (m_remaining > 0) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(m_remaining, size));
                if (m_file && std::fwrite(data, 1, take, m_file) != take) return write_failed();
                data += take, size -= take, m_remaining -= take;
                if (m_remaining == 0)
                    if (auto closed = finish_file(); !closed) return closed;
                continue;
            }
            if (m_padding > 0) {
                const size_t take = static_cast<size_t>(std::min<uint64_t>(m_padding, size));
                data += take, size -= take, m_padding -= take;
                continue;
            }
            // A header can arrive in pieces: with 200 bytes held, at most 312 more are taken.
            const size_t take = std::min(block - m_have, size);
            std::memcpy(m_header.data() + m_have, data, take);
            data += take, size -= take, m_have += take;
            if (m_have == block) {
                m_have = 0;
                if (auto started = start_entry(); !started) return started;
            }
        }
        return {};
    }

    // After the whole archive: answers the one top-level folder's name.
    Result<std::string> finish() {
        // Checked before m_ended, as an archive cut inside a file has not ended either, and this
        // message names the file.
        if (m_remaining > 0) return fail("the bundle ends inside " + m_name);
        if (!m_ended) return fail("the bundle's archive is cut short");
        if (!m_top) return fail("the bundle is empty");
        return *m_top;
    }

private:
    Status start_entry() {
        const uint8_t* header = m_header.data();
        // One zero block is taken as the end; feed then ignores whatever follows.
        if (std::all_of(header, header + block, [](uint8_t b) { return b == 0; })) {
            m_ended = true;
            return {};
        }
        if (++m_entries > m_limits.max_entries) return fail("the bundle holds too many files");
        if (!checksum_holds(header)) return fail("the bundle has a damaged entry header");
        const auto size = octal(header, 124, 12);
        if (!size) return fail("the bundle has an entry of unreadable size");
        std::string name = field(header, 0, 100);
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            const std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name.insert(0, prefix + '/');
        }
        const char type = static_cast<char>(header[156]);
        if (*size > m_limits.max_unpacked_bytes)
            return fail("the bundle unpacks to more than " + amount(m_limits.max_unpacked_bytes));
        m_name = name;
        m_remaining = *size;
        // Data is padded to whole blocks: 1000 bytes leave 24 of padding, and the outer modulo
        // turns 512 into 0 for a size of 1024.
        m_padding = (block - *size % block) % block;

        const auto parts = components(name);
        if (!parts) return fail("the bundle has an entry outside its folder: " + name);
        // The first entry sets the top-level folder that later entries must share.
        if (!m_top) m_top = parts->front();
        if (parts->front() != *m_top) return fail("the bundle holds more than one folder");
        fs::path target = m_into;
        for (const auto& part : *parts) target /= part;

        std::error_code error;
        if (type == '5') {
            fs::create_directories(target, error);
            if (error) return fail("could not unpack " + name + ": " + files::error_text(error));
            // Folders get these permissions whatever mode the header gives, so later entries can
            // be written into them.
            fs::permissions(target,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            error);
            return {};  // a folder's data, if any, is skipped
        }
        if (type != '0' && type != '\0') return fail("the bundle has an entry that is not a file or folder: " + name);
        fs::create_directories(target.parent_path(), error);
        if (error) return fail("could not unpack " + name + ": " + files::error_text(error));
        // symlink_status does not follow links, so a link already at this path counts as existing,
        // even a dangling one. Without the test, opening with "wb" would empty the earlier file.
        if (fs::exists(fs::symlink_status(target, error))) return fail("the bundle names a file twice: " + name);
#ifdef _WIN32
        m_file = _wfopen(target.c_str(), L"wb");
#else
        m_file = std::fopen(target.c_str(), "wb");
#endif
        if (!m_file) return write_failed();
        m_target = target;
        // Only the owner's execute bit is used: 0700 becomes 0755, 0664 becomes 0644, and an
        // unreadable mode counts as 0644.
        const auto mode = octal(header, 100, 8).value_or(0644);
        m_executable = (mode & 0100) != 0;
        // feed finishes a file only after consuming data for it, so an empty file has to be
        // finished here.
        if (m_remaining == 0) return finish_file();
        return {};
    }

    Status finish_file() {
        if (!m_file) return {};
        // Buffered data may reach the disk only at fclose, so its result counts as a write result.
        // m_file is cleared at once because the stream is gone even when fclose fails, and
        // close_file must not close it again.
        const bool closed = std::fclose(m_file) == 0;
        m_file = nullptr;
        if (!closed) return write_failed();
        auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        if (m_executable) perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        std::error_code error;
        fs::permissions(m_target, perms, error);
        if (error) return fail("could not unpack " + m_name + ": " + files::error_text(error));
        return {};
    }

    Status write_failed() {
        // errno is read first, since closing the file may change it.
        const std::error_code error(errno, std::generic_category());
        close_file();
        return fail("could not unpack " + m_name + ": " + files::error_text(error));
    }

    void close_file() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

    const fs::path& m_into;
    const BundleLimits& m_limits;
    std::array<uint8_t, block> m_header{};
    size_t m_have = 0;
    // Bytes of the current entry's data still to come; while this is above zero, feed treats its
    // input as data.
    uint64_t m_remaining = 0;
    uint64_t m_padding = 0;
    size_t m_entries = 0;
    bool m_ended = false;
    std::optional<std::string> m_top;
    std::string m_name;
    fs::path m_target;
    std::FILE* m_file = nullptr;
    bool m_executable = false;
};

}  // namespace

Result<std::string> unpack_bundle(std::span<const uint8_t> gzip_tar, const fs::path& into, const BundleLimits& limits) {
    // Decompressed a chunk at a time into the tar reader, so that memory stays flat whatever the archive holds;
    // the ceiling counts every byte the stream unpacks to.
    z_stream stream{};
    // 16 + MAX_WBITS makes zlib expect a gzip header and check the gzip trailer.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("the bundle cannot be decompressed");
    struct End {
        z_stream& stream;
        ~End() { inflateEnd(&stream); }
    } end{stream};
    TarUnpacker tar(into, limits);
    std::vector<uint8_t> chunk(256 * 1024);
    stream.next_in = const_cast<Bytef*>(gzip_tar.data());
    stream.avail_in = static_cast<uInt>(gzip_tar.size());
    uint64_t unpacked = 0;
    int code = Z_OK;
    while (true) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        code = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = chunk.size() - stream.avail_out;
        unpacked += produced;
        // Tested before feed, so the chunk that crosses the ceiling is not written.
        if (unpacked > limits.max_unpacked_bytes)
            return fail("the bundle unpacks to more than " + amount(limits.max_unpacked_bytes));
        if (auto fed = tar.feed(chunk.data(), produced); !fed) return fail(fed.error());
        if (code == Z_STREAM_END) {
            // Concatenated gzip members are one stream.
            if (stream.avail_in == 0) break;
            // inflateReset keeps next_in and avail_in, so decoding goes on at the next member
            // while tar keeps its state.
            if (inflateReset(&stream) != Z_OK) break;
            continue;
        }
        // No input left and no progress made means the stream was cut off; the code is not
        // Z_STREAM_END, so the check after the loop refuses it.
        if (code == Z_BUF_ERROR && stream.avail_in == 0) break;
        if (code != Z_OK) break;
    }
    if (code != Z_STREAM_END) return fail("the bundle is not a complete gzip archive");
    return tar.finish();
}

}  // namespace kivro::update
