#!/usr/bin/python3
"""End-to-end run of the Windows program under Wine, with the stand-in WebView2 runtime.

    tests/windows/e2e_windows.py --exe build-win/quorvane-loomery.exe \\
        --loader build-win/tests/windows/standin/WebView2Loader.dll \\
        --query build-win/tests/windows/standin/qv_window_query.exe \\
        --recorder build-win/tests/windows/bin/qv_link_recorder.exe \\
        --prefix-script scripts/wine-prefix.sh --node <node.exe> [--bench-runs N]

Each part runs in a private Wine prefix (scripts/wine-prefix.sh: Windows 10, null display,
outside links recorded), with the program in a folder of its own beside the stand-in loader
and an agents script. Node.js is placed where the program looks for it
(%USERPROFILE%\\AppData\\Roaming\\npm); only the program starts it. The stand-in's control
channel (QV_STANDIN_CONTROL, tests/windows/webview2_standin/control.cpp) tells what the
program asked of its webviews; qv_window_query.exe tells what Windows shows. Every Wine
process writes to files, never to a pipe (Wine's services would keep a pipe open).

Prints one PASS/FAIL line per check (tests/support/checks.py); exit status 1 when one failed
or none ran. --bench-runs N adds the link latency (the agents server's link line -> the
stand-in's request at that server, timed by bench/agents/link_timer.js) and the .exe's size,
printed as BENCH lines.
"""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from checks import CheckFailed, Checks, finish, wait_for  # noqa: E402

TITLE = "Quorvane Loomery"
LOADING_SIZE = (520, 420)
NODE_MISSING_TITLE = "Node.js was not found"
NODE_MISSING_BODY = "Loomery runs on Node.js 20 or newer. Install it, then open Loomery again."
NODE_MISSING_LINK = "Download Node.js"
STOPPED_TITLE = "Loomery stopped responding"
LOADING_PAGE = "loomery://localhost/index.html"
# The runtime's enumerations (WebView2's headers).
RENDER_PROCESS_EXITED, BROWSER_PROCESS_EXITED = 1, 0
NOTIFICATIONS, PERMISSION_ALLOW, PERMISSION_DENY = 4, 1, 2
VK_OEM_PLUS = 0xBB
# As a browser hands it over (serialized: no raw quotes or spaces), with what a command line
# could split or expand: & % and #.
OUTSIDE_LINK = "https://example.com/a%20b?q=%C3%BC&x=1&y=%222%22&z=%273%27#part"
SECOND_ARGUMENTS = ("--von", "Zoë Ünïcødé ✓ 東京")
MOVED_TO = (100, 80, 1000, 700)  # x, y, width, height
RECT_MOVED = [100, 80, 1100, 780]
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
DEMO_AGENTS = os.path.join(ROOT, "demo", "quorvane-agents.js")
LINK_TIMER = os.path.join(ROOT, "bench", "agents", "link_timer.js")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Prefix:
    """A private Wine prefix made by scripts/wine-prefix.sh, ended on close."""

    def __init__(self, args, workdir, dpi):
        self.args, self.dir = args, os.path.join(workdir, f"prefix-{dpi}")
        env = dict(os.environ, WINEDEBUG="-all")
        if args.recorder:
            env["QV_LINK_RECORDER"] = args.recorder
        log = os.path.join(workdir, f"prefix-{dpi}.log")
        with open(log, "w") as out:
            made = subprocess.run(["bash", args.prefix_script, "make", self.dir, str(dpi)],
                                  env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        if made.returncode != 0:
            raise RuntimeError(f"making the prefix failed: {open(log).read()[-2000:]}")
        users = os.path.join(self.dir, "drive_c", "users")
        names = [n for n in os.listdir(users) if n.lower() != "public"]
        self.profile = os.path.join(users, names[0])
        self.workdir = workdir

    def env(self, **extra):
        env = dict(os.environ, WINEPREFIX=self.dir, WINEDEBUG="-all")
        env.pop("DISPLAY", None)
        env.update(extra)
        return env

    def place_node(self, node):
        folder = os.path.join(self.profile, "AppData", "Roaming", "npm")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, "node.exe")
        if os.path.lexists(target):
            os.remove(target)
        if node:
            os.symlink(os.path.abspath(node), target)

    def query(self, *argv):
        out_path = os.path.join(self.workdir, "query.out")
        with open(out_path, "w") as out:
            subprocess.run(["wine", self.args.query, *argv], env=self.env(),
                           stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                           timeout=60)
        with open(out_path, encoding="utf-8", errors="replace") as out:
            return [json.loads(line) for line in out if line.strip().startswith("{")]

    def end(self):
        subprocess.run(["bash", self.args.prefix_script, "end", self.dir],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


class Program:
    """quorvane-loomery.exe in a folder of its own, with the stand-in loader and an agents
    script beside it, started in `prefix`."""

    def __init__(self, prefix, args, name, agents=DEMO_AGENTS, arguments=(), extra_env=None,
                 control=True):
        self.prefix = prefix
        self.folder = os.path.join(prefix.workdir, name)
        os.makedirs(self.folder, exist_ok=True)
        self.exe = os.path.join(self.folder, "quorvane-loomery.exe")
        for source, target in ((args.exe, self.exe),
                               (args.loader, os.path.join(self.folder, "WebView2Loader.dll")),
                               (agents, os.path.join(self.folder, "quorvane-agents.js"))):
            if not os.path.exists(target):
                shutil.copyfile(source, target)
        self.control = os.path.join(self.folder, "control.json" if control else "control-2.json")
        if os.path.exists(self.control):
            os.remove(self.control)
        self.record = os.path.join(self.folder, "links.txt")
        # What the stand-in saw when the program let go of its environment.
        self.released = os.path.join(self.folder, "released.json" if control else "released-2.json")
        if os.path.exists(self.released):
            os.remove(self.released)
        self.out = open(os.path.join(self.folder, "program.log" if control else "second.log"), "w")
        env = prefix.env(QV_STANDIN_CONTROL=windows_path(self.control),
                         QV_STANDIN_RELEASED=windows_path(self.released),
                         QV_LINK_RECORD=windows_path(self.record), **(extra_env or {}))
        self.started = time.monotonic()
        self.proc = subprocess.Popen(["wine", self.exe, *arguments], env=env,
                                     stdin=subprocess.DEVNULL, stdout=self.out, stderr=self.out)
        self.channel = None
        self.pid = None

    def connect(self, timeout=60):
        def probe():
            if self.proc.poll() is not None:
                raise CheckFailed(f"the program exited ({self.proc.returncode}) before its "
                                  f"runtime started: {self.log()[-1500:]}")
            try:
                with open(self.control) as f:
                    return True, json.load(f)
            except (OSError, ValueError):
                return False, None
        port = wait_for("the stand-in's control file", probe, timeout)
        self.pid = port["pid"]
        sock = socket.create_connection(("127.0.0.1", port["port"]), timeout=30)
        self.channel = sock.makefile("rw", encoding="utf-8", newline="\n")

    def ask(self, **command):
        self.channel.write(json.dumps(command) + "\n")
        self.channel.flush()
        reply = json.loads(self.channel.readline())
        if "error" in reply:
            raise CheckFailed(f"the stand-in refused {command}: {reply['error']}")
        return reply

    def state(self):
        return self.ask(cmd="state")

    def windows(self):
        return [w for w in self.prefix.query("windows") if w["pid"] == self.pid]

    def log(self):
        self.out.flush()
        with open(self.out.name, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed(f"the program did not end within {timeout} s")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


def view_at(state, prefix):
    """The latest view whose address starts with `prefix`."""
    found = [v for v in state["views"] if v["source"].startswith(prefix)]
    return found[-1] if found else None


def asset_origin_view(state):
    return view_at(state, "loomery://")


def check_scripts_before_navigation(state):
    """Every view was first sent somewhere once each of its scripts had completed."""
    for view in state["views"]:
        calls = view["navigate_calls"]
        if not calls:
            continue
        first = calls[0]
        if first["scripts"] == 0 or first["scripts_completed"] != first["scripts"]:
            raise CheckFailed(f"view {view['id']} navigated to {first['uri']} with "
                              f"{first['scripts_completed']} of its {first['scripts']} scripts "
                              "in place")


def check_released(program):
    """The program let go of the environment once every view it made was closed."""
    try:
        with open(program.released) as f:
            released = json.load(f)
    except (OSError, ValueError) as error:
        raise CheckFailed(f"the program ended without letting go of the environment ({error})")
    still_open = [v["id"] for v in released["views"] if not v["closed"]]
    if not released["views"] or still_open:
        raise CheckFailed(f"the environment went with views still open: {still_open} of "
                          f"{released['views']}")


def check_loading_window(program, dpi):
    scale = dpi / 96

    def probe():
        shown = [w for w in program.windows() if w["title"] == TITLE and w["visible"]]
        return len(shown) == 1, shown
    window = wait_for("the loading window", probe, 30)[0]
    want = (round(LOADING_SIZE[0] * scale), round(LOADING_SIZE[1] * scale))
    if tuple(window["client"]) != want:
        raise CheckFailed(f"client area {window['client']} at {window['dpi']} DPI, expected {want}")
    if window["dpi"] != dpi:
        raise CheckFailed(f"the window reports {window['dpi']} DPI, the prefix is set to {dpi}")
    l, t, r, b = window["rect"]
    wl, wt, wr, wb = window["work"]
    off = (abs((l + r) - (wl + wr)) / 2, abs((t + b) - (wt + wb)) / 2)
    if max(off) > 2:
        raise CheckFailed(f"window {window['rect']} is off the centre of the work area "
                          f"{window['work']} by {off}")
    return window


def decode_notice(uri):
    fragment = urllib.parse.urlsplit(uri).fragment
    if not fragment.startswith("error="):
        raise CheckFailed(f"no Notice in the address {uri!r}")
    return json.loads(urllib.parse.unquote(fragment[len("error="):]))


def notices_in(view):
    return [n["uri"] for n in view["navigations"] if "#error=" in n["uri"]]


def try_again_message(call_id):
    """What the loading page's card script posts when "Try again" is clicked: the bridge's
    {qv, id, command, args as JSON text}."""
    return json.dumps({"qv": 1, "id": call_id, "command": "card.try_again", "args": "null"})


def run_main_road(args, checks, workdir):
    prefix = Prefix(args, workdir, 96)
    try:
        prefix.place_node(args.node)
        program = Program(prefix, args, "main-road")
        try:
            def loading_window():
                program.connect()
                check_loading_window(program, 96)
            checks.run("the loading window: 520 x 420 client area, centred, at 96 DPI",
                       loading_window)

            def no_proxy_of_its_own():
                # WebView2's engine sends no loopback address to a proxy, PAC included, unless
                # a bypass list holds <-loopback>: the program must name no proxy itself.
                environment = program.state()["environment"]
                given = [environment.get("additional_arguments") or "", environment.get("arguments_variable") or ""]
                named = [switch for switch in ("--proxy-server", "--proxy-bypass-list", "--proxy-pac-url",
                                               "--proxy-auto-detect", "--no-proxy-server")
                         if any(switch in arguments.lower() for arguments in given)]
                if named:
                    raise CheckFailed(f"the program's browser arguments {given} name {named}")
            checks.run("the program gives the engine no proxy switch (its options' browser arguments and "
                       "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS)", no_proxy_of_its_own)

            def policy_header():
                def probe():
                    view = asset_origin_view(program.state())
                    return bool(view and view["responses"]), view
                view = wait_for("the loading page's response", probe, 30)
                response = view["responses"][0]
                names = {name.lower(): value for name, value in response["headers"]}
                if response["status"] != 200:
                    raise CheckFailed(f"status {response['status']}")
                policy = names.get("content-security-policy", "")
                if "default-src" not in policy or "nonce-" not in policy:
                    raise CheckFailed(f"no policy with a nonce among {response['headers']}")
            checks.run("the loading page is served from the asset origin with its policy header",
                       policy_header)

            def link_opens_main():
                def probe():
                    state = program.state()
                    main = view_at(state, "http://127.0.0.1:")
                    return bool(main and main["http"]), state
                state = wait_for("the main view's request at the agents server", probe, 60)
                main = view_at(state, "http://127.0.0.1:")
                if main["http"][0]["status"] != 200:
                    raise CheckFailed(f"the agents server answered {main['http'][0]}")
                loading = state["views"][0]
                wait_for("the loading window to go",
                         lambda: (not [w for w in program.windows()
                                       if w["hwnd"] == loading["parent"]], None), 15)
                return main
            checks.run("the link opens \"main\" at the link (the agents server answers its GET) "
                       "and \"loading\" is destroyed", link_opens_main)

            def wrong_source_refused():
                main = view_at(program.state(), "http://127.0.0.1:")
                call = {"qv": 1, "id": 7, "command": "opener.open",
                        "args": json.dumps({"url": "https://nodejs.org/"})}
                reply = program.ask(cmd="message", view=main["id"], source="https://evil.example/",
                                    json=json.dumps(call))
                answers = [json.loads(a) for a in reply["posted_during"]]
                if len(answers) != 1 or answers[0].get("id") != 7 or answers[0].get("ok") is not False:
                    raise CheckFailed(f"the program answered {answers}")
            checks.run("a page message from the wrong source is refused", wrong_source_refused)

            def asset_origin_from_page_refused():
                main = view_at(program.state(), "http://127.0.0.1:")
                for user in (True, False):
                    reply = program.ask(cmd="navigate_page", view=main["id"],
                                        uri="loomery://localhost/loading.html", user=user)
                    if not reply["cancelled"]:
                        raise CheckFailed(f"a page-started navigation (user {user}) to the asset "
                                          "origin went ahead")
            checks.run("a page-started navigation to the asset origin is refused",
                       asset_origin_from_page_refused)

            checks.run("each view (\"loading\" and \"main\") is first sent to its page once "
                       "every script it was given has completed",
                       lambda: check_scripts_before_navigation(program.state()))

            def new_window_goes_outside():
                main = view_at(program.state(), "http://127.0.0.1:")
                # The program's own windows and views: another program's (the recorder's
                # console, Wine's own) are not the program's doing.
                before = sorted(w["hwnd"] for w in program.windows())
                views_before = len(program.state()["views"])
                reply = program.ask(cmd="new_window", view=main["id"], uri=OUTSIDE_LINK, user=True)
                if not reply["handled"]:
                    raise CheckFailed("the program left the new window to the runtime")
                def recorded():
                    try:
                        with open(program.record, encoding="utf-8") as f:
                            text = f.read()
                    except OSError:
                        return False, None
                    return text.endswith("\n"), text.splitlines()
                lines = wait_for("the recording program", recorded, 30)
                if lines != [OUTSIDE_LINK]:
                    raise CheckFailed(f"the recording program got {lines}")
                after = sorted(w["hwnd"] for w in program.windows())
                state = program.state()
                if after != before or len(state["views"]) != views_before:
                    raise CheckFailed(f"the program made a window: {before} -> {after}")
                if any(v["popups"] for v in state["views"]):
                    raise CheckFailed("the runtime was left to open a window")
            checks.run("a new-window request creates no window and reaches the recording "
                       "program as one unchanged argument", new_window_goes_outside)

            def one_press_one_address():
                # After the check above: the recording holds its one address. The engine
                # spends the page's activation on each window it asks for (user-initiated),
                # and the page's bridge tells of each press of a key or a mouse button.
                main = view_at(program.state(), "http://127.0.0.1:")
                source, answers = main["source"], []

                def open_request(id_, address, by_user=True):
                    call = {"qv": 1, "id": id_, "command": "opener.open",
                            "args": json.dumps(address), "byUser": by_user}
                    reply = program.ask(cmd="message", view=main["id"], source=source,
                                        json=json.dumps(call))
                    answers.extend(json.loads(a) for a in reply["posted_during"])

                def press():
                    program.ask(cmd="message", view=main["id"], source=source,
                                json=json.dumps({"qv": 1, "input": True}))
                program.ask(cmd="new_window", view=main["id"], uri="https://example.com/unasked",
                            user=False)
                program.ask(cmd="new_window", view=main["id"], uri="https://example.com/window",
                            user=True)
                open_request(10, "https://example.com/after-the-window")
                press()
                open_request(11, "https://example.com/first")
                open_request(12, "https://example.com/second")
                press()
                open_request(13, "https://example.com/not-the-users", by_user=False)
                open_request(14, "https://example.com/kept")
                oks = {a["id"]: a["ok"] for a in answers}
                if oks != {10: False, 11: True, 12: False, 13: False, 14: True}:
                    raise CheckFailed(f"the program answered {answers}")
                expected = [OUTSIDE_LINK, "https://example.com/window", "https://example.com/first",
                            "https://example.com/kept"]

                def recorded():
                    try:
                        with open(program.record, encoding="utf-8") as f:
                            lines = f.read().splitlines()
                    except OSError:
                        return False, None
                    return len(lines) >= len(expected), lines
                lines = wait_for("the recording program", recorded, 30)
                # One recording program per address, started one after the other: they may
                # write in another order.
                if lines[:1] != expected[:1] or sorted(lines) != sorted(expected):
                    raise CheckFailed(f"the recording program got {lines}")
            checks.run("one press of a key or a mouse button opens one outside address, and a "
                       "window the engine does not count as the user's opens none",
                       one_press_one_address)

            def zoom_key():
                main = view_at(program.state(), "http://127.0.0.1:")
                before = main["zoom"]
                reply = program.ask(cmd="key", view=main["id"], vk=VK_OEM_PLUS, ctrl=True)
                if not reply["handled"]:
                    raise CheckFailed("Ctrl+= was left to the page")
                wait_for("the zoom factor to grow", lambda: (
                    view_at(program.state(), "http://127.0.0.1:")["zoom"] > before,
                    view_at(program.state(), "http://127.0.0.1:")["zoom"]), 10)
                program.ask(cmd="key", view=main["id"], vk=ord("0"), ctrl=True)
                wait_for("the zoom factor back to 1", lambda: (
                    view_at(program.state(), "http://127.0.0.1:")["zoom"] == before,
                    view_at(program.state(), "http://127.0.0.1:")["zoom"]), 10)
            checks.run("Ctrl+= in \"main\" reaches the shell's keys and zooms the view; Ctrl+0 "
                       "resets it", zoom_key)

            def foreign_notifications_denied():
                main = view_at(program.state(), "http://127.0.0.1:")
                # The agents server's own request, answered the other way, shows the answer
                # depends on the origin.
                for uri, want in (("https://evil.example/", PERMISSION_DENY),
                                  (main["source"], PERMISSION_ALLOW)):
                    reply = program.ask(cmd="permission", view=main["id"], uri=uri,
                                        kind=NOTIFICATIONS)
                    if reply["state"] != want:
                        raise CheckFailed(f"notifications for {uri} were answered with state "
                                          f"{reply['state']}, expected {want}")
            checks.run("notifications are denied to another origin (and allowed to the agents "
                       "server's)", foreign_notifications_denied)

            def second_launch_hands_over():
                main = view_at(program.state(), "http://127.0.0.1:")
                second = Program(prefix, args, "main-road", arguments=SECOND_ARGUMENTS,
                                 control=False)
                try:
                    status = second.wait(30)
                    took = time.monotonic() - second.started
                finally:
                    second.kill()
                if status != 0:
                    raise CheckFailed(f"the second copy ended with status {status}: {second.log()}")
                print(f"      (the second copy ended after {took:.2f} s, Wine's start included)")
                wait_for("main to come forward", lambda: (any(
                    w["hwnd"] == main["parent"] and w["foreground"]
                    for w in program.windows()), program.windows()), 15)
            checks.run("a second launch with non-ASCII arguments hands over and exits 0; the "
                       "first brings \"main\" forward", second_launch_hands_over)

            def closing_main_ends_server():
                main = view_at(program.state(), "http://127.0.0.1:")
                nodes = [p for p in prefix.query("processes") if p["name"].lower() == "node.exe"]
                if not nodes:
                    raise CheckFailed("no node.exe ran while main was open")
                # Somewhere of its own first, for the state file to remember.
                prefix.query("move", str(main["parent"]), *map(str, MOVED_TO))
                wait_for("main to move", lambda: (any(
                    w["hwnd"] == main["parent"] and w["rect"] == RECT_MOVED
                    for w in program.windows()), program.windows()), 10)
                prefix.query("close", str(main["parent"]))
                status = program.wait(30)
                if status != 0:
                    raise CheckFailed(f"the program ended with status {status}")
                left = [p for p in prefix.query("processes") if p["name"].lower() == "node.exe"]
                if left:
                    raise CheckFailed(f"node.exe outlived the program: {left}")
                check_released(program)
            checks.run("closing \"main\" ends the program, the agents server and its children; "
                       "the program closed every view before it let go of the environment",
                       closing_main_ends_server)
        finally:
            program.kill()

        program = Program(prefix, args, "main-road")
        try:
            def main_comes_back():
                state_file = os.path.join(prefix.profile, "AppData", "Roaming",
                                          "com.quorvane.loomery", ".window-state.json")
                if not os.path.exists(state_file):
                    raise CheckFailed(f"no state file at {state_file}")
                program.connect()

                def probe():
                    main = view_at(program.state(), "http://127.0.0.1:")
                    shown = [w for w in program.windows()
                             if main and w["hwnd"] == main["parent"] and w["visible"]]
                    return bool(shown), shown
                window = wait_for("main again", probe, 60)[0]
                if window["rect"] != RECT_MOVED:
                    raise CheckFailed(f"main came back at {window['rect']}, it was left at "
                                      f"{RECT_MOVED}")
            checks.run("the state file in Roaming AppData brings \"main\" back where it was",
                       main_comes_back)

            def renderer_exit_reloads():
                main = view_at(program.state(), "http://127.0.0.1:")
                program.ask(cmd="process_failed", view=main["id"], kind=RENDER_PROCESS_EXITED)

                def probe():
                    view = view_at(program.state(), "http://127.0.0.1:")
                    return view["reloads"] > main["reloads"], view["reloads"]
                wait_for("a reload", probe, 10)
                if notices_in(view_at(program.state(), "http://127.0.0.1:")):
                    raise CheckFailed("one exit of the renderer brought a Notice")
            checks.run("the renderer exiting once reloads the page", renderer_exit_reloads)

            def renderer_exits_twice():
                main = view_at(program.state(), "http://127.0.0.1:")
                program.ask(cmd="process_failed", view=main["id"], kind=RENDER_PROCESS_EXITED)

                def probe():
                    view = [v for v in program.state()["views"] if v["id"] == main["id"]][0]
                    found = notices_in(view)
                    return bool(found), found or view["source"]
                notice = decode_notice(wait_for("the Notice address", probe, 10)[-1])
                if notice.get("title") != STOPPED_TITLE:
                    raise CheckFailed(f"the Notice reads {notice}")
            checks.run("the renderer exiting twice within 10 s shows the \"Loomery stopped "
                       "responding\" Notice", renderer_exits_twice)

            def quit_key_releases_views():
                # To "main", the latest view still open (it shows the Notice now).
                program.ask(cmd="key", vk=ord("Q"), ctrl=True)
                status = program.wait(30)
                if status != 0:
                    raise CheckFailed(f"the program ended with status {status}")
                check_released(program)
            checks.run("Ctrl+Q ends the program with \"main\" open: its view is closed before "
                       "the environment is let go", quit_key_releases_views)
        finally:
            program.kill()

        # The agents server ending withdraws its origin's notifications: whatever listens at
        # that address later is asked again, never answered from a grant the runtime kept.
        program = Program(prefix, args, "server-ends")
        try:
            def ended_origin_asked_again():
                program.connect()

                def shown():
                    main = view_at(program.state(), "http://127.0.0.1:")
                    return bool(main and main["http"]), main
                main = wait_for("\"main\" at the agents server", shown, 60)

                def ask():
                    return program.ask(cmd="permission", view=main["id"], uri=main["source"],
                                       kind=NOTIFICATIONS)
                granted = ask()
                if granted["state"] != PERMISSION_ALLOW:
                    raise CheckFailed(f"the agents server's request was answered {granted}")
                servers = [p["pid"] for p in prefix.query("processes")
                           if p["name"].lower() == "node.exe"]
                if not servers:
                    raise CheckFailed("no node.exe ran while main was open")
                for pid in servers:
                    prefix.query("kill", str(pid))

                def denied():
                    reply = ask()
                    return reply["raised"] and reply["state"] == PERMISSION_DENY, reply
                wait_for("the ended origin's request to be asked again and denied", denied, 30)
                program.ask(cmd="key", vk=ord("Q"), ctrl=True)
                program.wait(30)
            checks.run("notification permissions by origin: once the agents server has ended, "
                       "its origin's next request is asked again and denied", ended_origin_asked_again)
        finally:
            program.kill()

        # The runtime failing to make the loading window's view: once, and the view is asked for
        # again; twice, and the start ends (Node.js is there: the run has started it).
        program = Program(prefix, args, "view-fails-once",
                          extra_env={"QV_STANDIN_FAIL_CONTROLLERS": "1"})
        try:
            def view_made_again():
                program.connect()

                def probe():
                    state = program.state()
                    view = asset_origin_view(state)
                    return bool(view and view["responses"]), state["controller_requests"]
                wait_for("the loading page's response", probe, 30)
                state = program.state()
                if state["controller_requests"] < 2:
                    raise CheckFailed(f"{state['controller_requests']} controller asked for")
                # Closed as a user closes it: the run's agents server stops with the program.
                prefix.query("close", str(asset_origin_view(state)["parent"]))
                program.wait(30)
            checks.run("a loading window whose view fails once gets it the second time, and "
                       "its page", view_made_again)
        finally:
            program.kill()

        def nodes():
            return {p["pid"] for p in prefix.query("processes") if p["name"].lower() == "node.exe"}

        def view_fails_twice():
            before = nodes()
            failing = Program(prefix, args, "view-fails-twice",
                              extra_env={"QV_STANDIN_FAIL_CONTROLLERS": "2"})
            try:
                status = failing.wait(60)
                if status != 101:
                    raise CheckFailed(f"the program ended with status {status}")
                want = ("Quorvane Loomery failed to start: the WebView2 runtime cannot make the "
                        "view of a window: ")
                lines = failing.log().splitlines()
                if len(lines) != 1 or not lines[0].startswith(want):
                    raise CheckFailed(f"it wrote {lines}")
                # Its job object ends what the run started, with the process.
                wait_for("the run's node.exe to end", lambda: (not nodes() - before, None), 15)
            finally:
                failing.kill()
        checks.run("a loading window whose view fails twice ends the start: status 101, the "
                   "one line, nothing of the run left", view_fails_twice)

        # Node.js missing: the loading window shows the Notice, with its exact texts.
        prefix.place_node(None)
        program = Program(prefix, args, "no-node")
        try:
            def node_missing():
                program.connect()

                def probe():
                    views = program.state()["views"]
                    navigations = [n["uri"] for v in views[:1] for n in v["navigations"]]
                    notices = [u for u in navigations if "#error=" in u]
                    return bool(notices), navigations
                notice = decode_notice(wait_for("the Notice address", probe, 30)[-1])
                want = {"title": NODE_MISSING_TITLE, "body": NODE_MISSING_BODY}
                got = {k: notice.get(k) for k in want}
                if got != want or notice.get("link", {}).get("label") != NODE_MISSING_LINK:
                    raise CheckFailed(f"the Notice reads {notice}")
            checks.run("without Node.js the loading window gets the \"Node.js was not found\" "
                       "Notice, decoded back to its exact texts", node_missing)

            def try_again_starts_server():
                loading = program.state()["views"][0]
                prefix.place_node(args.node)
                reply = program.ask(cmd="message", view=loading["id"], source=LOADING_PAGE,
                                    json=try_again_message(11))
                answers = [json.loads(a) for a in reply["posted_during"]]
                if answers and answers[0].get("ok") is False:
                    raise CheckFailed(f"the program refused Try again: {answers}")

                def probe():
                    main = view_at(program.state(), "http://127.0.0.1:")
                    return bool(main and main["http"]), main
                main = wait_for("\"main\" at the agents server", probe, 60)
                if main["http"][0]["status"] != 200:
                    raise CheckFailed(f"the agents server answered {main['http'][0]}")
                if not [p for p in prefix.query("processes") if p["name"].lower() == "node.exe"]:
                    raise CheckFailed("no node.exe runs")
            checks.run("Try again on the Notice, once Node.js is there, starts the agents "
                       "server and opens \"main\"", try_again_starts_server)

            def try_again_from_server_refused():
                main = view_at(program.state(), "http://127.0.0.1:")
                views_before = len(program.state()["views"])
                reply = program.ask(cmd="message", view=main["id"], source=main["source"],
                                    json=try_again_message(12))
                answers = [json.loads(a) for a in reply["posted_during"]]
                if len(answers) != 1 or answers[0].get("id") != 12 or \
                        answers[0].get("ok") is not False:
                    raise CheckFailed(f"the program answered {answers}")
                state = program.state()
                if len(state["views"]) != views_before or notices_in(state["views"][-1]):
                    raise CheckFailed("the refused call changed the windows")
            checks.run("Try again from the agents server's origin is refused",
                       try_again_from_server_refused)

            def browser_exit_notice():
                main = view_at(program.state(), "http://127.0.0.1:")
                program.ask(cmd="process_failed", view=main["id"], kind=BROWSER_PROCESS_EXITED)

                def probe():
                    state = program.state()
                    found = [u for v in state["views"] if v["parent"] == main["parent"]
                             for u in notices_in(v)]
                    return bool(found), found or [(v["id"], v["closed"], v["source"])
                                                  for v in state["views"]]
                notice = decode_notice(wait_for("the Notice address", probe, 10)[-1])
                if notice.get("title") != STOPPED_TITLE:
                    raise CheckFailed(f"the Notice reads {notice}")
            checks.run("the browser process exiting shows the \"Loomery stopped responding\" "
                       "Notice at once", browser_exit_notice)
        finally:
            program.kill()
    finally:
        prefix.end()


def run_large_dpi(args, checks, workdir, dpi=144):
    prefix = Prefix(args, workdir, dpi)
    try:
        program = Program(prefix, args, "large-dpi")
        try:
            def check():
                program.connect()
                check_loading_window(program, dpi)
            checks.run(f"the loading window: 520 x 420 logical, centred, at {dpi} DPI", check)
        finally:
            program.kill()
    finally:
        prefix.end()


def run_bench(args, workdir):
    prefix = Prefix(args, workdir, 96)
    latencies = []
    try:
        prefix.place_node(args.node)
        for run in range(args.bench_runs):
            result = os.path.join(workdir, f"bench-{run}.ms")
            program = Program(prefix, args, f"bench-{run}", agents=LINK_TIMER,
                              extra_env={"QV_BENCH_RESULT": windows_path(result),
                                         "QV_BENCH_LINK_DELAY_MS": "4000"})
            try:
                program.connect()
                wait_for("the link timer's result", lambda: (os.path.exists(result), None), 60)
                time.sleep(0.2)
                with open(result) as f:
                    latencies.append(float(f.read()))
            finally:
                program.kill()
    finally:
        prefix.end()
    print(f"BENCH link line -> stand-in's request at the agents server: median "
          f"{statistics.median(latencies):.1f} ms over {len(latencies)} runs "
          f"(min {min(latencies):.1f}, max {max(latencies):.1f})")
    print(f"BENCH quorvane-loomery.exe size: {os.path.getsize(args.exe)} bytes as built")
    strip = shutil.which("x86_64-w64-mingw32-strip")
    if strip:
        stripped = os.path.join(workdir, "stripped.exe")
        subprocess.run([strip, "-o", stripped, args.exe], check=True)
        print(f"BENCH quorvane-loomery.exe size: {os.path.getsize(stripped)} bytes stripped")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--loader", required=True, help="the stand-in WebView2Loader.dll")
    parser.add_argument("--query", required=True, help="qv_window_query.exe")
    parser.add_argument("--recorder", help="qv_link_recorder.exe")
    parser.add_argument("--prefix-script", required=True)
    parser.add_argument("--node", help="node.exe for Windows")
    parser.add_argument("--bench-runs", type=int, default=0)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if not args.node or not os.path.exists(args.node):
        print(f"FAIL: node.exe for Windows is needed (--node), not found: {args.node!r}")
        return 1
    workdir = tempfile.mkdtemp(prefix="qv-e2e-win.")
    checks = Checks()
    try:
        if args.bench_runs:
            run_bench(args, workdir)
            return 0
        run_main_road(args, checks, workdir)
        run_large_dpi(args, checks, workdir)
    finally:
        if args.keep:
            print(f"work folder kept: {workdir}")
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return finish(checks)


if __name__ == "__main__":
    sys.exit(main())
