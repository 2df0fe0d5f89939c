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
  chromium
  ${extra[@]+"${extra[@]}"}
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js drives the browser tests. A machine may carry its own build of it
# (with npm inside), which Debian's npm package would conflict with: Debian's
# are taken only where the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The browser tests' own packages, exactly as the lock file has them; again
# only when the lock file changed since the last install.
browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
   [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
  (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
fi
