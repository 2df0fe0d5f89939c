#!/usr/bin/env bash
# Builds everything and runs every test: the normal build with warnings as
# errors, the AddressSanitizer + UndefinedBehaviorSanitizer build, the fuzz
# targets, the load and fault tests, and the Windows build under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"

# Each step says when it began, so a slow run shows where its time went.
step() { printf '\n== %s (at %d:%02d) ==\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "install what is missing"
"$root/scripts/install-deps.sh" --tests

step "build (warnings are errors)"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON >/dev/null
ninja -C "$root/build-test" -j "$jobs"
step "tests"
ctest --test-dir "$root/build-test" --output-on-failure -j "$jobs"

step "sanitizer build (address, undefined behaviour)"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_WERROR=ON \
  -DQUILLET_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
ninja -C "$root/build-asan" -j "$jobs"
step "tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
step "fuzz targets, 30 s each"; "$root/scripts/fuzz.sh" 30
# The program the first step built, rather than a build of its own: the
# load tests look at answers and memory, which the optimizer does not change.
step "load and fault tests, short form"; "$root/scripts/load-test.sh" --binary "$root/build-test/quillet"

step "Windows: cross-build, then all tests under Wine"
"$root/scripts/test-windows.sh"
step "all passed"
