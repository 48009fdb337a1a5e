#!/usr/bin/env bash
# The setup program under wine64, in a wine prefix of its own: a silent installation puts the program, its DLLs
# and the uninstaller into the user's Programs folder and lists it in Apps & features; the silent uninstallation
# removes them again with the start at login (the Run value) and leaves the user's data folder (the pets) alone.
#   setup_test.sh SETUP PREFIX
set -euo pipefail
setup=$1
export KIVRO_WINEPREFIX=$2
run="$(cd "$(dirname "$0")/../../packaging/windows" && pwd)/wine-run"
rm -rf "$KIVRO_WINEPREFIX"
fail() { echo "setup test: $*" >&2; exit 1; }
settle() { WINEPREFIX="$KIVRO_WINEPREFIX" wineserver -w; }
reg_query() { WINEPREFIX="$KIVRO_WINEPREFIX" WINEDEBUG=-all /usr/lib/wine/wine64 reg query "$@" 2>/dev/null; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.dovrelanta.kivro'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

"$run" "$setup" /S
settle
home=$(find "$KIVRO_WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
installed="$home/AppData/Local/Programs/Kivro"
for file in kivro.exe WebView2Loader.dll libsodium.dll uninstall.exe; do
  [ -f "$installed/$file" ] || fail "$file was not installed"
done
# The program is installed stripped; its debug information stays beside the setup program.
if x86_64-w64-mingw32-objdump -h "$installed/kivro.exe" | grep -q '\.debug_info'; then
  fail "the installed kivro.exe carries its debug information"
fi
reg_query "$key" | grep -q 'DisplayName.*Kivro' || fail "not listed in Apps & features"
reg_query "$key" | grep -q 'DisplayVersion.*[0-9]\.[0-9]*\.[0-9]' || fail "no version listed"

data="$home/AppData/Roaming/com.dovrelanta.kivro/pets"
mkdir -p "$data" && echo '{}' > "$data/keep.json"
# The start at login as Settings writes it, and another program's, which stays.
WINEPREFIX="$KIVRO_WINEPREFIX" WINEDEBUG=-all /usr/lib/wine/wine64 reg add "$run_key" /v com.dovrelanta.kivro /d \
  "\"C:\\users\\kivro.exe\" --autostart" /f >/dev/null 2>&1
WINEPREFIX="$KIVRO_WINEPREFIX" WINEDEBUG=-all /usr/lib/wine/wine64 reg add "$run_key" /v other /d other.exe /f >/dev/null 2>&1
reg_query "$run_key" /v com.dovrelanta.kivro >/dev/null || fail "the start at login could not be set up"
"$run" "$installed/uninstall.exe" /S
settle
# The uninstaller runs from a copy of itself: wait for it to have removed the folder.
for _ in $(seq 50); do [ -e "$installed" ] || break; sleep 0.2; done
[ ! -e "$installed/kivro.exe" ] || fail "kivro.exe is still installed"
[ ! -e "$installed" ] || fail "the program folder was left behind"
reg_query "$key" >/dev/null && fail "still listed in Apps & features"
[ -f "$data/keep.json" ] || fail "the user's data folder was removed"
reg_query "$run_key" /v com.dovrelanta.kivro >/dev/null && fail "the start at login was left behind"
reg_query "$run_key" /v other >/dev/null || fail "another program's start at login was removed"
echo "setup test: installed, listed, uninstalled with its start at login, data kept"
