#!/usr/bin/env bash
# The screen and window tests again on a desktop at 144 DPI (scale 1.5), in a wine prefix of its own: monitors
# report the scale, and a pet window's physical size and position are its logical ones times 1.5. (The main window
# is left out: at 1.5 it is taller than the 1080-pixel test screen, and the window system keeps it on the screen.)
#   dpi_test.sh TESTS_EXE PREFIX
set -euo pipefail
tests=$1
export KIVRO_WINEPREFIX=$2
run="$(cd "$(dirname "$0")/../../packaging/windows" && pwd)/wine-run"
rm -rf "$KIVRO_WINEPREFIX"
mkdir -p "$KIVRO_WINEPREFIX"
WINEPREFIX="$KIVRO_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
WINEPREFIX="$KIVRO_WINEPREFIX" WINEDEBUG=-all /usr/lib/wine/wine64 reg add 'HKCU\Control Panel\Desktop' \
  /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
WINEPREFIX="$KIVRO_WINEPREFIX" wineserver -w
KIVRO_EXPECT_SCALE=1.5 "$run" "$tests" --gtest_filter='Win32Screen.*:Win32WindowsTest.PetWindow*'
