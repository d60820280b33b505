#!/usr/bin/env bash
# Checks that a built program is a 64-bit Windows GUI program importing only DLLs that every
# Windows 10/11 has.
set -euo pipefail
exe=$1
dump=$(x86_64-w64-mingw32-objdump -p "$exe")
fail() { echo "$exe: $*"; exit 1; }
grep -q 'file format pei-x86-64' <<<"$dump" || fail "not a PE32+ x86-64 file"
grep -Eq '^Magic[[:space:]]+020b' <<<"$dump" || fail "not PE32+"
grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$dump" || fail "not a GUI-subsystem program"
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|ws2_32|mswsock|bcrypt|crypt32|secur32|msvcrt|ntdll|dwmapi|imm32|shcore|uxtheme|opengl32|d3d12|dxgi|d3dcompiler_47)\.dll$'
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$dump" | sort -u)
[ -n "$imports" ] || fail "no imports found"
for dll in $imports; do
  grep -Eq "$allowed" <<<"$dll" || fail "imports $dll, which is not a system DLL"
done
echo "$exe: PE32+ GUI program importing: $(echo $imports)"
