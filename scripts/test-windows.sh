#!/usr/bin/env bash
# Cross-compiles the Windows build with mingw-w64 (the "windows" CMake preset) and runs its
# tests under Wine, in Wine prefixes of this run's own (scripts/wine-prefix.sh): Windows 10,
# headless (Wine's null display driver), outside links going to a recording program, one at
# 96 DPI (WINEPREFIX) and one at a larger DPI (QV_WINEPREFIX_HIDPI, its DPI in
# QV_WINE_HIGH_DPI), each with one Wine server for the whole run, removed at the end.
#   WINDOWS_BUILD_DIR (default build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=wine-prefix.sh
. scripts/wine-prefix.sh

build=${WINDOWS_BUILD_DIR:-build-windows}
cmake --preset windows -B "$build"
cmake --build "$build" -j2

export WINEDEBUG=-all
run=$(mktemp -d "${TMPDIR:-/tmp}/qv-wine.XXXXXX")
export WINEPREFIX=$run/prefix QV_WINEPREFIX_HIDPI=$run/prefix-hidpi QV_WINE_HIGH_DPI=144
cleanup() {
  end_prefix "$WINEPREFIX"
  end_prefix "$QV_WINEPREFIX_HIDPI"
  rm -rf "$run"
}
trap cleanup EXIT

# Every Wine process of the tests starts after the prefixes' services are up: those outlive
# the program that started them and keep its output open (see scripts/wine-prefix.sh).
export QV_LINK_RECORDER=$build/tests/windows/bin/qv_link_recorder.exe
echo "making the Wine prefixes in $run"
make_prefix "$WINEPREFIX" 96 &
made=$!
make_prefix "$QV_WINEPREFIX_HIDPI" "$QV_WINE_HIGH_DPI" &
made_hidpi=$!
wait "$made"
wait "$made_hidpi"

ctest --test-dir "$build" -j2 --output-on-failure
