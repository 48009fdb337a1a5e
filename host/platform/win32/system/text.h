// Text at the Windows API's edge: the host speaks UTF-8, Windows' wide calls speak UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace kivro::platform::win32 {

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);
// The system's own description of a Win32 error code, one line, without the trailing period and line end;
// "error N" when the system has none.
std::string error_text(DWORD code);
// The description of GetLastError() now.
std::string last_error_text();

}  // namespace kivro::platform::win32
