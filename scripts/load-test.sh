#!/usr/bin/env bash
# Load and fault tests: builds a release quillet and runs every case against
# it on loopback (10,000 idle keep-alive connections, 1,000 stalled clients,
# downloads cut short, files shrunk or removed mid-send, the descriptor limit
# with idle and with half-sent connections, 200 unfinished heads of nearly
# 1 MiB, clients that idle, never read or stop mid-request, a 100 KiB target,
# 10,000 pipelined requests), checking after each that the server answers
# correctly and that its memory comes back. The cases about the limits run on
# both I/O paths; QUILLET_NO_IO_URING=1 runs every case on the plain one only.
#
#   scripts/load-test.sh              the short form (what CI runs)
#   scripts/load-test.sh --long       more rounds of each case, by hand
#   scripts/load-test.sh --sanitizers the same against the ASan/UBSan build
#   scripts/load-test.sh --only pipelined,slow
#   scripts/load-test.sh --binary build-test/quillet   a program already built
#   scripts/load-test.sh --both-paths every case on both I/O paths
# Other arguments go to tests/load/load_test.py.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

sanitizers=0
binary=""
args=()
while (($#)); do
  case "$1" in
    --sanitizers) sanitizers=1 ;;
    --binary) binary="$2"; shift ;;
    *) args+=("$1") ;;
  esac
  shift
done

"$root/scripts/install-deps.sh" --tests
if [ -n "$binary" ]; then
  :  # a program already built, such as the test command's
elif ((sanitizers)); then
  # The fuzz build folder already holds the libraries built with the
  # sanitizers; the program is linked from them.
  cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_WERROR=ON \
    -DCMAKE_CXX_COMPILER=clang++ -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF >/dev/null
  ninja -C "$root/build-fuzz" quillet >/dev/null
  binary="$root/build-fuzz/quillet"
  # The server never ends on its own, so leaks are for the fuzz targets and
  # the unit tests to find; here the sanitizers watch for memory errors.
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Freed memory sits in the sanitizer's quarantine, so the RSS says nothing
  # about leaks here.
  args+=(--slack-kib 1048576 --warmup-kib 1048576 --no-heap)
else
  # Warnings are the normal build's business; at -O3 g++ 12 reports false
  # "maybe uninitialized" ones inside std::variant.
  cmake -S "$root" -B "$root/build-load" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_WERROR=OFF >/dev/null
  ninja -C "$root/build-load" quillet >/dev/null
  binary="$root/build-load/quillet"
fi

# 10,000 idle connections need that many descriptors on each side; the
# server inherits this limit (the descriptor-limit case lowers its own).
ulimit -n "$(ulimit -Hn)"
exec timeout 900 python3 "$root/tests/load/load_test.py" --binary "$binary" "${args[@]}"
