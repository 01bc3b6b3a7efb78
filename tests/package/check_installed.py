#!/usr/bin/python3
"""The installed shell, as a user's desktop finds it.

    tests/with-xvfb.sh /usr/bin/python3 tests/package/check_installed.py --prefix-install BUILD_DIR
    tests/with-xvfb.sh /usr/bin/python3 tests/package/check_installed.py --deb BUILD_DIR   (as root)

--prefix-install runs `cmake --install BUILD_DIR` into a temporary prefix. --deb builds the
Debian package in BUILD_DIR with CPack, has lintian look at it, installs it with apt, and
removes it again at the end, checking that nothing of it is left. Either way the installed
program is started the way a desktop starts it, from its desktop entry (`gio launch`),
without any agents script: it must show the missing-file Notice that names the place of the
script beside the installed program, in a window whose class is the entry's StartupWMClass.

Needs a display and a session bus (tests/with-xvfb.sh gives both); starts its own
accessibility bus, as tests/e2e/run_e2e.py does, whose helpers it shares.
"""
import argparse
import configparser
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import run_proxy  # noqa: E402
from checks import CheckFailed, Checks, finish, read_text, wait_for  # noqa: E402
from private_session import stop  # noqa: E402
from run_e2e import TITLE, a11y_view  # noqa: E402
from session import start_accessibility  # noqa: E402

APP_ID = "com.quorvane.loomery"
PACKAGE = "quorvane-loomery"
MISSING_TITLE = "The Loomery file is missing from this app"


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=kw.pop("timeout", 600), **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_layout(prefix):
    """The program in lib/quorvane-loomery with its helpers, reached through bin/, and the
    desktop's files."""
    real = os.path.join(prefix, "lib", PACKAGE, PACKAGE)
    link = os.path.join(prefix, "bin", PACKAGE)
    if not (os.path.isfile(real) and os.access(real, os.X_OK)):
        raise CheckFailed(f"no program at {real}")
    if not os.path.islink(link) or os.path.realpath(link) != os.path.realpath(real):
        raise CheckFailed(f"{link} is not a link to {real}")
    watchdog = os.path.join(prefix, "lib", PACKAGE, "qv-watchdog")
    if not (os.path.isfile(watchdog) and os.access(watchdog, os.X_OK)):
        raise CheckFailed(f"no watchdog program at {watchdog}, where the program looks for it")
    resolver = os.path.join(prefix, "lib", PACKAGE, "gio-modules", "libqv-loopback-resolver.so")
    if not os.path.isfile(resolver):
        raise CheckFailed(f"no proxy resolver module at {resolver}, where the program looks for it")
    if os.path.isabs(os.readlink(link)):
        raise CheckFailed(f"{link} points at the absolute {os.readlink(link)}; a relative link survives a DESTDIR")
    for source in sorted(glob.glob(os.path.join(ROOT, "icons", "*.png"))):
        name = os.path.basename(source)[:-4]  # 48x48, 128x128@2x
        folder = name[:-1] if name.endswith("@2x") else name  # hicolor's folder for scale 2 is 128x128@2
        installed = os.path.join(prefix, "share", "icons", "hicolor", folder, "apps", APP_ID + ".png")
        if not os.path.exists(installed) or png_size(installed) != png_size(source):
            raise CheckFailed(f"icon {name}: {installed} missing or not {png_size(source)}")
    if not os.path.exists(os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")):
        raise CheckFailed("no scalable icon")
    entry = os.path.join(prefix, "share", "applications", APP_ID + ".desktop")
    metainfo = os.path.join(prefix, "share", "metainfo", APP_ID + ".metainfo.xml")
    for argv in (["desktop-file-validate", entry], ["appstreamcli", "validate", "--no-net", "--strict", metainfo]):
        done = run(*argv)
        if done.returncode != 0 or (argv[0] == "desktop-file-validate" and done.stdout.strip()):
            raise CheckFailed(f"{' '.join(argv)} says:\n{done.stdout}{done.stderr}")


def desktop_entry(prefix):
    parser = configparser.RawConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(os.path.join(prefix, "share", "applications", APP_ID + ".desktop"), encoding="utf-8")
    return parser["Desktop Entry"]


def processes_of(program):
    """Live processes whose executable is `program` (the launch leaves them no parent of ours)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == program:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def window_class(pid):
    """(instance, class) of the program's visible X window, or None while there is none."""
    ids = run("xdotool", "search", "--onlyvisible", "--pid", str(pid), timeout=10).stdout.split()
    if len(ids) != 1:
        return None
    out = run("xprop", "-id", ids[0], "WM_CLASS", timeout=10).stdout
    found = re.findall(r'"((?:[^"\\]|\\.)*)"', out)
    return tuple(found) if len(found) == 2 else None


def check_start(prefix, timeout, workdir):
    """Started from the entry, without an agents script: the Notice names the installed place."""
    program = os.path.realpath(os.path.join(prefix, "lib", PACKAGE, PACKAGE))
    expected_body = f"Expected it at {os.path.join(os.path.dirname(program), 'quorvane-agents.js')}. Reinstall Loomery."
    entry = desktop_entry(prefix)
    if processes_of(program):
        raise CheckFailed(f"{program} already runs: {processes_of(program)}")
    # Node.js is looked for before the script: a stand-in on the PATH is enough to get there.
    fake_bin = os.path.join(workdir, "bin")
    os.makedirs(fake_bin, exist_ok=True)
    with open(os.path.join(fake_bin, "node"), "w") as f:
        f.write("#!/bin/sh\nexit 1\n")
    os.chmod(os.path.join(fake_bin, "node"), 0o755)
    env = {k: v for k, v in os.environ.items() if k not in ("QV_AGENTS_SCRIPT", "NO_AT_BRIDGE")}
    env["PATH"] = os.pathsep.join([os.path.join(prefix, "bin"), fake_bin, env.get("PATH", "/usr/bin:/bin")])
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    # The program inherits the launcher's output streams: a file, not a pipe that stays open.
    err_path = os.path.join(workdir, "launch-stderr.txt")
    with open(err_path, "w") as err:
        launched = subprocess.run(["gio", "launch", os.path.join(prefix, "share", "applications", APP_ID + ".desktop")],
                                  env=env, stdout=subprocess.DEVNULL, stderr=err, timeout=timeout)
    if launched.returncode != 0:
        raise CheckFailed(f"gio launch failed: {read_text(err_path)}")
    pids = wait_for(f"a process of {program}", lambda: (len(p := processes_of(program)) == 1, p), timeout)
    pid = pids[0]
    try:
        wm_class = wait_for("the program's window", lambda: ((c := window_class(pid)) is not None, c), timeout)
        if wm_class != (APP_ID, entry.get("StartupWMClass")):
            raise CheckFailed(f"WM_CLASS is {wm_class}, the entry's StartupWMClass is {entry.get('StartupWMClass')!r}")
        import pyatspi  # only now: it needs the accessibility bus

        def probe():
            try:
                frames, _, texts = a11y_view(pyatspi, pid)
            except Exception as error:  # the tree changes under our feet while the page loads
                return False, f"tree not readable yet ({error})"
            return (TITLE in frames and MISSING_TITLE in texts and expected_body in texts,
                    f"frames {frames}, texts {texts[:12]}")
        wait_for(f"Notice {MISSING_TITLE!r} naming {expected_body!r}", probe, timeout)
    finally:
        for p in processes_of(program):
            os.kill(p, signal.SIGTERM)
        wait_for("the program's end", lambda: (not processes_of(program), processes_of(program)), timeout)


def build_deb(build):
    done = run("cpack", "-G", "DEB", cwd=build, timeout=1200)
    debs = glob.glob(os.path.join(build, f"{PACKAGE}_*.deb"))
    if done.returncode != 0 or len(debs) != 1:
        raise CheckFailed(f"cpack failed or made {debs}:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
    return os.path.abspath(debs[0])  # apt takes a path to a file only with a slash in it


def check_deb_fields(deb):
    fields = {name: run("dpkg-deb", "-f", deb, name).stdout.strip() for name in ("Depends", "Suggests")}
    # From dpkg-shlibdeps: the libraries the program links, with their versions.
    for library in ("libwebkit2gtk-4.1-0 (>=", "libgtk-3-0 (>=", "libc6 (>="):
        if library not in fields["Depends"]:
            raise CheckFailed(f"Depends lacks {library!r}: {fields['Depends']!r}")
    if "nodejs" in fields["Depends"] or "nodejs" not in fields["Suggests"]:
        raise CheckFailed(f"Node.js must be suggested, not required: {fields}")


def check_lintian(deb):
    done = run("lintian", "--fail-on", "error", deb, timeout=600)
    if done.returncode != 0:
        raise CheckFailed(f"lintian:\n{done.stdout}{done.stderr}")


def apt(*argv):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # Waits for a lock that another apt holds rather than failing at once.
    done = run("apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300", *argv, env=env, timeout=900)
    if done.returncode != 0:
        raise CheckFailed(f"apt-get {' '.join(argv)} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")


def installed(package):
    return "install ok installed" in run("dpkg-query", "-W", "-f=${Status}", package).stdout


def check_removed(deb):
    apt("purge", PACKAGE)
    if installed(PACKAGE):
        raise CheckFailed(f"{PACKAGE} still installed")
    files = [line.split(None, 5)[-1].lstrip(".") for line in run("dpkg-deb", "-c", deb).stdout.splitlines()]
    left = [f for f in files if f.rstrip("/") and not f.endswith("/") and os.path.lexists(f.split(" -> ")[0])]
    if left or os.path.exists(f"/usr/lib/{PACKAGE}"):
        raise CheckFailed(f"left behind: {left or f'/usr/lib/{PACKAGE}'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    how = parser.add_mutually_exclusive_group(required=True)
    how.add_argument("--prefix-install", metavar="BUILD_DIR")
    how.add_argument("--deb", metavar="BUILD_DIR")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for each condition")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("needs a display and a session bus: run it under tests/with-xvfb.sh\n0 passed, 1 failed")
        return 1
    checks, helpers = Checks(), []
    workdir = tempfile.mkdtemp(prefix="qv-package-")
    try:
        checks.run("the accessibility bus starts", lambda: start_accessibility(helpers, args.timeout))
        if args.prefix_install:
            prefix = os.path.join(workdir, "prefix")

            def install():
                done = run("cmake", "--install", args.prefix_install, "--prefix", prefix)
                if done.returncode != 0:
                    raise CheckFailed(f"cmake --install failed:\n{done.stdout}{done.stderr}")
            checks.run("cmake --install lays out the program", install)
        else:
            prefix, deb = "/usr", []
            if os.geteuid() != 0:
                checks.record("the package test runs as root (it installs with apt)", False, "not root")
                return finish(checks)
            checks.run("cpack builds the Debian package", lambda: deb.append(build_deb(args.deb)))
            if not deb:
                return finish(checks)
            checks.run("its dependencies come from the libraries, Node.js only suggested",
                       lambda: check_deb_fields(deb[0]))
            checks.run("lintian finds no error", lambda: check_lintian(deb[0]))
            if installed(PACKAGE):
                checks.record(f"{PACKAGE} is not installed before the test", False, "remove it first")
                return finish(checks)
            checks.run("apt installs the package", lambda: apt("install", "--no-install-recommends", deb[0]))
        checks.run("the program, its link, entry, description and icons are in place",
                   lambda: check_layout(prefix))
        checks.run("started from its desktop entry without an agents script, it shows the missing-file "
                   "Notice naming the installed place, in a window of the entry's class",
                   lambda: check_start(prefix, args.timeout, workdir))
        # Loopback direct and the outside through the proxy, as the end-to-end run checks it in
        # the build folder.
        installed_program = argparse.Namespace(binary=os.path.join(prefix, "bin", PACKAGE), workdir=workdir,
                                               timeout=args.timeout)
        run_proxy.run_case(installed_program, checks, 0, "the installed program")
        if args.deb and installed(PACKAGE):
            checks.run("apt removes the package and nothing of it is left", lambda: check_removed(deb[0]))
    finally:
        if args.deb and installed(PACKAGE):
            apt("purge", PACKAGE)
        for proc in reversed(helpers):
            stop(proc)
        shutil.rmtree(workdir, ignore_errors=True)
    return finish(checks)


if __name__ == "__main__":
    sys.exit(main())
