#!/usr/bin/env bash
# Builds Quillet's three packages and tries each as a user gets it. The
# Debian package, made from the release build scripts/run.sh makes, is
# unpacked into a scratch root: its name, version, dependencies and files are
# checked, lintian must find no error and no warning in it, its manual page
# must render, and so must its service and socket units; its program is run
# as a service manager runs it (tests/service/service_manager_test.py: the
# notifications, and restarts under load on a socket handed over), and
# cmake --install of the same build is removed again without a trace. The
# Linux release archive (scripts/build-static.sh) is unpacked and its program
# run in an empty root folder, with no library beside it. The Windows zip is
# unpacked and its quillet.exe run under Wine. Each program then prints its
# version, serves a folder and answers with a file from it; a package whose
# program is missing, or does not do that, fails.
#
#   scripts/test-packages.sh                        build the packages, test them
#   scripts/test-packages.sh [--deb FILE] [--tgz FILE] [--zip FILE]
#                                                   test packages made elsewhere
#
# The Debian package is unpacked rather than installed: this machine's
# /usr/bin is shared with whoever else works on it, and what an install would
# prove beyond the files is checked instead (every library the program loads
# comes from a package it depends on, in a version it accepts).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

deb=""
tgz=""
zip=""
release=""
while (($#)); do
  case "$1" in
    --deb) deb="$(realpath "$2")"; shift ;;
    --tgz) tgz="$(realpath "$2")"; shift ;;
    --zip) zip="$(realpath "$2")"; shift ;;
    *) echo "usage: $0 [--deb FILE] [--tgz FILE] [--zip FILE]" >&2; exit 2 ;;
  esac
  shift
done

step() { printf '\n== %s (at %d:%02d) ==\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# The version both packages must carry and both programs must print.
version="$(sed -n 's/^project(Quillet VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
[ -n "$version" ] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }

# What the checks run: lintian, man to render the manual page, Python for
# the service manager's part, systemd's tools to read the units.
"$root/scripts/install-deps.sh" dpkg-dev curl systemd lintian man-db python3

if [ -z "$deb$tgz$zip" ]; then
  step "Debian package"
  release="$root/build-release"
  # Warnings are errors here, as in the test build: the release build is
  # built with more optimization, where the compiler sees other things.
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF -DQUILLET_WERROR=ON >/dev/null
  ninja -C "$release" quillet
  rm -f "$release"/quillet_*.deb
  (cd "$release" && cpack -G DEB >/dev/null)
  deb="$(find "$release" -maxdepth 1 -name 'quillet_*.deb')"

  step "Linux release archive"
  tgz="$("$root/scripts/build-static.sh" | tail -n1)"

  step "Windows zip"
  "$root/scripts/build-windows.sh" quillet
  win="${QUILLET_WIN_BUILD:-$root/build-win}"
  rm -f "$win"/quillet-*.zip
  (cd "$win" && cpack -G ZIP >/dev/null)
  zip="$(find "$win" -maxdepth 1 -name 'quillet-*.zip')"
  # Each was built just now: one that is not there is a failed build, never
  # a package to pass over.
  for made in "deb:$deb" "release archive:$tgz" "zip:$zip"; do
    [ -n "${made#*:}" ] && [ -f "${made#*:}" ] && continue
    echo "the ${made%%:*} was not made" >&2
    exit 1
  done
fi

work="$(mktemp -d /tmp/quillet-packages.XXXXXX)"
# The programs run as a user of no rights where they can, and must reach
# their files through here.
chmod 755 "$work"
servers=()
wine_up=0
cleanup() {
  local pid
  for pid in ${servers[@]+"${servers[@]}"}; do kill "$pid" 2>/dev/null || true; done
  if ((wine_up)); then
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || true
}
trap cleanup EXIT

# shellcheck source=scripts/checks.sh
source "$root/scripts/checks.sh"

# The site both programs serve: a page, and bytes that any change would show.
site="$work/site"
mkdir -p "$site/docs"
printf '<h1>installed</h1>' >"$site/index.html"
head -c 300000 /dev/urandom >"$site/docs/data.bin"
chmod -R a+rX "$site"

# free_port: a port no socket names, which Wine can bind.
source "$root/scripts/free-port.sh"

# version_line COMMAND...: what COMMAND -version prints, less carriage returns.
version_line() { "$@" -version 2>&1 </dev/null | tr -d '\r'; }
prints_version() {  # prints_version COMMAND...: the version line names this version
  local out
  out="$(version_line "$@")" || true
  case "$out" in
    $'\n'"Quillet Version $version, build "?*) return 0 ;;
  esac
  printf '  -version printed [%s]\n' "$out" >&2
  return 1
}

# serves NAME PATH COMMAND...: COMMAND -port P -path PATH, PATH being how the
# program names the site, answers with the site's page and its file, byte for
# byte.
serves() {
  local name="$1" path="$2" port pid ok=1
  shift 2
  port="$(free_port)" || return 1
  "$@" -port "$port" -path "$path" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  servers+=("$pid")
  for _ in $(seq 150); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "  $name ended before it answered; its log:" >&2
      sed 's/^/    /' "$work/$name.err" >&2
      return 1
    fi
    sleep 0.2
  done
  same "$name: the page" "$(cat "$site/index.html")" \
    "$(curl -s --max-time 20 "http://127.0.0.1:$port/")" || ok=0
  curl -s --max-time 20 -o "$work/$name.data" "http://127.0.0.1:$port/docs/data.bin" || true
  cmp -s "$work/$name.data" "$site/docs/data.bin" || {
    echo "  $name: /docs/data.bin came back other than the file" >&2
    ok=0
  }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  ((ok))
}

# The Debian package ---------------------------------------------------------
if [ -n "$deb" ]; then
  step "Debian package: $(basename "$deb")"
  arch="$(dpkg --print-architecture)"
  field() { dpkg-deb -f "$deb" "$1"; }
  check "named by the project's version" same "file name" "quillet_${version}_$arch.deb" "$(basename "$deb")"
  check "its control fields" same "package, version, architecture" "quillet $version $arch" \
    "$(field Package) $(field Version) $(field Architecture)"

  unpacked="$work/deb-root"
  dpkg-deb -x "$deb" "$unpacked"
  chmod 755 "$unpacked"
  program="$unpacked/usr/bin/quillet"
  check "the program in /usr/bin" test -f "$program" -a -x "$program"

  # Every library the program loads, by the package that holds it on this
  # machine, must be one the package depends on, in a version it accepts.
  depends="$(field Depends)"
  covered() {
    local line path owner clause want have ok=0
    ldd "$program" >"$work/ldd" 2>&1 || { cat "$work/ldd" >&2; return 1; }
    while read -r line; do
      [[ "$line" == *"not found"* ]] && { echo "  $line" >&2; ok=1; continue; }
      [[ "$line" =~ (/[^ ]+)\ \( ]] || continue
      path="${BASH_REMATCH[1]}"
      # Debian keeps /lib as a link to /usr/lib: dpkg knows a file by the
      # name its package gave it, either one.
      owner="$(dpkg -S "$path" 2>/dev/null || dpkg -S "/usr${path#/usr}" 2>/dev/null ||
        dpkg -S "${path#/usr}" 2>/dev/null)" || owner=""
      owner="${owner%%:*}"
      if [ -z "$owner" ]; then
        echo "  no package holds $path" >&2
        ok=1
        continue
      fi
      clause="$(tr ',' '\n' <<<"$depends" | sed 's/^ *//' | awk -v p="$owner" '$1 == p' | head -n1)"
      if [ -z "$clause" ]; then
        echo "  $path comes from $owner, which the package does not depend on" >&2
        ok=1
      elif [[ "$clause" =~ \(([<>=]+)\ ([^\)]+)\) ]]; then
        want="${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
        have="$(dpkg-query -W -f='${Version}' "$owner:$arch" 2>/dev/null ||
          dpkg-query -W -f='${Version}' "$owner")"
        # shellcheck disable=SC2086  # the operator and its version, two words
        if ! dpkg --compare-versions "$have" $want; then
          echo "  $owner $have here, the package wants ($want)" >&2
          ok=1
        fi
      fi
    done <"$work/ldd"
    return "$ok"
  }
  check "it depends on the packages of the libraries it loads" covered

  check "it prints the version" prints_version "$program"
  # As the service example runs it: a user with no rights of its own.
  as_nobody=()
  if [ "$(id -u)" -eq 0 ]; then
    as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
  fi
  check "it serves a folder" serves deb "$site" ${as_nobody[@]+"${as_nobody[@]}"} "$program"

  # The service example: installed, not enabled, and sound to systemd.
  unit="$unpacked/usr/lib/systemd/system/quillet@.service"
  socket_unit="$unpacked/usr/lib/systemd/system/quillet@.socket"
  settings="$unpacked/usr/share/doc/quillet/site.conf"
  check "the service example and its settings" test -f "$unit" -a -f "$settings"
  check "the socket example" test -f "$socket_unit"
  check "the README" test -s "$unpacked/usr/share/doc/quillet/README.md"
  doc="$unpacked/usr/share/doc/quillet"
  check "the licence, as Debian's copyright file" grep -q "^License: Expat" "$doc/copyright"
  changelog_version() { gzip -dc "$doc/changelog.gz" | sed -n '1s/^quillet (\([^)]*\)).*/\1/p'; }
  check "the changelog names this version" same "changelog version" "$version" "$(changelog_version)"

  # lintian, Debian's own check of a package: nothing it calls an error or
  # a warning. Its informational notes are shown, not held against it.
  linted() {
    local tags status=0
    tags="$(lintian --fail-on error,warning --display-info "$deb" 2>&1)" || status=$?
    tags="$(grep -v 'running with root privileges' <<<"$tags" || true)"
    if [ -n "$tags" ]; then
      printf '%s\n' "$tags" | sed 's/^/  lintian: /' >&2
    else
      echo "  lintian: no tags"
    fi
    return "$status"
  }
  check "lintian finds no error and no warning" linted

  # The manual page renders, every section it must have is there, and groff
  # has nothing to say of it.
  page="$unpacked/usr/share/man/man1/quillet.1.gz"
  man_renders() {
    local text warnings section ok=0
    text="$(MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null)" || { echo "  man -l failed" >&2; return 1; }
    warnings="$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    [ -z "$warnings" ] || { printf '  %s\n' "$warnings" >&2; ok=1; }
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS SIGNALS LIMITS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES \
                   "SEE ALSO"; do
      grep -qx "$section" <<<"$text" || { echo "  the page has no $section section" >&2; ok=1; }
    done
    for name in QUILLET_NO_IO_URING QUILLET_TIME_LIMIT_MS LISTEN_FDS NOTIFY_SOCKET -port -path; do
      grep -q -- "$name" <<<"$text" || { echo "  the page does not name $name" >&2; ok=1; }
    done
    return "$ok"
  }
  check "the manual page renders" man_renders

  # The commands the README gives, from where its commands before leave you:
  # apt finds the package by the path it names.
  readme_install="$(grep -oE 'apt install \./[^ ]+\.deb' "$root/README.md" | head -n1)"
  readme_installs() {
    local path="${readme_install#apt install }"
    same "the README's package" "$deb" "$(realpath -m "$root/$path")" || return 1
    (cd "$root" && apt-get install --simulate --no-install-recommends "$path" >"$work/apt-simulate" 2>&1) || {
      sed 's/^/  /' "$work/apt-simulate" >&2
      return 1
    }
  }
  if [ -n "$release" ]; then
    check "the README's apt install line finds the package" readme_installs
  fi
  enables() {
    local ctrl="$work/deb-control" script
    dpkg-deb -e "$deb" "$ctrl"
    [ ! -e "$unpacked/etc/systemd" ] || { echo "  the package puts files in /etc/systemd" >&2; return 1; }
    for script in preinst postinst; do
      if [ -f "$ctrl/$script" ] && grep -qE 'systemctl|deb-systemd' "$ctrl/$script"; then
        echo "  its $script script speaks to systemd" >&2
        return 1
      fi
    done
  }
  check "nothing enables the service" enables
  exec_start="$(sed -n 's/^ExecStart=//p' "$unit" 2>/dev/null)"
  runs_installed() {
    same "ExecStart's program" /usr/bin/quillet "${exec_start%% *}" &&
      test -x "$unpacked${exec_start%% *}"
  }
  check "the service runs the installed program" runs_installed
  # Every setting the command line uses is one the example settings file sets.
  settings_complete() {
    local var ok=0
    for var in $(grep -oE '\$\{[A-Z_]+\}' <<<"$exec_start" | tr -d '${}'); do
      grep -qE "^$var=." "$settings" || { echo "  site.conf does not set $var" >&2; ok=1; }
    done
    return "$ok"
  }
  check "the example settings give every value the service uses" settings_complete
  if command -v systemd-analyze >/dev/null; then
    # systemd looks for the program where the unit names it: a copy of the
    # unit names the unpacked one instead, and is otherwise the same.
    instance="$work/quillet@site.service"
    sed "s|^ExecStart=/usr/bin/quillet|ExecStart=$program|" "$unit" >"$instance"
    verified() {
      local said
      said="$(systemd-analyze verify --man=no "$@" 2>&1)" || { echo "$said" >&2; return 1; }
      [ -z "$said" ] || { echo "$said" | sed 's/^/  /' >&2; return 1; }
    }
    check "systemd reads the service example without a complaint" verified "$instance"
    # A socket instance named by its port, and the service it starts.
    mkdir -p "$work/by-port"
    cp "$instance" "$work/by-port/quillet@8080.service"
    cp "$socket_unit" "$work/by-port/quillet@8080.socket"
    check "systemd reads the socket example without a complaint" verified \
      "$work/by-port/quillet@8080.socket" "$work/by-port/quillet@8080.service"
    notifies() { grep -qx 'Type=notify' "$unit" && ! grep -qx 'Restart=always' "$unit"; }
    check "the service tells when it serves, and a failed start stays failed" notifies
    # Exposure is systemd's own rating of a service's hardening, 0 to 10; the
    # example stands at 1.5; dropping a few of its options takes it past 2.
    hardened() {
      systemd-analyze security --offline=true --threshold=20 "$instance" >"$work/security" 2>&1 || {
        grep -E 'Overall|✗' "$work/security" | sed 's/^/  /' >&2
        return 1
      }
    }
    check "the service runs hardened" hardened
  fi

  # As a service manager runs it: READY=1 and STOPPING=1 on a socket of the
  # test's own, a failed start before READY=1, and restarts under load on a
  # socket handed over; on both I/O paths.
  managed() {  # managed [VARIABLE=VALUE...]: the driver, with those set
    local ok=0
    env "$@" /usr/bin/python3 "$root/tests/service/service_manager_test.py" --binary "$program" --restarts 5 \
      >"$work/managed.out" 2>&1 || ok=1
    sed 's/^/  /' "$work/managed.out"
    return "$ok"
  }
  check "under a service manager (io_uring where allowed)" managed
  check "under a service manager (plain system calls)" managed QUILLET_NO_IO_URING=1
fi

# cmake --install of the release build, then its removal, which leaves
# nothing behind: not a file, not a folder it made, and nothing of what was
# there before.
if [ -n "$release" ]; then
  step "cmake --install and its removal"
  prefix="$work/prefix"
  mkdir -p "$prefix/share/man/man1"
  echo "someone else's" >"$prefix/share/man/man1/other.1"
  before="$(cd "$work" && find prefix | sort)"
  cmake --install "$release" --prefix "$prefix" >/dev/null
  installs() {
    local path
    for path in bin/quillet share/man/man1/quillet.1.gz share/doc/quillet/copyright lib/systemd/system/quillet@.socket; do
      [ -e "$prefix/$path" ] || { echo "  cmake --install put no $path" >&2; return 1; }
    done
  }
  check "cmake --install puts the files in place" installs
  cmake -P "$release/uninstall.cmake" >/dev/null
  check "removing them leaves nothing" same "what is left" "$before" "$(cd "$work" && find prefix | sort)"
fi

# The Linux release archive -------------------------------------------------
if [ -n "$tgz" ]; then
  step "Linux release archive: $(basename "$tgz")"
  machine="$(uname -m)"
  check "named by the project's version" same "file name" "quillet-$version-linux-$machine.tar.gz" \
    "$(basename "$tgz")"
  untarred="$work/tgz"
  mkdir -p "$untarred"
  tar -xzf "$tgz" -C "$untarred"
  folder="$untarred/quillet-$version-linux-$machine"
  check "one folder holding the program, its documents and the service examples" same "files" \
    "$(printf '%s\n' quillet README.md LICENSE quillet.1 quillet@.service quillet@.socket site.conf | sort)" \
    "$(cd "$folder" 2>/dev/null && find . -type f -printf '%P\n' | sort)"
  static_program="$folder/quillet"
  linked_statically() {
    local said
    said="$(readelf -lW "$static_program" 2>&1)" || { echo "  $said" >&2; return 1; }
    if grep -q "INTERP" <<<"$said" || readelf -dW "$static_program" 2>/dev/null | grep -q NEEDED; then
      echo "  the program loads shared libraries:" >&2
      readelf -dW "$static_program" | grep NEEDED | sed 's/^/  /' >&2
      return 1
    fi
    echo "  $(stat -c %s "$static_program") bytes"
  }
  check "the program is linked statically" linked_statically
  check "it prints the version" prints_version "$static_program"
  check "its manual page renders" bash -c "MANWIDTH=80 man -l '$folder/quillet.1' | grep -qx SYNOPSIS"
  # A root folder holding the program and the site and nothing else: no
  # library, no /etc, no /proc; the program is fetched from outside.
  jail="$work/jail"
  mkdir -p "$jail"
  cp "$static_program" "$jail/quillet"
  cp -r "$site" "$jail/site"
  chmod -R a+rX "$jail"
  jailed=()
  if [ "$(id -u)" -eq 0 ]; then
    jailed=(chroot "$jail" /quillet)
  elif unshare --user --map-root-user true 2>/dev/null; then
    jailed=(unshare --user --map-root-user chroot "$jail" /quillet)
  fi
  if ((${#jailed[@]})); then
    check "it serves from an empty root folder" serves tgz /site "${jailed[@]}"
    check "it serves from an empty root folder (plain system calls)" \
      serves tgz-plain /site env QUILLET_NO_IO_URING=1 "${jailed[@]}"
  else
    echo "  skipped: serving from an empty root folder needs root or user namespaces" >&2
  fi
fi

# The Windows zip -------------------------------------------------------------
if [ -n "$zip" ]; then
  step "Windows zip: $(basename "$zip")"
  check "named by the project's version" same "file name" "quillet-$version-win64.zip" "$(basename "$zip")"
  unzipped="$work/zip"
  mkdir -p "$unzipped"
  (cd "$unzipped" && cmake -E tar xf "$zip")
  folder="$unzipped/quillet-$version-win64"
  check "one folder holding the program, the README and the licence" same "files" \
    "$(printf '%s\n' quillet.exe README.txt LICENSE.txt | sort)" \
    "$(cd "$folder" 2>/dev/null && find . -type f -printf '%P\n' | sort)"
  exe="$folder/quillet.exe"
  # Texts as Notepad shows them: every line ends in CR LF; and the README is
  # the Windows one, with the version filled in.
  crlf_only() {
    local file
    for file in "$folder/README.txt" "$folder/LICENSE.txt"; do
      if grep -qv $'\r$' "$file" 2>/dev/null; then
        echo "  $(basename "$file") has lines without CR LF" >&2
        return 1
      fi
    done
    grep -q "quillet.exe -port" "$folder/README.txt" && grep -q "Quillet $version for Windows" "$folder/README.txt"
  }
  check "the README and the licence read as Windows texts" crlf_only
  no_debug_sections() {
    local sections
    sections="$(x86_64-w64-mingw32-objdump -h "$exe" 2>&1)" || { echo "  $sections" >&2; return 1; }
    ! grep -E '\.debug' <<<"$sections" | sed 's/^/  /' >&2
  }
  check "quillet.exe carries no debugging sections" no_debug_sections

  # Wine: no display, a prefix of its own with one wineserver kept running,
  # and the wineserver's socket under a TMPDIR of our own, so that no server
  # of another run is ever found.
  export WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX="$work/prefix" TMPDIR="$work/tmp"
  mkdir -p "$WINEPREFIX" "$TMPDIR"
  wineserver -p
  wine_up=1
  # wineboot's output must not go to a pipe: it can then wait forever.
  wineboot -i >/dev/null 2>&1 </dev/null

  # Now and then Wine fails to start a program at all, with no line of
  # output (scripts/test-windows.sh meets it too): a failed try gets one more,
  # and a program at fault fails both.
  twice() { "$@" || { echo "  trying once more" >&2; "$@"; }; }
  check "it prints the version" twice prints_version wine "$exe"
  check "it serves a folder" twice serves zip "$(winepath -w "$site")" wine "$exe"
fi

step "packages: $passed checks passed, $failed failed"
((failed == 0))
