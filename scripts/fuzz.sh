#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, failing on any
# crash, sanitizer report or broken property.
#
#   scripts/fuzz.sh                 every target for 30 s (what CI runs)
#   scripts/fuzz.sh 600             every target for 10 minutes, by hand
#   scripts/fuzz.sh 120 request     only the named targets
#
# The committed seeds in fuzz/corpus/<name> are read, never written; what a
# run discovers is kept in build-fuzz/corpus/<name> and read again by the next
# run. A failing input is saved as build-fuzz/artifacts/<name>/crash-*; replay
# it with: build-fuzz/fuzz/fuzz_<name> <that file> (under `ulimit -s 1024`, as
# the targets run here).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
shift || true
build="$root/build-fuzz"
jobs="${FUZZ_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF >/dev/null
ninja -C "$build" -j "$(nproc)" fuzz_all

if (($# > 0)); then
  targets=("$@")
else
  # Every folder of seeds names a target, and every target must have been
  # built: one passed over would be a target that silently never runs.
  targets=()
  missing=()
  for seeds in "$root"/fuzz/corpus/*/; do
    name="$(basename "$seeds")"
    if [ -x "$build/fuzz/fuzz_$name" ]; then
      targets+=("$name")
    else
      missing+=("$name")
    fi
  done
  if ((${#missing[@]})); then
    echo "seeds without a built fuzz target: ${missing[*]} (fuzz/CMakeLists.txt makes fuzz_<name>)" >&2
    exit 1
  fi
fi

# The targets that read what a client sends take inputs as long as a request
# head may be; the others stay with the fuzzer's own bound.
max_len() {
  case "$1" in
    request | framing) echo $((1 << 20)) ;;
    *) echo 0 ;;
  esac
}

run_one() {
  local name="$1" work="$build/corpus/$1" out="$build/artifacts/$1"
  mkdir -p "$work" "$out"
  rm -f "$out"/crash-* "$out"/leak-* "$out"/timeout-* "$out"/oom-*
  # -close_fd_mask=2 drops the target's own standard error (the request
  # target logs a line per request); the fuzzer's and the sanitizers' reports
  # still come through.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="$(max_len "$name")" -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$out/" \
    "$work" "$root/fuzz/corpus/$name" >"$out/log.txt" 2>&1
}

# A small stack, so that a walk nesting a call per element of its input
# fails at once rather than only past the usual 8 MiB.
ulimit -s 1024

declare -A pids
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzzing $name for ${seconds}s"
  run_one "$name" &
  pids[$name]=$!
done

failed=0
printf '\n%-12s %8s %12s %8s  %s\n' target seconds runs corpus result
for name in "${targets[@]}"; do
  status=0
  wait "${pids[$name]}" || status=$?
  log="$build/artifacts/$name/log.txt"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  corpus="$(find "$build/corpus/$name" -type f | wc -l)"
  if ((status == 0)); then
    result=ok
  else
    result="FAILED (exit $status)"
    failed=1
  fi
  printf '%-12s %8s %12s %8s  %s\n' "$name" "$seconds" "${runs:-?}" "$corpus" "$result"
  if ((status != 0)); then
    grep -E -m3 'property broken|ERROR:|runtime error|SUMMARY' "$log" | sed 's/^/    /' || true
    ls "$build/artifacts/$name"/ | grep -v '^log.txt$' | sed "s|^|    $build/artifacts/$name/|" || true
  fi
done
exit "$failed"
