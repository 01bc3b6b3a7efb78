#!/usr/bin/python3
"""End-to-end run of the shell on a private X server, window manager and session bus.

    /usr/bin/python3 tests/e2e/run_e2e.py --binary build/quorvane-loomery

The session (tests/e2e/session.py): a private Xvfb (its own display, picked by -displayfd),
a private session bus with the accessibility bus, openbox, and a reaper for a killed run;
the other end-to-end scripts share it and the probes of this file.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402  (the private session; it makes tests/support importable)
from checks import CheckFailed, read_text, wait_for  # noqa: E402
from private_session import stop  # noqa: E402
from session import ends_with_zero, prop, pyatspi_module, x_tool  # noqa: E402

TITLE = "Quorvane Loomery"
CLIENT_SIZE = (520, 420)
HEADING = "Loomery"
STARTING_TEXT = "Starting the Loomery on this computer\u2026"
NO_DISPLAY_PREFIX = "failed to build Quorvane Loomery: "
CENTRE_TOLERANCE = 2
HERE = os.path.dirname(os.path.abspath(__file__))
AGENTS = os.path.join(HERE, "agents")
MAIN_SIZE = (1280, 860)
MAIN_MIN_SIZE = (720, 540)
FAILED_TITLE = "Loomery could not start"
FAILED_BODY = "The Loomery exited (exit code: 2). Quit and open the app again to restart it."
FAILED_LOG = ("first line of the failure", "second line of the failure")
PROGRESS_AFTER = 10  # seconds without an address before the loading page shows the latest line
PROGRESS = "Installing <b>dependencies</b> & more: step "


# ---------------------------------------------------------------- X11 probes (inner side)

def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text or "")]


def title_of(window):
    value = prop(window, "_NET_WM_NAME") or ""
    return re.sub(r"\\(.)", r"\1", value[1:-1]) if value.startswith('"') else None


def client_geometry(window):
    out = x_tool("xwininfo", "-id", window)
    keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
    fields = dict(re.findall(r"^\s*(" + "|".join(keys) + r"):\s*(-?\d+)", out, re.M))
    return tuple(int(fields[k]) for k in keys) if len(fields) == 4 else None


def windows_of(pid):
    """The program's managed windows: openbox lists every top-level it manages on the root."""
    ids = re.findall(r"0x[0-9a-fA-F]+", prop("root", "_NET_CLIENT_LIST") or "")
    return [w for w in ids if numbers(prop(w, "_NET_WM_PID")) == [pid]]


def visible_windows_of(pid):
    """Every viewable window anywhere in the tree that claims the program's pid."""
    return sorted(int(w) for w in x_tool("xdotool", "search", "--onlyvisible", "--pid", str(pid)).split())


def press_keys(window, keys):
    """Activates `window` and presses `keys` (xdotool's names) on the X server, as a user does."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True, timeout=10)


class Squatter:
    """Another program that took a port which an agents server of the shell had: serves a page of
    its own there and keeps the request line of everything it is asked. A context manager."""

    def __init__(self, port):
        asked = self.asked = []

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                asked.append(self.requestline)
                body = b"<!doctype html><title>Squatter</title><h1>Squatter</h1>"
                self.send_response(200)
                self.send_header("content-type", "text/html")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            do_POST = do_GET

            def log_message(self, *_):
                pass
        self.server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()


# ---------------------------------------------------------------- accessibility probes

def a11y_view(pyatspi, pid):
    """Frame names, heading texts and all text contents of the program's accessible tree."""
    frames, headings, texts = [], [], []
    for app in (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid):
        app.clear_cache()  # the page fills in after first sight; look at it afresh each time
        stack, seen = [app], 0
        while stack and seen < 5000:
            node = stack.pop()
            seen += 1
            role, name = node.getRole(), (node.name or "").strip()
            try:
                content = node.queryText().getText(0, -1).strip()
            except NotImplementedError:
                content = ""
            if role == pyatspi.ROLE_FRAME:
                frames.append(name)
            if role == pyatspi.ROLE_HEADING:
                headings.extend(t for t in (name, content) if t)
            if content:
                texts.append(content)
            stack.extend(child for child in node if child is not None)
    return frames, headings, texts


# ---------------------------------------------------------------- inner: inside the private bus

def on_the_display(args, checks, started):
    window, timeout = [], args.timeout
    app_err = os.path.join(args.workdir, "app-stderr.txt")
    # A fake agents server that never announces its address: the loading page keeps waiting.
    app = launch(args, "silent.js", app_err, started=started)

    def the_window():
        if not window:
            raise CheckFailed("no window of the program was found")
        return window[0]

    def appears():
        found = wait_for("managed window of the program", lambda: (bool(w := windows_of(app.pid)), w),
                         timeout, watch=app)
        if len(found) != 1:
            raise CheckFailed(f"the program has {len(found)} managed windows {found}, expected one")
        window.extend(found)
        if title_of(found[0]) != TITLE:
            raise CheckFailed(f"_NET_WM_NAME is {title_of(found[0])!r}, expected {TITLE!r}")
        visible = visible_windows_of(app.pid)
        if visible != [int(found[0], 16)]:
            raise CheckFailed(f"visible windows of the program: {[hex(v) for v in visible]}, "
                              f"expected only {found[0]}")
    checks.run("one window appears, titled \"Quorvane Loomery\"", appears)

    def fixed_size():
        geometry = client_geometry(the_window())
        if geometry is None or geometry[2:] != CLIENT_SIZE:
            raise CheckFailed(f"client area (x, y, w, h) is {geometry}, expected size {CLIENT_SIZE}")
        hints = x_tool("xprop", "-id", window[0], "WM_NORMAL_HINTS")
        least, most = (re.search(kind + r" size: (\d+) by (\d+)", hints) for kind in ("minimum", "maximum"))
        least, most = (tuple(map(int, m.groups())) if m else None for m in (least, most))
        if least != CLIENT_SIZE or most != CLIENT_SIZE:
            raise CheckFailed(f"size hints min {least}, max {most}; expected both {CLIENT_SIZE}:\n{hints.strip()}")
    checks.run("client area is 520 x 420 and cannot be resized", fixed_size)

    def centred():
        the_window()
        area = numbers(prop("root", "_NET_WORKAREA"))[:4]

        def probe():
            geometry, extents = client_geometry(window[0]), numbers(prop(window[0], "_NET_FRAME_EXTENTS"))
            if geometry is None or len(extents) != 4 or len(area) != 4:
                return False, f"client {geometry}, frame extents {extents}, work area {area}"
            (x, y, w, h), (left, right, top, bottom) = geometry, extents
            frame = (x - left, y - top, w + left + right, h + top + bottom)
            off = (frame[0] + frame[2] / 2 - (area[0] + area[2] / 2),
                   frame[1] + frame[3] / 2 - (area[1] + area[3] / 2))
            return (max(map(abs, off)) <= CENTRE_TOLERANCE,
                    f"frame (x, y, w, h) {frame} is off centre by {off} px on work area {tuple(area)}")
        wait_for(f"frame centred within {CENTRE_TOLERANCE} px", probe, timeout, watch=app)
    checks.run("window frame is centred on the work area", centred)

    def accessible():
        import pyatspi  # only now: it needs the accessibility bus started above

        def probe():
            try:
                frames, headings, texts = a11y_view(pyatspi, app.pid)
            except Exception as error:  # the tree changes under our feet while the page loads
                return False, f"tree not readable yet ({error})"
            return (TITLE in frames and HEADING in headings and STARTING_TEXT in texts,
                    f"frames {frames}, headings {headings}, texts {texts[:12]}")
        wait_for(f"frame {TITLE!r} with heading {HEADING!r} and text {STARTING_TEXT!r}", probe,
                 timeout, watch=app)
    checks.run("accessibility tree shows the frame, the heading and the starting text", accessible)

    def closes():
        # The server waits by then: the close must stop it, not come before it.
        server_pid(args, "silent", timeout, watch=app)
        subprocess.run(["wmctrl", "-i", "-c", the_window()], check=True, timeout=10)
        ends_with_zero(app, "the program after the close request", timeout, app_err)
    checks.run("a window-manager close request ends the program with status 0", closes)
    checks.run("closing the loading window stopped the waiting agents server",
               lambda: expect_group_gone(args, "silent", timeout))

    main_road(args, checks, started, pyatspi_module())
    window_service_checks(checks, args)
    login_environment_checks(args, checks, started)


def launch(args, script, err_path, extra_env=None, started=None, env=None, streams=None):
    """The program with a fake agents server of tests/e2e/agents/, in a session of its own
    (so that ending it also ends the web processes it spawned); added to `started`. `env` in
    place of this process's environment; `streams` its standard input and output (no input,
    output dropped without)."""
    name = os.path.splitext(script)[0]
    for stale in (name + ".pid", name + ".requests", name + ".helper.pid"):
        if os.path.exists(os.path.join(args.workdir, stale)):
            os.remove(os.path.join(args.workdir, stale))
    env = dict(os.environ if env is None else env, QV_AGENTS_SCRIPT=os.path.join(AGENTS, script),
               QV_E2E_DIR=args.workdir, **(extra_env or {}))
    stdin, stdout = streams or (None, subprocess.DEVNULL)
    with open(err_path, "w") as err:
        proc = subprocess.Popen([args.binary], env=env, stdin=stdin, stdout=stdout, stderr=err,
                                start_new_session=True)
    if started is not None:
        started.append(proc)
    return proc


def server_pid(args, name, timeout, watch=None):
    """The fake server's process id, once it has written it."""
    path = os.path.join(args.workdir, name + ".pid")
    return int(wait_for(f"process id in {name}.pid", lambda: (read_text(path).strip().isdigit(),
                                                              read_text(path).strip()), timeout, watch=watch))


def alive(pid):
    """Running, as opposed to gone or a zombie that can do nothing any more."""
    stat = read_text(f"/proc/{pid}/stat")
    return bool(stat) and stat.rsplit(")", 1)[1].split()[0] != "Z"


def group_members(group):
    """Live processes whose process group is `group`."""
    members = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = read_text(f"/proc/{entry}/stat").rsplit(")", 1)
            if len(fields) == 2 and fields[1].split()[2:3] == [str(group)] and fields[1].split()[0] != "Z":
                members.append(f"{entry} {read_text(f'/proc/{entry}/cmdline').replace(chr(0), ' ').strip()}")
    return members


def web_processes_of(pid):
    """The WebKit web processes among the descendants of `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = read_text(f"/proc/{entry}/stat").rsplit(")", 1)
            if len(fields) == 2:
                children.setdefault(int(fields[1].split()[1]), []).append(int(entry))
    found, todo = [], list(children.get(pid, []))
    while todo:
        child = todo.pop()
        if read_text(f"/proc/{child}/comm").strip() == "WebKitWebProces":  # the name cut to 15 bytes
            found.append(child)
        todo.extend(children.get(child, []))
    return found


def namespaces_of(pid):
    """The PID and mount namespaces of `pid` ("pid:[4026531836]"), empty when it is gone."""
    try:
        return {os.readlink(f"/proc/{pid}/ns/{kind}") for kind in ("pid", "mnt")}
    except OSError:
        return set()


def expect_group_gone(args, name, timeout):
    """The fake server `name` and every process of its group are gone within `timeout`."""
    group = server_pid(args, name, 1)
    wait_for(f"end of every process of the group of {name} ({group})",
             lambda: (not group_members(group), group_members(group)), timeout)


def main_road(args, checks, started, pyatspi):
    timeout = args.timeout

    # --- The link opens the main window -------------------------------------------------
    err_path = os.path.join(args.workdir, "road-stderr.txt")
    # Its page reports its notification permission, then goes to another origin's, which does.
    app = launch(args, "serve.js", err_path, {"QV_E2E_ELSEWHERE": "1"}, started=started)
    main = []

    def main_window_opens():
        area = numbers(prop("root", "_NET_WORKAREA"))[2:4]

        def probe():
            # As large as asked, or as large as the work area lets the framed window be.
            found = windows_of(app.pid)
            geometry = [client_geometry(w) for w in found]
            extents = numbers(prop(found[0], "_NET_FRAME_EXTENTS")) if found else []
            if len(found) != 1 or geometry[0] is None or len(extents) != 4 or len(area) != 2:
                return False, f"windows {found}, client areas {geometry}, frame {extents}, work area {area}"
            left, right, top, bottom = extents
            expected = (min(MAIN_SIZE[0], area[0] - left - right), min(MAIN_SIZE[1], area[1] - top - bottom))
            return geometry[0][2:] == expected, f"client area {geometry[0]}, expected size {expected}"
        wait_for(f"one window of {MAIN_SIZE[0]} x {MAIN_SIZE[1]}, the loading window gone", probe, timeout, watch=app)
        main.extend(windows_of(app.pid))
        if title_of(main[0]) != TITLE:
            raise CheckFailed(f"_NET_WM_NAME is {title_of(main[0])!r}, expected {TITLE!r}")
        hints = x_tool("xprop", "-id", main[0], "WM_NORMAL_HINTS")
        least = re.search(r"minimum size: (\d+) by (\d+)", hints)
        if not least or tuple(map(int, least.groups())) != MAIN_MIN_SIZE:
            raise CheckFailed(f"minimum size hint {least and least.groups()}, expected {MAIN_MIN_SIZE}:\n{hints.strip()}")
        requests = os.path.join(args.workdir, "serve.requests")
        wait_for("the main window's request at the agents server",
                 lambda: ("GET /" in read_text(requests).splitlines(), read_text(requests) or "no request"),
                 timeout, watch=app)
    checks.run("the announced link opens the main window (1280 x 860, at least 720 x 540) and the loading window goes",
               main_window_opens)

    def pages_in_their_sandbox():
        # WebKit's web processes, started through bubblewrap: PID and mount namespaces that are
        # not the shell's; and no word on standard error of running without it.
        def probe():
            found = web_processes_of(app.pid)
            return bool(found), found or "no web process yet"
        found = wait_for("a web process of the shell", probe, timeout, watch=app)
        shell = namespaces_of(app.pid)
        shared = {pid: ns for pid in found if (ns := namespaces_of(pid)) and ns & shell}
        if not shell or shared:
            raise CheckFailed(f"the shell's namespaces {shell}; web processes sharing some: {shared}")
        if "without their sandbox" in read_text(err_path):
            raise CheckFailed(f"the shell's standard error: {read_text(err_path)!r}")
    checks.run("the pages run in WebKit's sandbox: web processes with PID and mount namespaces of their own",
               pages_in_their_sandbox)

    def notifications_for_its_origin_only():
        requests = os.path.join(args.workdir, "serve.requests")

        def said(prefix):
            lines = [line for line in read_text(requests).splitlines() if line.startswith(prefix)]
            return bool(lines), lines or read_text(requests) or "no request"
        own = wait_for("the agents page's permission", lambda: said("GET /permission/"), timeout, watch=app)
        other = wait_for("the other origin's permission", lambda: said("GET /elsewhere/permission/"), timeout,
                         watch=app)
        # WebKit tells a web process the granted origins when it starts it. The main window's page
        # runs in the spare view's process, started before the link named the origin, when the
        # loading page finished before the link came; it then reads "default" until the page asks
        # on a user's action, and the asking is granted (the permission tests show that). It is
        # never "denied".
        if own not in (["GET /permission/granted"], ["GET /permission/default"]) or \
                other not in (["GET /elsewhere/permission/default"], ["GET /elsewhere/permission/denied"]):
            raise CheckFailed(f"the agents server's origin saw {own}, another origin {other}")
    checks.run("the agents server's origin may show notifications, another origin may not",
               notifications_for_its_origin_only)

    def closing_main_stops_server():
        if not main:
            raise CheckFailed("no main window to close")
        group = server_pid(args, "serve", 1)
        subprocess.run(["wmctrl", "-i", "-c", main[0]], check=True, timeout=10)
        ends_with_zero(app, "the program after the close request", timeout, err_path)
        wait_for(f"end of every process of the server's group {group}",
                 lambda: (not group_members(group), group_members(group)), timeout)
    checks.run("closing the main window ends the program, the agents server and its whole group",
               closing_main_stops_server)

    # --- Outside links: one click, one address -------------------------------------------
    # The desktop's default program for web addresses is a recorder: one file per run.
    opened_dir = os.path.join(args.workdir, "opened")
    os.makedirs(opened_dir, exist_ok=True)
    recorder = os.path.join(args.workdir, "record-opened")
    with open(recorder, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" > '{opened_dir}/'$$\n")
    os.chmod(recorder, 0o755)
    applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "qv-recorder.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Recorder\nExec={recorder} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=qv-recorder.desktop\n"
                "x-scheme-handler/https=qv-recorder.desktop\n")

    def opened():
        found = []
        for name in os.listdir(opened_dir):
            found.append(read_text(os.path.join(opened_dir, name)).strip())
        return sorted(found)

    app = launch(args, "burst.js", err_path, started=started)

    def one_click_one_address():
        requests = os.path.join(args.workdir, "burst.requests")
        wait_for("the page loaded", lambda: ("GET /loaded" in read_text(requests).splitlines(),
                                             read_text(requests) or "no request"), timeout, watch=app)
        window = wait_for("the main window", lambda: (len(windows_of(app.pid)) == 1, windows_of(app.pid)),
                          timeout, watch=app)[0]
        # A click of the X server's pointer in the page's empty part (XTEST, as a user clicks).
        x_tool("xdotool", "mousemove", "--window", window, "640", "600", "click", "1")
        wait_for("the page's click", lambda: ("GET /clicked" in read_text(requests).splitlines(),
                                              read_text(requests)), timeout, watch=app)
        # A screen reader's press of the link: no input event of the desktop comes with it.
        def link():
            for node_app in (a for a in pyatspi.Registry.getDesktop(0)
                             if a is not None and a.get_process_id() == app.pid):
                node_app.clear_cache()
                stack = [node_app]
                while stack:
                    node = stack.pop()
                    if node.getRole() == pyatspi.ROLE_LINK and (node.name or "").strip() == "Outside link":
                        return True, node
                    stack.extend(child for child in node if child is not None)
            return False, "no link in the tree"
        wait_for("the link in the accessibility tree", link, timeout, watch=app).queryAction().doAction(0)
        expected = ["https://example.com/pressed", "https://example.com/window-0"]
        got = wait_for("the recorder's runs", lambda: (len(opened()) >= 2, opened()), timeout, watch=app)
        if got != expected:
            raise CheckFailed(f"the desktop was handed {got}, expected {expected}")
    checks.run("one click answered by 50 windows and 50 links opens one address, nothing opens before "
               "it, and a screen reader's press of a link opens that link", one_click_one_address)
    stop(app, group=True)

    # --- A Notice, as a screen reader reads it -------------------------------------------
    app = launch(args, "fail.js", err_path, started=started)

    def notice_readable():
        def probe():
            try:
                frames, headings, texts = a11y_view(pyatspi, app.pid)
            except Exception as error:  # the tree changes under our feet while the page loads
                return False, f"tree not readable yet ({error})"
            seen = " | ".join(texts)
            return (TITLE in frames and FAILED_TITLE in texts and FAILED_BODY in texts
                    and all(line in seen for line in FAILED_LOG),
                    f"frames {frames}, texts {texts[:16]}")
        wait_for(f"Notice {FAILED_TITLE!r} with its body and log", probe, timeout, watch=app)
    checks.run("a Notice's title, body and log reach the accessibility tree", notice_readable)
    stop(app, group=True)

    # --- A slow start shows its progress --------------------------------------------------
    for stale in ("slow.stop", "slow.first"):
        if os.path.exists(os.path.join(args.workdir, stale)):
            os.remove(os.path.join(args.workdir, stale))
    launched = time.monotonic()
    app = launch(args, "slow.js", err_path, started=started)

    def progress_view():
        """The progress lines among the page's texts, and all the texts."""
        frames, headings, texts = a11y_view(pyatspi, app.pid)
        return [t for t in texts if t.startswith(PROGRESS.split("<")[0])], texts

    def progress_after_ten_seconds():
        def writing():
            try:
                lines, texts = progress_view()
            except Exception as error:  # the tree changes under our feet while the page loads
                return False, f"tree not readable yet ({error})"
            return (STARTING_TEXT in texts and os.path.exists(os.path.join(args.workdir, "slow.first")),
                    f"texts {texts[:12]}")
        wait_for("the starting text while the server writes", writing, timeout, watch=app)
        early, _ = progress_view()
        if early and time.monotonic() - launched < PROGRESS_AFTER:
            raise CheckFailed(f"the progress line shows before {PROGRESS_AFTER} s: {early}")

        def shown():
            try:
                lines, texts = progress_view()
            except Exception as error:
                return False, f"tree not readable yet ({error})"
            # The markup is text: its tags are read out, not applied.
            if len(lines) == 1 and re.fullmatch(re.escape(PROGRESS) + r"\d+", lines[0]):
                return True, int(lines[0][len(PROGRESS):])
            return False, f"progress {lines}, texts {texts[:12]}"
        step = wait_for("the server's latest line under the status line", shown, timeout + PROGRESS_AFTER,
                        watch=app)
        if time.monotonic() - launched < PROGRESS_AFTER:
            raise CheckFailed(f"the progress line showed {time.monotonic() - launched:.1f} s after the launch")

        def later():
            try:
                lines, _ = progress_view()
            except Exception as error:
                return False, f"tree not readable yet ({error})"
            return len(lines) == 1 and int(lines[0][len(PROGRESS):]) > step, f"progress {lines}"
        wait_for("a later line in its place", later, timeout, watch=app)
    checks.run(f"after {PROGRESS_AFTER} s without an address the loading page shows the server's "
               "latest line, as text", progress_after_ten_seconds)

    def progress_goes_with_the_attempt():
        with open(os.path.join(args.workdir, "slow.stop"), "w"):
            pass

        def card_without_progress():
            try:
                lines, texts = progress_view()
            except Exception as error:
                return False, f"tree not readable yet ({error})"
            return FAILED_TITLE in texts and not lines, f"progress {lines}, texts {texts[:12]}"
        wait_for(f"Notice {FAILED_TITLE!r} without the progress line", card_without_progress, timeout,
                 watch=app)
    checks.run("the progress line goes when the attempt ends", progress_goes_with_the_attempt)

    def lines_in_the_log():
        log = os.path.join(os.environ["XDG_STATE_HOME"], "com.quorvane.loomery", "agents-server.log")
        if not os.path.exists(log):
            raise CheckFailed(f"no log at {log}")
        mode = os.stat(log).st_mode & 0o7777
        if mode != 0o600:
            raise CheckFailed(f"the log's mode is {mode:o}, expected 600")
        text = read_text(log)
        form = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z stdout " + re.escape(PROGRESS) + "1")
        if not any(form.fullmatch(line) for line in text.splitlines()):
            raise CheckFailed(f"the server's first line is not in the log; its end:\n{text[-600:]}")
    checks.run("the server's lines are in agents-server.log, readable by the user alone", lines_in_the_log)
    stop(app, group=True)

    # --- The shell killed abruptly --------------------------------------------------------
    for script, grace, what in (("serve.js", 1, "a server"), ("stubborn.js", 6, "a server that ignores SIGTERM")):
        name = script[:-3]
        app = launch(args, script, err_path, started=started)

        def killed_shell_leaves_nothing():
            group = server_pid(args, name, timeout, watch=app)
            members = [group] + ([int(read_text(os.path.join(args.workdir, "stubborn.helper.pid")))]
                                 if name == "stubborn" else [])
            os.kill(app.pid, signal.SIGKILL)
            app.wait(timeout)
            time.sleep(grace)
            left = [pid for pid in members if alive(pid)] + group_members(group)
            if left:
                raise CheckFailed(f"{grace} s after the shell was killed, still there: {left}")
        checks.run(f"the shell killed with SIGKILL leaves nothing of {what} after {grace} s",
                   killed_shell_leaves_nothing)
        stop(app, group=True)

    # --- A hand-over to another port: nothing of the first comes back -----------------------
    for stale in os.listdir(args.workdir):
        if stale.startswith("handover_port."):
            os.remove(os.path.join(args.workdir, stale))
    app = launch(args, "handover_port.js", err_path, started=started)

    def back_and_reload_never_reach_the_first_port():
        requests = os.path.join(args.workdir, "handover_port.requests")

        def shown(start):
            return read_text(requests).splitlines().count(f"{start} GET /shown/load")
        wait_for("the second start's page in the main window", lambda: (shown(2) == 1, read_text(requests)),
                 timeout, watch=app)
        window = wait_for("the main window alone", lambda: (len(w := windows_of(app.pid)) == 1, w), timeout,
                          watch=app)[0]
        first_port = int(read_text(os.path.join(args.workdir, "handover_port.port.1")))
        # The first start's page sits in the engine's page cache; someone else has its port now.
        with Squatter(first_port) as squatter:
            press_keys(window, "alt+Left")
            time.sleep(1.5)  # time for a page to come back and ask, or a load to arrive
            press_keys(window, "F5")
            wait_for("F5's reload of the second start's page", lambda: (shown(2) == 2 or squatter.asked,
                                                                      read_text(requests)), timeout, watch=app)
            if squatter.asked:
                raise CheckFailed(f"the first start's port was asked {squatter.asked}")
    checks.run("after a hand-over to another port, Alt+Left and F5 show nothing of the first port "
               "(neither its page from the page cache nor whoever holds the port now)",
               back_and_reload_never_reach_the_first_port)
    stop(app, group=True)
# ---------------------------------------------------------------- the login environment (inner side)

# What a terminal, multiplexer or remote login sets for the programs in it (the shell's list).
TERMINAL_SIGNS = ("TERM_PROGRAM", "VTE_VERSION", "KONSOLE_VERSION", "KITTY_WINDOW_ID", "ALACRITTY_WINDOW_ID",
                  "WEZTERM_PANE", "TMUX", "STY", "SSH_TTY", "INSIDE_EMACS")


def login_environment_checks(args, checks, started):
    """The agents server gets what ~/.bashrc exports when the shell is started as a desktop
    launch starts it, and nothing is asked when it is started from a terminal."""
    timeout = args.timeout
    base = os.path.join(args.workdir, "login")
    # A home made from Debian's /etc/skel, whose ~/.bashrc exports a key and puts a folder with
    # a `node` of its own first in PATH, and counts the login shells that read it.
    home = os.path.join(base, "home")
    shutil.copytree("/etc/skel", home)
    key = "sk-e2e-" + os.urandom(8).hex()
    tools = os.path.join(home, "tools")
    os.makedirs(tools)
    with open(os.path.join(tools, "node"), "w") as f:
        f.write(f"#!/bin/sh\nE2E_NODE=bashrc exec {shutil.which('node')} \"$@\"\n")
    os.chmod(os.path.join(tools, "node"), 0o755)
    with open(os.path.join(home, ".bashrc"), "a") as f:
        f.write(f"\nexport E2E_AGENTS_API_KEY='{key}'\nexport PATH=\"$HOME/tools:$PATH\"\n"
                "echo read >> \"$HOME/bashrc.reads\"\n")
    desktop = {k: v for k, v in os.environ.items() if k not in TERMINAL_SIGNS + ("QV_LOGIN_ENVIRONMENT",)}
    desktop.update(HOME=home, SHELL="/bin/bash")

    def run(name, env, streams, expected_env, expected_line, reads):
        err_path = os.path.join(base, f"{name}-stderr.txt")
        told = os.path.join(args.workdir, "environment.json")
        if os.path.exists(told):
            os.remove(told)
        if os.path.exists(os.path.join(home, "bashrc.reads")):
            os.remove(os.path.join(home, "bashrc.reads"))
        # A log of its own: the one line of this start is the only one there.
        state = os.path.join(base, name + "-state")
        os.makedirs(state, mode=0o700)
        app = launch(args, "environment.js", err_path, env=dict(env, XDG_STATE_HOME=state), streams=streams,
                     started=started)
        try:
            got = json.loads(wait_for("the agents server's environment.json",
                                      lambda: (bool(read_text(told)), read_text(told)), timeout, watch=app))
            if got != expected_env:
                raise CheckFailed(f"the agents server saw {got}, expected {expected_env}")
            log = os.path.join(state, "com.quorvane.loomery", "agents-server.log")
            lines = wait_for("the login environment's line in the log",
                             lambda: (bool(found := [line for line in read_text(log).splitlines()
                                                     if " shell login environment: " in line]),
                                      found or read_text(log)[-600:]), timeout, watch=app)
            if len(lines) != 1 or not re.fullmatch(r"\S+ shell login environment: " + expected_line, lines[0]):
                raise CheckFailed(f"the log's lines about it: {lines}, expected one saying {expected_line!r}")
            if key in read_text(log):
                raise CheckFailed("the log holds the key's value")
            if read_text(os.path.join(home, "bashrc.reads")).count("read") != reads:
                raise CheckFailed(f"~/.bashrc was read {read_text(os.path.join(home, 'bashrc.reads'))!r}, "
                                  f"expected {reads} times")
        finally:
            stop(app, group=True)

    checks.run("started as from the desktop (no terminal, SHELL=/bin/bash), the agents server gets what "
               "~/.bashrc exports and Node.js is found on its PATH; the log names no value",
               lambda: run("desktop", desktop, (subprocess.DEVNULL, subprocess.DEVNULL),
                           {"key": key, "node": "bashrc"},
                           r"used, with \d+ variables from /bin/bash", 1))

    def from_a_terminal():
        leader, follower = os.openpty()
        try:
            run("terminal", desktop, (follower, follower), {"key": None, "node": None},
                re.escape("not asked: started from a terminal (standard input is a terminal)"), 0)
        finally:
            os.close(follower)
            os.close(leader)
    checks.run("started with a pseudo-terminal on its streams, no login shell runs and the log says so",
               from_a_terminal)
    checks.run("started with a terminal's sign in its environment (TMUX), no login shell runs",
               lambda: run("sign", dict(desktop, TMUX="/tmp/tmux-0/default,1,0"),
                           (subprocess.DEVNULL, subprocess.DEVNULL), {"key": None, "node": None},
                           re.escape("not asked: started from a terminal (TMUX is set)"), 0))


# ---------------------------------------------------------------- window services (inner side)

def window_state(window):
    """WM_STATE as openbox keeps it: "Normal", "Iconic" or None."""
    match = re.search(r"window state:\s*(\w+)", x_tool("xprop", "-id", window, "WM_STATE"))
    return match.group(1) if match else None


def frame_of(window):
    """The frame's (x, y) on the screen: the client's place less the frame extents."""
    geometry, extents = client_geometry(window), numbers(prop(window, "_NET_FRAME_EXTENTS"))
    if geometry is None or len(extents) != 4:
        return None
    return geometry[0] - extents[0], geometry[1] - extents[2]


def window_service_checks(checks, args):
    """A second launch and the window state, on a state and runtime folder of their own."""
    timeout = args.timeout
    base = os.path.join(args.workdir, "window-services")
    env = dict(os.environ)
    for var, sub in (("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "runtime")):
        env[var] = os.path.join(base, sub)
        os.makedirs(env[var], mode=0o700, exist_ok=True)
    state_file = os.path.join(env["XDG_STATE_HOME"], "com.quorvane.loomery", ".window-state.json")
    started = []

    def launch(*extra, name="copy", environment=None):
        err = open(os.path.join(base, f"{name}-{len(started)}-stderr.txt"), "w")
        proc = subprocess.Popen([args.binary, *extra], env=environment or env, stdout=subprocess.DEVNULL,
                                stderr=err, start_new_session=True)
        err.close()
        started.append(proc)
        return proc

    def one_window(proc):
        found = wait_for("managed window of the program", lambda: (len(w := windows_of(proc.pid)) == 1, w),
                         timeout, watch=proc)
        return found[0]

    first = {}

    def second_launch():
        first["proc"] = proc = launch(name="first")
        window = first["window"] = one_window(proc)
        wait_for("a first frame", lambda: (frame_of(window) is not None, frame_of(window)), timeout, watch=proc)
        subprocess.run(["xdotool", "windowminimize", window], check=True, timeout=10)
        wait_for("the window minimised", lambda: (window_state(window) == "Iconic", window_state(window)),
                 timeout, watch=proc)
        second = launch("--extra", "argument", name="second")
        ends_with_zero(second, "the second launch", timeout)
        if windows_of(second.pid):
            raise CheckFailed("the second launch made a window of its own")

        def forward():
            viewable = "IsViewable" in x_tool("xwininfo", "-id", window)
            active = [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", prop("root", "_NET_ACTIVE_WINDOW") or "")]
            done = window_state(window) == "Normal" and viewable and active == [int(window, 16)]
            return done, f"WM_STATE {window_state(window)}, viewable {viewable}, active window {active}"
        wait_for("the running window brought forward and focused", forward, timeout, watch=proc)
        if len(windows_of(proc.pid)) != 1:
            raise CheckFailed(f"the first copy now has windows {windows_of(proc.pid)}")
    checks.run("a second launch brings the minimised window forward and ends with status 0", second_launch)

    def second_launch_without_display():
        # The guard runs before the display is opened: a second copy costs no display and no
        # WebKit, and hands over even where it could open no window itself.
        if first.get("proc") is None or first["proc"].poll() is not None:
            raise CheckFailed("the first copy is not running")
        bare = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        proc = launch(name="headless", environment=bare)
        err_path = os.path.join(base, f"headless-{len(started) - 1}-stderr.txt")
        ends_with_zero(proc, "a second launch without a display", timeout)
        if read_text(err_path):
            raise CheckFailed(f"it wrote {read_text(err_path)!r}")
    checks.run("a second launch without a display hands over and ends with status 0",
               second_launch_without_display)

    def comes_back():
        proc, window = first.get("proc"), first.get("window")
        if proc is None or proc.poll() is not None:
            raise CheckFailed("the first copy is not running")
        subprocess.run(["xdotool", "windowmove", window, "211", "143"], check=True, timeout=10)
        # Where openbox puts the frame for a client move depends on its gravity rules: near is enough.
        moved = wait_for("the window moved", lambda: ((f := frame_of(window)) is not None
                                                      and abs(f[0] - 211) <= 40 and abs(f[1] - 143) <= 40, f),
                         timeout, watch=proc)
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        ends_with_zero(proc, "the first copy after its window was closed", timeout)
        saved = json.loads(read_text(state_file) or "null")
        if not isinstance(saved, dict) or "loading" not in saved:
            raise CheckFailed(f"the state file holds {read_text(state_file)!r}")
        record = saved["loading"]
        keys = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
        if list(record) != keys:
            raise CheckFailed(f"record members {list(record)}, expected {keys}")
        if (record["x"], record["y"]) != moved or (record["width"], record["height"]) != CLIENT_SIZE:
            raise CheckFailed(f"saved {record}, but the frame was at {moved} with client size {CLIENT_SIZE}")

        again = launch(name="again")
        window = one_window(again)
        wait_for(f"the frame back at {moved}", lambda: (frame_of(window) == moved, frame_of(window)),
                 timeout, watch=again)
        geometry = client_geometry(window)
        if geometry is None or geometry[2:] != CLIENT_SIZE:
            raise CheckFailed(f"client area {geometry}, expected size {CLIENT_SIZE}")
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        ends_with_zero(again, "the copy started again", timeout)
    checks.run("a moved window comes back where it was in the next run, with the state file written",
               comes_back)

    def main_comes_back():
        # The main window of a running agents server: moved and resized, then the next run.
        main_env = dict(env, QV_AGENTS_SCRIPT=os.path.join(AGENTS, "serve.js"), QV_E2E_DIR=base)
        size, place = (900, 640), (150, 90)

        def start(name):
            proc = launch(name=name, environment=main_env)

            def main_only():
                found = windows_of(proc.pid)
                sizes = [client_geometry(w) for w in found]
                return (len(found) == 1 and sizes[0] is not None and sizes[0][2:] != CLIENT_SIZE,
                        f"windows {found}, client areas {sizes}")
            wait_for("the main window alone", main_only, timeout, watch=proc)
            return proc, windows_of(proc.pid)[0]

        proc, window = start("main-first")
        subprocess.run(["xdotool", "windowsize", window, str(size[0]), str(size[1])], check=True, timeout=10)
        wait_for(f"the client area at {size}", lambda: ((g := client_geometry(window)) is not None
                                                        and g[2:] == size, client_geometry(window)),
                 timeout, watch=proc)
        subprocess.run(["xdotool", "windowmove", window, str(place[0]), str(place[1])], check=True, timeout=10)
        moved = wait_for("the window moved", lambda: ((f := frame_of(window)) is not None
                                                      and abs(f[0] - place[0]) <= 40
                                                      and abs(f[1] - place[1]) <= 40, f),
                         timeout, watch=proc)
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        ends_with_zero(proc, "the shell after its main window was closed", timeout)
        record = (json.loads(read_text(state_file) or "{}") or {}).get("main")
        if not record or (record["width"], record["height"]) != size or (record["x"], record["y"]) != moved:
            raise CheckFailed(f"saved main {record}, but the frame was at {moved} with client size {size}")

        proc, window = start("main-again")
        wait_for(f"the main window back at {moved}, {size}",
                 lambda: (frame_of(window) == moved and (client_geometry(window) or ())[2:] == size,
                          (frame_of(window), client_geometry(window))), timeout, watch=proc)
        subprocess.run(["wmctrl", "-i", "-c", window], check=True, timeout=10)
        ends_with_zero(proc, "the shell started again", timeout)
    checks.run("the main window, moved and resized, comes back where and as large as it was",
               main_comes_back)

    for proc in started:
        stop(proc, group=True)


def processes_with(variable):
    """The ids of the processes whose environment holds `variable` ("NAME=value")."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                variables = f.read().split(b"\0")
        except OSError:
            continue
        if variable.encode() in variables:
            found.append(int(entry))
    return found


def check_without_display(binary, env, workdir, timeout, name="no-display"):
    err_path = os.path.join(workdir, name + "-stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)
    try:
        status = proc.wait(timeout)
    except subprocess.TimeoutExpired:
        raise CheckFailed(f"still running after {timeout:.0f} s with no display to open") from None
    finally:
        stop(proc, group=True)
    stderr = read_text(err_path)
    if status != 101:
        raise CheckFailed(f"exit status {status}, expected 101; stderr:\n{stderr}")
    if stderr.count("\n") != 1 or not stderr.endswith("\n") or not stderr.startswith(NO_DISPLAY_PREFIX) \
            or not stderr[len(NO_DISPLAY_PREFIX):].strip():
        raise CheckFailed(f"stderr should be one line {NO_DISPLAY_PREFIX!r} + a reason, got {stderr!r}")


def check_without_display_starts_nothing(binary, env, workdir, timeout):
    # The agents server starts as soon as the display is open, before the engine: a copy that
    # cannot open one starts no server (none to hand over to a copy of its own) and opens no log.
    base = os.path.join(workdir, "no-display-server")
    os.makedirs(base, mode=0o700)
    script = os.path.join(AGENTS, "serve.js")
    located = dict(env, QV_AGENTS_SCRIPT=script, QV_E2E_DIR=base)
    check_without_display(binary, located, workdir, timeout, name="no-display-server")
    state = located.get("XDG_STATE_HOME", os.path.join(located["HOME"], ".local", "state"))
    logs = [os.path.join(folder, f) for folder, _, files in os.walk(state) for f in files
            if f.endswith(".log")]
    if logs:
        raise CheckFailed(f"the server's log was opened: {logs}")
    if os.path.exists(os.path.join(base, "serve.pid")):
        raise CheckFailed("the agents server was started")
    left = processes_with("QV_E2E_DIR=" + base)
    if left:
        raise CheckFailed(f"agents servers left running: {left}")


def without_display(args, checks, env, workdir):
    checks.run("without a display it exits with status 101 and one error line",
               lambda: check_without_display(args.binary, env, workdir, args.timeout))
    checks.run("without a display it starts no agents server and leaves nothing behind",
               lambda: check_without_display_starts_nothing(args.binary, env, workdir, args.timeout))


SCRIPT = session.Script(doc=__doc__, path=os.path.abspath(__file__), checks=on_the_display, folder="qv-e2e-",
                        ran_to_the_end="checks on the display ran to the end", without_display=without_display)

if __name__ == "__main__":
    sys.exit(session.main(SCRIPT))
