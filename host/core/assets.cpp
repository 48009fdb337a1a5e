/*
 * Looks built-in files up by exact URL path in the generated table and hands out views of their
 * bytes. A plain entry is viewed in the table itself; a deflated one is inflated by zlib on first
 * lookup and kept in a process-wide cache under a mutex. The content type comes from the extension
 * alone and needs no lookup first.
 */
#include "core/assets.h"

#include <zlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/assets_table.h"

namespace kivro::assets {

namespace {

// Nothing is erased from the map and a stored vector is not resized, so spans handed out earlier
// stay valid after the lock is released.
struct Cache {
    std::mutex mutex;
    std::map<std::string_view, std::unique_ptr<std::vector<uint8_t>>> inflated;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::optional<std::span<const uint8_t>> find(std::string_view path) {
    for (std::size_t i = 0; i < entry_count; ++i) {
        const Entry& entry = entries[i];
        if (path != entry.path) continue;
        if (!entry.deflated) return std::span<const uint8_t>(entry.data, entry.size);
        auto& c = cache();
        std::lock_guard lock(c.mutex);
        // Keyed by the table's own path, since the caller's view may not outlive the call. A
        // failed inflation leaves the slot null, so the next lookup tries again.
        auto& slot = c.inflated[entry.path];
        if (!slot) {
            auto bytes = std::make_unique<std::vector<uint8_t>>(entry.size);
            uLongf size = static_cast<uLongf>(entry.size);
            // zlib takes `size` as the room available and writes back the bytes produced, so a
            // short result is refused too.
            if (uncompress(bytes->data(), &size, entry.data, static_cast<uLong>(entry.stored_size)) != Z_OK ||
                size != entry.size)
                return std::nullopt;
            slot = std::move(bytes);
        }
        return std::span<const uint8_t>(slot->data(), slot->size());
    }
    return std::nullopt;
}

std::string_view mime_type(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".webp", "image/webp"},
        {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".woff", "font/woff"},
        {".ttf", "font/ttf"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".m4a", "audio/mp4"},
        {".aac", "audio/aac"}, {".ogg", "audio/ogg"}, {".oga", "audio/ogg"}, {".flac", "audio/flac"},
        {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".gif", "image/gif"}, {".txt", "text/plain; charset=utf-8"},
    };
    // The last dot decides: "/a.min.JS" gives ".JS", lower-cased below to ".js".
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const auto& [suffix, type] : types)
        if (ext == suffix) return type;
    return "application/octet-stream";
}

}  // namespace kivro::assets
