// JSON from outside: the reader the bridge, the driver and stored files use, the conversion every command's
// arguments and event payloads go through, and the desktop list's reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "desktop/active_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto value = kivro::read_json(text)) {
        const kivro::OrderedJson ordered(*value);
        (void)kivro::compact_text(ordered);
        (void)kivro::compact_text(*value);
    }
    (void)kivro::desktop::parse_active_list(text);
    return 0;
}
