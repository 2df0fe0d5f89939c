#!/usr/bin/env bash
# Builds everything and runs every test, stage by stage:
#   unit      the normal build with warnings as errors, and all its tests
#   asan      the AddressSanitizer + UndefinedBehaviorSanitizer build and its tests
#   fuzz      every fuzz target for 30 s
#   load      the load and fault tests, short form, on the unit stage's program
#   windows   the Windows cross-build, its tests and quillet.exe under Wine
#   packages  the Debian package and the Windows zip, tried as users install them
#
#   scripts/test.sh                 every stage, in this order
#   scripts/test.sh load packages   only those stages (still in this order)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
all_stages=(unit asan fuzz load windows packages)

chosen=("$@")
((${#chosen[@]})) || chosen=("${all_stages[@]}")
for stage in "${chosen[@]}"; do
  if [[ " ${all_stages[*]} " != *" $stage "* ]]; then
    echo "unknown stage '$stage'; the stages are: ${all_stages[*]}" >&2
    exit 2
  fi
done
wanted() { [[ " ${chosen[*]} " == *" $1 "* ]]; }

# Each step says when it began, so a slow run shows where its time went.
step() { printf '\n== %s (at %d:%02d) ==\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# The normal build, which the unit and load stages share.
configure_test_build() {
  cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON >/dev/null
}

step "install what is missing"
"$root/scripts/install-deps.sh" --tests

if wanted unit; then
  step "build (warnings are errors)"
  configure_test_build
  ninja -C "$root/build-test" -j "$jobs"
  step "tests"
  ctest --test-dir "$root/build-test" --output-on-failure -j "$jobs"
fi

if wanted asan; then
  step "sanitizer build (address, undefined behaviour)"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_WERROR=ON \
    -DQUILLET_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  ninja -C "$root/build-asan" -j "$jobs"
  step "tests under the sanitizers"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
fi

if wanted fuzz; then
  step "fuzz targets, 30 s each"
  "$root/scripts/fuzz.sh" 30
fi

if wanted load; then
  # The program the normal build makes, rather than a build of its own: the
  # load tests look at answers and memory, which the optimizer does not
  # change. Run alone, this stage builds that program only.
  step "load and fault tests, short form"
  configure_test_build
  ninja -C "$root/build-test" -j "$jobs" quillet
  "$root/scripts/load-test.sh" --binary "$root/build-test/quillet"
fi

if wanted windows; then
  step "Windows: cross-build, then all tests under Wine"
  "$root/scripts/test-windows.sh"
fi

if wanted packages; then
  step "packages: build both, try them as installed"
  "$root/scripts/test-packages.sh"
fi

step "all passed: ${chosen[*]}"
