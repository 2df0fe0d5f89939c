#!/usr/bin/env bash
# Builds Quillet (release) and measures it, on its io_uring path and on its
# plain one, beside three peer static servers on the same fixture folder,
# loopback only. Extra arguments go to bench/load/peers.py, e.g.
# --rounds 1 --only S1,S3 --skip idle,syscalls --servers quillet,quillet-plain,lighttpd.
#
# Nothing here stops a process by name: a copy of nginx or lighttpd that is
# running on this machine may be the user's own. peers.py stops only the
# servers it started, and refuses to run when one of its ports is taken.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Installing the peers must not start them as system services. The guard goes
# again right after the installs: the script ends in exec, which leaves no
# shell behind for an exit trap to remove it.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
  "$root/scripts/install-deps.sh" wrk nginx lighttpd h2o strace python3 util-linux
  rm -f /usr/sbin/policy-rc.d
  trap - EXIT
else
  "$root/scripts/install-deps.sh" wrk nginx lighttpd h2o strace python3 util-linux
fi

cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
ninja -C "$root/build-release" quillet >/dev/null
ulimit -n 65536 2>/dev/null || true
exec python3 "$root/bench/load/peers.py" --quillet "$root/build-release/quillet" "$@"
