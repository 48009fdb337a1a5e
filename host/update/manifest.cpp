/*
 * Reads an update manifest and picks the download for one system out of it. `read_manifest` checks
 * only the object and its version; the address and signature are checked when `platform_entry`
 * picks an entry, so a malformed entry for another system does no harm.
 */
#include "update/manifest.h"

#include "update/version.h"

namespace kivro::update {

Result<Json> read_manifest(std::string_view text) {
    // With exceptions turned off, a syntax error comes back as a discarded value.
    Json manifest = Json::parse(text, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object()) return fail("it is not a JSON object");
    const auto version = manifest.find("version");
    if (version == manifest.end() || !version->is_string()) return fail("it has no version");
    if (!parse_version(version->get_ref<const std::string&>()))
        return fail("its version \"" + version->get<std::string>() + "\" is not a version number");
    return manifest;
}

namespace {

// `where` serves only the messages; a missing, non-text or empty field fails alike.
Result<UpdateEntry> entry_of(const Json& entry, const std::string& where) {
    if (!entry.is_object()) return fail("the update's entry for " + where + " is not an object");
    const auto url = entry.find("url");
    const auto signature = entry.find("signature");
    if (url == entry.end() || !url->is_string() || url->get_ref<const std::string&>().empty())
        return fail("the update's entry for " + where + " has no download address");
    if (signature == entry.end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
        return fail("the update's entry for " + where + " has no signature");
    return UpdateEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

Result<UpdateEntry> platform_entry(const Json& manifest, std::span<const std::string> keys) {
    const auto platforms = manifest.find("platforms");
    if (platforms == manifest.end()) return entry_of(manifest, "every system");
    if (!platforms->is_object()) return fail("the update's platform list is not an object");
    for (const auto& key : keys) {
        // The first key present decides: if its entry is malformed the lookup fails and does not
        // try the next key.
        if (const auto entry = platforms->find(key); entry != platforms->end()) return entry_of(*entry, key);
    }
    return fail("the update has no download for this system (" + (keys.empty() ? std::string() : keys.front()) + ")");
}

// The more specific key comes first, so it wins when a manifest lists both.
std::vector<std::string> platform_keys(const std::string& target, const std::string& kind) {
    return {target + "-" + kind, target};
}

}  // namespace kivro::update
