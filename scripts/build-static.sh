#!/usr/bin/env bash
# Builds the Linux release archive, quillet-VERSION-linux-x86_64.tar.gz: one
# folder holding the program, linked statically so that it runs on any
# x86-64 Linux with nothing installed, with the README, the licence, the
# manual page and the service examples.
#   scripts/build-static.sh      gives build-static/quillet-<version>-linux-x86_64.tar.gz
# QUILLET_STATIC_BUILD names another build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILLET_STATIC_BUILD:-$root/build-static}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_STATIC=ON >/dev/null
rm -f "$build/quillet"
ninja -C "$build" quillet | tee "$build/build.log"
# A statically linked glibc still loads shared objects at run time for the
# name services (host and user names); the linker says so of every such call.
# The program must make none: it would fail where those objects are missing.
if grep -E "statically linked applications requires at runtime" "$build/build.log" >&2; then
  echo "the static program calls name services, which need shared libraries at run time" >&2
  exit 1
fi
rm -f "$build"/quillet-*.tar.gz
(cd "$build" && cpack -G TGZ >/dev/null)
find "$build" -maxdepth 1 -name 'quillet-*.tar.gz'
