#!/usr/bin/python3
"""The display harnesses end everything they started, even when killed with SIGKILL.

    /usr/bin/python3 tests/support/harness_test.py

Each harness runs a stand-in program that records its environment and then sleeps; once it
runs, the harness's whole process tree is noted, the harness gets SIGKILL, and every process
of that tree (Xvfb, the session bus, the stand-in) and the run's temporary folder must go.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEADLINE = 60.0

STAND_IN = """#!/bin/sh
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "failed to build Quorvane Loomery: no display" >&2; exit 101; }
[ -z "${QV_IGNORE_TERM:-}" ] || trap "" TERM
env > "$QV_HARNESS_READY.part" && mv "$QV_HARNESS_READY.part" "$QV_HARNESS_READY"
exec sleep 600
"""


def start_time(pid):
    """The process's start time in clock ticks, or None when it is gone (or a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return None if fields[0] == "Z" else fields[19]


def tree(root):
    """(pid, start time) of every living descendant of `root`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, stack = [], [root]
    while stack:
        for child in children.get(stack.pop(), []):
            if (started := start_time(child)) is not None:
                found.append((child, started))
            stack.append(child)
    return found


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def wait_until(done):
    deadline = time.monotonic() + DEADLINE
    while not done() and time.monotonic() < deadline:
        time.sleep(0.1)
    return done()


def read_env(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


class Harness(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qv-harness-test-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])
        self.stand_in = os.path.join(self.dir, "stand-in")
        with open(self.stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.stand_in, 0o755)
        self.ready = os.path.join(self.dir, "ready")

    def start(self, argv, **env):
        harness = subprocess.Popen(argv, env=dict(os.environ, QV_HARNESS_READY=self.ready, **env),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: harness.poll() is None and (harness.kill(), harness.wait()))
        if not wait_until(lambda: os.path.exists(self.ready) or harness.poll() is not None):
            self.fail("the stand-in program did not start")
        self.assertIsNone(harness.poll(), "the harness ended before its program ran")
        return harness, read_env(self.ready)

    def expect_nothing_left(self, harness, folder, sig=signal.SIGKILL, server="Xvfb"):
        started = tree(harness.pid)
        names = {pid: name_of(pid) for pid, _ in started}
        self.assertTrue({server, "dbus-daemon", "sleep"} <= set(names.values()), names)
        harness.send_signal(sig)
        harness.wait(DEADLINE)
        left = lambda: [(pid, names[pid]) for pid, t in started if start_time(pid) == t]
        self.assertTrue(wait_until(lambda: not left()), f"still running: {left()}")
        self.assertTrue(wait_until(lambda: not os.path.exists(folder)), f"{folder} is left")

    def test_with_xvfb_leaves_nothing_when_killed(self):
        harness, env = self.start(["bash", os.path.join(TESTS, "with-xvfb.sh"), self.stand_in])
        self.expect_nothing_left(harness, os.path.dirname(env["HOME"]))

    def test_with_xvfb_ends_a_program_that_ignores_sigterm(self):
        harness, env = self.start(["bash", os.path.join(TESTS, "with-xvfb.sh"), self.stand_in],
                                  QV_IGNORE_TERM="1")
        self.expect_nothing_left(harness, os.path.dirname(env["HOME"]), signal.SIGTERM)

    def test_end_to_end_leaves_nothing_when_killed(self):
        harness, env = self.start(["/usr/bin/python3", os.path.join(TESTS, "e2e", "run_e2e.py"),
                                   "--binary", self.stand_in, "--timeout", "60"])
        self.expect_nothing_left(harness, os.path.dirname(env["HOME"]))

    def test_wayland_run_leaves_nothing_when_killed(self):
        harness, env = self.start(["/usr/bin/python3", os.path.join(TESTS, "e2e", "run_wayland.py"),
                                   "--binary", self.stand_in, "--timeout", "60"])
        self.assertEqual(env.get("GDK_BACKEND"), "wayland")
        self.expect_nothing_left(harness, os.path.dirname(env["HOME"]), server="weston")

    def test_with_xvfb_gives_a_private_home_and_removes_it(self):
        done = subprocess.run(["bash", os.path.join(TESTS, "with-xvfb.sh"), "sh", "-c",
                               'env > "$QV_HARNESS_READY"; for d in "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" '
                               '"$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"; do '
                               'stat -c "%a %U" "$d" >> "$QV_HARNESS_READY.modes"; done; exit 7'],
                              env=dict(os.environ, QV_HARNESS_READY=self.ready), timeout=DEADLINE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 7)
        env = read_env(self.ready)
        folder = os.path.dirname(env["HOME"])
        self.assertNotEqual(env["HOME"], os.environ.get("HOME"))
        for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"):
            self.assertTrue(env[var].startswith(folder + "/"), f"{var}={env[var]} is outside {folder}")
        with open(self.ready + ".modes") as f:
            modes = f.read().split("\n")[:-1]
        user = subprocess.run(["id", "-un"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(modes, [f"700 {user}"] * 6)
        self.assertFalse(os.path.exists(folder))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[1:]])
