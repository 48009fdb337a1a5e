/*
 * Encodes bytes as padded standard base64 through libsodium and decodes such text back, giving
 * nothing when it is malformed.
 */
#include "hostsim/base64.h"

#include <sodium.h>

namespace kivro::hostsim {

std::string to_base64(const std::vector<uint8_t>& bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The encoded length counts a terminating NUL, which is cut off again below.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(out.size() - 1);   // the terminating NUL
    return out;
}

std::optional<std::vector<uint8_t>> from_base64(const std::string& text) {
    // Room for 3 bytes per 4 characters, plus 3 spare.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
    size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace kivro::hostsim
