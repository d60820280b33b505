#!/usr/bin/env bash
# Rewrites web-roots.pem, the program's built-in trust list, from the Mozilla set of public web
# roots that Debian's ca-certificates ships. Only that folder is read: the system bundle
# (/etc/ssl/certs/ca-certificates.crt) also holds whatever local authorities this machine added.
set -euo pipefail
source_dir=/usr/share/ca-certificates/mozilla
out="$(cd "$(dirname "$0")" && pwd)/web-roots.pem"
version=$(dpkg-query -W -f='${Version}' ca-certificates 2>/dev/null || echo unknown)

shopt -s nullglob
files=("$source_dir"/*.crt)
[ ${#files[@]} -gt 100 ] || { echo "too few roots in $source_dir" >&2; exit 1; }

tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
  echo "# Public web root authorities (Mozilla's set, from Debian ca-certificates $version)."
  echo "# Made by refresh-web-roots.sh; do not edit by hand."
  for file in "${files[@]}"; do
    echo
    echo "# $(basename "$file" .crt)"
    openssl x509 -in "$file" -outform PEM
  done
} >"$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "$(grep -c 'BEGIN CERTIFICATE' "$out") roots written to $out"
