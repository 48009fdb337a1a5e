/*
 * Reads which release a download says it is, from a signed comment or from a Debian package.
 * read_signed_release and signed_release_comment turn a three-word trusted comment into a version
 * and platform and back. read_debian_package walks the ar members of a package, unpacks the
 * control member in memory, finds the control file in that tar and takes two fields from it.
 * debian_version_is says whether a Debian version text stands for a given semantic version. Member
 * and entry sizes are checked against the bytes left before they are used, and decompression is
 * capped.
 */
#include "update/release.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#if defined(KIVRO_HAVE_LZMA)
#include <lzma.h>
#endif

#include "update/version.h"

namespace kivro::update {

namespace {

constexpr std::string_view product = "kivro";
constexpr size_t tar_block = 512;
constexpr size_t ar_header = 60;
constexpr uint64_t max_control_bytes = uint64_t{4} * 1024 * 1024;  // control.tar unpacked; real ones are a few KiB

// Only spaces separate words, and a run of them counts as one, so no word is empty; a tab stays
// part of a word. The views point into text.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

std::optional<uint64_t> decimal(std::string_view field) {
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    // Twelve digits at most keep the value below 10^12, so the sum below cannot overflow.
    if (field.empty() || field.size() > 12) return std::nullopt;
    uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// Reads up to the first space or NUL after the leading spaces: "00000001750" gives 1000. Blank or
// foreign content gives nothing, so a caller cannot take it for size zero.
std::optional<uint64_t> octal(std::string_view field) {
    while (!field.empty() && (field.front() == ' ')) field.remove_prefix(1);
    uint64_t value = 0;
    bool any = false;
    for (const char c : field) {
        if (c == '\0' || c == ' ') break;
        if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<uint64_t>(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

Result<std::vector<uint8_t>> gunzip(std::span<const uint8_t> input) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("it cannot be decompressed");
    std::vector<uint8_t> output;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    int code = Z_OK;
    while (code == Z_OK) {
        // Checked before each round, so the buffer never grows more than 64 KiB past the cap.
        if (output.size() >= max_control_bytes) {
            inflateEnd(&stream);
            return fail("it unpacks to more than 4 MiB");
        }
        const size_t before = output.size();
        // Grows by one round, then is cut back to what was produced. next_out is set after the
        // resize because growing can move the buffer.
        output.resize(before + 64 * 1024);
        stream.next_out = output.data() + before;
        stream.avail_out = 64 * 1024;
        code = inflate(&stream, Z_NO_FLUSH);
        output.resize(output.size() - stream.avail_out);
    }
    inflateEnd(&stream);
    // Input that runs out early makes inflate return Z_BUF_ERROR, which ends the loop and is
    // refused here.
    if (code != Z_STREAM_END) return fail("it is not a complete gzip stream");
    return output;
}

Result<std::vector<uint8_t>> unxz(std::span<const uint8_t> input) {
#if defined(KIVRO_HAVE_LZMA)
    lzma_stream stream = LZMA_STREAM_INIT;
    // The decoder may use 64 MiB of memory; a stream that needs more stops with an error and is
    // reported as incomplete.
    if (lzma_stream_decoder(&stream, 64 * 1024 * 1024, 0) != LZMA_OK) return fail("it cannot be decompressed");
    std::vector<uint8_t> output;
    stream.next_in = input.data();
    stream.avail_in = input.size();
    lzma_ret code = LZMA_OK;
    while (code == LZMA_OK) {
        if (output.size() >= max_control_bytes) {
            lzma_end(&stream);
            return fail("it unpacks to more than 4 MiB");
        }
        const size_t before = output.size();
        output.resize(before + 64 * 1024);
        stream.next_out = output.data() + before;
        stream.avail_out = 64 * 1024;
        code = lzma_code(&stream, LZMA_FINISH);
        output.resize(output.size() - stream.avail_out);
    }
    lzma_end(&stream);
    if (code != LZMA_STREAM_END) return fail("it is not a complete xz stream");
    return output;
#else
    (void)input;
    return fail("it is compressed with xz, which this build does not read");
#endif
}

// The `control` file of a control.tar; nothing when it has none.
Result<std::string> control_file(std::span<const uint8_t> tar) {
    size_t at = 0;
    while (at + tar_block <= tar.size()) {
        const auto* header = reinterpret_cast<const char*>(tar.data() + at);
        if (std::all_of(header, header + tar_block, [](char b) { return b == 0; })) break;
        const std::string name(header, strnlen(header, 100));
        const auto size = octal(std::string_view(header + 124, 12));
        if (!size) return fail("the package's control member has an entry of unreadable size");
        // The loop condition keeps at + 512 within the tar, so the subtraction cannot wrap, and an
        // unchecked size is not added to at.
        if (*size > tar.size() - at - tar_block) return fail("the package's control member is cut short");
        const char type = header[156];
        if ((name == "./control" || name == "control") && (type == '0' || type == '\0'))
            return std::string(header + tar_block, static_cast<size_t>(*size));
        // Moves past the header and the data rounded up to whole blocks: 1000 bytes take 1024, so
        // at grows by 1536.
        at += tar_block + static_cast<size_t>((*size + tar_block - 1) / tar_block * tar_block);
    }
    return fail("the package's control member has no control file");
}

// The value of `field` in a control file's one paragraph.
std::optional<std::string> control_field(std::string_view control, std::string_view field) {
    while (!control.empty()) {
        const size_t end = std::min(control.find('\n'), control.size());
        const std::string_view line = control.substr(0, end);
        control.remove_prefix(std::min(end + 1, control.size()));
        const size_t colon = line.find(':');
        // A line starting with a blank continues the field above it, so a colon in it, as in a
        // long description, names no field.
        if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') continue;
        std::string_view name = line.substr(0, colon);
        // Field names match in any letter case. The sizes are compared first because std::equal
        // reads as many characters from field as name has.
        if (name.size() != field.size() || !std::equal(name.begin(), name.end(), field.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            continue;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.remove_suffix(1);
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<SignedRelease> read_signed_release(std::string_view trusted_comment) {
    const auto words = words_of(trusted_comment);
    // Exactly three words are accepted: "kivro 0.2.0 linux-x86_64" reads, while a fourth word or a
    // version that parse_version refuses gives nothing.
    if (words.size() != 3 || words[0] != product || !parse_version(words[1]) || words[2].empty()) return std::nullopt;
    return SignedRelease{std::string(words[1]), std::string(words[2])};
}

// The inverse of read_signed_release for a valid version and a non-empty platform without spaces;
// neither is checked here.
std::string signed_release_comment(const SignedRelease& release) {
    return std::string(product) + " " + release.version + " " + release.platform;
}

Result<DebianPackage> read_debian_package(std::span<const uint8_t> deb) {
    constexpr std::string_view magic = "!<arch>\n";
    if (deb.size() < magic.size() || std::memcmp(deb.data(), magic.data(), magic.size()) != 0)
        return fail("the downloaded file is not a Debian package");
    size_t at = magic.size();
    while (at + ar_header <= deb.size()) {
        const auto* header = reinterpret_cast<const char*>(deb.data() + at);
        // These two bytes close each ar header, so they also show that the previous member's size
        // led to the right place.
        if (header[58] != '`' || header[59] != '\n')
            return fail("the downloaded file is not a Debian package (a damaged member)");
        std::string_view name(header, 16);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (name.ends_with('/')) name.remove_suffix(1);
        const auto size = decimal(std::string_view(header + 48, 10));
        if (!size || *size > deb.size() - at - ar_header)
            return fail("the downloaded file is not a Debian package (a member is cut short)");
        const auto member = deb.subspan(at + ar_header, static_cast<size_t>(*size));
        // Members start at even offsets: 5 bytes of data take 60 + 5 + 1 = 66. at moves on before
        // the name is tested, so `continue` goes to the next member.
        at += ar_header + static_cast<size_t>(*size) + (*size % 2);
        if (!name.starts_with("control.tar")) continue;

        // Starts as a plain copy, which is what an uncompressed control.tar needs; the compressed
        // forms replace it.
        Result<std::vector<uint8_t>> tar = std::vector<uint8_t>(member.begin(), member.end());
        if (name == "control.tar.gz")
            tar = gunzip(member);
        else if (name == "control.tar.xz")
            tar = unxz(member);
        else if (name != "control.tar")
            return fail("the package's control member " + std::string(name) +
                        " is compressed in a way this build does not read");
        if (!tar) return fail("the package's control member cannot be read: " + tar.error());
        auto control = control_file(*tar);
        if (!control) return fail(control.error());
        auto package = control_field(*control, "Package");
        auto version = control_field(*control, "Version");
        if (!package || !version) return fail("the package's control file names no package or version");
        return DebianPackage{std::move(*package), std::move(*version)};
    }
    return fail("the downloaded file is not a Debian package (it has no control member)");
}

bool debian_version_is(std::string_view debian, std::string_view version) {
    const auto wanted = parse_version(version);
    if (!wanted) return false;
    // Drops the epoch: "1:0.2.0-1" becomes "0.2.0-1".
    if (const size_t colon = debian.find(':'); colon != std::string_view::npos) debian.remove_prefix(colon + 1);
    // "~" is Debian's way of writing a pre-release ("0.2.0~rc.1" sorts before "0.2.0").
    const auto reads_as = [&](std::string_view text) {
        std::string semantic(text);
        std::replace(semantic.begin(), semantic.end(), '~', '-');
        const auto read = parse_version(semantic);
        return read && *read == *wanted;
    };
    // The whole text is tried first because a dash may belong to the version itself, as in
    // "0.2.0-rc.1".
    if (reads_as(debian)) return true;
    // Otherwise what follows the last dash is taken as the Debian revision: "0.2.0~rc.1-1" is cut
    // to "0.2.0~rc.1" and read as "0.2.0-rc.1".
    const size_t dash = debian.rfind('-');
    return dash != std::string_view::npos && reads_as(debian.substr(0, dash));
}

}  // namespace kivro::update
