#!/usr/bin/env bash
# Profiles servers under load: each one pinned to CPU 0 as in the load rounds,
# wrk -t1 on CPU 1 for one scenario at a time, perf record -e cpu-clock -g on
# the server's processes (the only event these virtual machines offer). For
# each it prints the share of samples in user and kernel space and the
# functions with the most self time on each side, then all of them side by
# side. Defaults: --servers quillet,lighttpd --only S1,S5 --seconds 4 --top 15;
# --perf-dir DIR keeps the recordings for perf report.
#
#   bench/profile.sh
#   bench/profile.sh --servers quillet,quillet-plain,bare,lighttpd --only S1 --seconds 5
#
# It builds and installs through bench/run-load.sh; BUILD_DIR works as there.
set -euo pipefail
exec "$(cd "$(dirname "$0")" && pwd)/run-load.sh" --profile "$@"
