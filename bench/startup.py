#!/usr/bin/python3
"""Whole-process start-up measurement of the shell: time until its window is on screen, and
the memory of the shell and its web processes once the loading page shows.

    /usr/bin/python3 bench/startup.py --binary build/quorvane-loomery [--runs 10]

Runs on a private Xvfb with openbox (displays picked by -displayfd). Memory is the
proportional set size (PSS) from /proc/<pid>/smaps_rollup, summed over the shell and every
process it started (WebKit's web and network processes), read 2 s after the window appears.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TITLE = "Quorvane Loomery"


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb gave no display")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def window_visible(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", TITLE], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bool(found.stdout.strip())


def one_run(binary, env):
    start = time.monotonic()
    shell = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        while not window_visible(env):
            if shell.poll() is not None or time.monotonic() - start > 30:
                raise SystemExit(f"the shell did not show its window (status {shell.poll()})")
            time.sleep(0.005)
        shown = time.monotonic() - start
        time.sleep(2)
        memory = sum(pss_kib(pid) for pid in descendants(shell.pid))
        return shown, memory
    finally:
        shell.send_signal(signal.SIGTERM)
        try:
            shell.wait(10)
        except subprocess.TimeoutExpired:
            shell.kill()
            shell.wait()


def on_private_bus():
    """Runs this script again under a private session bus, once: without one, GLib would
    autolaunch a bus that outlives the run."""
    if "QV_BENCH_BUS" not in os.environ:
        os.environ["QV_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)


def main():
    on_private_bus()
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()

    xvfb, display = start_display()
    home = tempfile.mkdtemp(prefix="qv-bench-")
    env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
               QV_AGENTS_SCRIPT=os.path.join(home, "missing.js"))
    env.pop("WAYLAND_DISPLAY", None)
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        time.sleep(0.5)
        results = [one_run(args.binary, env) for _ in range(args.runs)]
    finally:
        openbox.terminate()
        xvfb.terminate()
        openbox.wait()
        xvfb.wait()

    shown = [r[0] * 1000 for r in results]
    memory = [r[1] / 1024 for r in results]
    print(f"runs: {len(results)}")
    print(f"window on screen: median {statistics.median(shown):.0f} ms, "
          f"min {min(shown):.0f} ms, max {max(shown):.0f} ms")
    print(f"memory (PSS, shell + web processes): median {statistics.median(memory):.1f} MiB, "
          f"min {min(memory):.1f} MiB, max {max(memory):.1f} MiB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
