#!/usr/bin/python3
"""The error cards' buttons, pressed as a person (through a screen reader's actions) presses them.

    /usr/bin/python3 tests/e2e/run_actions.py --binary build/quorvane-loomery

The private display, window manager and session bus of session.py. Node.js is missing at
first: the shell runs in a mount namespace of its own where every `node` of the fixed places
is an empty file, and the one place left is a private PATH folder that gets a `node` once the
card says it was not found. Needs root for the namespace; says so and passes without it.
"""
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_e2e as e2e  # noqa: E402  (the probes)
import session  # noqa: E402  (the private session; it makes tests/support importable)
from checks import CheckFailed, read_text, wait_for  # noqa: E402

NOT_FOUND = "Node.js was not found"
STOPPED = "Loomery stopped"
STOPPED_BODY = "The Loomery exited (exit code: 3). Quit and open the app again to restart it."
# The server's last line as Copy details pastes it: whole, each control and the override as
# U+FFFD (the line holds a NUL, ESC [201~, BEL, BS, U+202E and U+202C).
STOPPED_LOG = "the first start goes away\ufffd and says more \ufffd[201~ \ufffd\ufffd \ufffdevil\ufffd"
FIXED_NODES = ("/usr/local/bin/node", "/usr/bin/node")


def buttons(pyatspi, pid):
    """The program's push buttons by name, from its accessible tree."""
    found = {}
    for app in (a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid):
        app.clear_cache()
        stack, seen = [app], 0
        while stack and seen < 5000:
            node = stack.pop()
            seen += 1
            if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name:
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
                if showing:
                    found[node.name.strip()] = node
            stack.extend(child for child in node if child is not None)
    return found


def card_shown(pyatspi, app, title, timeout):
    """Waits for the card titled `title` with its buttons; returns the buttons by name."""
    def probe():
        try:
            texts = e2e.a11y_view(pyatspi, app.pid)[2]
            named = buttons(pyatspi, app.pid)
        except Exception as error:  # the tree changes under our feet while the page loads
            return False, f"tree not readable yet ({error})"
        return (title in texts and {"Try again", "Copy details"} <= set(named),
                f"texts {texts[:8]}, buttons {sorted(named)}")
    wait_for(f"card {title!r} with Try again and Copy details", probe, timeout, watch=app)
    return buttons(pyatspi, app.pid)


def press(button, times=1):
    """The button's first action (press), as a screen reader gives it; the page may go away
    under the later ones."""
    for n in range(times):
        try:
            button.queryAction().doAction(0)
        except Exception:
            if n == 0:
                raise


def key_press(pyatspi, app, window, name, key):
    """Moves the keyboard focus with Tab to the button `name` in `window`, then presses `key` on
    it (xdotool's names), as a person at the keyboard does."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    focused = []
    for _ in range(12):
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=True, timeout=10)

        def has_focus():
            try:
                named = buttons(pyatspi, app.pid)
                focused[:] = [n for n, b in named.items() if b.getState().contains(pyatspi.STATE_FOCUSED)]
            except Exception as error:  # the tree changes under our feet
                return False, f"tree not readable ({error})"
            return name in focused, f"focused {focused}"
        try:
            wait_for(f"the keyboard focus on {name!r}", has_focus, 1.0, watch=app)
            break
        except CheckFailed:
            if app.poll() is not None:
                raise
    else:
        raise CheckFailed(f"Tab never reached {name!r}; last focused {focused}")
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True, timeout=10)


def clipboard_text():
    """The CLIPBOARD selection's text, asked of its owner as any program pasting asks."""
    code = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk, Gdk;"
            "t = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text();"
            "import sys; sys.stdout.write('<none>' if t is None else t)")
    done = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True, timeout=30)
    return done.stdout


def pretty_name():
    for path in ("/etc/os-release", "/usr/lib/os-release"):
        match = re.search(r'^PRETTY_NAME="?([^"\n]*)"?$', read_text(path), re.M)
        if match:
            return match.group(1)
    return "Linux"


def webkit_version():
    done = subprocess.run(["pkg-config", "--modversion", "webkit2gtk-4.1"], capture_output=True, text=True)
    return done.stdout.strip()


def launch_without_node(args, err_path, path_dir):
    """The program in a mount namespace where the fixed places' `node` cannot run; the real one
    stays reachable at `path_dir`/../real-node for the private PATH folder to link to."""
    real = os.path.join(args.workdir, "real-node")
    empty = os.path.join(args.workdir, "no-node")
    for made in (real, empty):
        open(made, "w").close()
        os.chmod(made, 0o644)
    mounts = [f"mount --bind {shutil.which('node', path='/usr/bin:/usr/local/bin')} {real}"]
    mounts += [f"mount --bind {empty} {node}" for node in FIXED_NODES if os.path.exists(node)]
    for stale in ("again.starts", "again.requests", "again.pid", "again.port"):
        if os.path.exists(os.path.join(args.workdir, stale)):
            os.remove(os.path.join(args.workdir, stale))
    env = dict(os.environ, QV_AGENTS_SCRIPT=os.path.join(e2e.AGENTS, "again.js"), QV_E2E_DIR=args.workdir,
               PATH=path_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
    with open(err_path, "w") as err:
        return subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                 " && ".join(mounts) + ' && exec "$0"', args.binary],
                                env=env, stdout=subprocess.DEVNULL, stderr=err, start_new_session=True)


def buttons_pressed(args, checks, started):
    timeout, state = args.timeout, {}
    try:
        pyatspi = session.pyatspi_module()
        err_path = os.path.join(args.workdir, "actions-stderr.txt")
        path_dir = os.path.join(args.workdir, "path-bin")
        os.makedirs(path_dir, exist_ok=True)
        app = launch_without_node(args, err_path, path_dir)
        started.append(app)
        starts = os.path.join(args.workdir, "again.starts")
        requests = os.path.join(args.workdir, "again.requests")

        def node_found_after_try_again():
            named = card_shown(pyatspi, app, NOT_FOUND, timeout)
            if read_text(starts):
                raise CheckFailed(f"a server started without Node.js: {read_text(starts)!r}")
            state["loading"] = e2e.windows_of(app.pid)
            os.symlink(os.path.join(args.workdir, "real-node"), os.path.join(path_dir, "node"))
            press(named["Try again"], times=3)

            def main_opened():
                found = e2e.windows_of(app.pid)
                sizes = [e2e.client_geometry(w) for w in found]
                return (len(found) == 1 and found != state["loading"] and sizes[0] is not None
                        and sizes[0][2:] != e2e.CLIENT_SIZE and "1 GET /" in read_text(requests).splitlines(),
                        f"windows {found} {sizes}, requests {read_text(requests)!r}")
            wait_for("the main window with the server's page", main_opened, timeout, watch=app)
            state["main"] = e2e.windows_of(app.pid)
        checks.run("Node.js not found, then there: Try again starts the server and opens the main window",
                   node_found_after_try_again)

        def one_server_for_three_presses():
            # By the time the first start's page was asked for, a second run would have started
            # its server beside it; its first start ends only after that.
            if read_text(starts).count("\n") != 1:
                raise CheckFailed(f"starts: {read_text(starts)!r}")
        checks.run("three presses of Try again in a row start one server", one_server_for_three_presses)

        def copy_details():
            named = card_shown(pyatspi, app, STOPPED, timeout)
            state["stopped"] = named
            key_press(pyatspi, app, state["main"][0], "Copy details", "Return")
            expected = (f"{STOPPED}\n{STOPPED_BODY}\n{STOPPED_LOG}\n"
                        f"Quorvane Loomery 0.1.0; {pretty_name()}; WebKitGTK {webkit_version()}; "
                        f"Node.js at {os.path.join(path_dir, 'node')}\n"
                        "login environment: not asked: turned off (QV_LOGIN_ENVIRONMENT=0)\n")
            got = wait_for("the card on the clipboard", lambda: ((t := clipboard_text()) == expected, t),
                           timeout, watch=app)
            if got != expected:
                raise CheckFailed(f"clipboard {got!r}, expected {expected!r}")
        checks.run("\"Loomery stopped\" in the main window; Copy details, reached with Tab and pressed "
                   "with Enter, puts the card on the clipboard, whole after a NUL and without controls",
                   copy_details)

        def stopped_then_again_in_same_main():
            named = state.get("stopped") or card_shown(pyatspi, app, STOPPED, timeout)
            # Someone else takes the stopped server's port before the next run starts.
            state["squatter"] = e2e.Squatter(int(read_text(os.path.join(args.workdir, "again.port"))))
            state["squatter"].__enter__()
            # The server's output is kept (in the run's private state folder): the card offers it.
            if "Open log" not in named:
                raise CheckFailed(f"no Open log on the card, whose buttons are {sorted(named)}")
            key_press(pyatspi, app, state["main"][0], "Try again", "space")
            wait_for("the second start's page in the main window",
                     lambda: ("2 GET /" in read_text(requests).splitlines(), read_text(requests)), timeout,
                     watch=app)
            if e2e.windows_of(app.pid) != state.get("main"):
                raise CheckFailed(f"windows {e2e.windows_of(app.pid)}, expected the same main {state.get('main')}")
            if read_text(starts).count("\n") != 2:
                raise CheckFailed(f"starts: {read_text(starts)!r}")
        checks.run("Try again on \"Loomery stopped\", pressed with Space, loads the new link into the "
                   "same main window",
                   stopped_then_again_in_same_main)

        def history_never_reaches_the_stopped_run():
            # The second run's page goes three steps back: past the loading page and the card, to
            # the first run's address, where the squatter listens now.
            wait_for("the second run's page going back", lambda: ("2 GET /going" in read_text(requests).splitlines(),
                                                                 read_text(requests)), timeout, watch=app)
            time.sleep(1.5)  # time for the first run's page to come back and ask, or a load to arrive
            squatter = state.get("squatter")
            if squatter is None or squatter.asked:
                raise CheckFailed(f"the first run's port was asked {squatter and squatter.asked}")
        checks.run("the second run's page going back through the history (history.go(-3)) shows nothing "
                   "of the first run's address",
                   history_never_reaches_the_stopped_run)

        def closes():
            pids = [int(p) for p in read_text(starts).split()]
            subprocess.run(["wmctrl", "-i", "-c", state["main"][0]], check=True, timeout=10)
            session.ends_with_zero(app, "the program after the close request", timeout, err_path)
            wait_for("every server gone", lambda: (not [p for p in pids if e2e.alive(p)],
                                                  [p for p in pids if e2e.alive(p)]), timeout)
        checks.run("closing the window ends the program with status 0 and no server is left", closes)
    finally:
        if state.get("squatter"):
            state["squatter"].__exit__(None, None, None)


def refusal(args):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("skipped: hiding Node.js needs root and unshare")
        return 0
    return None


SCRIPT = session.Script(doc=__doc__, path=os.path.abspath(__file__), checks=buttons_pressed, folder="qv-actions-",
                        ran_to_the_end="checks of the cards' buttons ran to the end", refusal=refusal,
                        logs=(("actions-stderr.txt", 4000),))

if __name__ == "__main__":
    sys.exit(session.main(SCRIPT))
