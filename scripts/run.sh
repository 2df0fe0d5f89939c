#!/usr/bin/env bash
# Builds Quillet (release) and starts it. Arguments go to quillet, e.g.
#   scripts/run.sh -port 8080 -path ./site
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_WERROR=OFF >/dev/null
ninja -C "$root/build-release" quillet >/dev/null
exec "$root/build-release/quillet" "$@"
