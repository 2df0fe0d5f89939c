#!/usr/bin/env bash
# Cross-compiles Quillet for 64-bit Windows with MinGW-w64.
#   scripts/build-windows.sh [targets...]     default target: quillet
# The result is build-win/quillet.exe, one file that needs no DLL beyond those
# Windows ships. QUILLET_WIN_BUILD names another build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLET_WIN_BUILD:-$root/build-win}"
targets=("$@")
((${#targets[@]})) || targets=(quillet)

"$root/scripts/install-deps.sh" --windows

# utf8proc has no MinGW package in Debian: its Debian source package is
# compiled by our CMake instead. apt-get source needs a deb-src entry; one for
# the Debian mirror apt already uses is added when there is none.
# The files apt reads its package sources from.
apt_sources() {
  find /etc/apt/sources.list /etc/apt/sources.list.d -maxdepth 1 -type f \( -name sources.list -o -name "*.list" -o -name "*.sources" \) 2>/dev/null || true
}
have_deb_src() {
  apt_sources | xargs -r grep -qsE '^(deb-src|Types:.*deb-src)'
}
add_deb_src() {
  local mirror codename sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  mirror="$(apt_sources | xargs -r grep -hsE '^(URIs:|deb )' | grep -oE 'https?://[^ ]+/debian/?' |
    head -n1)" || true
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [ -z "$mirror" ] || [ -z "$codename" ]; then
    echo "no Debian mirror found in /etc/apt to fetch the utf8proc source from" >&2
    exit 1
  fi
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" "$codename" | $sudo tee /etc/apt/sources.list.d/quillet-deb-src.sources >/dev/null
  $sudo apt-get update -qq
}

deps="$build/_deps"
utf8proc_dir="$(find "$deps" -maxdepth 2 -name utf8proc.c -printf '%h\n' 2>/dev/null | head -n1 || true)"
if [ -z "$utf8proc_dir" ]; then
  have_deb_src || add_deb_src
  mkdir -p "$deps"
  # apt-get source verifies the files against Debian's signed index.
  (cd "$deps" && apt-get source -qq utf8proc >/dev/null 2>"$deps/apt-source.log") || {
    cat "$deps/apt-source.log" >&2
    exit 1
  }
  utf8proc_dir="$(find "$deps" -maxdepth 2 -name utf8proc.c -printf '%h\n' | head -n1)"
fi

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DQUILLET_WERROR=ON \
  -DQUILLET_UTF8PROC_SOURCE_DIR="$utf8proc_dir" >/dev/null
ninja -C "$build" "${targets[@]}"
