#!/usr/bin/env bash
# Download speed of ApiClient::download under Wine next to curl, for one large file served by
# python's http.server on 127.0.0.1.
#   tavirel-api/bench/download_bench.sh [BUILD_DIR] [SIZE_MIB]
# BUILD_DIR is a win64 build folder (default build/win64) with tavirel_api_download_bench built.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/win64}" && pwd)
size_mib=${2:-512}
bench="$build/tavirel-api/tavirel_api_download_bench.exe"
[ -f "$bench" ] || { echo "build the target tavirel_api_download_bench in $build first" >&2; exit 2; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/www"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/www/big.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.05; done
url="http://127.0.0.1:$port/big.bin"

curl -s -o "$work/curl.bin" -w '%{size_download} %{time_total}\n' "$url" |
  awk '{ printf "curl:                %.0f MiB in %.2f s = %.1f MiB/s\n", $1 / 1048576, $2, $1 / 1048576 / $2 }'
rm -f "$work/curl.bin"

"$root/cmake/wine-run" "$build" "$bench" "$url" "Z:$work/api.bin"
cmp -s "$work/www/big.bin" "$work/api.bin" || { echo "the downloaded file differs" >&2; exit 1; }
