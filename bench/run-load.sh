#!/usr/bin/env bash
# Builds Quillet and the bare responder (release) and measures Quillet, on its
# io_uring path and on its plain one, beside three peer static servers on the
# same fixture folder; the server is pinned to CPU 0, wrk to CPU 1. The load
# scenarios run between two network namespaces (the verdict) and over
# loopback. Extra arguments go to bench/load/peers.py. bench/README.md says
# what each scenario and part measures.
#
#   bench/run-load.sh                     the comparison: 9 rounds of 4 s per scenario
#                                         and server, in rotating order, every ratio
#                                         with its spread and a verdict, the client-bound
#                                         runs and the machine's other load per round;
#                                         then W4, U1, idle memory, system calls, C1, C2, MEM
#   bench/run-load.sh --only S1 --servers quillet,quillet-plain,bare --skip unpinned,idle,syscalls
#                                         Quillet's S1 against the bare responder (the
#                                         project's HTTP server answering a fixed 1 KiB
#                                         body, S1 only; "bare" is in the default set too)
#   bench/run-load.sh --rounds 2 --seconds 2 --only S1 --skip idle,syscalls
#                                         a quick check that everything runs
#   bench/run-load.sh --only S8 --net netns --skip unpinned,idle
#                                         many files: 32,768 files of 1 KiB asked for at
#                                         random (--files N for another count; S8L is
#                                         200,000 and runs only when --only names it),
#                                         with its system calls call by call
#   bench/run-load.sh --only W4           four workers on CPUs 0-3, wrk -t8 on CPUs 4-11
#   bench/run-load.sh --only C1,C2 --skip unpinned,idle,syscalls
#                                         small answers' latency beside a download of a
#                                         file not in the page cache, reads throttled
#   bench/run-load.sh --only MEM --skip unpinned,idle,syscalls
#                                         the server in a 256 MiB memory cgroup
#   bench/run-load.sh --net loopback      everything over loopback only, as before
#   bench/profile.sh [--servers quillet,lighttpd] [--only S1,S5] [--seconds 5] [--top 15]
#                                         perf profiles, user/kernel split and top
#                                         functions on each side (same as --profile here)
#   bench/run-load.sh --help              peers.py's options
#
# BUILD_DIR picks the build folder (default build-release). SRC_DIR builds the
# server from another source tree, e.g. one commit's for a "before" figure:
#   git archive HASH | tar -x -C /tmp/q-HASH
#   SRC_DIR=/tmp/q-HASH BUILD_DIR=/tmp/q-HASH/build bench/run-load.sh ...
# (the harness itself is always this checkout's). Runs as root: it
# installs what it needs, perf needs it for kernel samples, and the
# namespaces and cgroups need it too.
#
# Nothing here stops a process by name: a copy of nginx or lighttpd that is
# running on this machine may be the user's own. peers.py stops only the
# servers it started, and refuses to run when one of its ports is taken. The
# network namespaces (qbench-srv, qbench-cli) and cgroups (quillet-bench-PID)
# it makes are removed on every way out, Ctrl-C included; namespaces of those
# names that exist already make it refuse to start.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"
src="${SRC_DIR:-$root}"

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
packages=(libbenchmark-dev wrk nginx lighttpd h2o strace python3 util-linux linux-perf iproute2)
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
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_BENCH=ON >/dev/null
ninja -C "$build" -j2 quillet bare_responder >/dev/null
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
exec python3 "$root/bench/load/peers.py" --quillet "$build/quillet" --bare "$build/bench/bare_responder" "$@"
