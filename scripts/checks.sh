# shellcheck shell=bash
# The named checks of a test stage (scripts/test-windows.sh and
# scripts/test-packages.sh source this): each one counts as passed or failed,
# a failure names itself, and the stage reports both counts at its end.
# Sourcing sets both counts to 0.
passed=0
failed=0

check() {  # check NAME COMMAND...: one named check, passed when COMMAND succeeds
  local name="$1"
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name" >&2
  fi
}

same() {  # same WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] && return 0
  printf '  %s: expected [%s], got [%s]\n' "$1" "$(shown "$2")" "$(shown "$3")" >&2
  return 1
}

shown() {  # a long value by its start: a whole file would bury the report
  if [ "${#1}" -gt 200 ]; then printf '%.200s... (%d characters)' "$1" "${#1}"; else printf '%s' "$1"; fi
}
