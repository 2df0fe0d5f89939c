#!/usr/bin/env bash
# Cross-builds Quillet for Windows, runs every unit test under Wine through
# ctest, then starts quillet.exe under Wine on a fixture folder and checks what
# clients and the console see.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export QUILLET_WIN_BUILD="${QUILLET_WIN_BUILD:-$root/build-win}"
build="$QUILLET_WIN_BUILD"
jobs="$(nproc)"

step() { printf '\n== %s (at %d:%02d) ==\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

step "Windows cross-build"
"$root/scripts/build-windows.sh" all

# Wine: no display, a fresh prefix, and one wineserver kept running so that a
# program start costs a fraction of a second instead of several. Wine reads
# the Unix arguments in the locale's character set: UTF-8 keeps them whole.
export WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
work="$(mktemp -d /tmp/quillet-wine.XXXXXX)"
chmod 755 "$work"
export WINEPREFIX="$work/prefix"
# The wineserver keeps its socket under TMPDIR: one of our own, so that no
# server of an earlier run is ever found, and nothing is left behind.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# A copy that every user may run, wherever the build folder lives.
exe="$work/quillet.exe"
cp "$build/quillet.exe" "$exe"
chmod 755 "$exe"
servers=()
other_user=""

# Programs of this run's prefixes, found by the prefix in their environment.
prefix_programs() {
  grep -l -s -z -x -F -e "WINEPREFIX=$WINEPREFIX" -e "WINEPREFIX=$work/other/prefix" /proc/[0-9]*/environ |
    cut -d/ -f3 || true
}

cleanup() {
  local pid
  for pid in ${servers[@]+"${servers[@]}"}; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$other_user" ]; then "${as_other[@]}" sh -c 'wineserver -k; wineserver -w' 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  # A wineserver that ended before its programs (Wine's own fault: one has
  # been seen to abort with a corrupted heap while many programs start and
  # end) leaves them running without it, out of reach of wineserver -k, and
  # they would outlive the run.
  for pid in $(prefix_programs); do kill -9 "$pid" 2>/dev/null || true; done
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# A wineserver of our own, kept running, its words in a file of the run's
# (see fresh_wineserver).
start_wineserver() { wineserver -p 2>>"$work/wineserver.log"; }

# Wine 8.0's wineserver has been seen to abort with a corrupted heap of its
# own (glibc's "corrupted double-linked list"), mostly in the checks just
# after the 200 starts below, failing whatever ran on it then. Once those
# starts are done a fresh one takes its place, its system programs started
# before any check, so that whatever the starts did to the last fails none
# of the checks after them.
fresh_wineserver() {
  local pid
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in $(prefix_programs); do kill -9 "$pid" 2>/dev/null || true; done
  start_wineserver
  wineboot >/dev/null 2>&1 </dev/null
}

step "Wine set-up"
mkdir -p "$WINEPREFIX"
start_wineserver
# wineboot's output must not go to a pipe: it can then wait forever.
wineboot -i >/dev/null 2>&1 </dev/null

step "unit tests under Wine"
# A test program that Wine fails to start ends at once with no output: the
# wineserver itself has been seen to abort now and then (glibc's "corrupted
# double-linked list"), and programs starting just then with it. Those
# tests, and only those, run once more, and are named; a test that ran and
# failed is never run again.
if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" --output-junit "$work/unit.xml"; then
  unstarted="$(/usr/bin/python3 "$root/tests/windows/tools/not_started.py" "$work/unit.xml")" || exit 1
  [ -n "$unstarted" ] || exit 1
  echo "Wine did not start $(wc -l <<<"$unstarted") test(s), run again: $(paste -sd' ' <<<"$unstarted")"
  ctest --test-dir "$build" --output-on-failure --rerun-failed
fi

step "quillet.exe under Wine"
# shellcheck source=scripts/checks.sh
source "$root/scripts/checks.sh"

# The fixture site: that of the table of answers every runner shares
# (tests/answers/requests.json), and the files of the checks below that only
# Windows has. Windows sees it under the drive Z:.
py=/usr/bin/python3
answers="$root/tests/answers/answers.py"
www="$work/www"
site="$www/site"
mkdir -p "$site/s$(printf '\xc3\xafte')"
"$py" "$answers" site "$site"
printf 'export {};\n' >"$site/app.js"
printf 'b{}' >"$site/look.css"
printf 'q' >"$site/t.qlt"
printf '\x89PNG\r\n\x1a\n' >"$site/pic.png"
# Sparse: only the last bytes take room. They sit past 4 GiB so that 32-bit
# offsets or sizes anywhere on the way would show.
huge_size=$((5 * 1024 * 1024 * 1024 + 8))
truncate -s $((huge_size - 8)) "$site/huge.bin"
printf 'far-end!' >>"$site/huge.bin"
chmod -R a+rX "$www"
site_win="$(winepath -w "$site")"
www_win="$(winepath -w "$www")"

# Other software often registers text/plain for scripts and styles; the
# built-in types must win over that, while other registry types still count.
wine reg add 'HKCR\.js' /v 'Content Type' /d text/plain /f >/dev/null
wine reg add 'HKCR\.css' /v 'Content Type' /d 'text/plain; charset=windows-1252' /f >/dev/null
wine reg add 'HKCR\.qlt' /v 'Content Type' /d application/x-quillet-test /f >/dev/null
wine reg add 'HKCR\.png' /v 'Content Type' /d image/x-registry-png /f >/dev/null

# free_port: a port no socket names, which Wine can bind.
source "$root/scripts/free-port.sh"

# start NAME FOLDER ARGS...: starts quillet.exe in FOLDER with a free port
# added to ARGS, waits until it answers; sets $port and NAME's log files.
start() {
  local name="$1" dir="$2" pid
  shift 2
  for _ in 1 2 3; do
    port="$(free_port)" || exit 1
    (cd "$dir" && exec ${runner:-} wine "$exe" -port "$port" "$@" >"$work/$name.out" 2>"$work/$name.err") &
    pid=$!
    servers+=("$pid")
    for _ in $(seq 100); do
      if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"; then return 0; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "quillet.exe did not start; its log:" >&2
  cat "$work/$name.err" >&2
  exit 1
}

# fetch [CURL OPTIONS...] TARGET: one request to the running server; leaves
# $status, the headers in $work/h and the body in $work/b.
fetch() {
  local target="${*: -1}"
  rm -f "$work/h" "$work/b"  # curl leaves the last body in place when there is none
  status="$(curl -s --path-as-is --max-time 20 -D "$work/h" -o "$work/b" -w '%{http_code}' \
    "${@:1:$#-1}" "http://127.0.0.1:$port$target")" || status="no answer"
}
header() { grep -i "^$1:" "$work/h" | head -n1 | cut -d' ' -f2- | tr -d '\r'; }
has_header() { grep -qi "^$1:" "$work/h"; }
body() { cat "$work/b" 2>/dev/null || true; }
# The request log lines of server NAME, less date, time and "Tarn ". The
# server writes a request's line before its answer leaves: once a client has
# the answer, the line is in the file.
log_lines() { grep -E '^[0-9/]+ [0-9:]+ Tarn (serve )?file ' "$work/$1.err" | cut -d' ' -f4- || true; }
answer() {  # answer STATUS [BODY]: status and body of the last fetch
  same status "$1" "$status" && { [ $# -lt 2 ] || same body "$2" "$(body)"; }
}

# --- no program waits through the standard library's fallback ---
# MinGW-w64's libstdc++ has no futex: std::latch, std::barrier, the
# semaphores and atomic waits all wait through a pool whose wait can miss its
# wake-up and then never ends. Every one of them instantiates that pool.
fallback_waits() {
  local f
  for f in "$build/quillet.exe" "$build"/tests/*.exe; do
    if ! x86_64-w64-mingw32-nm "$f" >"$work/symbols" 2>&1; then
      echo "${f##*/} (nm failed)"
    elif grep -q '__waiter_pool' "$work/symbols"; then
      echo "${f##*/}"
    fi
  done
}
check "no program waits through libstdc++'s fallback" same "programs that do" "" "$(fallback_waits | tr '\n' ' ')"

# --- every start serves ---
# Each a fresh process that must answer a request within 5 s; a start that
# never serves shows only now and then (about one in 25 once did), so there are
# many of them, several at once, each on its own port.
starts_at_once=$((jobs < 8 ? jobs : 8))
check "200 starts, each answering within 5 s" "$py" "$root/tests/windows/tools/repeated_starts.py" \
  "$exe" "$work/starts" --starts 200 --parallel "$starts_at_once" --limit 5
fresh_wineserver

# --- the answers table, on the current folder as root ---
start main "$site"
check "start-up line names the current folder with its drive letter" \
  same "start-up" "Tarn Web Server is starting up on port $port and root path $site_win" \
  "$(head -n1 "$work/main.err" | cut -d' ' -f3-)"

# The table of answers. Each row is asked on a connection of its own, and
# after each a missing path is asked for that marks the log (one before the
# first row, too): a request's line is written before its answer leaves, so
# once a mark is answered, the lines between it and the mark before are all
# that the row between them logged. answers.py judges status line, headers,
# body and those lines of every row.
rows="$work/rows"
mkdir -p "$rows"
mark() { curl -s -o /dev/null --max-time 20 "http://127.0.0.1:$port/.log-mark-$1" || true; }
mark 0
while IFS=$'\t' read -r -a row; do
  n="${row[0]}" method="${row[1]}" target="${row[2]}" out="$rows/${row[0]}.body"
  how=()
  case "$method" in
    GET) ;;
    HEAD) how=(-I) out=/dev/null ;;  # curl would write the head as the body
    *) how=(-X "$method") ;;
  esac
  for field in "${row[@]:3}"; do how+=(-H "$field"); done
  curl -s --path-as-is --max-time 20 -D "$rows/$n.head" -o "$out" "${how[@]}" "http://127.0.0.1:$port$target" || true
  mark "$n"
done < <("$py" "$answers" requests)
"$py" "$answers" judge "$rows" "$work/main.err" "$site_win" '\' >"$work/judged" 2>&1 || true
while IFS= read -r line; do
  case "$line" in
    "ok: "*) passed=$((passed + 1)) ;;
    "FAILED: "*) failed=$((failed + 1)) && echo "FAILED: the table's row ${line#FAILED: }" >&2 ;;
    *) echo "$line" >&2 ;;
  esac
done <"$work/judged"
check "every row of the table was judged" same rows "$("$py" "$answers" requests | wc -l)" \
  "$(grep -cE '^(ok|FAILED): ' "$work/judged" || true)"

fetch /a%3Cb
check "a name Windows refuses" answer 500 '500 Internal Server Error'
for device in con nul aux com1 con.txt; do
  fetch "/$device"
  check "the device name $device is no file" answer 500 '500 Internal Server Error'
done

# Paths far longer than the system's calls take (about 32,767 characters)
# get the answer a shorter one would: a missing file is an empty 200. Wine
# cuts such a path to its length modulo 32,768 characters and looks that up:
# "page.html/" and 32,767 more characters would be page.html itself. Each is
# followed by an ordinary request on a new connection.
# fetch_raw TARGET: one GET written straight to a connection of its own (no
# command line takes a target this long); leaves $status, $length and $raw_body.
fetch_raw() {
  local fd line
  status="no answer" length="" raw_body=""
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || return 0
  printf 'GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' "$1" >&"$fd"
  if IFS= read -r -t 20 line <&"$fd"; then
    status="$(cut -d' ' -f2 <<<"$line")"
    while IFS= read -r -t 20 line <&"$fd" && [ -n "${line%$'\r'}" ]; do
      case "${line,,}" in content-length:*) length="$(tr -dc 0-9 <<<"$line")" ;; esac
    done
    IFS= read -r -d '' -t 20 raw_body <&"$fd" || true
  fi
  exec {fd}<&-
}
missing_first="/missing$(head -n 499999 < <(yes /a) | tr -d '\n')"
in_a_folder="/docs$(head -n 4080 < <(yes "/$(printf 'y%.0s' $(seq 255))") | tr -d '\n')"
cut_to_page="/page.html/$(head -c 32767 /dev/zero | tr '\0' b)"
for row in "missing_first:500,000 elements, the first missing" \
  "in_a_folder:nearly 1 MiB below a folder" "cut_to_page:page.html and 32,768 characters more"; do
  name="${row%%:*}" what="${row#*:}"
  target="${!name}"
  fetch_raw "$target"
  check "a path of $what (${#target} bytes): an empty 200" \
    eval 'same status 200 "$status" && same length 0 "$length" && same body "" "$raw_body"'
  fetch /page.html
  check "after a path of $what, the next request" answer 200 '<p>page</p>'
done

fetch -H "Range: bytes=$((huge_size - 9))-" /huge.bin
check "a range past 4 GiB" answer 206
check "its bytes" cmp -s "$work/b" <(printf '\0far-end!')
check "its content range" same range "bytes $((huge_size - 9))-$((huge_size - 1))/$huge_size" \
  "$(header Content-Range)"
fetch -I /huge.bin
check "a length past 4 GiB" same length "$huge_size" "$(header Content-Length)"

fetch /app.js
check "scripts stay scripts over a text/plain registry entry" \
  same type "text/javascript; charset=utf-8" "$(header Content-Type)"
fetch /look.css
check "styles too" same type "text/css; charset=utf-8" "$(header Content-Type)"
fetch /t.qlt
check "a registry type for a new extension" same type application/x-quillet-test "$(header Content-Type)"
fetch /pic.png
check "a registry type over a built-in one" same type image/x-registry-png "$(header Content-Type)"

check "no request looked outside the root" \
  eval '! log_lines main | grep -vF "file $site_win\\"'

# --- large files: past its first step a response's reads complete through
# its loop's port, while the loop serves its other clients ---
large="$work/large"
mkdir -p "$large"
head -c $((9 * 1024 * 1024 + 12345)) /dev/urandom >"$large/nine.bin"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$large/three.bin"
head -c $((128 * 1024 + 1)) /dev/urandom >"$large/step.bin"  # one byte past the first step
start large "$large"
# Many clients at once, each on a connection of its own: whole files, ranges
# that begin and end inside steps, and a slow reader among them. Prints each
# download that did not get the file's bytes.
many_downloads() {
  local i name range rate from to pids=() wrong=()
  for i in $(seq 0 39); do
    name=nine.bin range=() rate=()
    case $((i % 5)) in
      1) name=three.bin ;;
      2) name=step.bin ;;
      3) range=(-r "$((i * 1000 + 100000))-$((i * 50000 + 2000000))") ;;
      4) [ "$i" -eq 4 ] && rate=(--limit-rate 4M) ;;
    esac
    curl -s --max-time 90 "${range[@]}" "${rate[@]}" -o "$work/download.$i" "http://127.0.0.1:$port/$name" &
    pids+=("$!")
  done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || wrong+=("$i (curl failed)"); done
  for i in $(seq 0 39); do
    name=nine.bin from=0 to=""
    case $((i % 5)) in
      1) name=three.bin ;;
      2) name=step.bin ;;
      3) from=$((i * 1000 + 100000)) to=$((i * 50000 + 2000000)) ;;
    esac
    if [ -n "$to" ]; then
      cmp -s "$work/download.$i" <(tail -c +$((from + 1)) "$large/$name" | head -c $((to - from + 1))) || wrong+=("$i")
    else
      cmp -s "$work/download.$i" "$large/$name" || wrong+=("$i")
    fi
  done
  echo "${wrong[*]}"
}
check "40 clients at once each get their whole large file or range" same "downloads that differ" "" "$(many_downloads)"
# A file cut while it is sent, well past what the sockets hold: the client
# gets the bytes the file held up to the cut and then the end of the
# connection, never bytes it did not hold.
cut_while_sent() {
  local fd line length="" rc=0
  head -c $((64 * 1024 * 1024)) /dev/urandom >"$large/cut.bin"
  cp "$large/cut.bin" "$work/cut.before"
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /cut.bin HTTP/1.1\r\nHost: localhost\r\n\r\n' >&"$fd"
  IFS= read -r -t 20 line <&"$fd" || true
  same "status line" "HTTP/1.1 200 OK" "${line%$'\r'}" || rc=1
  while IFS= read -r -t 20 line <&"$fd" && [ -n "${line%$'\r'}" ]; do
    case "${line,,}" in content-length:*) length="$(tr -dc 0-9 <<<"$line")" ;; esac
  done
  same "length" $((64 * 1024 * 1024)) "$length" || rc=1
  head -c $((1024 * 1024)) <&"$fd" >"$work/cut.got"
  truncate -s $((24 * 1024 * 1024)) "$large/cut.bin"
  timeout 60 cat <&"$fd" >>"$work/cut.got" || true
  exec {fd}<&-
  same "bytes received" $((24 * 1024 * 1024)) "$(stat -c %s "$work/cut.got")" || rc=1
  cmp -s "$work/cut.got" <(head -c $((24 * 1024 * 1024)) "$work/cut.before") || {
    echo "  the bytes received are not the file's start" >&2
    rc=1
  }
  rm -f "$large/cut.bin" "$work/cut.before" "$work/cut.got"
  return "$rc"
}
check "a file cut while it is sent ends its answer at the cut" cut_while_sent
fetch /nine.bin
check "after them, the server still serves" eval 'answer 200 && cmp -s "$work/b" "$large/nine.bin"'
rm -f "$work"/download.*

# --- a served file is the user's again once its answer is done ---
# After each way a file can be served, the user's editor must be able to open
# it alone, replace it and delete it, and the next request must see what it
# did: a handle the server kept would make these fail (error 32, error 5, a
# delete that leaves the file in place and still served).
files="$work/files"
mkdir -p "$files"
user_exe="$work/file_user.exe"
cp "$build/tests/file_user.exe" "$user_exe"
user() {  # user OPERATION FILE [CONTENT]: file_user.exe on FILE in the served folder
  local rc=0
  (cd "$files" && wine "$user_exe" "$@") >"$work/user.out" 2>&1 || rc=$?
  # file_user.exe always says what it did: silence is a failure as well.
  [ "$rc" -eq 0 ] && [ -s "$work/user.out" ] && return 0
  echo "  file_user.exe $1 ended with status $rc" >&2
  sed 's/^/  /' "$work/user.out" >&2
  return 1
}
# served_HOW FILE: one way of being served, with the answer it must get.
served_get() { fetch "/$1" && answer 200 "$(cat "$files/$1")"; }
served_head() { fetch -I "/$1" && answer 200 && same length "$(stat -c %s "$files/$1")" "$(header Content-Length)"; }
served_range() { fetch -H 'Range: bytes=1-3' "/$1" && answer 206 "$(head -c 4 "$files/$1" | tail -c 3)"; }
served_unchanged() {
  fetch -I "/$1"
  fetch -H "If-Modified-Since: $(header Last-Modified)" "/$1" && answer 304 ''
}
# Reads the start of a file far larger than the sockets of both ends buffer
# once the client stops reading, so that the answer is still going out when
# the client goes; then waits until the server has closed its end of the
# connection, which ends the answer with it.
served_dropped() {
  local fd line mine my_port theirs
  exec {fd}<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /%s HTTP/1.1\r\nHost: localhost\r\n\r\n' "$1" >&"$fd"
  IFS= read -r line <&"$fd"
  head -c 65536 <&"$fd" >/dev/null
  mine="$(readlink "/proc/$BASHPID/fd/$fd")"
  mine="${mine//[!0-9]/}"
  my_port="$(awk -v i="$mine" '$10 == i { split($2, a, ":"); print a[2] }' /proc/net/tcp /proc/net/tcp6)"
  theirs="$(awk -v me="$my_port" -v p="$(printf '%04X' "$port")" \
    '{ split($2, l, ":"); split($3, r, ":"); if (l[2] == p && r[2] == me) print $10 }' /proc/net/tcp /proc/net/tcp6)"
  exec {fd}<&-  # with unread input: the connection is reset
  same "status line" "HTTP/1.1 200 OK" "${line%$'\r'}" || return 1
  if [ -z "$my_port" ] || [ -z "$theirs" ]; then
    echo "  the server's end of the connection was not found" >&2
    return 1
  fi
  for _ in $(seq 200); do
    find /proc/[0-9]*/fd -lname "socket:\\[$theirs\\]" 2>/dev/null | grep -q . || return 0
    sleep 0.05
  done
  echo "  the server did not close the dropped connection" >&2
  return 1
}
start files "$files"
for row in "get:a plain GET" "head:a HEAD" "range:a range" "unchanged:a 304" "dropped:a download dropped midway"; do
  how="${row%%:*}" what="${row#*:}" name="$how.txt" new="after $how"
  if [ "$how" = dropped ]; then
    head -c 32M <(yes 'before dropped') >"$files/$name"
  else
    printf 'before %s' "$how" >"$files/$name"
  fi
  check "$what" "served_$how" "$name"
  check "after $what, the user opens the file alone" user exclusive "$name"
  check "after $what, the user replaces it" user replace "$name" "$new"
  # The length first: a body that is still the old one may be large.
  fetch "/$name"
  check "after $what, the next request gets the new content" \
    eval 'answer 200 && same length ${#new} "$(header Content-Length)" && same body "$new" "$(body)"'
  check "after $what, the user deletes it" user delete "$name"
  check "after $what, it is gone" eval "[ ! -e '$files/$name' ]"
  fetch "/$name"
  check "after $what, the next request finds no file" \
    eval 'answer 200 && same length 0 "$(header Content-Length)" && same body "" "$(body)"'
done

# --- root values ---
start parent "$site" -path ..
check '"-path .." names the parent folder' \
  same "start-up" "Tarn Web Server is starting up on port $port and root path $www_win" \
  "$(head -n1 "$work/parent.err" | cut -d' ' -f3-)"
fetch /site/page.html
check "and serves it" answer 200 '<p>page</p>'

start absolute / -path "$site_win\\"
check "an absolute root is shown as given" \
  same "start-up" "Tarn Web Server is starting up on port $port and root path $site_win\\" \
  "$(head -n1 "$work/absolute.err" | cut -d' ' -f3-)"
fetch /docs/
check "and serves it" answer 200 '<p>docs</p>'

# --- access denied ---
# Root may read anything, so the refusal needs another user and its own
# Wine prefix; anyone else is refused their own unreadable file.
printf 'secret' >"$site/secret.txt"
chmod 000 "$site/secret.txt"
if [ "$(id -u)" -eq 0 ]; then
  other_user=nobody
  other_home="$work/other"
  mkdir -p "$other_home/tmp"
  chown -R "$other_user" "$other_home"
  as_other=(setpriv --reuid="$other_user" --regid="$(id -g "$other_user")" --clear-groups
    env HOME="$other_home" WINEPREFIX="$other_home/prefix" TMPDIR="$other_home/tmp")
  "${as_other[@]}" sh -c 'mkdir -p "$WINEPREFIX" && wineserver -p && wineboot -i >/dev/null 2>&1 </dev/null'
  runner="${as_other[*]}" start denied "$site"
else
  start denied "$site"
fi
fetch /secret.txt
check "access denied" answer 403 '403 Forbidden'

# --- a stop asked for at the console (Wine hands a SIGINT to the program as
# Ctrl+C) lets a download under way finish, refuses new clients, logs the
# terminate line and ends with status 0; a second Ctrl+C ends at once ---
head -c 16000000 /dev/urandom >"$site/stop.bin"
# stop_twice SECONDS RATE: a second Ctrl+C that many seconds after the first,
# or none, while a client downloads at RATE. The second one may come as late as
# 3.7 s in (the refusal probe may take its whole 2 s), so a download it is to
# cut must last well beyond that, the server's and the client's socket
# buffers (several MB each over loopback) counted: at 256 KiB/s the server
# is still sending then.
stop_twice() {
  start stopping "$site"
  local pid="${servers[-1]}" rc=0
  curl -s --limit-rate "$2" -o "$work/stop.dl" "http://127.0.0.1:$port/stop.bin" &
  local download=$!
  sleep 1
  kill -INT "$pid"
  sleep 0.5
  stop_refused=no
  curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" || stop_refused=yes
  if [ "$1" != none ]; then sleep "$1"; kill -INT "$pid"; fi
  wait "$pid" || rc=$?
  stop_rc=$rc
  wait "$download" || true
}
stop_twice none 4M
check "a stop lets the download under way finish" cmp -s "$work/stop.dl" "$site/stop.bin"
check "a stopping server takes no new client" same refused yes "$stop_refused"
check "it ends with status 0" same rc 0 "$stop_rc"
check "its last line is the terminate line" \
  same "last line" "Tarn  Web Server terminates" "$(tail -n1 "$work/stopping.err" | cut -d' ' -f3-)"
stop_twice 0.2 256K
check "a second Ctrl+C ends the download at once" \
  eval '[ "$(stat -c %s "$work/stop.dl")" -lt "$(stat -c %s "$site/stop.bin")" ]'
check "and still with status 0" same rc 0 "$stop_rc"
rm -f "$site/stop.bin"

# --- the command line and the console ---
run() {  # run ARGS...: quillet.exe to its end; leaves $rc, $work/run.out and $work/run.err
  rc=0
  (cd "$site" && wine "$exe" "$@" >"$work/run.out" 2>"$work/run.err") || rc=$?
}
help_text="$(printf '\nQuillet Version 1.0.1\n\n\t-h\t\tshow help and version info\n\t-version\tshow program version info\n\nusage:\n\n\t-port <port default is 80> -path <root path, default is current folder>\n\n\texample:\n\n\tquillet -port 80 -path .')"
run -h -version
check "help wins over version" same help "$help_text" "$(cat "$work/run.out")"
check "help ends with status 0" same rc 0 "$rc"
run -version
version_line() { [[ "$(cat "$work/run.out")" == $'\n'"Quillet Version 1.0.1, build "?* ]]; }
check "an empty line, then the version line with the toolchain" version_line

run -path "sïte" -port
check "a port that is no port ends with status 0" same rc 0 "$rc"
check "then the help text" same help "$help_text" "$(cat "$work/run.out")"
check "a root argument beyond the ANSI code page, logged in UTF-8" \
  same "start-up" "Tarn Web Server is starting up on port -port and root path $site_win\\sïte" \
  "$(head -n1 "$work/run.err" | cut -d' ' -f3-)"
check "the listening error, then the terminate line" \
  eval '[ "$(wc -l <"$work/run.err")" -eq 3 ] && [ "$(tail -n1 "$work/run.err" | cut -d" " -f3-)" = "Tarn  Web Server terminates" ]'

# On a console the text goes out as UTF-16: the terminal must show the same
# characters, not their UTF-8 bytes read in a code page.
console="$(cd "$site" && script -qec "stty cols 500; wine '$exe' -path 'sïte ☃' -port" /dev/null </dev/null |
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')" || true
check "log lines on a console keep their characters" \
  eval 'grep -qF "root path $site_win\\sïte ☃" <<<"$console"'
check "help text on a console" eval 'grep -qF "show program version info" <<<"$console"'

printf '\nquillet.exe: %d passed, %d failed\n' "$passed" "$failed"
if [ -s "$work/wineserver.log" ]; then sed 's/^/the wineserver said: /' "$work/wineserver.log"; fi
[ "$failed" -eq 0 ]
