#!/usr/bin/python3
"""Link latency: from the moment the agents server writes its link line to the main window's
first HTTP request at the server, with the loading page already up; for the shell and, in the
same run, for a bare WebKitGTK program in two variants (the main view made when the link
arrives, and a spare view made ahead of time).

    /usr/bin/python3 bench/link_latency.py --binary build/quorvane-loomery \\
        --bare build/bench/bare_webkit [--runs 10]

The agents server is bench/agents/link_timer.js: it writes its link 2.5 s after it starts and
times the first request itself, so both ends of the interval are read on one clock. Memory is
the proportional set size (PSS) summed over the program and every process it started, read
2 s after the start, while the loading page shows and before the link comes. Runs on a private
Xvfb with openbox and a private session bus; the variants take turns within each run.
"""
import argparse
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
from startup import descendants, on_private_bus, pss_kib, start_display  # noqa: E402

TIMER = os.path.join(HERE, "agents", "link_timer.js")
LINK_DELAY_MS = 2500
MEMORY_AT_S = 2.0


def one_run(argv, env, workdir, tag):
    result = os.path.join(workdir, f"{tag}.ms")
    for stale in (result, result + ".link"):
        if os.path.exists(stale):
            os.remove(stale)
    env = dict(env, QV_BENCH_RESULT=result, QV_BENCH_LINK_DELAY_MS=str(LINK_DELAY_MS),
               QV_AGENTS_SCRIPT=TIMER)
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        time.sleep(max(0.0, MEMORY_AT_S - (time.monotonic() - start)))
        memory = sum(pss_kib(pid) for pid in descendants(proc.pid))
        while not os.path.exists(result) or not open(result).read().strip():
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"{tag}: no request at the agents server (status {proc.poll()})")
            time.sleep(0.01)
        return float(open(result).read()), memory
    finally:
        for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
            try:
                os.killpg(proc.pid, sig)
                proc.wait(grace)
                break
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        # The bare program's agents server is not tied to it: end what is left of the session.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    on_private_bus()
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=10)
    args = parser.parse_args()
    node = shutil.which("node")
    if not node:
        raise SystemExit("node is not on PATH")

    xvfb, display = start_display()
    home = tempfile.mkdtemp(prefix="qv-link-")
    env = dict(os.environ, DISPLAY=display, HOME=home, NO_AT_BRIDGE="1", GDK_BACKEND="x11",
               XDG_STATE_HOME=os.path.join(home, "state"), XDG_CONFIG_HOME=os.path.join(home, "cfg"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_DATA_HOME=os.path.join(home, "data"))
    env.pop("WAYLAND_DISPLAY", None)
    openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    variants = {
        "shell": [os.path.abspath(args.binary)],
        "bare, view made at the link": [os.path.abspath(args.bare), "late", node, TIMER],
        "bare, spare view made ahead": [os.path.abspath(args.bare), "early", node, TIMER],
    }
    results = {name: [] for name in variants}
    try:
        time.sleep(0.5)
        for run in range(args.runs):
            for name, argv in variants.items():
                results[name].append(one_run(argv, env, home, f"{run}-{len(results[name])}-{argv[-1][-2:]}"))
    finally:
        openbox.terminate()
        xvfb.terminate()
        openbox.wait()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)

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
    return 0


if __name__ == "__main__":
    sys.exit(main())
