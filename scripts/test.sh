#!/usr/bin/env bash
# Builds everything and runs every test, stage by stage:
#   unit      the normal build with warnings as errors, and all its tests
#   asan      the AddressSanitizer + UndefinedBehaviorSanitizer build and its tests,
#             on a 1 MiB stack
#   fuzz      every fuzz target for 30 s, on a 1 MiB stack
#   load      the load and fault tests, short form, on the unit stage's program
#   windows   the Windows cross-build, its tests and quillet.exe under Wine
#   packages  the packages (Debian, Linux archive, Windows zip), tried as users install them
#
#   scripts/test.sh                 every stage, in this order
#   scripts/test.sh load packages   only those stages (still in this order)
#
# A stage that fails does not stop the others, save those that need what it
# made; the command fails if any stage did. At the end, passed or not, one
# summary tells each stage's result: passed, FAILED (at which step) or not
# run (and why), with what a stage left out although it passed.
# shellcheck disable=SC2317  # the stages are called by name, the summary from a trap
set -uo pipefail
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

# What each stage came to, for the summary: a stage runs in a subshell of its
# own, which leaves its current step, and notes on what it left out, here.
state="$(mktemp -d /tmp/quillet-test.XXXXXX)"
declare -A result=()
for stage in "${all_stages[@]}"; do
  wanted "$stage" || result[$stage]="not run (not asked for: scripts/test.sh ${chosen[*]})"
done

# Each step says when it began, so a slow run shows where its time went.
step() {
  printf '\n== %s (at %d:%02d) ==\n' "$*" $((SECONDS / 60)) $((SECONDS % 60))
  printf '%s' "$*" >"$state/step"
}
note() { printf '%s\n' "$*" >>"$state/notes.$current"; }

# The summary, at the end however it came: a failed stage fails the command.
finish() {
  local status=$? stage
  printf '\n== summary (at %d:%02d) ==\n' $((SECONDS / 60)) $((SECONDS % 60))
  for stage in "${all_stages[@]}"; do
    printf '  %-9s %s\n' "$stage" "${result[$stage]:-not run (the command ended before it)}"
    [[ "${result[$stage]:-}" != FAILED* ]] || ((status)) || status=1
    if [ -s "$state/notes.$stage" ]; then sed 's/^/            note: /' "$state/notes.$stage"; fi
  done
  rm -rf "$state"
  exit "$status"
}
trap finish EXIT
trap 'result[$current]="not finished (interrupted)"; exit 130' INT TERM

# run_stage NAME: runs stage_NAME with `set -e` in a subshell, so that a
# failing command ends that stage alone, and records how it ended.
run_stage() {
  local status
  current="$1"
  : >"$state/step"
  (
    set -e
    "stage_$1"
  )
  status=$?
  if ((status == 0)); then
    result[$1]="passed"
  else
    result[$1]="FAILED at \"$(cat "$state/step")\" (exit status $status)"
  fi
  return "$status"
}

# not_run WHERE LOG: notes the tests that ctest's output in LOG lists as not
# run (a test skips itself where the system lacks what it tests).
not_run() {
  local names count
  names="$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Not Run|Disabled)\)$/\1/p' "$2")"
  [ -n "$names" ] || return 0
  count="$(wc -l <<<"$names")"
  names="$(head -n3 <<<"$names" | paste -sd, - | sed 's/,/, /g')"
  ((count <= 3)) || names+=", ..."
  if ((count == 1)); then note "a test$1 did not run: $names"; else note "$count tests$1 did not run: $names"; fi
}

# ctest_noting LOG CTEST-ARGS...: ctest, its output kept in LOG too, and a
# note of the tests it did not run.
ctest_noting() {
  local log="$1" status=0
  shift
  ctest "$@" 2>&1 | tee "$log" || status=$?
  not_run "" "$log"
  return "$status"
}

# registered BUILD: notes the tests that drive the real program which the
# build left out, for want of the tool that runs them.
registered() {
  local list name
  list="$(ctest --test-dir "$1" -N 2>/dev/null)"
  for name in property.ranges property.freshness strict_client; do
    grep -qE "Test +#[0-9]+: $name\$" <<<"$list" || note "no test $name: CMake found no Python 3"
  done
  grep -qE 'Test +#[0-9]+: browser$' <<<"$list" || note "no browser test: CMake found no node"
  grep -qE 'Test +#[0-9]+: plain_io\.' <<<"$list" ||
    note "no plain_io tests (the path without io_uring): the build has no liburing"
}

# The normal build, which the unit and load stages share.
configure_test_build() {
  cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON >/dev/null
}

stage_unit() {
  step "build (warnings are errors)"
  configure_test_build
  ninja -C "$root/build-test" -j "$jobs"
  touch "$state/test-build"
  step "tests"
  registered "$root/build-test"
  ctest_noting "$state/unit.log" --test-dir "$root/build-test" --output-on-failure -j "$jobs"
}

stage_asan() {
  step "sanitizer build (address, undefined behaviour)"
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLET_WERROR=ON \
    -DQUILLET_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  ninja -C "$root/build-asan" -j "$jobs"
  step "tests under the sanitizers, on a 1 MiB stack"
  registered "$root/build-asan"
  # A small stack (the servers the tests start inherit it, for each of
  # their threads too), so that a walk nesting a call per element of its
  # input fails here at once rather than only past the usual 8 MiB.
  (
    ulimit -s 1024
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    ctest_noting "$state/asan.log" --test-dir "$root/build-asan" --output-on-failure -j "$jobs"
  )
}

stage_fuzz() {
  step "fuzz targets, 30 s each, on a 1 MiB stack"
  # The same small stack, for the targets (scripts/fuzz.sh sets it for them
  # too) and the build before them.
  (
    ulimit -s 1024
    "$root/scripts/fuzz.sh" 30 2>&1 | tee "$state/fuzz.log"
  )
  # scripts/fuzz.sh fuzzes the seed folders whose target was built, and
  # passes over the others.
  local seeds name
  for seeds in "$root"/fuzz/corpus/*/; do
    name="$(basename "$seeds")"
    grep -q "^fuzzing $name for " "$state/fuzz.log" || note "$name not fuzzed: no target fuzz_$name was built"
  done
}

stage_load() {
  # The program the normal build makes, rather than a build of its own: the
  # load tests look at answers and memory, which the optimizer does not
  # change. Run alone, this stage builds that program only.
  step "load and fault tests, short form"
  configure_test_build
  ninja -C "$root/build-test" -j "$jobs" quillet
  "$root/scripts/load-test.sh" --binary "$root/build-test/quillet"
}

stage_windows() {
  step "Windows: cross-build, then all tests under Wine"
  "$root/scripts/test-windows.sh" 2>&1 | tee "$state/windows.log"
  not_run " under Wine" "$state/windows.log"
  while IFS= read -r line; do note "$line"; done < <(grep -E '^(Wine did not start |the wineserver said: )' "$state/windows.log" || true)
}

stage_packages() {
  step "packages: build them, try them as installed"
  "$root/scripts/test-packages.sh" 2>&1 | tee "$state/packages.log"
  # The script tries each package it finds, and passes over one it did not
  # find, and systemd's checks of the service where systemd-analyze is
  # missing, without a word: its steps tell what it tried.
  local package
  for package in "Debian package" "Linux release archive" "Windows zip"; do
    grep -q "^== $package: " "$state/packages.log" || note "the $package was not tried: none was found"
  done
  command -v systemd-analyze >/dev/null ||
    note "systemd did not check the service example: there is no systemd-analyze"
}

current=install
step "install what is missing"
if ! "$root/scripts/install-deps.sh" --tests; then
  for stage in "${chosen[@]}"; do result[$stage]="not run (installing what is missing failed)"; done
  exit 1
fi

for stage in "${all_stages[@]}"; do
  wanted "$stage" || continue
  if [ "$stage" = load ] && wanted unit && [ ! -e "$state/test-build" ]; then
    result[load]="not run (it tests the unit stage's program, whose build failed)"
    continue
  fi
  run_stage "$stage"
done
exit 0
