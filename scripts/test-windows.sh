#!/usr/bin/env bash
# Cross-compiles the Windows build with mingw-w64 (the "windows" CMake preset) and runs its
# tests under Wine, in a Wine prefix of this run's own: headless (Wine's null display driver),
# one Wine server for the whole run, removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

export WINEDEBUG=-all
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/qv-wine.XXXXXX")
export WINEPREFIX
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

# Wine's own processes (the server, the services, the desktop) outlive the program that
# started them and keep its output open: none of them may be started by a test, or the test
# runner would wait for them. So the prefix is made here, the server made persistent, and the
# services started, all with their output elsewhere.
echo "making the Wine prefix $WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -k </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1

ctest --preset windows -j2
