#!/usr/bin/env bash
# Installs what Quillet needs on Debian, skipping what is already there.
#   scripts/install-deps.sh            what building and running the server needs
#                                      (scripts/run.sh): compiler, CMake, Ninja and
#                                      the libraries it is built on
#   scripts/install-deps.sh --tests    that, and what the tests need (scripts/test.sh):
#                                      GoogleTest, clang for the sanitizers and the
#                                      fuzzers, Python, gdb, Chromium with Node.js and
#                                      the browser tests' npm packages, and the tools
#                                      that build and check the packages
#   scripts/install-deps.sh --windows  that, and what the Windows cross-build and its
#                                      tests under Wine need
# Other arguments are the names of Debian packages to install too.
set -euo pipefail

server_packages=(
  g++ cmake ninja-build
  libboost-dev libutf8proc-dev nlohmann-json3-dev liburing-dev
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-h11 gdb
  chromium
  dpkg-dev curl systemd
)
# The Windows build compiles its tests, so GoogleTest's sources come too.
windows_packages=(
  g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev curl googletest
)

tests=0
extra=()
for arg in "$@"; do
  case "$arg" in
    --tests) tests=1; extra+=("${test_packages[@]}") ;;
    --windows) extra+=("${windows_packages[@]}") ;;
    *) extra+=("$arg") ;;
  esac
done

packages=("${server_packages[@]}" ${extra[@]+"${extra[@]}"})

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((tests)); then
  # Node.js drives the browser tests. A machine may carry its own build of it
  # (with npm inside), which Debian's npm package would conflict with: Debian's
  # are taken only where the commands are missing.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi
if ((${#missing[@]})); then
  # Each name once: the kits share a few.
  mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk '!seen[$0]++')
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ((tests)); then
  # The browser tests' own packages, exactly as the lock file has them; again
  # only when the lock file changed since the last install.
  browser="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
  if [ ! -f "$browser/node_modules/.package-lock.json" ] ||
     [ "$browser/package-lock.json" -nt "$browser/node_modules/.package-lock.json" ]; then
    (cd "$browser" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
