# The installed app: `cmake --install` lays out the files of a system installation, and CPack's DEB generator
# packs them into the Debian package (`cpack -G DEB`, see scripts/make-package). The per-user bundle has its own
# packer, scripts/make-bundle, which takes the same desktop files from here.
include(GNUInstallDirs)

set(KIVRO_APP_ID "com.dovrelanta.kivro")
set(KIVRO_LINUX_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)
set(KIVRO_PACKAGE_GEN ${CMAKE_BINARY_DIR}/package)
file(MAKE_DIRECTORY ${KIVRO_PACKAGE_GEN})

install(TARGETS kivro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The app starts the service from its own folder (LocalService), so both live in bin.
if(TARGET kivro-service)
  install(TARGETS kivro-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${KIVRO_LINUX_DIR}/kivro-service.service DESTINATION lib/systemd/user)
endif()

# The menu entry names the program on PATH; the bundle's installer puts its own path in the same template.
file(READ ${KIVRO_LINUX_DIR}/${KIVRO_APP_ID}.desktop KIVRO_DESKTOP_ENTRY)
string(REPLACE "\"@PROGRAM@\"" "kivro" KIVRO_DESKTOP_ENTRY "${KIVRO_DESKTOP_ENTRY}")
file(GENERATE OUTPUT ${KIVRO_PACKAGE_GEN}/${KIVRO_APP_ID}.desktop CONTENT "${KIVRO_DESKTOP_ENTRY}")
install(FILES ${KIVRO_PACKAGE_GEN}/${KIVRO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

foreach(size 16 24 32 48 64 128 256)
  install(FILES ${KIVRO_LINUX_DIR}/icons/${KIVRO_APP_ID}-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${KIVRO_APP_ID}.png)
endforeach()
install(FILES ${KIVRO_LINUX_DIR}/icons/${KIVRO_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The release's date, in the metainfo and the changelog: SOURCE_DATE_EPOCH when the build is given one, else the
# time of the commit built (the same for every build of it), else today.
set(KIVRO_RELEASE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(NOT KIVRO_RELEASE_EPOCH)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE KIVRO_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
set(KIVRO_SAVED_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
if(KIVRO_RELEASE_EPOCH MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${KIVRO_RELEASE_EPOCH}")
endif()
string(TIMESTAMP KIVRO_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KIVRO_RELEASE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${KIVRO_SAVED_EPOCH}")
# The commit's time changes with every commit: configure again when HEAD moves.
if(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/.git/HEAD)
endif()

# The bug tracker and source addresses are named only when the build is given them.
set(KIVRO_METAINFO_URLS "")
foreach(kind bugtracker vcs-browser)
  if(kind STREQUAL "bugtracker")
    set(url "${KIVRO_BUGTRACKER_URL}")
  else()
    set(url "${KIVRO_SOURCE_URL}")
  endif()
  if(url STREQUAL "")
    continue()
  endif()
  if(NOT url MATCHES "^https://[^ <>&\"]+$")
    message(FATAL_ERROR "The ${kind} address must be an https:// address, not \"${url}\"")
  endif()
  string(APPEND KIVRO_METAINFO_URLS "  <url type=\"${kind}\">${url}</url>\n")
endforeach()
configure_file(${KIVRO_LINUX_DIR}/${KIVRO_APP_ID}.metainfo.xml.in ${KIVRO_PACKAGE_GEN}/${KIVRO_APP_ID}.metainfo.xml @ONLY)
install(FILES ${KIVRO_PACKAGE_GEN}/${KIVRO_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Man pages and the changelog are compressed as Debian wants them: gzip -9, without name or time stamp.
find_program(KIVRO_GZIP gzip REQUIRED)
set(KIVRO_GZIPPED)
foreach(page kivro.1 kivro-service.1)
  configure_file(${KIVRO_LINUX_DIR}/${page}.in ${KIVRO_PACKAGE_GEN}/${page} @ONLY)
  list(APPEND KIVRO_GZIPPED ${page})
endforeach()
configure_file(${KIVRO_LINUX_DIR}/changelog.in ${KIVRO_PACKAGE_GEN}/changelog @ONLY)
list(APPEND KIVRO_GZIPPED changelog)
set(KIVRO_GZIP_OUTPUTS)
foreach(name IN LISTS KIVRO_GZIPPED)
  add_custom_command(OUTPUT ${KIVRO_PACKAGE_GEN}/${name}.gz
    COMMAND ${KIVRO_GZIP} -9 -n -c ${KIVRO_PACKAGE_GEN}/${name} > ${KIVRO_PACKAGE_GEN}/${name}.gz
    DEPENDS ${KIVRO_PACKAGE_GEN}/${name} VERBATIM)
  list(APPEND KIVRO_GZIP_OUTPUTS ${KIVRO_PACKAGE_GEN}/${name}.gz)
endforeach()
add_custom_target(kivro-package-files ALL DEPENDS ${KIVRO_GZIP_OUTPUTS})
install(FILES ${KIVRO_PACKAGE_GEN}/kivro.1.gz ${KIVRO_PACKAGE_GEN}/kivro-service.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KIVRO_PACKAGE_GEN}/changelog.gz ${KIVRO_LINUX_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# ---- the Debian package -----------------------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "kivro")
set(CPACK_PACKAGE_VERSION "${KIVRO_VERSION}")
set(CPACK_PACKAGE_VENDOR "Dovrelanta")
set(CPACK_PACKAGE_CONTACT "Kivro support <${KIVRO_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "animated pets that live on your desktop")
set(CPACK_PACKAGE_DESCRIPTION
  "Kivro puts small animated pets on the desktop, each in its own transparent\n\
window standing on the bottom of the screen. They wander, nap when you are\n\
away, wave when clicked and can be picked up and carried. A main window\n\
manages the pets, makes new ones from a photo and shares them in a\n\
marketplace.\n\
.\n\
The package holds the app and kivro-service, the local pet-making service\n\
that the app starts by itself.")
# The programs are stripped. A hardened build has debug information (dpkg-buildflags' -g), which CPack moves to
# kivro-dbgsym_<version>_amd64.ddeb under /usr/lib/debug/.build-id, Debian's place for it (it strips them itself).
if(KIVRO_HARDEN)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
else()
  set(CPACK_STRIP_FILES ON)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# "x11": a desktop program; "games" is for programs installed in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION "x11")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${KIVRO_WEBSITE_URL}")
# The libraries the binaries link, from dpkg-shlibdeps, and the face cascades the pet maker reads at run time
# (service/maker/face.cpp), which no library brings.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "opencv-data")
# Pet windows go through XWayland in Wayland sessions; the password dialog of an update needs polkit's pkexec.
# The camera of Create Pet goes through GStreamer's Video4Linux source and JPEG decoder.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xwayland, pkexec, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
# The service loads libpq only for a PostgreSQL database (its scaled-out mode), which a desktop never uses.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libpq5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
