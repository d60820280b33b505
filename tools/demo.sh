#!/usr/bin/env bash
# The demo: builds the Windows program if needed, makes and signs a small feed (the demo app, a
# library, a data file and one optional NVIDIA library that this GPU-less machine skips), serves
# it on 127.0.0.1, installs it under Wine with --quiet into a test root, shows what was installed,
# then removes it again with the installed copy's --uninstall --quiet.
# With --window it opens the setup window instead and clicks through Install to Done, writing a
# PNG screenshot of each page (tools/window-demo.py).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build="$source_dir/build/win64"
cd "$source_dir"
[ -f "$build/CMakeCache.txt" ] || cmake --preset win64 >/dev/null
cmake --build --preset win64 --target TavirelPS5-Setup demo_app shortcut_reader >/dev/null
if [ "${1:-}" = --window ]; then
  exec python3 tools/window-demo.py --build "$build"
fi

demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/files" "$demo/served"
root="$demo/root"
win_root="Z:${root//\//\\}"
run() { "$source_dir/cmake/wine-run" "$build" "$@"; }
cleanup=()
trap 'for pid in "${cleanup[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT
if [ -z "${DISPLAY:-}" ]; then
  # One display for the whole demo, so Wine's helper processes keep it until the end.
  Xvfb -displayfd 3 -nolisten tcp 3>"$demo/display" >/dev/null 2>&1 &
  cleanup+=($!)
  for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$demo/display")"
fi

cp "$build/tools/demo-app/TavirelPS5.exe" "$demo/files/TavirelPS5.exe"
head -c 2000000 /dev/urandom > "$demo/files/TavirelCore.dll"
printf 'Xin chào TavirelPS5\n' > "$demo/files/strings-vi.dat"
head -c 500000 /dev/urandom > "$demo/files/nvngx_vsr.dll"

python3 tools/feed-server.py --root "$demo/served" --port-file "$demo/port" --max-seconds 300 \
  --log "$demo/requests.jsonl" >/dev/null 2>&1 &
cleanup+=($!)
for _ in $(seq 100); do [ -s "$demo/port" ] && break; sleep 0.1; done
feed="http://127.0.0.1:$(cat "$demo/port")/ps5"
python3 tools/feed-maker.py "$demo/files" "$demo/served/ps5" --version 1.0.0 --base-url "$feed" \
  --key "$build/feed-test-key/private.pem" --order TavirelPS5.exe --optional nvngx_vsr.dll >/dev/null
run reg delete 'HKCU\Software\TavirelSetupTrial\TavirelPS5' /f >/dev/null 2>&1 || true

echo "== Feed $feed: version.json"
cat "$demo/served/ps5/version.json"; echo
echo
echo "== TAVIREL_SETUP_ROOT=$win_root TavirelPS5-Setup.exe --quiet --feed $feed"
set +e
TAVIREL_SETUP_ROOT="$win_root" run "$build/TavirelPS5-Setup.exe" --quiet --feed "$feed"
code=$?
set -e
echo "exit code: $code"
echo
echo "== Installed files ($root/app)"
(cd "$root/app" && sha256sum -- * | sed 's/^/  /')
echo "== setup.json is the signed version.json byte for byte:"
cmp "$root/app/setup.json" "$demo/served/ps5/version.json" && echo "  yes"
for link in start desktop; do
  echo "== Shortcut $link\\TavirelPS5.lnk (target, working folder, icon, icon index, description)"
  run "$build/tools/shortcut-reader/shortcut_reader.exe" "$win_root\\$link\\TavirelPS5.lnk" | sed 's/^/  /'
done
echo "== Uninstall entry"
run reg query 'HKCU\Software\TavirelSetupTrial\TavirelPS5' | sed '/^$/d'
echo
echo "== The installed copy: TavirelPS5-Setup.exe --uninstall --quiet"
set +e
TAVIREL_SETUP_ROOT="$win_root" run "$root/app/TavirelPS5-Setup.exe" --uninstall --quiet
code=$?
set -e
echo "exit code: $code"
for _ in $(seq 50); do [ -d "$root/app" ] || break; sleep 0.2; done
echo "== After uninstall"
[ -d "$root/app" ] && echo "  app folder: still there" || echo "  app folder: removed"
ls "$root/start" "$root/desktop" 2>/dev/null | sed 's/^/  /'
run reg query 'HKCU\Software\TavirelSetupTrial\TavirelPS5' >/dev/null 2>&1 \
  && echo "  uninstall entry: still there" || echo "  uninstall entry: removed"
