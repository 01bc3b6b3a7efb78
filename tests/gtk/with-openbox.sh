#!/usr/bin/env bash
# Runs a command on the current display with openbox managing its windows; for the tests of
# what only a window manager does (maximising, minimising, full screen). Ends only the
# openbox it started.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
openbox --sm-disable --config-file "$here/e2e/openbox-rc.xml" >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null' EXIT
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  kill -0 "$wm" 2>/dev/null || { echo "with-openbox.sh: openbox did not start" >&2; exit 1; }
  sleep 0.05
done
QV_WINDOW_MANAGER=openbox "$@"
