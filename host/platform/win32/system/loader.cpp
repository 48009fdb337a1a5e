#include "platform/loader.h"

namespace kivro::platform {

// Windows finds a program's libraries beside it or in the system; the setup program installs what the app needs.
Result<std::vector<std::string>> missing_libraries(const std::filesystem::path&) {
    return std::vector<std::string>{};
}

}  // namespace kivro::platform
