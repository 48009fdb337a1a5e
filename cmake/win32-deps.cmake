# What the Windows cross build links, under the names the rest of the build uses on Linux.
#
#   nlohmann_json   Debian's header-only copy, seen through a folder of its own (never all of /usr/include)
#   ZLIB            Debian's mingw-w64 zlib, linked statically
#   sodium          libsodium's DLL from its NuGet package, with Debian's headers (the same C API)
#   curl            not used: HTTP goes through WinHTTP behind the platform seam
#   WebView2        the SDK's headers and loader DLL from the Microsoft.Web.WebView2 NuGet package
#
# The NuGet packages are restored at configure time by the ordinary client (`dotnet restore` of
# packaging/windows/sdk.csproj) into <build>/nuget; nothing of them is committed.
set(KIVRO_NUGET_DIR ${CMAKE_BINARY_DIR}/nuget)
set(KIVRO_WEBVIEW2_VERSION 1.0.2903.40)
set(KIVRO_SODIUM_VERSION 1.0.22)
set(KIVRO_WEBVIEW2_DIR ${KIVRO_NUGET_DIR}/microsoft.web.webview2/${KIVRO_WEBVIEW2_VERSION})
set(KIVRO_SODIUM_DIR ${KIVRO_NUGET_DIR}/libsodium/${KIVRO_SODIUM_VERSION})
if(NOT EXISTS ${KIVRO_WEBVIEW2_DIR}/build/native/include/WebView2.h OR
   NOT EXISTS ${KIVRO_SODIUM_DIR}/runtimes/win-x64/native/libsodium.dll)
  find_program(KIVRO_DOTNET dotnet REQUIRED)
  message(STATUS "Restoring the WebView2 SDK and libsodium from NuGet")
  execute_process(
    COMMAND ${KIVRO_DOTNET} restore ${CMAKE_SOURCE_DIR}/packaging/windows/sdk.csproj
      --packages ${KIVRO_NUGET_DIR} -p:BaseIntermediateOutputPath=${CMAKE_BINARY_DIR}/nuget-obj/
    RESULT_VARIABLE restored)
  if(NOT restored EQUAL 0)
    message(FATAL_ERROR "dotnet restore of packaging/windows/sdk.csproj failed")
  endif()
endif()

set(KIVRO_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${KIVRO_CROSS_INCLUDE})
foreach(entry nlohmann sodium sodium.h)
  if(NOT EXISTS ${KIVRO_CROSS_INCLUDE}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${KIVRO_CROSS_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()
if(NOT EXISTS /usr/include/nlohmann/json.hpp OR NOT EXISTS /usr/include/sodium.h)
  message(FATAL_ERROR "nlohmann-json3-dev and libsodium-dev provide the headers of the Windows build")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${KIVRO_CROSS_INCLUDE})

add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION /usr/x86_64-w64-mingw32/lib/libz.a)

set(KIVRO_SODIUM_DLL ${KIVRO_SODIUM_DIR}/runtimes/win-x64/native/libsodium.dll)
add_library(PkgConfig::SODIUM INTERFACE IMPORTED)
target_include_directories(PkgConfig::SODIUM SYSTEM INTERFACE ${KIVRO_CROSS_INCLUDE})
# GNU ld links against a DLL's export table directly; the DLL is copied beside the programs below.
target_link_libraries(PkgConfig::SODIUM INTERFACE ${KIVRO_SODIUM_DLL})

add_library(PkgConfig::CURL INTERFACE IMPORTED)
target_link_libraries(PkgConfig::CURL INTERFACE winhttp)

# WebView2.h names the Windows SDK's "EventToken.h"; mingw-w64 ships it as eventtoken.h, and Linux file names
# are case-sensitive.
set(KIVRO_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-shim)
file(MAKE_DIRECTORY ${KIVRO_WEBVIEW2_SHIM})
if(NOT EXISTS ${KIVRO_WEBVIEW2_SHIM}/EventToken.h)
  file(CREATE_LINK /usr/x86_64-w64-mingw32/include/eventtoken.h ${KIVRO_WEBVIEW2_SHIM}/EventToken.h SYMBOLIC)
endif()
set(KIVRO_WEBVIEW2_LOADER_DLL ${KIVRO_WEBVIEW2_DIR}/runtimes/win-x64/native/WebView2Loader.dll)
add_library(kivro_webview2_sdk INTERFACE IMPORTED)
target_include_directories(kivro_webview2_sdk SYSTEM INTERFACE ${KIVRO_WEBVIEW2_DIR}/build/native/include
  ${KIVRO_WEBVIEW2_SHIM})
target_link_libraries(kivro_webview2_sdk INTERFACE ${KIVRO_WEBVIEW2_LOADER_DLL})

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
file(COPY ${KIVRO_SODIUM_DLL} ${KIVRO_WEBVIEW2_LOADER_DLL} DESTINATION ${CMAKE_BINARY_DIR}/bin)
