// What the updater reads from the network: the update manifest, versions in it, minisign keys and signatures,
// the release a trusted comment names and the control file of a downloaded Debian package.
// The input is split at its first two NUL bytes: manifest or version text, signature text, signed bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "update/manifest.h"
#include "update/minisign.h"
#include "update/release.h"
#include "update/version.h"

namespace update = kivro::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto first = all.find('\0');
    const std::string_view head = all.substr(0, first);
    const std::string_view rest = first == std::string_view::npos ? std::string_view() : all.substr(first + 1);
    const auto second = rest.find('\0');
    const std::string_view signature = rest.substr(0, second);
    const std::string_view file = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    if (auto manifest = update::read_manifest(head)) {
        const auto keys = update::platform_keys("linux-x86_64", "tar");
        (void)update::platform_entry(*manifest, keys);
    }
    (void)update::parse_version(head);
    (void)update::is_newer(head, "0.1.16");
    (void)update::parse_public_key(head);
    (void)update::read_signed_release(head);
    (void)update::debian_version_is(head, "0.2.0");
    // A fixed key (minisign's own format), so that signatures are read up to the verification itself.
    static const auto key = update::parse_public_key("RWRNSyh6QAnBFRGMjPnkfLs1HYCWJyqOLcLsov4f55ZcioKqf49H4C6+");
    if (key)
        (void)update::verify_signature(*key, std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()),
                                       signature);
    (void)update::read_debian_package(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    return 0;
}
