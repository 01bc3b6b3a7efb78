#!/usr/bin/env bash
# Runs a command on a display of its own: a private Xvfb, numbered by Xvfb itself
# (-displayfd), so that parallel test runs never meet, with a private session bus (without
# one, GLib would autolaunch a bus daemon that outlives the run), and a private home with
# private XDG folders, so that nothing a test does lands in the user's own. Ends only what
# it started, and that even when this script is killed with SIGKILL: Xvfb gets a parent-death
# signal, and a reaper in a session of its own ends the rest when this script's pipe to it
# closes without a "done" (tests/support/reaper.py).
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-xvfb.XXXXXX")

# Job control: every background job gets a process group of its own, which the reaper can end
# as a whole (dbus-run-session's bus daemon and the command's own children included).
set -m
exec 8> >(exec setsid /usr/bin/python3 "$here/support/reaper.py" >/dev/null 2>&1)
# In a subshell: should the reaper be gone, SIGPIPE ends that, not this script.
tell_reaper() { (echo "$1" >&8) 2>/dev/null; }
tell_reaper "path $work"

# end_group <pgid of a job>: SIGTERM to the job's group, SIGKILL 5 s later to whatever of it is
# still there, so that a process that ignores SIGTERM cannot hold or outlive the run.
end_group() {
  local stat
  kill -TERM -- "-$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    # A leader that has ended but is not yet reaped still counts as a member of its group.
    stat=$(cat "/proc/$1/stat" 2>/dev/null) && [ "${stat##*) }" != "${stat##*) Z}" ] && wait "$1" 2>/dev/null
    kill -0 -- "-$1" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL -- "-$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
xvfb=
session=
cleanup() {
  [ -n "$session" ] && end_group "$session"
  [ -n "$xvfb" ] && end_group "$xvfb"
  rm -rf "$work"
  tell_reaper done
  exec 8>&-
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

fdfile="$work/display"
exec 9>"$fdfile"
setpriv --pdeathsig KILL Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  >/dev/null 2>&1 8>&- &
xvfb=$!
exec 9>&-
tell_reaper "group $xvfb"
for _ in $(seq 200); do
  [ -s "$fdfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "with-xvfb.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$fdfile" ] || { echo "with-xvfb.sh: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/home/.local/state"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
  "$XDG_RUNTIME_DIR"
chmod 0700 "$work/home/.local"

dbus-run-session -- "$@" 8>&- &
session=$!
tell_reaper "group $session"
# The session's group is ended at exit all the same: what the command left in it goes too.
wait "$session"
