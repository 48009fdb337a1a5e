/*
 * Reads the default pet's manifest and sheet from the source tree and hands out views of them; the
 * bytes sit in function statics, so the views stay valid while the program runs.
 */
#include "support/default_pet.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kivro::service::testing {

namespace {

std::string asset(const char* name) {
    const std::filesystem::path path = std::filesystem::path(KIVRO_SOURCE_DIR) / "assets/default-pet" / name;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A failed open leaves the stream in a failed state, which is caught here.
    if (!in) throw std::runtime_error("missing " + path.string());
    return bytes.str();
}

}  // namespace

std::string_view default_pet_manifest() {
    static const std::string bytes = asset("pet.json");
    return bytes;
}

std::string_view default_pet_sheet() {
    static const std::string bytes = asset("spritesheet.webp");
    return bytes;
}

}  // namespace kivro::service::testing
