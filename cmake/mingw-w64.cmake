# Cross-compiling the Windows app on Debian with mingw-w64 (the posix thread model, for std::thread and friends).
# Programs built here run under wine64 when the build needs them (the asset embedder, test discovery) through
# packaging/windows/wine-run, which keeps wine's prefix inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# The setup program carries kivro.exe stripped with this objcopy (tests/win32/CMakeLists.txt).
set(CMAKE_OBJCOPY x86_64-w64-mingw32-objcopy)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/wine-run)
# One self-contained program: the compiler's runtime (libstdc++, libgcc, winpthread) is linked in, so the app
# needs only the DLLs of its SDKs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
