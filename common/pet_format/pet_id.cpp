/*
 * Checks an id byte by byte, so uppercase letters, path separators, dots and non-ASCII bytes all
 * fail.
 */
#include "pet_format/pet_id.h"

namespace kivro {

bool valid_pet_id(std::string_view id) {
    if (id.empty() || id.size() > 90 || id.front() == '-') return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace kivro
