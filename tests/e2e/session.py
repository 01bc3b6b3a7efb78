"""The session every end-to-end script runs its checks in, and the scripts' command line.

The outer process makes the run's folder with a private home and its XDG folders, starts the
display server (a private Xvfb, its number picked by -displayfd, or a script's own), and runs
the same script again with --inner under dbus-run-session, so the session bus, the
accessibility bus, the window manager and the shell all belong to this run alone. The inner
run starts the desktop's helpers, runs the script's checks and writes their results as it
goes; the outer run reads them back, prints the logs after a failure and gives the exit
status. Nothing of it outlives the outer process, however that ends: the display server gets
a parent-death signal, and a reaper in a session of its own (tests/support/reaper.py) ends
the session and removes the run's folder when the outer process dies before it could. The
system Python is needed: pyatspi comes from Debian, not from any virtual environment.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from typing import Callable

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "support"))
from checks import CheckFailed, Checks, finish, read_text, wait_for  # noqa: E402
from private_session import Reaper, private_home, start_xvfb, stop  # noqa: E402


def xvfb(env, workdir, timeout):
    """The X display of a run: a private Xvfb. Returns it and whether it leads a group."""
    proc, env["DISPLAY"] = start_xvfb(timeout, os.path.join(workdir, "xvfb.log"))
    return proc, False


@dataclass
class Script:
    """What one end-to-end script is, beside the shared session."""
    doc: str  # the script's docstring: its first line is its description
    path: str  # the script's file, run again inside the session
    checks: Callable  # checks(args, checks, started): the checks inside the session; every
    #                   process appended to `started` leads a group, ended after them
    folder: str  # prefix of the run's folder's name
    ran_to_the_end: str  # the check that fails when the session crashed or hung
    window_manager: bool = True  # openbox
    accessibility: bool = True  # the accessibility bus
    display: tuple = ("Xvfb", xvfb)  # its name, and start(env, workdir, timeout) -> (proc, leads a group)
    logs: tuple = ()  # (glob in the run's folder, characters) printed after a failure, beside session.log
    without_display: Callable = None  # without_display(args, checks, env, workdir), before the display
    add_arguments: Callable = None  # add_arguments(parser): the script's own
    inner_arguments: Callable = lambda args: []  # what of them goes to the run inside
    refusal: Callable = None  # refusal(args): exit status of a run that cannot be made here (it says why)
    length: float = 8  # how long the session may take, in --timeout's
    folder_mode: int = 0o700


# ---------------------------------------------------------------- the desktop (inner side)

def x_tool(*argv):
    done = subprocess.run(argv, capture_output=True, text=True, timeout=10)
    return done.stdout if done.returncode == 0 else ""


def prop(window, name):
    """Value part of `xprop -notype`, or None when the property is not set."""
    where = ["-root"] if window == "root" else ["-id", window]
    out = x_tool("xprop", *where, "-notype", name)
    # Plain values print as "NAME = v", window ids as "NAME: window id # v", absent ones as "NAME:  not found."
    match = re.search(r"^" + re.escape(name) + r"\s*(?:=|:\s*window id #)\s*(.*)$", out, re.M)
    return match.group(1).strip() if match else None


def bus_has_name(name):
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def start_accessibility(helpers, timeout):
    """The accessibility bus, appended to `helpers`, once it has its name."""
    helpers.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for("accessibility bus", lambda: (bus_has_name("org.a11y.Bus"), "org.a11y.Bus has no owner"),
             timeout, watch=helpers[-1])


def start_window_manager(helpers, timeout):
    """openbox, appended to `helpers`, once it manages the screen."""
    helpers.append(subprocess.Popen(["openbox", "--sm-disable", "--config-file", os.path.join(HERE, "openbox-rc.xml")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    wait_for("window manager", lambda: (prop("root", "_NET_SUPPORTING_WM_CHECK") is not None, "none"),
             timeout, watch=helpers[-1])


def ends_with_zero(proc, what, timeout, err_path=None):
    """`proc`, a program this run started, ends within `timeout` with status 0; a failure
    shows its standard error, kept at `err_path`."""
    said = lambda: f"; its stderr:\n{read_text(err_path)}" if err_path else ""  # noqa: E731
    try:
        status = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"{what} still runs {timeout:.0f} s later{said()}") from None
    if status != 0:
        raise CheckFailed(f"{what} ended with status {status}, expected 0{said()}")


def pyatspi_module():
    import pyatspi  # only now: it needs the accessibility bus started by the inner run
    return pyatspi


def inner(args, script):
    checks, helpers, started = Checks(args.results), [], []
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so `finally` still tidies up
    try:
        wanted = [(name, start) for name, start, on in
                  (("openbox", start_window_manager, script.window_manager),
                   ("the accessibility bus", start_accessibility, script.accessibility)) if on]
        try:
            for _, start in wanted:
                start(helpers, args.timeout)
        except Exception as failure:
            names = " and ".join(name for name, _ in wanted)
            checks.record(f"{names} start{'s' if len(wanted) == 1 else ''}", False, str(failure))
            return
        script.checks(args, checks, started)
    finally:
        for proc in started:
            stop(proc, group=True)
        for proc in reversed(helpers):
            stop(proc)


# ---------------------------------------------------------------- outer: display and session

def private_env(workdir):
    """An environment whose home, config, caches and runtime dir all live in the run's folder."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "NO_AT_BRIDGE", "DBUS_SESSION_BUS_ADDRESS",
                        "AT_SPI_BUS_ADDRESS", "XAUTHORITY", "SESSION_MANAGER")}
    env.update(private_home(workdir))
    env["QV_AGENTS_SCRIPT"] = os.path.join(workdir, "no-such-agents-script.js")
    env["GDK_BACKEND"] = "x11"
    # Not asked of the login shell: Debian's /etc/profile sets PATH whatever a check gave, and
    # whether a run is asked would hang on the terminal the tests were started from. The checks
    # of the login environment turn it on for their own runs.
    env["QV_LOGIN_ENVIRONMENT"] = "0"
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    env.setdefault("LANG", "C.UTF-8")
    return env


def outer(args, script):
    checks = Checks()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # so `finally` still ends what was started
    workdir = tempfile.mkdtemp(prefix=script.folder)
    os.chmod(workdir, script.folder_mode)
    server = session = None
    grouped = False
    reaper = Reaper()
    reaper.tell(f"path {workdir}")
    try:
        env = private_env(workdir)
        if script.without_display:
            script.without_display(args, checks, env, workdir)
        name, start = script.display
        try:
            server, grouped = start(env, workdir, args.timeout)
            reaper.tell(f"{'group' if grouped else 'pid'} {server.pid}")
        except (RuntimeError, OSError) as failure:
            checks.record(f"{name} starts", False, str(failure))
            return finish(checks)
        session = run_session(checks, args, script, env, workdir, reaper)
        if not checks.all_passed():
            for pattern, characters in (("session.log", 4000),) + tuple(script.logs):
                for path in sorted(glob.glob(os.path.join(workdir, pattern))):
                    print(f"--- {os.path.relpath(path, workdir)} ---\n{read_text(path)[-characters:]}", flush=True)
    finally:
        stop(session, group=True)
        stop(server, group=grouped)
        shutil.rmtree(workdir, ignore_errors=True)
        reaper.done()
    return finish(checks)


def run_session(checks, args, script, env, workdir, reaper):
    """Runs the script with --inner in a private session bus on the display that `env` names,
    waits for it, and adds the checks it wrote to `checks`. Returns the session's process, for
    the caller's clean-up; its standard error is in `workdir`/session.log."""
    results = os.path.join(workdir, "results.json")
    with open(os.path.join(workdir, "session.log"), "w") as log:
        session = subprocess.Popen(
            ["dbus-run-session", "--", "/usr/bin/python3", script.path, "--inner",
             "--binary", args.binary, "--workdir", workdir, "--results", results,
             "--timeout", str(args.timeout), *script.inner_arguments(args)],
            env=env, stderr=log, start_new_session=True)
    reaper.tell(f"group {session.pid}")
    try:
        session.wait(args.timeout * script.length)
    except subprocess.TimeoutExpired:
        stop(session, group=True)  # what it got through is still in the results file
    checks.results.extend(json.loads(read_text(results) or "[]"))
    # A session that crashed or hung must not read as a clean run of whatever checks it got through.
    if session.returncode != 0:
        checks.record(script.ran_to_the_end, False, f"the session ended with status {session.returncode}")
    return session


def main(script):
    """The command line of every end-to-end script: --binary and --timeout, the script's own
    arguments, and the hidden ones of the run inside the session."""
    parser = argparse.ArgumentParser(description=script.doc.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds to wait for each condition")
    if script.add_arguments:
        script.add_arguments(parser)
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--workdir", help=argparse.SUPPRESS)
    parser.add_argument("--results", help=argparse.SUPPRESS)
    args = parser.parse_args()
    args.binary = os.path.abspath(args.binary)
    if args.inner:
        inner(args, script)
        return 0
    if script.refusal and (status := script.refusal(args)) is not None:
        return status
    if not os.access(args.binary, os.X_OK):
        print(f"not an executable: {args.binary}\n0 passed, 1 failed")
        return 1
    return outer(args, script)
