#!/usr/bin/env bash
# Installs what building and testing Quillet needs on Debian, skipping what is
# already there. Pass extra package names to install them too; "--windows"
# stands for what the Windows cross-build and its tests under Wine need.
set -euo pipefail

windows_packages=(
  g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev curl
)

extra=()
for arg in "$@"; do
  if [ "$arg" = --windows ]; then extra+=("${windows_packages[@]}"); else extra+=("$arg"); fi
done

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev libutf8proc-dev nlohmann-json3-dev liburing-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-h11 gdb
  ${extra[@]+"${extra[@]}"}
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
