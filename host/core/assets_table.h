// The generated table of built-in files (pages, fonts, logo, default pet). See tools/embed.
#pragma once

#include <cstddef>

namespace kivro::assets {

struct Entry {
    const char* path;              // URL path, e.g. "/index.html"
    const unsigned char* data;     // stored bytes (deflated when `deflated`)
    std::size_t stored_size;
    std::size_t size;              // original size
    bool deflated;
};

extern const Entry entries[];
extern const std::size_t entry_count;

}  // namespace kivro::assets
