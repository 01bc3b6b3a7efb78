#!/usr/bin/python3
"""Whole-process measurements of the shell, each a preset of one driver. Every preset runs on a
private session (bench/harness.py: Xvfb with openbox, a private session bus, a temporary home).

    /usr/bin/python3 bench/driver.py startup --binary build/quorvane-loomery [--runs 10]

  Time until the shell's window is on screen, and the proportional set size (PSS) of the shell
  and every process it started (WebKit's web and network processes), read 2 s after the window
  appears. No agents server: the loading page shows its Notice.

    /usr/bin/python3 bench/driver.py link --binary build/quorvane-loomery \\
        --bare build/bench/bare_webkit [--runs 10]

  Link latency: from the moment the agents server writes its link line to the main window's
  first HTTP request at the server, with the loading page already up; for the shell and, in
  the same run, for a bare WebKitGTK program in two variants (the main view made when the link
  arrives, and a spare view made ahead of time). The agents server is
  bench/agents/link_timer.js: it writes its link 2.5 s after it starts and times the first
  request itself, so both ends of the interval are read on one clock. Memory is the PSS summed
  over the program and every process it started, read 2 s after the start, while the loading
  page shows and before the link comes. The variants take turns within each run.

    /usr/bin/python3 bench/driver.py compare --binary build/quorvane-loomery \\
        --bare build/bench/bare_webkit [--runs 7]

  The shell against the floor of its stack, the bare program of bench/bare_webkit.c (its best
  variant: the main view made ahead of time), the two taking turns. One table of medians and
  their ratios (shell / floor):
  - first design frame: process start to the first picture of the loading design in the window
    (its pixels read from the X server until more than a handful of colours show: text and the
    ring, not a bare background); the shell draws it itself before its page has painted;
  - start-up: process start to the loading page painted: for the floor the same moment; for
    the shell, when it says its page has painted (its debug message on standard output): the
    page's pixels and the shell's drawing are the same, so no picture tells them apart;
  - link: as above;
  - memory: PSS and anonymous memory (/proc/<pid>/smaps_rollup) of the program's process tree
    with the main window open, 2 s after its first request, the agents server left out;
  - idle CPU: time on a CPU of that tree's threads (schedstat) over 10 s with the main window
    at rest, in % of one core;
  - quit: the window manager's close request (WM_DELETE_WINDOW) to the main window -> the
    program's end; the agents server exits at once on SIGTERM.
  The machine may be shared: medians of interleaved runs keep the comparison fair, the
  absolute figures less so. With --baseline build-old/quorvane-loomery, an earlier build of
  the shell takes its turns too, and the table gains its column and the ratio shell /
  baseline: a change's cost, measured in one run on one machine. A baseline that does not
  draw its first frame itself (its binary has no painted message) is timed as the floor is
  (its design shows when its page has painted).

The Windows program's link latency (under Wine, with the stand-in WebView2 runtime, which
renders nothing: a figure on its own, no ratio to Linux) and its size come from the Windows
end-to-end driver: tests/windows/e2e_windows.py ... --bench-runs N (same link_timer.js).
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import (Session, cpu_ns, cpu_used_ns, descendants, end_program,  # noqa: E402
                     memory_kib, on_private_bus, pss_kib, start_program, tree_without_agents)

TITLE = "Quorvane Loomery"
TIMER = os.path.join(HERE, "agents", "link_timer.js")
LINK_DELAY_MS = 2500
MEMORY_AT_S = 2.0
SETTLE_S = 2.0
IDLE_S = 10.0
# What the shell says (a debug message) once its loading page has taken over from its drawing.
PAINTED_MESSAGE = b"the loading page has painted"


# --- X11: xdotool, and Xlib for what xdotool cannot do (read pixels, send a close request) ---

def visible_windows(env, name=f"^{TITLE}$"):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return [int(w) for w in found.stdout.split()]


def geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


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

    def rows(self, window, width, height):
        """The window's pixels as one bytes object per row (none when unreadable)."""
        image = self.x.XGetImage(self.d, window, 0, 0, width, height, 0xFFFFFFFF, 2)
        if not image:
            return []
        img = image.contents
        line, height = img.bytes_per_line, img.height
        raw = ctypes.string_at(img.data, line * height)
        self.x.XFree(ctypes.c_void_p(img.data))
        self.x.XFree(image)
        return [raw[y * line:(y + 1) * line] for y in range(height)]

    def colours(self, window, width, height):
        """How many distinct colours a sample of the window's pixels holds (0 when unreadable)."""
        raw = b"".join(self.rows(window, width, height))
        return len(set(memoryview(raw).cast("I")[::5])) if raw else 0

    def close(self, window):
        """What a window manager sends for its close button: WM_DELETE_WINDOW."""
        event = XClientMessageEvent(type=33, send_event=1, window=window, format=32,
                                    message_type=self.x.XInternAtom(self.d, b"WM_PROTOCOLS", 0))
        event.data[0] = self.x.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        event.data[1] = 0  # CurrentTime
        self.x.XSendEvent(self.d, window, 0, 0, ctypes.byref(event))
        self.x.XSync(self.d, 0)


# --- The link timer --------------------------------------------------------------------------

def timer_env(env, workdir, tag):
    """`env` for a program whose agents server is the link timer, writing to a fresh result
    file; the file's name too."""
    result = os.path.join(workdir, f"{tag}.ms")
    for stale in (result, result + ".link"):
        if os.path.exists(stale):
            os.remove(stale)
    return dict(env, QV_BENCH_RESULT=result, QV_BENCH_LINK_DELAY_MS=str(LINK_DELAY_MS),
                QV_AGENTS_SCRIPT=TIMER), result


def link_written(result):
    return os.path.exists(result) and open(result).read().strip()


def find_node():
    node = shutil.which("node")
    if not node:
        raise SystemExit("node is not on PATH")
    return node


# --- startup ---------------------------------------------------------------------------------

def startup_run(binary, env):
    start = time.monotonic()
    shell = start_program([binary], env)
    try:
        while not visible_windows(env, TITLE):
            if shell.poll() is not None or time.monotonic() - start > 30:
                raise SystemExit(f"the shell did not show its window (status {shell.poll()})")
            time.sleep(0.005)
        shown = time.monotonic() - start
        time.sleep(2)
        return shown, pss_kib(descendants(shell.pid))
    finally:
        end_program(shell)


def startup(args):
    with Session("qv-bench-", extra_env={"QV_AGENTS_SCRIPT": "{home}/missing.js"}) as session:
        results = [startup_run(args.binary, session.env) for _ in range(args.runs)]

    shown = [r[0] * 1000 for r in results]
    memory = [r[1] / 1024 for r in results]
    print(f"runs: {len(results)}")
    print(f"window on screen: median {statistics.median(shown):.0f} ms, "
          f"min {min(shown):.0f} ms, max {max(shown):.0f} ms")
    print(f"memory (PSS, shell + web processes): median {statistics.median(memory):.1f} MiB, "
          f"min {min(memory):.1f} MiB, max {max(memory):.1f} MiB")


# --- link ------------------------------------------------------------------------------------

def link_run(argv, env, workdir, tag):
    env, result = timer_env(env, workdir, tag)
    start = time.monotonic()
    proc = start_program(argv, env)
    try:
        time.sleep(max(0.0, MEMORY_AT_S - (time.monotonic() - start)))
        memory = pss_kib(descendants(proc.pid))
        while not link_written(result):
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"{tag}: no request at the agents server (status {proc.poll()})")
            time.sleep(0.01)
        return float(open(result).read()), memory
    finally:
        end_program(proc)


def link(args):
    node = find_node()
    variants = {
        "shell": [os.path.abspath(args.binary)],
        "bare, view made at the link": [os.path.abspath(args.bare), "late", node, TIMER],
        "bare, spare view made ahead": [os.path.abspath(args.bare), "early", node, TIMER],
    }
    results = {name: [] for name in variants}
    with Session("qv-link-") as session:
        for run in range(args.runs):
            for name, argv in variants.items():
                tag = f"{run}-{len(results[name])}-{argv[-1][-2:]}"
                results[name].append(link_run(argv, session.env, session.home, tag))

    print(f"runs: {args.runs}; link written {LINK_DELAY_MS} ms after the agents server starts")
    for name, rows in results.items():
        ms = [r[0] for r in rows]
        memory = [r[1] / 1024 for r in rows]
        print(f"{name:30s} link -> first request: median {statistics.median(ms):6.1f} ms, "
              f"min {min(ms):6.1f}, max {max(ms):6.1f};  memory at {MEMORY_AT_S:.0f} s: "
              f"median {statistics.median(memory):6.1f} MiB")
    late = statistics.median(r[1] for r in results["bare, view made at the link"]) / 1024
    early = statistics.median(r[1] for r in results["bare, spare view made ahead"]) / 1024
    print(f"the spare view costs {early - late:.1f} MiB (PSS) while the loading page shows")


# --- compare ---------------------------------------------------------------------------------

def compare_run(argv, env, display, workdir, tag, native_first_frame):
    env, result = timer_env(env, workdir, tag)
    painted = []  # when the shell said its loading page has painted
    start = time.monotonic()
    if native_first_frame:
        # The shell's drawing and its page's pixels are the same: only the shell can tell when
        # one replaced the other, with its debug messages on (GLib writes those to standard
        # output).
        proc = subprocess.Popen(argv, env=dict(env, G_MESSAGES_DEBUG="quorvane-loomery"),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                start_new_session=True)

        def read_messages():
            for line in proc.stdout:
                if PAINTED_MESSAGE in line and not painted:
                    painted.append(time.monotonic())
        threading.Thread(target=read_messages, daemon=True).start()
    else:
        proc = start_program(argv, env)
    row = {}
    try:
        def deadline(what):
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"{tag}: {what} (status {proc.poll()})")

        # Start-up: the loading window on screen, the first frame with the loading design on
        # it, then the page painted. The shell draws the design itself first and the page then
        # takes over; the bare program shows the design only once its page has painted: both
        # times are the same.
        windows = []
        while not windows:
            deadline("no window")
            windows = visible_windows(env)
        loading = windows[0]
        width, height = geometry(env, loading)
        while display.colours(loading, width, height) <= 8:
            deadline("the loading design never showed")
        row["design"] = (time.monotonic() - start) * 1000
        if native_first_frame:
            while not painted:
                deadline("the loading page never painted")
                time.sleep(0.005)
            row["startup"] = (painted[0] - start) * 1000
        else:
            row["startup"] = row["design"]
        # What the tree spent on a CPU until then: on a busy machine, work on the way to the
        # first paint shows here first.
        row["startup_cpu"] = cpu_used_ns({}, cpu_ns(tree_without_agents(proc.pid))) / 1e6

        # Link: the first request at the agents server.
        while not link_written(result):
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
        end_program(proc)


MEASURES = [
    ("design", "start-up to the first frame with the loading design", "ms", "{:.0f}"),
    ("startup", "start-up to the loading page painted", "ms", "{:.0f}"),
    ("startup_cpu", "CPU time of the tree until then", "ms", "{:.0f}"),
    ("link", "link line to the main window's first request", "ms", "{:.1f}"),
    ("pss", "memory, PSS (agents server left out)", "MiB", "{:.1f}"),
    ("anon", "memory, anonymous (agents server left out)", "MiB", "{:.1f}"),
    ("cpu", f"idle CPU over {IDLE_S:.0f} s", "% of a core", "{:.3f}"),
    ("quit", "quit: close request to process end", "ms", "{:.0f}"),
]


def says_painted(binary):
    """Whether a build of the shell draws its first frame itself: it then says when its page
    has painted."""
    with open(binary, "rb") as f:
        return PAINTED_MESSAGE in f.read()


def shell_floor_baseline(args):
    """The programs a comparison runs, by name: the shell, the bare WebKitGTK floor with the
    link timer as its agents server, and the earlier build of the shell when one is given."""
    variants = {
        "shell": [os.path.abspath(args.binary)],
        "floor": [os.path.abspath(args.bare), "early", find_node(), TIMER],
    }
    if args.baseline:
        variants["baseline"] = [os.path.abspath(args.baseline)]
    return variants


def compare(args):
    variants = shell_floor_baseline(args)
    rows = {name: [] for name in variants}
    draws_first_frame = {name: name != "floor" and says_painted(argv[0])
                         for name, argv in variants.items()}
    with Session("qv-compare-", runtime_dir=True) as session:
        display = Display(session.display)
        for run in range(args.runs):
            # Who goes first alternates, so that neither always finds the caches warm.
            order = list(variants.items()) if run % 2 == 0 else list(reversed(variants.items()))
            for name, argv in order:
                row = compare_run(argv, session.env, display, session.home, f"{run}-{name}",
                                  draws_first_frame[name])
                rows[name].append(row)
                # Each run's figures as they come, for the spread behind the medians.
                print(f"run {run} {name}: " + ", ".join(
                    f"{key} {form.format(row[key])}" for key, _, _, form in MEASURES),
                    file=sys.stderr, flush=True)

    print(f"{args.runs} runs each, interleaved; medians; floor = bench/bare_webkit.c, main view "
          f"made ahead")
    print()
    names = list(variants)
    ratios = [("shell", "floor")] + ([("shell", "baseline")] if args.baseline else [])
    print("| measure | " + " | ".join(names) + " | " +
          " | ".join(f"{a} / {b}" for a, b in ratios) + " |")
    print("|---|" + "---:|" * (len(names) + len(ratios)))
    for key, label, unit, form in MEASURES:
        value = {name: statistics.median(r[key] for r in rows[name]) for name in names}
        cells = [form.format(value[name]) for name in names]
        cells += [f"{value[a] / value[b]:.2f}" if value[b] > 0 else "-" for a, b in ratios]
        print(f"| {label} ({unit}) | " + " | ".join(cells) + " |")


# --- agents_ui -------------------------------------------------------------------------------

LINK_DELAYS_MS = (0, 1000, 2000)


def agents_ui_run(argv, env, display, workdir, tag, delay_ms):
    """Start -> the main window painted (more than a handful of colours in a window of the main
    window's width), and the link line's time, on the wall clock (the timer's file's mtime)."""
    env, result = timer_env(env, workdir, tag)
    env["QV_BENCH_LINK_DELAY_MS"] = str(delay_ms)
    started = time.time()
    proc = start_program(argv, env)
    try:
        while True:
            if proc.poll() is not None or time.time() - started > 60:
                raise SystemExit(f"{tag}: the main window never painted (status {proc.poll()})")
            mains = [w for w in visible_windows(env) if geometry(env, w)[0] >= 1000]
            if mains:
                width, height = geometry(env, mains[0])
                if display.colours(mains[0], width, height) > 8:
                    break
            time.sleep(0.002)
        painted = time.time()
        while not os.path.exists(result + ".link") or not open(result + ".link").read():
            time.sleep(0.01)
        link_at = os.stat(result + ".link").st_mtime
        own = float(open(result + ".link").read())  # the server's own start to its link
        return {"painted": (painted - started) * 1000, "link": (link_at - started) * 1000,
                "link_to_painted": (painted - link_at) * 1000, "own_link": own}
    finally:
        end_program(proc)


def agents_ui(args):
    variants = shell_floor_baseline(args)
    # The shell asks the login shell for its environment when it was not started from a
    # terminal; "shell" is measured without the ask, "login" with it, from a home made of
    # Debian's /etc/skel (an ordinary ~/.bashrc).
    own_env = {name: {"QV_LOGIN_ENVIRONMENT": "0"} for name in variants}
    if args.login_environment:
        variants["login"] = variants["shell"]
        own_env["login"] = {"QV_LOGIN_ENVIRONMENT": "1", "SHELL": "/bin/bash"}
    delays = [int(d) for d in args.delays.split(",")]
    rows = {(name, d): [] for name in variants for d in delays}
    with Session("qv-agents-ui-", runtime_dir=True) as session:
        display = Display(session.display)
        if args.login_environment:
            shutil.copytree("/etc/skel", session.env["HOME"], dirs_exist_ok=True)
        for run in range(args.runs):
            order = list(variants.items()) if run % 2 == 0 else list(reversed(variants.items()))
            for delay in delays:
                for name, argv in order:
                    row = agents_ui_run(argv, dict(session.env, **own_env[name]), display,
                                        session.home,
                                        f"{run}-{name}-{delay}", delay)
                    rows[(name, delay)].append(row)
                    print(f"run {run} {name} link after {delay} ms: " + ", ".join(
                        f"{k} {v:.0f}" for k, v in row.items()), file=sys.stderr, flush=True)
    print(f"{args.runs} runs each, interleaved; medians (ms); floor = bench/bare_webkit.c early")
    print()
    names = list(variants)
    print("| server's link after | measure | " + " | ".join(names) + " | shell / floor |")
    print("|---|---|" + "---:|" * (len(names) + 1))
    for delay in delays:
        for key, label in (("painted", "start -> main painted"), ("link", "start -> link line"),
                           ("link_to_painted", "link -> main painted"),
                           ("own_link", "server's own start -> link")):
            value = {n: statistics.median(r[key] for r in rows[(n, delay)]) for n in names}
            ratio = value["shell"] / value["floor"] if value["floor"] > 0 else float("nan")
            print(f"| {delay} ms | {label} | " + " | ".join(f"{value[n]:.0f}" for n in names) +
                  f" | {ratio:.2f} |")
        shell = rows[("shell", delay)]
        hidden = statistics.median(r["painted"] / (r["own_link"] + r["link_to_painted"])
                                   for r in shell)
        print(f"| {delay} ms | shell: start -> painted / (own link + link -> painted) | "
              + " | ".join("" for _ in names) + f" | {hidden:.2f} |")


# --- The presets -----------------------------------------------------------------------------

PRESETS = {
    # name: (what it measures, default runs, needs the bare program, function)
    "startup": ("window on screen and memory, no agents server", 10, False, startup),
    "link": ("link line to the first request, shell and bare WebKitGTK", 10, True, link),
    "compare": ("the shell against the bare WebKitGTK floor, one table", 7, True, compare),
    "agents_ui": ("start to the agents UI painted, with the link at once and late", 7, True,
                  agents_ui),
}


def main():
    on_private_bus()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    presets = parser.add_subparsers(dest="preset", required=True)
    for name, (summary, runs, bare, _) in PRESETS.items():
        preset = presets.add_parser(name, help=summary)
        preset.add_argument("--binary", required=True)
        if bare:
            preset.add_argument("--bare", required=True)
        preset.add_argument("--runs", type=int, default=runs)
        if name in ("compare", "agents_ui"):
            preset.add_argument("--baseline", help="an earlier build of the shell, measured too")
        if name == "agents_ui":
            preset.add_argument("--delays", default=",".join(map(str, LINK_DELAYS_MS)),
                                help="the server's waits before its link, in ms, comma-separated")
            preset.add_argument("--login-environment", action="store_true",
                                help="measure the shell asking the login shell (a bash with "
                                     "/etc/skel's files) too, as \"login\"")
    args = parser.parse_args()
    PRESETS[args.preset][3](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
