// Whether a program can start on this system: the shared libraries its dynamic loader would have to find.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace kivro::platform {

// The shared libraries `program` needs that this system's dynamic loader does not find, by the names the program
// asks for ("libfoo.so.1"), as a start from the desktop sees them: without LD_LIBRARY_PATH or LD_PRELOAD. A
// program that loads none (a script, a static program) needs nothing; on Windows the setup program installs what
// the app needs, and nothing is looked for. The program's own code never runs. Fails with a readable text when
// the program is for another kind of computer or the loader cannot read it.
Result<std::vector<std::string>> missing_libraries(const std::filesystem::path& program);

}  // namespace kivro::platform
