#!/usr/bin/python3
"""The shell against the floor of its stack, the bare GTK 3 + WebKitGTK program of
bench/bare_webkit.c (its best variant: the main view made ahead of time), in the same run, the
two taking turns. Prints one table of medians and their ratios (shell / floor):

    /usr/bin/python3 bench/compare.py --binary build/quorvane-loomery \\
        --bare build/bench/bare_webkit [--runs 7]

- start-up: process start to the loading page painted (the window's pixels read from the X
  server until more than a handful of colours show: text and the ring, not a bare background);
- link: the agents server writes its link line -> the main window's first request to it
  (bench/agents/link_timer.js times both ends on its own clock);
- memory: PSS and anonymous memory (/proc/<pid>/smaps_rollup) of the program's process tree
  with the main window open, 2 s after its first request, the agents server left out;
- idle CPU: time on a CPU of that tree's threads (schedstat) over 10 s with the main window
  at rest, in % of one core;
- quit: the window manager's close request (WM_DELETE_WINDOW) to the main window -> the
  program's end; the agents server exits at once on SIGTERM.

Runs on a private Xvfb with openbox and a private session bus. The machine may be shared:
medians of interleaved runs keep the comparison fair, the absolute figures less so.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from startup import descendants, on_private_bus, start_display  # noqa: E402

TIMER = os.path.join(HERE, "agents", "link_timer.js")
TITLE = "Quorvane Loomery"
LINK_DELAY_MS = 2500
SETTLE_S = 2.0
IDLE_S = 10.0


# --- X11 through Xlib, for what xdotool cannot do: read pixels, send a close request -----

class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 96)]


class Display:
    def __init__(self, name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XInternAtom.restype = ctypes.c_ulong
        self.x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                      ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        # A window that goes away between two reads must not end this script.
        handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
        self._ignore = handler_type(lambda d, e: 0)
        self.x.XSetErrorHandler(self._ignore)
        self.d = self.x.XOpenDisplay(name.encode())
        if not self.d:
            raise SystemExit(f"cannot open display {name}")

    def colours(self, window, width, height):
        """How many distinct colours a sample of the window's pixels holds (0 when unreadable)."""
        image = self.x.XGetImage(self.d, window, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            return 0
        img = image.contents
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        self.x.XFree(ctypes.c_void_p(img.data))
        self.x.XFree(image)
        return len(set(memoryview(raw).cast("I")[::5]))

    def close(self, window):
        """What a window manager sends for its close button: WM_DELETE_WINDOW."""
        event = XClientMessageEvent(type=33, send_event=1, window=window, format=32,
                                    message_type=self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0))
        event.data[0] = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.d, 0)


def visible_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [int(w) for w in found.stdout.split()]


def geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


# --- The process tree ----------------------------------------------------------------------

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


# --- One run of one program ------------------------------------------------------------------

def one_run(argv, env, display, workdir, tag):
    result = os.path.join(workdir, f"{tag}.ms")
    for stale in (result, result + ".link"):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(env, QV_BENCH_RESULT=result, QV_BENCH_LINK_DELAY_MS=str(LINK_DELAY_MS),
               QV_AGENTS_SCRIPT=TIMER)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    row = {}
    try:
        def deadline(what):
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"{tag}: {what} (status {proc.poll()})")

        # Start-up: the loading window on screen, then its page painted.
        windows = []
        while not windows:
            deadline("no window")
            windows = visible_windows(env)
        loading = windows[0]
        width, height = geometry(env, loading)
        while display.colours(loading, width, height) <= 8:
            deadline("the loading page never painted")
        row["startup"] = (time.monotonic() - start) * 1000
        # What the tree spent on a CPU until then: on a busy machine, work on the way to the
        # first paint shows here first.
        row["startup_cpu"] = cpu_used_ns({}, cpu_ns(tree_without_agents(proc.pid))) / 1e6

        # Link: the first request at the agents server.
        while not os.path.exists(result) or not open(result).read().strip():
            deadline("no request at the agents server")
            time.sleep(0.01)
        row["link"] = float(open(result).read())

        # Memory and idle CPU with the main window open and at rest.
        time.sleep(SETTLE_S)
        pids = tree_without_agents(proc.pid)
        row["pss"], row["anon"] = (v / 1024 for v in memory_kib(pids))
        before = cpu_ns(pids)
        time.sleep(IDLE_S)
        row["cpu"] = cpu_used_ns(before, cpu_ns(tree_without_agents(proc.pid))) / 1e9 / IDLE_S * 100

        # Quit: the close request to the main window, then the program's end.
        main = [w for w in visible_windows(env) if w != loading] or visible_windows(env)
        closed = time.monotonic()
        display.close(main[0])
        proc.wait(30)
        row["quit"] = (time.monotonic() - closed) * 1000
        return row
    finally:
        for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
            try:
                os.killpg(proc.pid, sig)
                proc.wait(grace)
                break
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        # The floor program leaves its agents server behind: end what is left of the session.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


MEASURES = [
    ("startup", "start-up to the loading page painted", "ms", "{:.0f}"),
    ("startup_cpu", "CPU time of the tree until then", "ms", "{:.0f}"),
    ("link", "link line to the main window's first request", "ms", "{:.1f}"),
    ("pss", "memory, PSS (agents server left out)", "MiB", "{:.1f}"),
    ("anon", "memory, anonymous (agents server left out)", "MiB", "{:.1f}"),
    ("cpu", f"idle CPU over {IDLE_S:.0f} s", "% of a core", "{:.3f}"),
    ("quit", "quit: close request to process end", "ms", "{:.0f}"),
]


def main():
    on_private_bus()
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    node = shutil.which("node")
    if not node:
        raise SystemExit("node is not on PATH")

    xvfb, display_name = start_display()
    home = tempfile.mkdtemp(prefix="qv-compare-")
    env = dict(os.environ, DISPLAY=display_name, HOME=home, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.pop("WAYLAND_DISPLAY", None)
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    variants = {
        "shell": [os.path.abspath(args.binary)],
        "floor": [os.path.abspath(args.bare), "early", node, TIMER],
    }
    rows = {name: [] for name in variants}
    try:
        time.sleep(0.5)
        display = Display(display_name)
        for run in range(args.runs):
            # Who goes first alternates, so that neither always finds the caches warm.
            order = list(variants.items()) if run % 2 == 0 else list(reversed(variants.items()))
            for name, argv in order:
                rows[name].append(one_run(argv, env, display, home, f"{run}-{name}"))
    finally:
        openbox.terminate()
        xvfb.terminate()
        openbox.wait()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

    print(f"{args.runs} runs each, interleaved; medians; floor = bench/bare_webkit.c, main view "
          f"made ahead")
    print()
    print("| measure | shell | floor | shell / floor |")
    print("|---|---:|---:|---:|")
    for key, label, unit, form in MEASURES:
        shell = statistics.median(r[key] for r in rows["shell"])
        floor = statistics.median(r[key] for r in rows["floor"])
        ratio = f"{shell / floor:.2f}" if floor > 0 else "-"
        print(f"| {label} ({unit}) | {form.format(shell)} | {form.format(floor)} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
