# Writes a C++ source holding the default pet's manifest and sheet, so an installed service needs no source tree.
#   cmake -DMANIFEST=pet.json -DSHEET=spritesheet.webp -DOUT=file.cpp -P embed_default_pet.cmake
function(kivro_bytes_of file out_var)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

kivro_bytes_of("${MANIFEST}" manifest_bytes)
kivro_bytes_of("${SHEET}" sheet_bytes)
file(WRITE "${OUT}.tmp" "// Generated from assets/default-pet by service/maker/embed_default_pet.cmake.
#include \"maker/default_pet.h\"

namespace kivro::service::maker {
namespace {
const unsigned char manifest_bytes[] = {${manifest_bytes}};
const unsigned char sheet_bytes[] = {${sheet_bytes}};
}  // namespace

std::string_view default_pet_manifest() {
    return {reinterpret_cast<const char*>(manifest_bytes), sizeof manifest_bytes};
}

std::string_view default_pet_sheet() {
    return {reinterpret_cast<const char*>(sheet_bytes), sizeof sheet_bytes};
}
}  // namespace kivro::service::maker
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
