#!/usr/bin/python3
"""Idle wakeups: how often the shell's threads wake while the main window is open and nothing
happens, against the floor of its stack (bench/bare_webkit.c, main view made ahead), the two
taking turns on one private session (bench/harness.py).

    /usr/bin/python3 bench/idle_wakeups.py --binary build/quorvane-loomery \\
        --bare build/bench/bare_webkit [--runs 5] [--seconds 20] [--settle 5] \\
        [--baseline OLD/quorvane-loomery] [--trace strace.txt]

Each program runs with the link timer (bench/agents/link_timer.js) as its agents server, which
gives its link 0.3 s after its start and then stays quiet. Once the main window's first request
has reached the server and the window has had `--settle` seconds to paint and settle, the
context switches (voluntary and not) of every thread are read from
/proc/<pid>/task/<tid>/status, then again `--seconds` later: their growth per second is the
wakeups per second. Reported for the UI process (the program's own) and for its whole tree (the
web and network processes, the watchdog, the agents server). A thread born in between counts
whole, one that ended in between is lost. The shell's web process collects its garbage for
some seconds after its page has loaded (its HeapHelper threads): a short settle counts that.

Per run, on standard error: both figures, and the UI process's threads that woke, by name.
With --baseline, an earlier build of the shell takes its turns too, and the table gains its
column: a change's effect, measured in one run. With --trace FILE, after the last run of the
shell an strace -f -tt of its UI process over 10 s goes to FILE (strace itself makes the
threads it stops wake: read it for which calls return, not for how often).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from driver import link_written, shell_floor_baseline, timer_env  # noqa: E402
from harness import (Session, descendants, end_program, on_private_bus,  # noqa: E402
                     start_program)

LINK_DELAY_MS = 300
TRACE_S = 10


def switches(pids):
    """Context switches so far of each thread of `pids`, by (pid, tid), with the thread's name
    and its process's."""
    found = {}
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
        except OSError:
            continue
        for tid in threads:
            try:
                with open(f"/proc/{pid}/task/{tid}/status") as f:
                    fields = dict(line.split(":", 1) for line in f if ":" in line)
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                count = (int(fields["voluntary_ctxt_switches"]) +
                         int(fields["nonvoluntary_ctxt_switches"]))
            except (OSError, KeyError, ValueError):
                continue
            found[(pid, tid)] = (count, name, process)
    return found


def growth(before, after):
    """Per (pid, tid): the switches between two readings, with the names."""
    return {key: (count - before.get(key, (0,))[0], name, process)
            for key, (count, name, process) in after.items()}


def idle_run(argv, env, workdir, tag, seconds, settle, trace):
    env, result = timer_env(env, workdir, tag)
    env["QV_BENCH_LINK_DELAY_MS"] = str(LINK_DELAY_MS)
    start = time.monotonic()
    proc = start_program(argv, env)
    try:
        while not link_written(result):
            if proc.poll() is not None or time.monotonic() - start > 60:
                raise SystemExit(f"{tag}: no request at the agents server (status {proc.poll()})")
            time.sleep(0.05)
        time.sleep(settle)
        before = switches(descendants(proc.pid))
        time.sleep(seconds)
        grown = growth(before, switches(descendants(proc.pid)))
        if trace:
            with open(trace, "w") as out:
                subprocess.run(["timeout", "-s", "INT", str(TRACE_S), "strace", "-f", "-tt",
                                "-p", str(proc.pid)], stdout=out, stderr=out)
        if proc.poll() is not None:
            raise SystemExit(f"{tag}: ended while idle (status {proc.poll()})")
        ui = {key: v for key, v in grown.items() if key[0] == proc.pid}
        return {
            "ui": sum(v[0] for v in ui.values()) / seconds,
            "tree": sum(v[0] for v in grown.values()) / seconds,
            "threads": sorted(((v[0] / seconds, v[1]) for v in ui.values() if v[0] > 0),
                              reverse=True),
            "processes": by_process(grown, seconds),
        }
    finally:
        end_program(proc)


def by_process(grown, seconds):
    totals = {}
    for (pid, _), (count, _, process) in grown.items():
        totals[(pid, process)] = totals.get((pid, process), 0) + count
    return sorted(((count / seconds, process) for (_, process), count in totals.items()
                   if count > 0), reverse=True)


def main():
    on_private_bus()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--baseline", help="an earlier build of the shell, measured too")
    parser.add_argument("--trace", help="strace of the shell's UI process after its last run")
    args = parser.parse_args()
    variants = shell_floor_baseline(args)
    rows = {name: [] for name in variants}
    with Session("qv-idle-", runtime_dir=True) as session:
        for run in range(args.runs):
            order = list(variants.items()) if run % 2 == 0 else list(reversed(variants.items()))
            for name, argv in order:
                trace = args.trace if name == "shell" and run == args.runs - 1 else None
                row = idle_run(argv, session.env, session.home, f"{run}-{name}", args.seconds,
                               args.settle, trace)
                rows[name].append(row)
                threads = ", ".join(f"{n} {w:.2f}" for w, n in row["threads"])
                processes = ", ".join(f"{n} {w:.2f}" for w, n in row["processes"])
                print(f"run {run} {name}: UI process {row['ui']:.2f}/s, tree {row['tree']:.2f}/s"
                      f"\n  UI threads: {threads}\n  processes: {processes}",
                      file=sys.stderr, flush=True)

    print(f"{args.runs} runs each, interleaved, {args.seconds:.0f} s each from {args.settle:.0f} s "
          f"after the main window's first request; medians; floor = bench/bare_webkit.c, main "
          f"view made ahead; nproc {os.cpu_count()}")
    print()
    names = list(variants)
    print("| wakeups per second | " + " | ".join(names) + " | shell - floor | shell / floor |")
    print("|---|" + "---:|" * (len(names) + 2))
    for key, label in (("ui", "UI process"), ("tree", "whole tree")):
        value = {name: statistics.median(r[key] for r in rows[name]) for name in names}
        shell, floor = value["shell"], value["floor"]
        ratio = f"{shell / floor:.2f}" if floor > 0 else "-"
        print(f"| {label} | " + " | ".join(f"{value[name]:.2f}" for name in names) +
              f" | {shell - floor:+.2f} | {ratio} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
