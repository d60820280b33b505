#!/usr/bin/env bash
# install-test-doubles.sh BUILD_DIR FAKE_ICACLS_EXE FAKE_NVCUDA_DLL
# Copies the fakes into BUILD_DIR's Wine prefix as system32\icacls.exe and system32\nvcuda.dll.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
# Running anything through the runner makes the prefix when it does not exist yet.
"$here/../cmake/wine-run" "$build" cmd /c exit 0 >/dev/null 2>&1 || true
system32="$build/wineprefix/drive_c/windows/system32"
install -m 755 "$2" "$system32/icacls.exe"
install -m 755 "$3" "$system32/nvcuda.dll"
# Wine ships its own icacls.exe and prefers it to a file in system32 unless told otherwise.
# reg.exe by full path: a bare "reg" would be looked up in the current folder first.
"$here/../cmake/wine-run" "$build" 'C:\windows\system32\reg.exe' add 'HKCU\Software\Wine\DllOverrides' \
  /v icacls.exe /d native /f >/dev/null
