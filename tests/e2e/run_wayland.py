#!/usr/bin/python3
"""End-to-end run of the shell as a native Wayland client, on a private headless weston.

    /usr/bin/python3 tests/e2e/run_wayland.py --binary build/quorvane-loomery

The session of session.py with weston for Xvfb (headless back end, a socket of this run's
own in a runtime folder of this run's own), and in it GDK_BACKEND=wayland and no X display at
all: a shell that fell back to X11 could not start.
What the user sees is read through the accessibility bus, as in run_e2e.py, whose helpers this
run shares. Windows cannot be moved or looked at from outside on Wayland; sizes and states
are checked through the window-state file, which the shell writes from what GTK reports.
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402  (the private session; it makes tests/support importable)
from checks import CheckFailed, read_text, wait_for  # noqa: E402
from private_session import dies_with, stop  # noqa: E402
from run_e2e import AGENTS, HEADING, STARTING_TEXT, TITLE, a11y_view  # noqa: E402
from session import ends_with_zero  # noqa: E402

STATE_KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated",
              "fullscreen"]


def frames_of(pyatspi, pid):
    """Names of the program's accessible frames, or None while the tree is not readable."""
    try:
        return a11y_view(pyatspi, pid)[0]
    except Exception:  # the tree changes under our feet while a page loads
        return None


def on_weston(args, checks, started):
    timeout = args.timeout
    state_file = os.path.join(os.environ["XDG_STATE_HOME"], "com.quorvane.loomery", ".window-state.json")

    def launch(script, name, fresh=True):
        for stale in ("silent.pid", "serve.pid", "serve.requests") if fresh else ():
            if os.path.exists(os.path.join(args.workdir, stale)):
                os.remove(os.path.join(args.workdir, stale))
        env = dict(os.environ, QV_AGENTS_SCRIPT=os.path.join(AGENTS, script), QV_E2E_DIR=args.workdir)
        with open(os.path.join(args.workdir, f"{name}-stderr.txt"), "w") as err:
            # In a session of its own, so that ending it ends the web processes too; and killed
            # with this process, which an accessibility call may keep from tidying up in time.
            proc = subprocess.Popen([args.binary], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                    start_new_session=True, preexec_fn=dies_with(os.getpid()))
        started.append(proc)
        return proc

    def quit_shell(proc, what):
        # No window manager to ask for a close: SIGTERM ends the shell the same orderly way.
        proc.send_signal(signal.SIGTERM)
        ends_with_zero(proc, what, timeout)

    pyatspi = session.pyatspi_module()
    first = {}

    def loading_page():
        proc = first["proc"] = launch("silent.js", "loading")

        def probe():
            try:
                frames, headings, texts = a11y_view(pyatspi, proc.pid)
            except Exception as error:
                return False, f"tree not readable yet ({error})"
            return (frames == [TITLE] and HEADING in headings and STARTING_TEXT in texts,
                    f"frames {frames}, headings {headings}, texts {texts[:12]}")
        wait_for(f"one frame {TITLE!r} with heading {HEADING!r} and text {STARTING_TEXT!r}", probe,
                 timeout, watch=proc)
    checks.run("on Wayland the loading window shows its page, read through the accessibility bus",
               loading_page)

    def second_launch():
        proc = first.get("proc")
        if proc is None or proc.poll() is not None:
            raise CheckFailed("the first copy is not running")
        # One copy, one window, one agents server: the first copy's stays the only one.
        pid_file = os.path.join(args.workdir, "silent.pid")
        server = wait_for("the first agents server's pid", lambda: (read_text(pid_file).strip().isdigit(),
                                                                     read_text(pid_file)), timeout, watch=proc)
        second = launch("silent.js", "second", fresh=False)
        ends_with_zero(second, "the second launch", timeout)
        time.sleep(0.5)  # a second server, were one started, would have written its pid by now
        if read_text(pid_file) != server:
            raise CheckFailed("a second agents server was started")
        frames = wait_for("the first copy's frames", lambda: ((f := frames_of(pyatspi, proc.pid)) is not None,
                                                             f), timeout, watch=proc)
        if frames != [TITLE]:
            raise CheckFailed(f"the first copy now has frames {frames}")
        quit_shell(proc, "the first copy")
        # Bringing the window forward is where X11's own calls were: none may reach a
        # Wayland window. (A compositor without a seat makes GTK and WebKit complain of
        # the missing keyboard; that one is theirs.)
        wrong = [line for line in read_text(os.path.join(args.workdir, "loading-stderr.txt")).splitlines()
                 if "CRITICAL" in line and "GDK_IS_SEAT (seat)" not in line]
        if wrong:
            raise CheckFailed("the first copy reported:\n" + "\n".join(wrong))
    checks.run("a second launch on Wayland hands over to the running copy and ends with status 0",
               second_launch)

    def sizes_and_states():
        # A main window saved at 900 x 640 at (150, 90): it comes back at that size; the
        # position is the compositor's business, so the saved one is kept as it was.
        record = dict(zip(STATE_KEYS, [900, 640, 150, 90, 150, 90, False, True, True, False]))
        for maximized in (False, True):
            os.makedirs(os.path.dirname(state_file), mode=0o700, exist_ok=True)
            with open(state_file, "w") as out:
                json.dump({"main": dict(record, maximized=maximized)}, out)
            proc = launch("serve.js", f"main-{maximized}")
            requests = os.path.join(args.workdir, "serve.requests")
            wait_for("the main window's request at the agents server",
                     lambda: ("GET /" in read_text(requests).splitlines(), read_text(requests) or "no request"),
                     timeout, watch=proc)
            wait_for("the main window alone", lambda: ((f := frames_of(pyatspi, proc.pid)) == [TITLE], f),
                     timeout, watch=proc)
            quit_shell(proc, "the shell with its main window")
            saved = (json.loads(read_text(state_file) or "{}") or {}).get("main")
            expected = dict(record, maximized=maximized)
            if saved != expected:
                raise CheckFailed(f"saved main {saved}, expected {expected}")
    checks.run("on Wayland the main window comes back at its saved size, maximised or not",
               sizes_and_states)


def start_weston(env, workdir, timeout):
    """Starts a headless weston on a socket of its own in env's runtime folder."""
    socket = f"qv-e2e-{os.getpid()}"
    log = open(os.path.join(workdir, "weston.log"), "w")
    weston = subprocess.Popen(["weston", "--backend=headless-backend.so", f"--socket={socket}", "--idle-time=0",
                               "--width=1280", "--height=1024"], env=env, stdout=log, stderr=log,
                              preexec_fn=dies_with(os.getpid()), start_new_session=True)
    log.close()
    path = os.path.join(env["XDG_RUNTIME_DIR"], socket)
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if weston.poll() is not None or time.monotonic() > deadline:
            stop(weston, group=True)
            raise RuntimeError(f"weston made no socket {path}:\n{read_text(os.path.join(workdir, 'weston.log'))}")
        time.sleep(0.05)
    return weston, socket


def weston(env, workdir, timeout):
    """The display of a Wayland run: GDK on Wayland alone, and weston, which leads a group."""
    env["GDK_BACKEND"] = "wayland"
    proc, env["WAYLAND_DISPLAY"] = start_weston(env, workdir, timeout)
    return proc, True


SCRIPT = session.Script(doc=__doc__, path=os.path.abspath(__file__), checks=on_weston, folder="qv-wayland-",
                        ran_to_the_end="checks on weston ran to the end", window_manager=False,
                        display=("weston", weston), logs=(("weston.log", 2000),))

if __name__ == "__main__":
    sys.exit(session.main(SCRIPT))
