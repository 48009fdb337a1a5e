// The pets a new user's marketplace starts with, compiled into the program from `service/market/seeds/` (see
// seeds.cmake), so an installed service needs no source tree.
#pragma once

#include <span>
#include <string_view>

namespace kivro::service::market {

struct SeedFiles {
    std::string_view slug;
    std::string_view pet_json;
    std::string_view sheet;
};

// In the order they are listed on "recent" (the first one the newest).
std::span<const SeedFiles> seed_files();

}  // namespace kivro::service::market
