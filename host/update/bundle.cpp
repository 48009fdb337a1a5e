/*
 * Turns a gzip-compressed tar held in memory into files on disk in two stages: the whole archive
 * is inflated into one buffer under a size ceiling, then walked header by header in 512-byte
 * steps. An entry's checksum, size and path are checked before anything of it is written. Entries
 * are written as they are met, so a failure part way leaves the earlier ones in the target folder;
 * nothing here removes them.
 */
#include "update/bundle.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "library/files.h"

namespace kivro::update {

namespace fs = std::filesystem;

namespace {

// The unit of a tar archive: a header fills one block and file data is padded to whole blocks.
constexpr size_t block = 512;

// Only exact multiples move to a larger unit, so a message never rounds: 2048 gives "2 KiB", 1536
// stays "1536 bytes".
std::string amount(uint64_t bytes) {
    constexpr uint64_t kib = 1024, mib = kib * 1024;
    if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
    if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
    return std::to_string(bytes) + " bytes";
}

Result<std::vector<uint8_t>> gunzip(std::span<const uint8_t> input, uint64_t ceiling) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer. Once this
    // succeeds, every way out has to pass `inflateEnd`.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("the bundle cannot be decompressed");
    std::vector<uint8_t> output;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    int code = Z_OK;
    while (true) {
        // Reached with a full buffer only while the stream still has more to give, so the output
        // never grows past `ceiling`.
        if (output.size() >= ceiling) {
            inflateEnd(&stream);
            return fail("the bundle unpacks to more than " + amount(ceiling));
        }
        // At least 1, because of the check above, and at most 1 MiB: a ceiling of 2.5 MiB allows
        // chunks of 1, 1 and 0.5 MiB.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(1 << 20, ceiling - output.size()));
        const size_t before = output.size();
        output.resize(before + chunk);
        stream.next_out = output.data() + before;
        stream.avail_out = static_cast<uInt>(chunk);
        code = inflate(&stream, Z_NO_FLUSH);
        // Cuts off the part `inflate` left unfilled, so the size counts real bytes. Resizing may
        // move the buffer, which is why `next_out` is set anew each round.
        output.resize(before + chunk - stream.avail_out);
        if (code == Z_STREAM_END) {
            // Concatenated gzip members are one stream.
            if (stream.avail_in == 0) break;
            // The reset keeps the input position, so the next member starts right where this one
            // ended. Trailing bytes that are not gzip make the next `inflate` fail.
            if (inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (code == Z_BUF_ERROR && stream.avail_in == 0) break;
        if (code != Z_OK) break;
    }
    inflateEnd(&stream);
    // Truncated or corrupt input leaves another code here, and the partial output is dropped.
    if (code != Z_STREAM_END) return fail("the bundle is not a complete gzip archive");
    return output;
}

// A field that fills its whole width has no NUL, so the length bounds the search.
std::string field(const uint8_t* header, size_t offset, size_t length) {
    const auto* start = reinterpret_cast<const char*>(header + offset);
    return std::string(start, strnlen(start, length));
}

// An octal number field (space or NUL terminated); nothing for base-256 or junk.
std::optional<uint64_t> octal(const uint8_t* header, size_t offset, size_t length) {
    uint64_t value = 0;
    size_t i = 0;
    while (i < length && header[offset + i] == ' ') ++i;
    // Tells a field without digits, which is unreadable, from one that holds zero.
    bool any = false;
    for (; i < length; ++i) {
        const uint8_t c = header[offset + i];
        if (c == 0 || c == ' ') break;
        if (c < '0' || c > '7') return std::nullopt;
        // Checked before multiplying by 8, which would otherwise push the top bits out and wrap.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + (c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

bool checksum_holds(const uint8_t* header) {
    const auto stored = octal(header, 148, 8);
    if (!stored) return false;
    uint64_t sum = 0;
    // The checksum field at 148 to 155 counts as eight spaces, since the sum is made before it is
    // filled in.
    for (size_t i = 0; i < block; ++i) sum += (i >= 148 && i < 156) ? uint64_t{' '} : header[i];
    return sum == *stored;
}

// The entry's path as components; nothing when it is absolute, empty or climbs out with "..".
std::optional<std::vector<std::string>> components(const std::string& name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    // After a trailing slash `start` equals the size and yields one empty part, which is dropped.
    // "./a//b/" gives "a" and "b".
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        std::string part = name.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    // A name such as "./" ends here and is refused like one that climbs out.
    if (parts.empty()) return std::nullopt;
    return parts;
}

}  // namespace

Result<std::string> unpack_bundle(std::span<const uint8_t> gzip_tar, const fs::path& into, const BundleLimits& limits) {
    auto archive = gunzip(gzip_tar, limits.max_unpacked_bytes);
    if (!archive) return fail(archive.error());
    const auto& bytes = *archive;

    std::optional<std::string> top;
    size_t entries = 0;
    size_t at = 0;
    bool ended = false;
    while (at + block <= bytes.size()) {
        const uint8_t* header = bytes.data() + at;
        // The first all-zero block ends the archive; whatever follows it is ignored.
        if (std::all_of(header, header + block, [](uint8_t b) { return b == 0; })) {
            ended = true;
            break;
        }
        if (++entries > limits.max_entries) return fail("the bundle holds too many files");
        if (!checksum_holds(header)) return fail("the bundle has a damaged entry header");
        const auto size = octal(header, 124, 12);
        if (!size) return fail("the bundle has an entry of unreadable size");
        std::string name = field(header, 0, 100);
        // A long ustar path is split: "top/share" in the prefix and "icon.png" in the name join to
        // "top/share/icon.png".
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            const std::string prefix = field(header, 345, 155);
            if (!prefix.empty()) name.insert(0, prefix + '/');
        }
        const char type = static_cast<char>(header[156]);
        // Rounds up to whole blocks: 0 stays 0, 1 gives 512 and 513 gives 1024. Twelve octal
        // digits stay below 2^36, so the sum cannot wrap.
        const uint64_t padded = (*size + block - 1) / block * block;
        // The loop condition keeps `at + block` within the buffer, so this subtraction cannot go
        // below zero.
        if (padded > bytes.size() - at - block) return fail("the bundle ends inside " + name);
        const uint8_t* data = header + block;
        // Moves to the next header now, so the `continue` for folders needs no step of its own.
        at += block + static_cast<size_t>(padded);

        const auto parts = components(name);
        if (!parts) return fail("the bundle has an entry outside its folder: " + name);
        if (!top) top = parts->front();
        if (parts->front() != *top) return fail("the bundle holds more than one folder");
        fs::path target = into;
        for (const auto& part : *parts) target /= part;

        std::error_code error;
        if (type == '5') {
            fs::create_directories(target, error);
            if (error) return fail("could not unpack " + name + ": " + library::files::error_text(error));
            fs::permissions(target,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec,
                            error);
            continue;
        }
        // Older tar archives mark a regular file with NUL instead of '0'.
        if (type != '0' && type != '\0') return fail("the bundle has an entry that is not a file or folder: " + name);
        // An archive may list a file without an entry for its folder.
        fs::create_directories(target.parent_path(), error);
        if (error) return fail("could not unpack " + name + ": " + library::files::error_text(error));
        // `symlink_status` looks at the name itself, so even a dangling link counts as present. A
        // file left in `into` from before would also be reported as a repeat.
        if (fs::exists(fs::symlink_status(target, error))) return fail("the bundle names a file twice: " + name);
        if (auto written = library::files::write(target, std::span(data, static_cast<size_t>(*size))); !written)
            return fail("could not unpack " + name + ": " + written.error());
        // Only the owner's execute bit matters: 0700 becomes 0755 and 0600 becomes 0644. An
        // unreadable mode counts as 0644.
        const auto mode = octal(header, 100, 8).value_or(0644);
        auto perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
        if (mode & 0100) perms |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(target, perms, error);
        if (error) return fail("could not unpack " + name + ": " + library::files::error_text(error));
    }
    // The bytes ran out before a zero block was seen.
    if (!ended) return fail("the bundle's archive is cut short");
    if (!top) return fail("the bundle is empty");
    return *top;
}

}  // namespace kivro::update
