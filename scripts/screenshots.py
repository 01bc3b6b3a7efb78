#!/usr/bin/python3
"""Takes the README's screenshots from the real program: the loading page and an error card,
light and dark.

    bash scripts/screenshots.sh [BINARY]        (BINARY default: build/quorvane-loomery)

Runs inside tests/with-xvfb.sh (a private X server, session bus and home), which the shell
script above provides. Each picture is the window's content as the program painted it, with
animations off (a still ring) and the theme's dark variant for the dark ones, which the page
follows through prefers-color-scheme. Needs Node.js for the stand-in agents servers.
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from checks import wait_for  # noqa: E402
from private_session import stop  # noqa: E402
from run_e2e import STARTING_TEXT, a11y_view  # noqa: E402
from session import bus_has_name  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

# What each picture shows: the agents script it runs, its environment, the text that says the
# page is there.
SCENES = {
    "loading": (os.path.join(ROOT, "tests", "e2e", "agents", "silent.js"), {}, STARTING_TEXT),
    "error": (os.path.join(ROOT, "demo", "quorvane-agents.js"), {"QV_DEMO_FAIL": "start"},
              "Loomery could not start"),
}
# The page's background in each scheme, as its style sheet sets it.
BACKGROUND = {False: (0xf7, 0xf7, 0xf5), True: (0x0f, 0x12, 0x16)}
# Painting follows the accessibility tree's text by a frame or two; this leaves it a margin.
SETTLE_SECONDS = 1.0


def window_of(pid):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                         text=True, timeout=10).stdout.split()
    return int(ids[0]) if len(ids) == 1 else None


def capture(xid, path):
    display = Gdk.Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    width, height = window.get_width(), window.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if pixbuf is None:
        raise RuntimeError(f"could not read window {xid:#x}")
    pixbuf.savev(path, "png", [], [])
    return pixbuf


def shoot(binary, scene, dark, out, workdir, timeout):
    script, extra, text = SCENES[scene]
    env = {k: v for k, v in os.environ.items() if k != "NO_AT_BRIDGE"}
    env.update(extra, QV_AGENTS_SCRIPT=script, QV_E2E_DIR=workdir, WEBKIT_DISABLE_COMPOSITING_MODE="1")
    if dark:
        env["GTK_THEME"] = "Adwaita:dark"
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        import pyatspi

        def probe():
            try:
                texts = a11y_view(pyatspi, proc.pid)[2]
            except Exception as error:  # the tree changes while the page loads
                return False, str(error)
            return text in texts, texts[:8]
        wait_for(f"the text {text!r}", probe, timeout, watch=proc)
        xid = wait_for("the window", lambda: ((w := window_of(proc.pid)) is not None, w), timeout, watch=proc)
        time.sleep(SETTLE_SECONDS)
        path = os.path.join(out, f"{scene}-{'dark' if dark else 'light'}.png")
        pixbuf = capture(xid, path)
        # Near a corner the page shows its background: the scheme the page took is the one asked
        # for. (The very first pixel is the engine's when the page scrolls, as a card with a long
        # log does.)
        at = 4 * pixbuf.get_rowstride() + 4 * pixbuf.get_n_channels()
        corner = tuple(pixbuf.get_pixels()[at:at + 3])
        print(f"{path}: {pixbuf.get_width()} x {pixbuf.get_height()}, background {corner}")
        if corner != BACKGROUND[dark]:
            raise RuntimeError(f"{path}: background {corner}, expected {BACKGROUND[dark]} for the "
                               f"{'dark' if dark else 'light'} scheme")
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
        stop(proc, group=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        sys.exit("screenshots.py: run it through scripts/screenshots.sh (it needs a private display)")
    os.makedirs(args.out, exist_ok=True)
    # A still ring: GTK's animations off, which WebKit passes on as prefers-reduced-motion.
    settings = os.path.join(os.environ["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")
    bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    workdir = tempfile.mkdtemp(prefix="qv-screenshots-")
    try:
        wait_for("accessibility bus", lambda: (bus_has_name("org.a11y.Bus"), "no owner"), args.timeout, watch=bus)
        for scene in SCENES:
            for dark in (False, True):
                shoot(os.path.abspath(args.binary), scene, dark, args.out, workdir, args.timeout)
    finally:
        stop(bus)
        subprocess.run(["rm", "-rf", workdir])


if __name__ == "__main__":
    main()
