// minisign signatures (Ed25519), checked with libsodium.
//
// A public key is handed over as the Base64 text of a minisign public-key file (an "untrusted comment:" line,
// then the key line); the file's own text and a bare key line are read too. A signature is the Base64 text of a
// minisign signature file: an untrusted comment, the signature line, a "trusted comment:" line and the global
// signature line; the file's own text is read too.
//
// Both signature algorithms are checked: "ED" signs the BLAKE2b-512 hash of the file (minisign's default),
// "Ed" (the legacy form) signs the file itself. The signature's key id must be the key's, and the global
// signature, which binds the trusted comment to the signature, must hold as well.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro::update {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

Result<PublicKey> parse_public_key(std::string_view text);

// Answers the signature's trusted comment when `signature` is a good signature of `file` by `key`, else the
// reason, e.g. "it was made with another key". The comment is signed along with the file: it is what the signer
// says the file is.
Result<std::string> verify_signature(const PublicKey& key, std::span<const uint8_t> file, std::string_view signature);

// The key id as minisign prints it: the id read as a little-endian number, in upper-case hex without leading
// zeros (so 15 digits or fewer for one key in sixteen).
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace kivro::update
