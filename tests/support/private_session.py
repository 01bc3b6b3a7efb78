#!/usr/bin/python3
"""A run's own display, session bus and home, for the tests and the benchmarks: the one way
they start Xvfb and end what they started.

    /usr/bin/python3 tests/support/private_session.py COMMAND [ARGUMENT...]

(tests/with-xvfb.sh) runs COMMAND on a private Xvfb, numbered by Xvfb itself (-displayfd) so
that parallel runs on a shared machine never meet, with a private session bus (without one,
GLib would autolaunch a bus daemon that outlives the run), and a private home with private
XDG folders, so that nothing a test does lands in the user's own; its exit status is
COMMAND's. It ends only what it started, and that even when it is killed with SIGKILL: Xvfb
gets a parent-death signal, and a reaper in a session of its own (reaper.py) ends the rest
when this process's pipe to it closes without a "done".
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from checks import read_text

HERE = os.path.dirname(os.path.abspath(__file__))
REAPER = os.path.join(HERE, "reaper.py")
PR_SET_PDEATHSIG = 1
XVFB_LOG = "xvfb.log"


def dies_with(parent):
    """A preexec_fn: the child gets SIGKILL when `parent` (this single-threaded process) dies."""
    libc = ctypes.CDLL(None, use_errno=True)  # loaded before the fork, not in the child

    def arm():
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
        if os.getppid() != parent:  # the parent died before the signal was armed
            os.kill(os.getpid(), signal.SIGKILL)
    return arm


class Reaper:
    """Ends what this run started when this process dies without tidying up itself."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", REAPER], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, start_new_session=True, text=True)

    def tell(self, line):
        """One line of reaper.py's language ("group <pgid>", "pid <pid>", "path <folder>")."""
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except OSError:  # the reaper is gone: what it was told is this run's to end now
            pass

    def done(self):
        """Everything was ended here: the reaper forgets it all and exits."""
        self.tell("done")
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def start_xvfb(timeout, log_path=None):
    """Starts Xvfb on a display number of its own choosing, killed with this process; returns
    (process, ':N'). Its output goes to `log_path` (nowhere without one)."""
    read_end, write_end = os.pipe()
    log = open(log_path or os.devnull, "w")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                            stdout=log, stderr=log, preexec_fn=dies_with(os.getpid()))
    os.close(write_end)
    log.close()
    got, deadline = b"", time.monotonic() + timeout
    while not got.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.05)
        if ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break  # Xvfb went away before naming a display
            got += chunk
    os.close(read_end)
    if not got.strip().isdigit():
        stop(xvfb)
        said = read_text(log_path) if log_path else ""
        raise RuntimeError(f"Xvfb gave no display number{':' if said else ''}\n{said}".rstrip())
    return xvfb, ":" + got.decode().strip()


def private_home(folder, runtime=True):
    """A home with its XDG folders in `folder`, each made private to the user, and the runtime
    folder beside it (without `runtime`, the user's own stays); returns their variables."""
    places = {"HOME": "home", "XDG_CONFIG_HOME": "home/.config", "XDG_DATA_HOME": "home/.local/share",
              "XDG_CACHE_HOME": "home/.cache", "XDG_STATE_HOME": "home/.local/state"}
    if runtime:
        places["XDG_RUNTIME_DIR"] = "runtime"
    variables = {}
    for variable, place in places.items():
        variables[variable] = os.path.join(folder, place)
        os.makedirs(variables[variable], mode=0o700, exist_ok=True)
    os.chmod(os.path.join(folder, "home", ".local"), 0o700)  # made on the way, with the umask's mode
    return variables


def stop(proc, group=False, grace=5):
    """Ends a process this run started: SIGTERM, SIGKILL `grace` seconds later if it is still
    there. With `group`, the process leads a process group of its own, and the whole group is
    ended so, what its leader left in it too."""
    if proc is None:
        return
    if not group:
        if proc.poll() is not None:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            proc.send_signal(sig)
            try:
                proc.wait(grace)
                return
            except subprocess.TimeoutExpired:
                pass
        return
    deadline = time.monotonic() + grace
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        # The group lives as long as any member does (its leader until it is collected).
        while proc.poll() is None or os.killpg(proc.pid, 0) is None:
            if time.monotonic() > deadline:
                os.killpg(proc.pid, signal.SIGKILL)
                break
            time.sleep(0.05)
    except (ProcessLookupError, PermissionError):
        pass  # the group is gone
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        pass


def run(command):
    """tests/with-xvfb.sh: `command` on a display, bus and home of its own; its exit status."""
    work = tempfile.mkdtemp(prefix="qv-xvfb.")
    reaper = Reaper()
    reaper.tell(f"path {work}")
    xvfb = session = None
    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129)):
        signal.signal(sig, lambda *_, status=status: sys.exit(status))  # `finally` ends what was started
    try:
        try:
            xvfb, display = start_xvfb(10)
        except (RuntimeError, OSError) as failure:
            print(f"with-xvfb.sh: {failure}", file=sys.stderr)
            return 1
        reaper.tell(f"pid {xvfb.pid}")
        # The login shell is not asked (as in tests/e2e/session.py): /etc/profile would put its
        # PATH before the command's own.
        env = dict(os.environ, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1", QV_LOGIN_ENVIRONMENT="0",
                   **private_home(work))
        env.pop("WAYLAND_DISPLAY", None)
        session = subprocess.Popen(["dbus-run-session", "--", *command], env=env, start_new_session=True)
        reaper.tell(f"group {session.pid}")
        status = session.wait()
        return status if status >= 0 else 128 - status
    finally:
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, signal.SIG_IGN)  # a second signal must not cut the tidying short
        stop(session, group=True)  # what the command left in its group goes too
        stop(xvfb)
        shutil.rmtree(work, ignore_errors=True)
        reaper.done()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: with-xvfb.sh COMMAND [ARGUMENT...]")
    sys.exit(run(sys.argv[1:]))
