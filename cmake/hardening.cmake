# Debian's hardening flags for the builds we ship (the release preset and scripts/make-package): what
# `dpkg-buildflags` gives with every hardening feature on (stack protector, _FORTIFY_SOURCE, relro and -z now, PIE),
# plus, on x86-64, the two that Debian 12's dpkg does not hand out yet: stack clash protection and CET
# (-fcf-protection, the IBT and SHSTK notes). `-g` is part of them: scripts/make-bundle and CPack strip the shipped
# binaries and keep their debug information in separate files.
#
# The flags go in front of the build type's own, so the Release build's -O3 still wins over dpkg's -O2.
option(KIVRO_HARDEN "Build with Debian's hardening flags (dpkg-buildflags)" OFF)
if(NOT KIVRO_HARDEN OR WIN32)
  return()
endif()

find_program(KIVRO_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
# Run from the source folder: the -ffile-prefix-map it hands out maps the current folder to ".".
function(kivro_buildflags variable out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${KIVRO_DPKG_BUILDFLAGS} --get ${variable}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out} "${flags}" PARENT_SCOPE)
endfunction()

kivro_buildflags(CPPFLAGS KIVRO_HARDEN_CPPFLAGS)
kivro_buildflags(CFLAGS KIVRO_HARDEN_CFLAGS)
kivro_buildflags(CXXFLAGS KIVRO_HARDEN_CXXFLAGS)
kivro_buildflags(LDFLAGS KIVRO_HARDEN_LDFLAGS)
set(KIVRO_HARDEN_EXTRA "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
  set(KIVRO_HARDEN_EXTRA "-fstack-clash-protection -fcf-protection")
endif()

string(PREPEND CMAKE_C_FLAGS "${KIVRO_HARDEN_CPPFLAGS} ${KIVRO_HARDEN_CFLAGS} ${KIVRO_HARDEN_EXTRA} ")
string(PREPEND CMAKE_CXX_FLAGS "${KIVRO_HARDEN_CPPFLAGS} ${KIVRO_HARDEN_CXXFLAGS} ${KIVRO_HARDEN_EXTRA} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${KIVRO_HARDEN_LDFLAGS} ")
string(PREPEND CMAKE_SHARED_LINKER_FLAGS "${KIVRO_HARDEN_LDFLAGS} ")
message(STATUS "Hardening: dpkg-buildflags (hardening=+all) ${KIVRO_HARDEN_EXTRA}")
