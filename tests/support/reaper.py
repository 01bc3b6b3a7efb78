#!/usr/bin/python3
"""Ends what a test harness started when the harness itself dies, even by SIGKILL.

The harness starts this in a session of its own, with its standard input the read end of a
pipe that only the harness holds, and tells it, one line each, what it started:

    group <pgid>   a process group to end
    pid <pid>      a single process to end
    path <folder>  a temporary folder to remove
    done           the harness has cleaned up itself: forget everything and exit

At end of input without "done" the harness is gone: the groups and processes get SIGTERM
(so that a harness child that tidies up on SIGTERM can do so), SIGKILL after 5 s if any is
still there, and then the folders are removed.
"""
import os
import shutil
import signal
import sys
import time

GRACE_SECONDS = 5.0


def send(kind, number, sig):
    try:
        (os.killpg if kind == "group" else os.kill)(number, sig)
        return True
    except (ProcessLookupError, PermissionError):
        return False


def main():
    # The harness's terminal or group may be signalled as it dies; this must outlive it.
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    targets, paths = [], []
    for line in sys.stdin:
        kind, _, value = line.strip().partition(" ")
        if kind == "done":
            return 0
        if kind in ("group", "pid") and value.isdigit() and int(value) > 1:
            targets.append((kind, int(value)))
        elif kind == "path" and os.path.isabs(value):
            paths.append(value)
    living = [t for t in targets if send(*t, signal.SIGTERM)]
    deadline = time.monotonic() + GRACE_SECONDS
    while living and time.monotonic() < deadline:
        time.sleep(0.05)
        living = [t for t in living if send(*t, 0)]
    for target in living:
        send(*target, signal.SIGKILL)
    for path in paths:
        shutil.rmtree(path, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
