#!/usr/bin/env bash
# Wine prefixes for the Windows build's tests.
#
# Sourced, it gives two functions; run, the same as commands:
#   make_prefix <dir> [dpi]     scripts/wine-prefix.sh make <dir> [dpi]
#   end_prefix <dir>            scripts/wine-prefix.sh end <dir>
#
# make_prefix makes a ready prefix in <dir> (an empty or missing folder):
#   - Windows 10: a new Wine 8 prefix reports Windows 7, which Node.js 20 refuses to run on;
#   - Wine's null display driver: no display is needed. It is set before any program runs: a
#     process whose first top-level window finds no display driver (a prefix that its first
#     program makes, without a display) stays in Wine's no-driver mode, and every top-level
#     window it makes fails with "Invalid window handle" (error 1400);
#   - <dpi> (default 96) as the system's DPI (Wine's LogPixels);
#   - outside links recorded: the `shell\open\command` of https, http, mailto and tel start
#     $QV_LINK_RECORDER (tests/windows/recorder.cpp) when that is set, so the program's
#     ShellExecuteExW runs for real and nothing reaches the browser of this machine;
#   - its Wine server kept running (`wineserver -p`) and its services started.
# Wine's own processes (the server, the services, the desktop) outlive the program that
# started them and keep its output open, so all of them start here, with their output in
# <dir>/setup.log: a test then starts only its own programs, with WINEPREFIX=<dir>, and no test
# runner waits on Wine's processes. end_prefix stops the prefix's server and every process in it.
#
# WINEDEBUG defaults to -all. Set WINEDLLOVERRIDES=winemenubuilder.exe=d (with HOME and XDG_*
# of the test's own) before make_prefix when the test must see that nothing is written outside
# the prefix: Wine otherwise puts menu entries and file associations into the home folder.

qv_wine_prefix_log() { echo "wine-prefix: $*" >&2; }

# make_prefix <dir> [dpi]
make_prefix() {
  local dir=${1:?make_prefix: the prefix folder is missing} dpi=${2:-96}
  case $dpi in
    ''|*[!0-9]*) qv_wine_prefix_log "the DPI must be a whole number, not '$dpi'"; return 2 ;;
  esac
  if [ "$dpi" -lt 48 ] || [ "$dpi" -gt 480 ]; then
    qv_wine_prefix_log "the DPI $dpi is outside 48..480"; return 2
  fi
  if [ -n "${QV_LINK_RECORDER:-}" ] && [ ! -f "$QV_LINK_RECORDER" ]; then
    qv_wine_prefix_log "QV_LINK_RECORDER names no file: $QV_LINK_RECORDER"; return 1
  fi
  mkdir -p "$dir" || return 1
  dir=$(cd "$dir" && pwd) || return 1
  local log="$dir/setup.log"
  (
    set -e
    export WINEPREFIX=$dir WINEDEBUG=${WINEDEBUG:--all}
    exec </dev/null >>"$log" 2>&1
    wineboot -i
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
    wine winecfg -v win10
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    if [ -n "${QV_LINK_RECORDER:-}" ]; then
      # Wine's drive Z: is the root of this machine's file system.
      local recorder
      recorder="Z:$(realpath "$QV_LINK_RECORDER" | tr / '\\')"
      # The user's classes are where Windows looks first; Wine 8 reads the machine's alone
      # for a scheme it registers itself (https, http, mailto go to its winebrowser, which
      # hands them to this machine's browser), so both say the same.
      local scheme root
      for scheme in https http mailto tel; do
        for root in HKCU HKLM; do
          wine reg add "$root\\Software\\Classes\\$scheme" /ve /d "URL:$scheme" /f
          wine reg add "$root\\Software\\Classes\\$scheme" /v 'URL Protocol' /d '' /f
          wine reg add "$root\\Software\\Classes\\$scheme\\shell\\open\\command" /ve \
            /d "\"$recorder\" \"%1\"" /f
        done
      done
    fi
    # The settings are written to the disk when the server ends; the new one stays.
    wineserver -k || true
    wineserver -w || true
    wineserver -p
    wine wineboot
  ) || {
    qv_wine_prefix_log "making the prefix $dir failed; its log $log:"
    tail -n 30 "$log" >&2 2>/dev/null
    return 1
  }
  # Each setting read back, so that a Wine that ignored one stops here and not in a test.
  local version
  version=$(qv_wine_prefix_query "$dir" 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' \
    CurrentMajorVersionNumber) || return 1
  case $version in
    *0xa*) ;;
    *) qv_wine_prefix_log "the prefix $dir does not report Windows 10: $version"; return 1 ;;
  esac
  local pixels
  pixels=$(qv_wine_prefix_query "$dir" 'HKCU\Control Panel\Desktop' LogPixels) || return 1
  case $pixels in
    *"$(printf '0x%x' "$dpi")"*) ;;
    *) qv_wine_prefix_log "the prefix $dir has not taken the DPI $dpi: $pixels"; return 1 ;;
  esac
  if [ -n "${QV_LINK_RECORDER:-}" ]; then
    local scheme command
    for scheme in https http mailto tel; do
      command=$(qv_wine_prefix_query "$dir" "HKCR\\$scheme\\shell\\open\\command" '') ||
        return 1
      case $command in
        *"$(basename "$QV_LINK_RECORDER")"*) ;;
        *) qv_wine_prefix_log "$scheme: links would not go to the recorder: $command"; return 1 ;;
      esac
    done
  fi
}

# The line of one registry value (<value> empty: the key's default value), through a file
# (see above: no pipes to Wine's processes).
qv_wine_prefix_query() {
  local dir=$1 key=$2 value=$3 out
  local -a which=(/v "$value")
  [ -n "$value" ] || which=(/ve)
  out=$(mktemp "${TMPDIR:-/tmp}/qv-reg.XXXXXX")
  if ! WINEPREFIX=$dir WINEDEBUG=${WINEDEBUG:--all} wine reg query "$key" "${which[@]}" \
      </dev/null >"$out" 2>&1; then
    qv_wine_prefix_log "cannot read $key\\${value:-(Default)} in $dir: $(tr -d '\r' <"$out")"
    rm -f "$out"
    return 1
  fi
  grep -a -F -- "${value:-(Default)}" "$out" | tr -d '\r'
  rm -f "$out"
}

# end_prefix <dir>
end_prefix() {
  local dir=${1:?end_prefix: the prefix folder is missing}
  [ -d "$dir" ] || return 0
  WINEPREFIX=$dir wineserver -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX=$dir wineserver -w </dev/null >/dev/null 2>&1 || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  command=${1:-}
  shift || true
  case $command in
    make) make_prefix "$@" ;;
    end) end_prefix "$@" ;;
    *) echo "usage: $0 make <dir> [dpi] | end <dir>" >&2; exit 2 ;;
  esac
fi
