#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Safe to run again: it only
# touches apt when something is missing.
set -euo pipefail
packages=(
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 xvfb x11-utils xdotool
  libasio-dev nlohmann-json3-dev libstb-dev googletest ca-certificates
  cmake ninja-build python3 openssl clang-16 libclang-rt-16-dev curl
  mesa-vulkan-drivers libgl1-mesa-dri glslang-tools x11-apps fonts-dejavu-core libx11-6 libxfixes3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
