# Sourced by the scripts that start quillet.exe under Wine.
#
# free_port: prints a port that no socket names. Wine binds a listener without
# the host's address reuse: a port that any socket on the host still names,
# even a connection of another program in TIME-WAIT, cannot be had. So a port
# no socket names is taken, from below the range the host hands out to
# outgoing connections, lest one take it meanwhile.
free_port() {
  local p low=60000 used
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range || true
  ((low > 12000)) || low=60000
  used="$(awk 'FNR > 1 { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6 2>/dev/null || true)"
  for _ in $(seq 50); do
    p=$((10000 + RANDOM % (low - 10000)))
    grep -qx "$(printf '%04X' "$p")" <<<"$used" && continue
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      echo "$p"
      return
    fi
  done
  echo "no free port found" >&2
  return 1
}
