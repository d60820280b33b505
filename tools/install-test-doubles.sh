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
