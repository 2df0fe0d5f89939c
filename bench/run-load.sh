#!/usr/bin/env bash
# Builds Quillet and the bare responder (release) and measures Quillet, on its
# io_uring path and on its plain one, beside three peer static servers on the
# same fixture folder, loopback only; the server is pinned to CPU 0, wrk to
# CPU 1. Extra arguments go to bench/load/peers.py.
#
#   bench/run-load.sh                     the comparison: 9 rounds of 4 s per scenario
#                                         and server, in rotating order, every ratio
#                                         with its spread and a verdict, the client-bound
#                                         runs and the machine's other load per round
#   bench/run-load.sh --only S1 --servers quillet,quillet-plain,bare --skip unpinned,idle,syscalls
#                                         Quillet's S1 against the bare responder (the
#                                         project's HTTP server answering a fixed 1 KiB
#                                         body, S1 only; "bare" is in the default set too)
#   bench/run-load.sh --rounds 2 --seconds 2 --only S1 --skip idle,syscalls
#                                         a quick check that everything runs
#   bench/profile.sh [--servers quillet,lighttpd] [--only S1,S5] [--seconds 5] [--top 15]
#                                         perf profiles, user/kernel split and top
#                                         functions on each side (same as --profile here)
#   bench/run-load.sh --help              peers.py's options
#
# BUILD_DIR picks the build folder (default build-release). Runs as root: it
# installs what it needs, and perf needs it for kernel samples.
#
# Nothing here stops a process by name: a copy of nginx or lighttpd that is
# running on this machine may be the user's own. peers.py stops only the
# servers it started, and refuses to run when one of its ports is taken.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"

for arg in "$@"; do
  if [ "$arg" = --help ] || [ "$arg" = -h ]; then
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    echo
    exec python3 "$root/bench/load/peers.py" --help
  fi
done

# Installing the peers must not start them as system services. The guard goes
# again right after the installs: the script ends in exec, which leaves no
# shell behind for an exit trap to remove it.
packages=(libbenchmark-dev wrk nginx lighttpd h2o strace python3 util-linux linux-perf)
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  "$root/scripts/install-deps.sh" "${packages[@]}"
  rm -f /usr/sbin/policy-rc.d
  trap - EXIT
else
  "$root/scripts/install-deps.sh" "${packages[@]}"
fi

# The bare responder is a benchmark target, so the benchmarks are switched on.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=ON >/dev/null
ninja -C "$build" -j2 quillet bare_responder >/dev/null
ulimit -n 65536 2>/dev/null || true
exec python3 "$root/bench/load/peers.py" --quillet "$build/quillet" --bare "$build/bench/bare_responder" "$@"
