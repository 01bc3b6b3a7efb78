"""What every whole-process measurement of bench/driver.py shares: a private session (Xvfb on
a display picked by -displayfd and the home with its XDG folders, both as the tests make them
in tests/support/private_session.py; openbox, a session bus of its own), the programs started and ended as process groups, and the readers of a process
tree's memory and CPU time from /proc.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tests", "support"))
from private_session import private_home, start_xvfb, stop  # noqa: E402


# --- The private session ---------------------------------------------------------------------

XVFB_WAIT = 30  # seconds for Xvfb to name its display


def on_private_bus():
    """Runs this script again under a private session bus, once: without one, GLib would
    autolaunch a bus that outlives the run."""
    if "QV_BENCH_BUS" not in os.environ:
        os.environ["QV_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)


class Session:
    """Xvfb, openbox and a temporary home, for the length of a `with` block.

    `env` is what the programs run with: the display, the home and its XDG folders, no
    Wayland, no accessibility bus, and `extra_env` (each value may name "{home}"). With
    `runtime_dir` the session has an XDG_RUNTIME_DIR of its own, inside the home."""

    def __init__(self, prefix, runtime_dir=False, extra_env=None):
        self.prefix = prefix
        self.runtime_dir = runtime_dir
        self.extra_env = extra_env or {}

    def __enter__(self):
        self.xvfb, self.display = start_xvfb(XVFB_WAIT)
        self.home = home = tempfile.mkdtemp(prefix=self.prefix)
        env = dict(os.environ, DISPLAY=self.display, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                   **private_home(home, runtime=self.runtime_dir))
        env.update({name: value.format(home=home) for name, value in self.extra_env.items()})
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        stop(self.openbox)
        stop(self.xvfb)
        shutil.rmtree(self.home, ignore_errors=True)
        return False


# --- The programs measured -------------------------------------------------------------------

def start_program(argv, env):
    """Starts `argv` as the leader of a process group of its own."""
    return subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)


def end_program(proc):
    """SIGTERM to the program's group, SIGKILL when it does not end within 10 s; then SIGKILL to
    what is left of the group (the bare program leaves its agents server behind)."""
    for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(proc.pid, sig)
            proc.wait(grace)
            break
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# --- The process tree ------------------------------------------------------------------------

def descendants(pid):
    """`pid` and every process below it."""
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


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def tree_without_agents(pid):
    """The program and what it started, the agents server (node) and its own children left out."""
    agents = set()
    for p in descendants(pid):
        if comm(p) == "node":
            agents.update(descendants(p))
    return [p for p in descendants(pid) if p not in agents]


def memory_kib(pids):
    """Proportional set size and anonymous memory of `pids` together, in KiB
    (/proc/<pid>/smaps_rollup; a process gone in between counts 0)."""
    pss = anon = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Anonymous:"):
                        anon += int(line.split()[1])
        except OSError:
            pass
    return pss, anon


def pss_kib(pids):
    return memory_kib(pids)[0]


def cpu_ns(pids):
    """Time on a CPU of each thread of `pids` so far, in nanoseconds, by (pid, tid) (schedstat:
    finer than the 10 ms ticks of /proc/<pid>/stat)."""
    times = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in threads:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as stat:
                    times[(pid, tid)] = int(stat.read().split()[0])
            except (OSError, ValueError, IndexError):
                pass
    return times


def cpu_used_ns(before, after):
    """What the threads used between two cpu_ns readings: the growth of those seen both times,
    all of those born in between. A thread that ended in between is lost (WebKit's threads
    live as long as their process)."""
    return sum(t - before.get(key, 0) for key, t in after.items())
