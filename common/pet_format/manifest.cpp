/*
 * Reads, checks and rewrites pet manifests, and recognises a WebP sheet by its header. Parsing
 * goes through `read_json`, so the depth limit and NUL rule hold here too, and `check` builds on
 * it with two fixed error texts. The name functions tolerate members that are absent or not
 * strings.
 */
#include "pet_format/manifest.h"

namespace kivro::manifest {

Result<Json> parse(std::string_view text) {
    return read_json(text, max_depth);
}

Result<Json> parse(std::span<const uint8_t> bytes) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Json> check(std::span<const uint8_t> bytes) {
    auto value = parse(bytes);
    // The parser's own reason is dropped in favour of the fixed text.
    if (!value) return fail(not_json_text);
    if (!value->is_object()) return fail(no_states_text);
    const auto states = value->find("states");
    if (states == value->end() || !states->is_object()) return fail(no_states_text);
    return value;
}

std::string name_of(const Json& manifest, const std::string& id) {
    if (manifest.is_object()) {
        const auto it = manifest.find("displayName");
        if (it != manifest.end() && it->is_string()) return it->get<std::string>();
    }
    return id;
}

std::string description_of(const Json& manifest) {
    if (manifest.is_object()) {
        const auto it = manifest.find("description");
        if (it != manifest.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

void carry_names_over(const Json& old_manifest, Json& new_manifest) {
    if (!old_manifest.is_object() || !new_manifest.is_object()) return;
    // Assignment adds the member or overwrites the new manifest's value. An old member that is
    // missing or not a string leaves the new one as it is.
    for (const char* key : {"displayName", "description"}) {
        const auto it = old_manifest.find(key);
        if (it != old_manifest.end() && it->is_string()) new_manifest[key] = *it;
    }
}

void set_names(Json& manifest, const std::string& name, const std::string& description) {
    manifest["displayName"] = name;
    manifest["description"] = description;
}

std::string write(const Json& manifest) {
    // `Json` keeps members in a std::map<std::string>, whose ordering compares chars as unsigned: byte order.
    return manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool valid_sheet(std::span<const uint8_t> bytes) {
    // Reads `expected.size()` bytes from `offset` without a bounds check, so the caller must check
    // the length first.
    auto text_at = [&](std::size_t offset, std::string_view expected) {
        return std::equal(expected.begin(), expected.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
    };
    // The size test comes first and short-circuits, so `text_at` never reads past the end. Bytes 4
    // to 7, the RIFF size field, are not compared. A bare 12-byte header is refused; 13 bytes
    // pass.
    return bytes.size() > 12 && bytes.size() <= max_sheet_bytes && text_at(0, "RIFF") && text_at(8, "WEBP");
}

}  // namespace kivro::manifest
