#!/usr/bin/env bash
# Builds Quillet (release) and measures it beside three peer static servers
# on the same fixture folder, loopback only. Extra arguments go to
# bench/load/peers.py, e.g. --rounds 1 --only S1,S3 --skip idle,syscalls.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# Installing the peers must not start them as system services.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod +x /usr/sbin/policy-rc.d
  trap 'rm -f /usr/sbin/policy-rc.d' EXIT
fi
"$root/scripts/install-deps.sh" wrk nginx lighttpd h2o strace python3 util-linux
# Stop any copy a package installation left running on its default port.
pkill -x nginx 2>/dev/null || true
pkill -x lighttpd 2>/dev/null || true

cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
ninja -C "$root/build-release" quillet >/dev/null
ulimit -n 65536 2>/dev/null || true
exec python3 "$root/bench/load/peers.py" --quillet "$root/build-release/quillet" "$@"
