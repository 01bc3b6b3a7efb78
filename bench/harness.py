"""What every whole-process measurement of bench/driver.py shares: a private session (Xvfb on
a display picked by -displayfd, openbox, a session bus of its own, a temporary home with its
XDG folders), the programs started and ended as process groups, and the readers of a process
tree's memory and CPU time from /proc.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


# --- The private session ---------------------------------------------------------------------

def on_private_bus():
    """Runs this script again under a private session bus, once: without one, GLib would
    autolaunch a bus that outlives the run."""
    if "QV_BENCH_BUS" not in os.environ:
        os.environ["QV_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)


def start_display():
    """A private Xvfb and its display name (":<n>")."""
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
        self.xvfb, self.display = start_display()
        self.home = tempfile.mkdtemp(prefix=self.prefix)
        home = self.home
        env = dict(os.environ, DISPLAY=self.display, HOME=home, NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", XDG_STATE_HOME=os.path.join(home, "state"),
                   XDG_CONFIG_HOME=os.path.join(home, "cfg"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_DATA_HOME=os.path.join(home, "data"))
        if self.runtime_dir:
            env["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        env.update({name: value.format(home=home) for name, value in self.extra_env.items()})
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        self.openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return self

    def __exit__(self, *exc):
        self.openbox.terminate()
        self.xvfb.terminate()
        self.openbox.wait()
        self.xvfb.wait()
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
