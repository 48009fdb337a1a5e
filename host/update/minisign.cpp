/*
 * Reads minisign public keys and checks signatures made with them. Input comes as file text or as
 * the Base64 of it; file_text brings both to plain text, lines_of cuts that into lines, and
 * from_base64 decodes the binary ones. verify_signature checks the layout, the algorithm and the
 * key id, then the signature over the file, then the one over the trusted comment, and gives out
 * the comment only when both hold. The line views point into the text they were cut from, which
 * must stay alive while they are used.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace kivro::update {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr size_t key_line_bytes = 2 + 8 + 32;        // algorithm, key id, Ed25519 public key
constexpr size_t signature_line_bytes = 2 + 8 + 64;  // algorithm, key id, Ed25519 signature

// sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static keeps
// the first result and is set once even with several threads.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict Base64 (the original alphabet, padding required, no white space); nothing when the text is not.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Room for three bytes per four characters; padding makes the real length shorter, e.g. "QQ=="
    // reserves 3 and decodes to 1.
    std::vector<uint8_t> bytes(text.size() / 4 * 3);
    size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, sodium_base642bin can stop at a foreign character and still
    // succeed, so the comparison with the text's end is what shows that all of it was read.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// Lines without their line ends ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The text of a minisign file handed over either as itself or as the Base64 of itself.
std::optional<std::string> file_text(std::string_view text, std::string_view first_line_prefix) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r' || text.front() == ' '))
        text.remove_prefix(1);
    // The plain text holds spaces and a colon, so it could not pass as Base64. Decoded text is not
    // checked for the prefix here; the callers do that.
    if (text.starts_with(first_line_prefix)) return std::string(text);
    const auto decoded = from_base64(text);
    if (!decoded) return std::nullopt;
    return std::string(decoded->begin(), decoded->end());
}

}  // namespace

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    // Runs from the last byte down because the lowest byte is stored first: the hex bytes 34 12
    // followed by six zero bytes give "1234" once the leading zeros are cut.
    for (size_t i = key_id.size(); i-- > 0;) {
        text += hex[key_id[i] >> 4];
        text += hex[key_id[i] & 15];
    }
    const size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : text.substr(first);
}

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string_view key_line;
    std::string decoded;
    // A bare key line is 56 Base64 characters that decode to "Ed", the key id and the key.
    const auto direct = from_base64(text);
    // The length tells the two Base64 forms apart: a whole key file decodes to at least 75 bytes,
    // a bare key line to 42.
    if (direct && direct->size() == key_line_bytes) {
        key_line = text;
    } else {
        const auto file = file_text(text, untrusted_prefix);
        if (!file) return fail("the public key is not Base64 text");
        // key_line will point into this copy, so it is declared outside the branch.
        decoded = *file;
        const auto lines = lines_of(decoded);
        if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix))
            return fail("the public key is not a minisign public-key file");
        key_line = lines[1];
    }
    const auto bytes = from_base64(key_line);
    if (!bytes || bytes->size() != key_line_bytes) return fail("the public key line is not a minisign key");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
    PublicKey key;
    std::memcpy(key.key_id.data(), bytes->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), bytes->data() + 10, key.key.size());
    return key;
}

Result<std::string> verify_signature(const PublicKey& key, std::span<const uint8_t> file, std::string_view signature) {
    if (!sodium_ready()) return fail("the signature checker could not start");
    const auto text = file_text(signature, untrusted_prefix);
    if (!text) return fail("it is not Base64 text");
    const auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
        return fail("it is not a minisign signature");
    const auto line = from_base64(lines[1]);
    if (!line || line->size() != signature_line_bytes) return fail("its signature line cannot be read");
    const auto global = from_base64(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return fail("its trusted comment signature cannot be read");

    const bool prehashed = (*line)[0] == 'E' && (*line)[1] == 'D';
    const bool legacy = (*line)[0] == 'E' && (*line)[1] == 'd';
    if (!prehashed && !legacy) return fail("it uses an unknown signature algorithm");
    // Compared before the signature is checked, so that a signature by another key gets its own
    // reason instead of a plain mismatch.
    if (std::memcmp(line->data() + 2, key.key_id.data(), key.key_id.size()) != 0)
        return fail("it was made with another key");
    const uint8_t* sig = line->data() + 10;

    bool good;
    if (prehashed) {
        // 64 bytes, the full BLAKE2b-512 length; init gets no key, so this is a plain hash.
        std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, digest.size());
        crypto_generichash_update(&state, file.data(), file.size());
        crypto_generichash_final(&state, digest.data(), digest.size());
        good = crypto_sign_verify_detached(sig, digest.data(), digest.size(), key.key.data()) == 0;
    } else {
        good = crypto_sign_verify_detached(sig, file.data(), file.size(), key.key.data()) == 0;
    }
    if (!good) return fail("it does not match the file");

    // The global signature covers the file's signature followed by the trusted comment's text.
    const std::string_view comment = lines[2].substr(trusted_prefix.size());
    // Rebuilds the signed message: 64 signature bytes, then the comment without its prefix. A
    // comment moved over from another signature therefore fails.
    std::vector<uint8_t> signed_comment(sig, sig + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
        return fail("its trusted comment was changed");
    return std::string(comment);
}

}  // namespace kivro::update
