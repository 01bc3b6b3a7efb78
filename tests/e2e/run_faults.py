#!/usr/bin/python3
"""Fault campaign: the real shell, fake agents servers, and everything that can go wrong.

    /usr/bin/python3 tests/e2e/run_faults.py --binary build/quorvane-loomery [--only WORD]

Runs in the session of session.py (a private Xvfb picked by -displayfd, a private session bus
with the accessibility bus, openbox, a reaper for a killed run) with run_e2e.py's probes. Each check names
a fault, drives the shell into it and says what the shell must do and what must be left. Cases
about file modes run the shell as the user "nobody" (root reads and writes anything); the
full-disk case mounts a tmpfs of a few KiB and is skipped where that is not allowed.
"""
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_e2e as e2e  # noqa: E402  (the probes)
import session  # noqa: E402  (the private session; it makes tests/support importable)
from checks import CheckFailed, read_text, wait_for  # noqa: E402
from private_session import stop  # noqa: E402
from run_e2e import client_geometry, windows_of  # noqa: E402

AGENTS = e2e.AGENTS
NOBODY = 65534
RUNTIME_NAME = "com.quorvane.loomery"
STATE_NAME = os.path.join("com.quorvane.loomery", ".window-state.json")
RESTART = "Quit and open the app again to restart it."
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "runtime error:", "WARNING: ThreadSanitizer", "ERROR: LeakSanitizer")


class Run:
    """What every case needs: the checks, the arguments, the environment, started processes."""

    def __init__(self, args, checks, pyatspi):
        self.args, self.checks, self.pyatspi = args, checks, pyatspi
        self.timeout = args.timeout
        self.env = dict(os.environ)
        self.started = []
        self.count = 0
        os.makedirs(os.path.join(args.workdir, "faults"), exist_ok=True)
        os.chmod(os.path.join(args.workdir, "faults"), 0o711)  # "nobody" passes to folders of its own

    def folder(self, name, owner=None):
        path = os.path.join(self.args.workdir, "faults", name)
        os.makedirs(path, mode=0o700, exist_ok=True)
        if owner is not None:
            os.chown(path, owner, owner)
        return path

    def launch(self, script, env=None, as_nobody=False, extra=(), wrapper=()):
        """The shell with a fake agents server; stderr kept in a file of its own. `wrapper`
        runs before it and must end by exec'ing it (the shell keeps the process id)."""
        self.count += 1
        env = dict(env or self.env)
        if script is not None:
            env["QV_AGENTS_SCRIPT"] = os.path.join(AGENTS, script)
            env.setdefault("QV_E2E_DIR", self.folder("e2e"))
        err_path = os.path.join(self.args.workdir, "faults", f"shell-{self.count}-stderr.txt")
        os.makedirs(os.path.dirname(err_path), exist_ok=True)
        prefix = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if as_nobody else []
        with open(err_path, "w") as err:
            proc = subprocess.Popen(prefix + [*wrapper, self.args.binary, *extra], env=env, stdout=subprocess.DEVNULL,
                                    stderr=err, start_new_session=True)
        proc.err_path = err_path
        self.started.append(proc)
        return proc

    def stderr_of(self, proc):
        return read_text(proc.err_path)

    def one_window(self, proc):
        return wait_for("one managed window of the shell", lambda: (len(w := windows_of(proc.pid)) == 1, w),
                        self.timeout, watch=proc)[0]

    def main_window(self, proc):
        """The shell's one window once it is the main window (larger than the loading one)."""
        def probe():
            found = windows_of(proc.pid)
            sizes = [client_geometry(w) for w in found]
            return (len(found) == 1 and sizes[0] is not None and sizes[0][2:] != e2e.CLIENT_SIZE,
                    f"windows {found}, client areas {sizes}")
        wait_for("the main window alone", probe, self.timeout, watch=proc)
        return windows_of(proc.pid)[0]

    def texts(self, proc, *wanted):
        """Waits until the shell's accessible tree shows every one of `wanted`."""
        def probe():
            try:
                _, _, texts = e2e.a11y_view(self.pyatspi, proc.pid)
            except Exception as error:
                return False, f"tree not readable yet ({error})"
            seen = " | ".join(texts)
            return all(w in seen for w in wanted), f"texts {texts[:16]}"
        wait_for(f"texts {wanted}", probe, self.timeout, watch=proc)

    def close(self, proc, window, within=None):
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        return self.ends(proc, 0, within)

    def ends(self, proc, expected, within=None):
        within = within or self.timeout
        try:
            status = proc.wait(within)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"still running {within:.0f} s later; stderr:\n{self.stderr_of(proc)}") from None
        if expected is not None and status != expected:
            raise CheckFailed(f"status {status}, expected {expected}; stderr:\n{self.stderr_of(proc)}")
        return status

    def server(self, name, proc=None):
        path = os.path.join(self.env_dir(), name + ".pid")
        text = wait_for(f"{name}.pid", lambda: (read_text(path).strip().isdigit(), read_text(path)),
                        self.timeout, watch=proc)
        return int(text)

    def env_dir(self):
        return self.folder("e2e")

    def fresh(self, *names):
        for name in names:
            path = os.path.join(self.env_dir(), name)
            if os.path.exists(path):
                os.remove(path)

    def gone_within(self, pids, group, seconds):
        """Every one of `pids` and every member of `group` gone within `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            left = [p for p in pids if e2e.alive(p)] + (e2e.group_members(group) if group else [])
            if not left:
                return
            if time.monotonic() > deadline:
                raise CheckFailed(f"{seconds} s later, still there: {left}")
            time.sleep(0.05)

    def case(self, name, body):
        """Runs one check; whatever it started is ended after it, pass or fail. A sanitizer's
        report on the standard error of any shell it started fails it too."""
        def checked():
            body()
            for proc in self.started:
                if proc.poll() is None:
                    continue
                err = self.stderr_of(proc)
                if any(mark in err for mark in SANITIZER_MARKS):
                    raise CheckFailed(f"a sanitizer report from {proc.args}:\n{err[-3000:]}")
        try:
            self.checks.run(name, checked)
        finally:
            self.finish()

    def finish(self):
        for proc in self.started:
            stop(proc, group=True)
        self.started = []


def peak_memory_kib(pid):
    for line in read_text(f"/proc/{pid}/status").splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    return None


# ---------------------------------------------------------------- the agents server's faults

def server_faults(run):
    checks, timeout = run.checks, run.timeout

    def crash_before_link():
        run.fresh("crash_early.pid")
        proc = run.launch("crash_early.js")
        run.texts(proc, "Loomery could not start", f"The Loomery exited (signal: 9 (SIGKILL)). {RESTART}")
        run.close(proc, run.one_window(proc))
    run.case("crash before the link: Notice \"Loomery could not start\" with the signal", crash_before_link)

    def crash_after_link():
        run.fresh("crash_late.pid", "crash_late.requests")
        proc = run.launch("crash_late.js")
        window = run.main_window(proc)
        run.texts(proc, "Loomery stopped", f"The Loomery exited (signal: 9 (SIGKILL)). {RESTART}")
        if windows_of(proc.pid) != [window]:
            raise CheckFailed(f"windows {windows_of(proc.pid)}, expected the main window {window} alone")
        run.close(proc, window)
    run.case("crash after the link: Notice \"Loomery stopped\" in the main window", crash_after_link)

    def crash_in_hand_over():
        run.fresh("crash_handover.count")
        proc = run.launch("crash_handover.js")
        run.texts(proc, "Loomery could not start", f"The Loomery exited (signal: 9 (SIGKILL)). {RESTART}")
        starts = read_text(os.path.join(run.env_dir(), "crash_handover.count")).strip()
        if starts != "2":
            raise CheckFailed(f"{starts} starts, expected 2 (the hand-over, then the crash)")
        run.close(proc, run.one_window(proc))
    run.case("crash during a hand-over: the restarted server's crash is a Notice, no third start",
               crash_in_hand_over)

    def link_and_exit():
        proc = run.launch("link_exit.js")
        run.texts(proc, "Loomery stopped", f"The Loomery exited (exit code: 1). {RESTART}", "gone at once")
        window = run.main_window(proc)
        run.close(proc, window)
    run.case("link and exit in the same instant: the Notice reaches the main window", link_and_exit)

    def stubborn_close():
        run.fresh("stubborn.pid", "stubborn.helper.pid", "stubborn.requests")
        proc = run.launch("stubborn.js")
        window = run.main_window(proc)
        group = run.server("stubborn", proc)
        helper = int(read_text(os.path.join(run.env_dir(), "stubborn.helper.pid")))
        # SIGTERM is ignored: the second termination 5 s later ends them.
        run.close(proc, window, within=timeout)
        run.gone_within([group, helper], group, 1)
    run.case("closing with a server that ignores SIGTERM: status 0, its whole group gone", stubborn_close)

    def second_interrupt():
        run.fresh("stubborn.pid", "stubborn.helper.pid", "stubborn.requests")
        proc = run.launch("stubborn.js")
        run.main_window(proc)
        group = run.server("stubborn", proc)
        helper = int(read_text(os.path.join(run.env_dir(), "stubborn.helper.pid")))
        os.kill(proc.pid, signal.SIGINT)
        time.sleep(1)  # the stop is under way, waiting for a server that ignores SIGTERM
        os.kill(proc.pid, signal.SIGINT)
        status = run.ends(proc, None)
        if status != -signal.SIGINT:
            raise CheckFailed(f"status {status}, expected the second Ctrl-C's own end ({-signal.SIGINT})")
        run.gone_within([group, helper], group, 6)
    run.case("a second Ctrl-C during the stop ends the shell; nothing of the group after 6 s", second_interrupt)

    def children_left_in_group():
        run.fresh("leave_group.pid", "leave_group.requests", "leave_group.stay.pid", "leave_group.own.pid")
        proc = run.launch("leave_group.js")
        window = run.main_window(proc)
        group = run.server("leave_group", proc)
        stay = int(read_text(os.path.join(run.env_dir(), "leave_group.stay.pid")))
        own = int(read_text(os.path.join(run.env_dir(), "leave_group.own.pid")))
        try:
            # Collected by the shell (its zombie gone): the slot is empty, and at the close only
            # the process layer's watchdog can still end the group.
            wait_for("the server's exit, seen by the shell", lambda: (not os.path.exists(f"/proc/{group}"), group),
                     timeout)
            if not e2e.alive(stay):
                raise CheckFailed("the child in the server's group ended with the server; nothing to test")
            run.close(proc, window)
            run.gone_within([stay], group, 6)
            if not e2e.alive(own):
                raise CheckFailed("the child in a session of its own was ended too")
        finally:
            for pid in (stay, own):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
    run.case("at the shell's exit, what remains of the last server's group is ended; a session of its own is not",
               children_left_in_group)

    def flood():
        # The shell's peak memory on a plain run first, then with the flood.
        proc = run.launch("serve.js")
        window = run.main_window(proc)
        base = peak_memory_kib(proc.pid)
        run.close(proc, window)
        env = dict(run.env)
        # AddressSanitizer keeps freed memory aside for a while; what is measured here is ours.
        env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4").lstrip(":")
        run.fresh("flood.pid", "flood.requests")
        proc = run.launch("flood.js", env=env)
        wait_for("the main window's request after the flood",
                 lambda: (read_text(os.path.join(run.env_dir(), "flood.requests")) != "", "no request yet"),
                 timeout * 6, watch=proc)
        window = run.main_window(proc)
        peak = peak_memory_kib(proc.pid)
        print(f"      peak memory: {base} KiB on a plain run, {peak} KiB after 700 MB of output", flush=True)
        if base is None or peak is None or peak > base + 64 * 1024:
            raise CheckFailed(f"peak memory {peak} KiB against {base} KiB on a plain run")
        run.close(proc, window)
    run.case("300 MB on each stream and a 100 MB line: the link is found, memory stays bounded", flood)


# ---------------------------------------------------------------- the shell's own faults

def shell_faults(run):
    checks, timeout = run.checks, run.timeout

    def x_connection_broken():
        run.fresh("serve.pid", "serve.requests")
        proc = run.launch("serve.js")
        window = run.main_window(proc)
        group = run.server("serve", proc)
        subprocess.run(["xkill", "-id", window], check=True, timeout=10, capture_output=True)
        run.ends(proc, None)
        run.gone_within([group], group, 6)
    run.case("the X connection broken: the shell ends and its server's group is gone within 6 s",
               x_connection_broken)

    def without_bubblewrap():
        # WebKit ends the whole program (status 133) when its bubblewrap cannot start. A
        # bubblewrap of our own in the real one's place, in a mount namespace of the shell's own.
        fakes = (("fails", "#!/bin/sh\necho 'bwrap: No permissions to create new namespace' >&2\nexit 1\n", 0o755,
                  "bubblewrap cannot make the namespaces it needs (bwrap: No permissions to create new namespace)"),
                 ("hangs", "#!/bin/sh\nexec sleep 600\n", 0o755, "/usr/bin/bwrap did not finish within"),
                 ("cannot be run", "not a program\n", 0o644, "cannot run /usr/bin/bwrap"))
        for what, text, mode, why in fakes:
            fake = os.path.join(run.folder("fake-bwrap"), what.replace(" ", "-"))
            with open(fake, "w") as f:
                f.write(text)
            os.chmod(fake, mode)
            wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount --bind "$0" /usr/bin/bwrap && exec "$@"', fake]
            proc = run.launch("silent.js", env=dict(run.env, XDG_RUNTIME_DIR=run.folder("runtime-fake-bwrap")),
                              wrapper=wrapper)
            window = run.one_window(proc)
            err = run.stderr_of(proc)
            line = f"Quorvane Loomery: the pages run without their sandbox: {why}"
            if err.count("\n") != 1 or not err.startswith(line):
                raise CheckFailed(f"a bubblewrap that {what}: stderr {err!r}, expected one line {line!r}...")
            run.close(proc, window)
    run.case("a bubblewrap that fails, hangs or cannot be run: the shell starts without the sandbox, "
             "says so in one line, and its window shows", without_bubblewrap)

    def twenty_at_once():
        env = dict(run.env, XDG_RUNTIME_DIR=run.folder("runtime-twenty"))
        copies = [run.launch("silent.js", env=env) for _ in range(20)]
        deadline = time.monotonic() + timeout * 2
        while time.monotonic() < deadline and sum(p.poll() is None for p in copies) > 1:
            time.sleep(0.05)
        running = [p for p in copies if p.poll() is None]
        statuses = sorted(p.returncode for p in copies if p.poll() is not None)
        if len(running) != 1 or statuses != [0] * 19:
            raise CheckFailed(f"{len(running)} copies still run; the others ended with {statuses}")
        time.sleep(1)  # a window that a second copy opened would be up by now
        windows = [w for p in copies for w in windows_of(p.pid)]
        window = run.one_window(running[0])
        if windows and windows != [window]:
            raise CheckFailed(f"windows {windows}")
        run.close(running[0], window)
    run.case("20 copies at once: one window, every other copy ends with status 0", twenty_at_once)

    def copy_while_closing():
        env = dict(run.env, XDG_RUNTIME_DIR=run.folder("runtime-closing"))
        run.fresh("stubborn.pid", "stubborn.helper.pid", "stubborn.requests")
        first = run.launch("stubborn.js", env=env)
        window = run.main_window(first)
        socket = os.path.join(env["XDG_RUNTIME_DIR"], RUNTIME_NAME + "-siw")
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        # The first copy has given up its socket and now waits up to 5 s for a server that
        # ignores SIGTERM; its window is gone meanwhile, not frozen on the screen.
        wait_for("the first copy's socket gone", lambda: (not os.path.exists(socket), socket), timeout, watch=first)
        wait_for("the first copy's window gone", lambda: (not windows_of(first.pid), windows_of(first.pid)),
                 timeout, watch=first)
        second = run.launch("silent.js", env=env)
        run.ends(first, 0)
        window = run.one_window(second)
        run.close(second, window)
    run.case("a copy started while the first is closing starts as the first copy", copy_while_closing)

    def quiet_connections():
        env = dict(run.env, XDG_RUNTIME_DIR=run.folder("runtime-quiet"))
        first = run.launch("silent.js", env=env)
        window = run.one_window(first)
        wait_for("a first frame", lambda: (e2e.frame_of(window) is not None, None), timeout, watch=first)
        subprocess.run(["xdotool", "windowminimize", window], check=True, timeout=10)
        wait_for("the window minimised", lambda: (e2e.window_state(window) == "Iconic", e2e.window_state(window)),
                 timeout, watch=first)
        # More connections than the first copy serves at once, kept open: one silent, the others
        # quiet after a frame of a kind it does not know (answered, then nothing more).
        path = os.path.join(env["XDG_RUNTIME_DIR"], RUNTIME_NAME + "-siw")
        held = []
        try:
            for i in range(17):
                peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                held.append(peer)
                peer.connect(path)
                if i < 16:
                    peer.sendall(struct.pack("<II", 4242, 4) + b"hold")
            second = run.launch("silent.js", env=env)
            run.ends(second, 0)
            if windows_of(second.pid):
                raise CheckFailed("the second launch made a window of its own")
            wait_for("the running window brought forward",
                     lambda: (e2e.window_state(window) == "Normal", e2e.window_state(window)), timeout, watch=first)
        finally:
            for peer in held:
                peer.close()
        run.close(first, window)
    run.case("17 quiet connections to the socket: a second launch still brings the window forward, status 0",
             quiet_connections)

    def long_runtime_folder():
        # Too long for a socket's address (107 bytes), the runtime folder and the home alike: both
        # copies use the folder of the shell's own in the home's cache, and find each other there.
        def long_folder(folder, length):
            while len(folder) <= length:
                folder = os.path.join(folder, "a-folder-of-some-length")
                os.makedirs(folder, mode=0o700, exist_ok=True)
            return folder
        home = long_folder(run.folder("home-long"), 300)
        env = dict(run.env, XDG_RUNTIME_DIR=long_folder(run.folder("runtime-long"), 120), HOME=home)
        del env["XDG_CACHE_HOME"]
        folder = runtime_folder_in(os.path.join(home, ".cache"))
        first = run.launch("silent.js", env=env)
        window = run.one_window(first)
        if not os.path.exists(os.path.join(folder, RUNTIME_NAME + "-siw")):
            raise CheckFailed(f"no socket in {folder}: {os.listdir(folder) if os.path.isdir(folder) else None}")
        second = run.launch("silent.js", env=env)
        run.ends(second, 0)
        if windows_of(second.pid):
            raise CheckFailed("the second launch made a window of its own")
        run.close(first, window)
    run.case("a runtime folder and a home too long for the socket's path: the folder in the home's cache is used, "
             "a second launch hands over", long_runtime_folder)

    def home_unset():
        env = {k: v for k, v in run.env.items() if k != "HOME"}
        proc = run.launch("serve.js", env=env)
        run.close(proc, run.main_window(proc))
    run.case("HOME unset: the shell runs as usual", home_unset)

    def long_path():
        node_dir = os.path.dirname(shutil.which("node"))
        path = ":".join(f"/nx/{i}" for i in range(10000)) + ":" + node_dir
        proc = run.launch("serve.js", env=dict(run.env, PATH=path))
        run.close(proc, run.main_window(proc))
    run.case("PATH with 10,000 entries: Node.js is found and the server starts", long_path)

    def not_utf8():
        home = os.path.join(run.folder("home-bytes").encode(), b"h\xff")
        os.makedirs(home, exist_ok=True)
        env = {k.encode(): v.encode() for k, v in run.env.items()}
        env.update({b"HOME": home, b"QV_FAULT": b"\xff\xfe\xc3", b"QV_AGENTS_SCRIPT": os.path.join(AGENTS, "serve.js").encode(),
                    b"QV_E2E_DIR": run.env_dir().encode()})
        proc = run.launch(None, env=env)
        run.close(proc, run.main_window(proc))
        # The variable is passed over for the script beside the program (the demo one in a build).
        env[b"QV_AGENTS_SCRIPT"] = b"/nowhere/\xff.js"
        proc = run.launch(None, env=env)
        if os.path.exists(os.path.join(os.path.dirname(run.args.binary), "quorvane-agents.js")):
            window = run.main_window(proc)
        else:
            run.texts(proc, "The Loomery file is missing from this app", "quorvane-agents.js")
            window = run.one_window(proc)
        run.close(proc, window)
    run.case("values that are not UTF-8: the shell runs; a script path that is not UTF-8 is not used",
             not_utf8)

    def script_path_as_text():
        # Shell syntax in the script's path: it is one argument, never a command line.
        folder = run.folder("odd paths")
        odd = os.path.join(folder, "a b;$(touch ran)`touch ran`'\"&.js")
        shutil.copy(os.path.join(AGENTS, "serve.js"), odd)
        proc = run.launch(None, env=dict(run.env, QV_AGENTS_SCRIPT=odd, QV_E2E_DIR=run.env_dir()))
        run.close(proc, run.main_window(proc))
        if os.path.exists(os.path.join(folder, "ran")) or os.path.exists(os.path.join(run.env_dir(), "ran")):
            raise CheckFailed("a command in the script's path ran")
        # Markup in a path that the Notice names: shown as it is.
        markup = "/nowhere/<b>bold</b>&amp;<img src=x onerror=alert(1)>.js"
        proc = run.launch(None, env=dict(run.env, QV_AGENTS_SCRIPT=markup))
        run.texts(proc, "The Loomery file is missing from this app", f"Expected it at {markup}. Reinstall Loomery.")
        run.close(proc, run.one_window(proc))
    run.case("shell syntax and markup in the script's path: one argument, shown as text", script_path_as_text)


# ---------------------------------------------------------------- files and folders

def runtime_folder_in(cache_home):
    """The shell's own folder for its lock and socket when XDG_RUNTIME_DIR is not usable: in the
    application's cache folder, named after the host (bytes other than letters, digits and
    ".-_" as %XX)."""
    host = "".join(chr(b) if chr(b).isascii() and (chr(b).isalnum() or chr(b) in ".-_") else f"%{b:02X}"
                   for b in socket.gethostname().encode())
    return os.path.join(cache_home, RUNTIME_NAME, "runtime-" + host)


def remove_path(path):
    """Whatever is at `path`: a link, a file or a folder with everything in it."""
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    else:
        shutil.rmtree(path, ignore_errors=True)


def nobody_env(run, name):
    """An environment for the shell run as "nobody": a home and state folder of its own, no
    session bus (it belongs to root), no accessibility bridge."""
    home = run.folder(f"{name}-home", owner=NOBODY)
    env = {k: v for k, v in run.env.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/state",
               XDG_RUNTIME_DIR=run.folder(f"{name}-runtime", owner=NOBODY), NO_AT_BRIDGE="1",
               QV_E2E_DIR=run.folder(f"{name}-e2e", owner=NOBODY))
    return env


def state_faults(run):
    checks = run.checks
    record = {"width": 520, "height": 420, "x": 233, "y": 157, "prev_x": 0, "prev_y": 0,
              "maximized": False, "visible": True, "decorated": True, "fullscreen": False}
    good = json.dumps({"loading": record}, indent=2)

    def run_once(env, as_nobody=False):
        proc = run.launch("silent.js", env=env, as_nobody=as_nobody)
        run.close(proc, run.one_window(proc))

    # What may be beside the state file: the agents server's log lives in the same folder.
    expected = (".window-state.json", "filler", "agents-server.log", "agents-server.log.1")

    def leftovers(folder):
        return [n for n in os.listdir(folder) if n not in expected] if os.path.isdir(folder) else []

    def garbage():
        env = dict(run.env, XDG_STATE_HOME=run.folder("state-garbage"))
        path = os.path.join(env["XDG_STATE_HOME"], STATE_NAME)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"\xff{\"loading\": [garbage")
        run_once(env)
        saved = json.loads(read_text(path) or "null")
        if not isinstance(saved, dict) or "loading" not in saved:
            raise CheckFailed(f"the damaged file was not replaced: {read_text(path)!r}")
    run.case("state file of garbage: the shell starts, the file is replaced at exit", garbage)

    def directory():
        env = dict(run.env, XDG_STATE_HOME=run.folder("state-directory"))
        path = os.path.join(env["XDG_STATE_HOME"], STATE_NAME)
        os.makedirs(os.path.join(path, "inside"), exist_ok=True)
        run_once(env)
        if not os.path.isdir(os.path.join(path, "inside")) or leftovers(os.path.dirname(path)):
            raise CheckFailed(f"the folder in the file's place changed: {os.listdir(os.path.dirname(path))}")
    run.case("a folder in the state file's place: the shell runs, the folder is left alone", directory)

    def unreadable():
        env = nobody_env(run, "unreadable")
        path = os.path.join(env["XDG_STATE_HOME"], STATE_NAME)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        for folder in (env["XDG_STATE_HOME"], os.path.dirname(path)):
            os.chown(folder, NOBODY, NOBODY)
        with open(path, "w") as f:
            f.write(good)
        os.chown(path, NOBODY, NOBODY)
        os.chmod(path, 0)
        run_once(env, as_nobody=True)
        saved = json.loads(read_text(path) or "null")
        if not isinstance(saved, dict) or "loading" not in saved or leftovers(os.path.dirname(path)):
            raise CheckFailed(f"state folder {os.listdir(os.path.dirname(path))}, file {read_text(path)!r}")
        if os.stat(path).st_mode & 0o777 != 0o600:
            raise CheckFailed(f"the new file has mode {oct(os.stat(path).st_mode & 0o777)}, expected 0o600")
    run.case("an unreadable state file (as a user): the shell runs and writes a fresh one, mode 0600", unreadable)

    def read_only_folder():
        env = nobody_env(run, "read-only")
        path = os.path.join(env["XDG_STATE_HOME"], STATE_NAME)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(good)
        for item in (env["XDG_STATE_HOME"], os.path.dirname(path), path):
            os.chown(item, NOBODY, NOBODY)
        os.chmod(os.path.dirname(path), 0o500)
        proc = run.launch("silent.js", env=env, as_nobody=True)
        window = run.one_window(proc)
        # The saved place is still read and given back.
        wait_for("the window at its saved place", lambda: (e2e.frame_of(window) == (233, 157), e2e.frame_of(window)),
                 run.timeout, watch=proc)
        subprocess.run(["xdotool", "windowmove", window, "50", "60"], check=True, timeout=10)
        run.close(proc, window)
        if read_text(path) != good or leftovers(os.path.dirname(path)):
            raise CheckFailed(f"state folder {os.listdir(os.path.dirname(path))}, file {read_text(path)!r}")
    run.case("a read-only state folder (as a user): the old file stays whole, nothing is left beside it",
               read_only_folder)

    def disk_full():
        mount = run.folder("state-full")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k,mode=0700", "tmpfs", mount],
                          capture_output=True).returncode != 0:
            print("      skipped: cannot mount a tmpfs here", flush=True)
            return
        try:
            path = os.path.join(mount, STATE_NAME)
            os.makedirs(os.path.dirname(path))
            with open(path, "w") as f:
                f.write(good)
            filler = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
            try:  # the rest of the disk
                while True:
                    os.write(filler, b"\0" * 512)
            except OSError:
                pass
            finally:
                os.close(filler)
            run_once(dict(run.env, XDG_STATE_HOME=mount))
            if read_text(path) != good or leftovers(os.path.dirname(path)):
                raise CheckFailed(f"state folder {os.listdir(os.path.dirname(path))}, file {read_text(path)!r}")
        finally:
            subprocess.run(["umount", mount], capture_output=True)
    run.case("a full disk: the old state file stays whole, nothing is left beside it", disk_full)

    def runtime_taken():
        in_tmp = f"/tmp/{RUNTIME_NAME}-{NOBODY}"
        env = nobody_env(run, "runtime")
        del env["XDG_RUNTIME_DIR"]
        own = runtime_folder_in(env["XDG_CACHE_HOME"])
        elsewhere = run.folder("runtime-elsewhere")  # root's
        plants = (("a folder of root's, 0700", lambda: os.mkdir(in_tmp, 0o700)),
                  ("a folder of root's, 0777", lambda: (os.mkdir(in_tmp), os.chmod(in_tmp, 0o777))),
                  ("a link to a folder of root's", lambda: os.symlink(elsewhere, in_tmp)))
        try:
            for what, plant in plants:
                remove_path(in_tmp)
                plant()
                proc = run.launch("silent.js", env=env, as_nobody=True)
                run.close(proc, run.one_window(proc))
                info = os.lstat(own)
                if info.st_uid != NOBODY or info.st_mode & 0o7777 != 0o700:
                    raise CheckFailed(f"{what}: {own} uid {info.st_uid}, mode {oct(info.st_mode & 0o7777)}")
                if os.listdir(elsewhere) or (not os.path.islink(in_tmp) and os.listdir(in_tmp)):
                    raise CheckFailed(f"{what}: the shell put something in the folder in /tmp")
            # A runtime folder of someone else's named by XDG_RUNTIME_DIR is passed over too.
            proc = run.launch("silent.js", env=dict(env, XDG_RUNTIME_DIR=run.folder("root-runtime")), as_nobody=True)
            run.close(proc, run.one_window(proc))
        finally:
            remove_path(in_tmp)
    run.case("a folder in /tmp taken first by another user does not stop the start: the shell's own folder "
             "in the home's cache is used", runtime_taken)

    def runtime_refused():
        env = nobody_env(run, "runtime-refused")
        del env["XDG_RUNTIME_DIR"]
        own = runtime_folder_in(env["XDG_CACHE_HOME"])
        for parent in (env["XDG_CACHE_HOME"], os.path.dirname(own)):
            os.makedirs(parent, mode=0o700, exist_ok=True)
            os.chown(parent, NOBODY, NOBODY)
        cases = (("owned by another user", 0, 0o700, "it belongs to another user"),
                 ("writable by others", NOBODY, 0o777, "others may write in it"))
        for what, owner, mode, why in cases:
            shutil.rmtree(own, ignore_errors=True)
            os.mkdir(own)
            os.chown(own, owner, owner)
            os.chmod(own, mode)
            proc = run.launch("silent.js", env=env, as_nobody=True)
            run.ends(proc, 101)
            err = run.stderr_of(proc)
            if err.count("\n") != 1 or f"{own}: {why}" not in err or not err.startswith(e2e.NO_DISPLAY_PREFIX):
                raise CheckFailed(f"{what}: stderr {err!r}, expected one line {e2e.NO_DISPLAY_PREFIX!r}...{why!r}")
            if os.listdir(own) or os.stat(own).st_mode & 0o7777 != mode:
                raise CheckFailed(f"{what}: the shell changed the refused folder: {os.listdir(own)}")
    run.case("a runtime folder in the cache owned by another user or writable by others is refused: one line, "
             "status 101", runtime_refused)


def modes_of_created_files(run):
    def modes():
        env = dict(run.env, XDG_STATE_HOME=run.folder("state-modes"), XDG_RUNTIME_DIR="",
                   XDG_CACHE_HOME=run.folder("cache-modes"))
        fallback = runtime_folder_in(env["XDG_CACHE_HOME"])
        state_folder = os.path.join(env["XDG_STATE_HOME"], os.path.dirname(STATE_NAME))
        proc = run.launch("silent.js", env=env)
        window = run.one_window(proc)
        found = {}
        for path in (fallback, os.path.join(fallback, RUNTIME_NAME + "-sim"), os.path.join(fallback, RUNTIME_NAME + "-siw")):
            found[path] = oct(os.lstat(path).st_mode & 0o7777) if os.path.lexists(path) else None
        run.close(proc, window)
        for path in (state_folder, os.path.join(env["XDG_STATE_HOME"], STATE_NAME),
                     os.path.join(env["XDG_DATA_HOME"], RUNTIME_NAME), os.path.join(env["XDG_CACHE_HOME"], RUNTIME_NAME)):
            found[path] = oct(os.lstat(path).st_mode & 0o7777) if os.path.lexists(path) else None
        expected = dict(zip(found, ["0o700", "0o600", None, "0o700", "0o600", "0o700", "0o700"]))
        # The socket's own mode does not matter inside a private folder; only that it is there.
        socket = os.path.join(fallback, RUNTIME_NAME + "-siw")
        if found[socket] is None:
            raise CheckFailed(f"no socket while the shell ran: {found}")
        found[socket] = None
        # WebKit makes its cache folder only when it has something to keep.
        cache = os.path.join(env["XDG_CACHE_HOME"], RUNTIME_NAME)
        if found[cache] is None:
            expected[cache] = None
        if found != expected:
            raise CheckFailed(f"modes {found}, expected {expected}")
    run.case("what the shell creates is the user's alone: folders 0700 (website data too), files 0600", modes)

    def website_folders_refused():
        # XDG_DATA_HOME or XDG_CACHE_HOME naming a folder others can write in: what they could
        # have put there under the identifier's name. The shell runs as root, who may do anything
        # in any folder: the owner and the mode decide.
        def link(path, elsewhere):
            os.makedirs(elsewhere, mode=0o755, exist_ok=True)
            os.chmod(elsewhere, 0o755)
            os.symlink(elsewhere, path)

        def foreign(path, _):
            os.mkdir(path, 0o755)
            os.chown(path, NOBODY, NOBODY)

        def open_to_all(path, _):
            os.mkdir(path)
            os.chmod(path, 0o777)

        cases = (("XDG_DATA_HOME", "a link", link, "it is a link"),
                 ("XDG_CACHE_HOME", "a link", link, "it is a link"),
                 ("XDG_DATA_HOME", "a folder of another user's", foreign, "it belongs to another user"),
                 ("XDG_CACHE_HOME", "a folder others may write in", open_to_all, "others may write in it"))
        for n, (variable, what, make, why) in enumerate(cases):
            shared = run.folder(f"website-{n}")
            os.chmod(shared, 0o1777)  # like /tmp
            folder, elsewhere = os.path.join(shared, RUNTIME_NAME), os.path.join(shared, "elsewhere")
            make(folder, elsewhere)
            before = os.lstat(folder)
            proc = run.launch("silent.js", env=dict(run.env, **{variable: shared}))
            run.ends(proc, 101)
            err = run.stderr_of(proc)
            expected = f"cannot use the folder {folder}: {why}"
            if err.count("\n") != 1 or not err.startswith(e2e.NO_DISPLAY_PREFIX) or expected not in err:
                raise CheckFailed(f"{variable} with {what}: stderr {err!r}, expected one line "
                                  f"{e2e.NO_DISPLAY_PREFIX + expected!r}")
            after = os.lstat(folder)
            if (after.st_mode, after.st_uid) != (before.st_mode, before.st_uid):
                raise CheckFailed(f"{variable} with {what}: mode {oct(before.st_mode)} became {oct(after.st_mode)}")
            for place in (folder, elsewhere):
                if os.path.isdir(place) and not os.path.islink(place) and os.listdir(place):
                    raise CheckFailed(f"{variable} with {what}: the shell put {os.listdir(place)} in {place}")
            if os.path.isdir(elsewhere) and os.stat(elsewhere).st_mode & 0o7777 != 0o755:
                raise CheckFailed(f"{variable} with {what}: the link's target became {oct(os.stat(elsewhere).st_mode)}")
        # A folder of the user's own that others may read is made private, and used.
        shared = run.folder("website-own")
        folder = os.path.join(shared, RUNTIME_NAME)
        os.mkdir(folder)
        os.chmod(folder, 0o755)
        proc = run.launch("silent.js", env=dict(run.env, XDG_DATA_HOME=shared))
        run.close(proc, run.one_window(proc))
        if os.lstat(folder).st_mode & 0o7777 != 0o700:
            raise CheckFailed(f"the user's own data folder is {oct(os.lstat(folder).st_mode & 0o7777)}, expected 0o700")
    run.case("a website-data or cache folder that is a link, another user's or open to others is refused: "
             "one line, status 101, nothing changed there", website_folders_refused)


CASES = {"server": server_faults, "shell": shell_faults, "state": state_faults, "modes": modes_of_created_files}


def campaign(args, checks, started):
    run = Run(args, checks, session.pyatspi_module())
    try:
        for name, cases in CASES.items():
            if not args.only or args.only in name:
                cases(run)
    finally:
        run.finish()


def add_arguments(parser):
    parser.add_argument("--only", help="run the groups of cases whose name contains this word")


def refusal(args):
    if os.geteuid() != 0:
        print("the fault campaign runs as root (it acts as another user and mounts a tmpfs)\n"
              "0 passed, 0 failed")
        return 0
    return None


SCRIPT = session.Script(doc=__doc__, path=os.path.abspath(__file__), checks=campaign, folder="qv-faults-",
                        ran_to_the_end="checks on the display ran to the end", add_arguments=add_arguments,
                        inner_arguments=lambda args: ["--only", args.only] if args.only else [],
                        refusal=refusal, length=40,
                        folder_mode=0o711)  # "nobody" passes through to folders of its own

if __name__ == "__main__":
    sys.exit(session.main(SCRIPT))
