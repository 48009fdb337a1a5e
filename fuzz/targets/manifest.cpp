// The pet manifest and sheet checks made before any installation, and what is read and written of a manifest.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pet_format/manifest.h"

namespace manifest = kivro::manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)manifest::valid_sheet(bytes);
    auto value = manifest::check(bytes);
    if (!value) return 0;
    (void)manifest::name_of(*value, "fuzz");
    (void)manifest::description_of(*value);
    kivro::Json renamed = *value;
    manifest::carry_names_over(*value, renamed);
    manifest::set_names(renamed, "Name", "Description");
    const std::string written = manifest::write(renamed);
    // The canonical form reads back as the same value.
    auto again = manifest::parse(written);
    if (!again || *again != renamed) __builtin_trap();
    return 0;
}
