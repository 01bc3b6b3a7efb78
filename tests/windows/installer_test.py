#!/usr/bin/env python3
"""The installer under Wine, from install to uninstall, in a prefix of this test's own.

    installer_test.py --wine WINE --probe qv_wine_probe.exe --prefix-script wine-prefix.sh
                      --recorder qv_link_recorder.exe
                      --installer SETUP.exe --loader WebView2Loader.dll --agents AGENTS.js
                      --sdk-installer SETUP.exe --sdk-loader WebView2Loader.dll

--installer carries the stand-in runtime as its loader (its program starts); --sdk-installer is
the program's own, with the SDK's loader (under Wine, which has no WebView2 runtime, its
program ends at once, naming the runtime).

The prefix (scripts/wine-prefix.sh) is made with a home folder and XDG folders of the test's
own, and with Wine's menu builder off, as a user's Windows would have no Linux home to write
into: at the end nothing may have appeared there. Its outside links go to the recording
program, so that the installer's download page reaches no browser. Every Wine process starts
after the prefix's services are up, with its output going to files.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
PRODUCT = "Quorvane Loomery"
IDENTIFIER = "com.quorvane.loomery"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + IDENTIFIER
# Where the WebView2 runtime's updater records it: per machine (the 32-bit view, which a 64-bit
# program reads by its WOW6432Node path) and per user.
RUNTIME_CLIENT = "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = {"machine": "HKLM\\SOFTWARE\\WOW6432Node\\" + RUNTIME_CLIENT,
                "user": "HKCU\\Software\\" + RUNTIME_CLIENT}
RUNTIME_VERSION = "120.0.2210.55"
DOWNLOAD_PAGE = "https://developer.microsoft.com/microsoft-edge/webview2/"
EXIT_NO_RUNTIME = 3


def windows_path(path):
    """The path through Wine's drive Z:, the root of this machine's file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def files_below(folder):
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.join(root, name) for name in files]
        found += [os.path.join(root, name) for name in dirs
                  if os.path.islink(os.path.join(root, name))]
    return sorted(found)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qv-installer-")
        cls.home = os.path.join(cls.folder, "home")
        cls.xdg = os.path.join(cls.folder, "xdg")
        cls.prefix = os.path.join(cls.folder, "prefix")
        os.makedirs(cls.home)
        cls.env = dict(os.environ, HOME=cls.home, WINEPREFIX=cls.prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winemenubuilder.exe=d")
        for name in ("DATA", "CONFIG", "CACHE", "STATE"):
            cls.env[f"XDG_{name}_HOME"] = os.path.join(cls.xdg, name.lower())
            os.makedirs(cls.env[f"XDG_{name}_HOME"])
        cls.env["QV_LINK_RECORDER"] = ARGS.recorder
        cls.links = os.path.join(cls.folder, "links.txt")
        cls.env["QV_LINK_RECORD"] = windows_path(cls.links)
        cls.env.pop("XDG_DATA_DIRS", None)
        with open(os.path.join(cls.folder, "make-prefix.log"), "wb") as log:
            made = subprocess.run(["bash", ARGS.prefix_script, "make", cls.prefix],
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=cls.env,
                                  timeout=300)
        if made.returncode != 0:
            with open(os.path.join(cls.folder, "make-prefix.log")) as log:
                text = log.read()
            cls.tearDownClass()
            raise RuntimeError(f"making the prefix failed:\n{text}")
        users = [name for name in os.listdir(os.path.join(cls.prefix, "drive_c", "users"))
                 if name != "Public"]
        assert len(users) == 1, users
        cls.profile = os.path.join(cls.prefix, "drive_c", "users", users[0])

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["bash", ARGS.prefix_script, "end", cls.prefix], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=cls.env)
        shutil.rmtree(cls.folder, ignore_errors=True)

    def wine(self, *arguments, environment=None):
        """(status, standard output) of a Windows program of the prefix, through files."""
        env = dict(self.env, **(environment or {}))
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([ARGS.wine, *arguments], stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, env=env, timeout=300).returncode
            out.seek(0)
            err.seek(0)
            return status, out.read().decode(errors="replace").replace("\r", ""), \
                err.read().decode(errors="replace")

    def probe(self, *arguments, environment=None):
        return self.wine(ARGS.probe, *arguments, environment=environment)

    def set_runtime(self, machine=None, user=None):
        """The runtime's entries: each a version ("" an empty one), or None for none."""
        for where, version in (("machine", machine), ("user", user)):
            key = RUNTIME_KEYS[where]
            if version is None:
                self.wine("reg", "delete", key, "/f")
            else:
                status, _, err = self.wine("reg", "add", key, "/v", "pv", "/d", version, "/f")
                self.assertEqual(status, 0, err)

    def recorded_links(self):
        try:
            with open(self.links, encoding="utf-8") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def forget_links(self):
        if os.path.exists(self.links):
            os.remove(self.links)

    def installed_folder(self):
        return os.path.join(self.profile, "AppData", "Local", "Programs", PRODUCT)

    def uninstall_entry(self):
        """The uninstall entry's values by name, or None when there is none."""
        status, out, _ = self.wine("reg", "query", UNINSTALL_KEY)
        if status != 0:
            return None
        values = {}
        for line in out.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values

    def test_install_start_and_uninstall(self):
        local = os.path.join(self.profile, "AppData", "Local")
        roaming = os.path.join(self.profile, "AppData", "Roaming")
        folder = os.path.join(local, "Programs", PRODUCT)
        shortcut = os.path.join(roaming, "Microsoft", "Windows", "Start Menu", "Programs",
                                PRODUCT + ".lnk")
        program = os.path.join(folder, "quorvane-loomery.exe")

        # Installed, silently, as the user, beside a runtime.
        self.set_runtime(user=RUNTIME_VERSION)
        status, out, err = self.probe("run", windows_path(ARGS.installer), "/S")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["WebView2Loader.dll", "quorvane-agents.js", "quorvane-loomery.exe",
                          "uninstall.exe"])
        self.assertEqual(read(os.path.join(folder, "WebView2Loader.dll")), read(ARGS.loader))
        self.assertEqual(read(os.path.join(folder, "quorvane-agents.js")), read(ARGS.agents))
        self.assertTrue(os.path.isfile(shortcut))
        windows_folder = "C:\\users\\" + os.path.basename(self.profile) + \
            "\\AppData\\Local\\Programs\\" + PRODUCT
        entry = self.uninstall_entry()
        self.assertIsNotNone(entry)
        self.assertEqual(entry.get("DisplayName"), PRODUCT)
        self.assertEqual(entry.get("InstallLocation"), windows_folder)
        self.assertEqual(entry.get("UninstallString"), f'"{windows_folder}\\uninstall.exe"')
        self.assertEqual(entry.get("QuietUninstallString"),
                         f'"{windows_folder}\\uninstall.exe" /S')

        # The Start-menu shortcut starts the installed program, which takes the loader installed
        # beside it (the stand-in runtime, which names its control port and process in the file
        # QV_STANDIN_CONTROL gives as soon as the program asks it for the environment).
        control = os.path.join(self.folder, "standin-control.json")
        status, out, err = self.probe("open", shortcut.replace(self.prefix + "/drive_c", "C:")
                                      .replace("/", "\\"),
                                      environment={"QV_STANDIN_CONTROL": windows_path(control)})
        self.assertEqual(status, 0, err)
        # Wine's ShellExecuteExW gives no process for a shortcut: then the record is waited for.
        self.assertIn(out.strip(), ("started", "nothing started"))
        deadline = time.monotonic() + 60
        record = None
        while record is None and time.monotonic() < deadline:
            time.sleep(0.1)
            try:
                with open(control, encoding="utf-8") as f:
                    record = json.loads(f.read())
            except (OSError, ValueError):
                record = None
        self.assertIsNotNone(record, "the installed program did not start its runtime")
        # Ended, so that the uninstaller finds nothing of it running.
        status, _, err = self.wine("taskkill", "/F", "/PID", str(record["pid"]))
        self.assertEqual(status, 0, err)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            _, listed, _ = self.wine("tasklist")
            if "quorvane-loomery.exe" not in listed.lower():
                break
            time.sleep(0.2)

        # The user's state and website data, as the program leaves them.
        kept = [os.path.join(roaming, IDENTIFIER, ".window-state.json"),
                os.path.join(local, IDENTIFIER, "EBWebView", "Local State")]
        for path in kept:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("{}\n")

        # Uninstalled, silently: the uninstaller hands over to a copy of itself in %TEMP% and
        # returns; the probe waits for that copy too.
        status, out, err = self.probe("run", windows_path(os.path.join(folder, "uninstall.exe")),
                                      "/S")
        self.assertEqual(status, 0, out + err)
        self.assertFalse(os.path.exists(folder), os.listdir(folder) if os.path.isdir(folder) else "")
        self.assertFalse(os.path.exists(shortcut))
        self.assertIsNone(self.uninstall_entry())
        self.assertFalse(os.path.exists(program))
        for path in kept:
            self.assertTrue(os.path.isfile(path), path)
        # The uninstaller's copy in %TEMP% is left to be deleted when Windows next starts
        # (PendingFileRenameOperations); Wine's start does that.
        status, _, err = self.wine("wineboot", "-r")
        self.assertEqual(status, 0, err)
        # Nothing of it stays anywhere in the profile: no copy of the program, of the installer
        # or of the uninstaller.
        left = [path for path in files_below(self.profile)
                if os.path.basename(path).lower().endswith((".exe", ".lnk", ".dll"))
                or "~nsu" in path.lower()]
        self.assertEqual(left, [])

        # Nothing appeared outside the prefix: no menu entries, icons or file associations.
        self.assertEqual(files_below(self.home) + files_below(self.xdg), [])


    # --- The installer's look for the WebView2 runtime: what it takes for "installed", what a
    # silent installation says, and what an interactive one asks (its message box answered).

    def test_a_silent_installation_installs_and_says_whether_the_runtime_is_there(self):
        cases = [
            ("no runtime", None, None, EXIT_NO_RUNTIME),
            ("the machine's runtime", RUNTIME_VERSION, None, 0),
            ("the user's runtime", None, RUNTIME_VERSION, 0),
            ("an entry of 0.0.0.0", "0.0.0.0", None, EXIT_NO_RUNTIME),
            ("an empty entry", None, "", EXIT_NO_RUNTIME),
            ("the user's entry of 0.0.0.0", None, "0.0.0.0", EXIT_NO_RUNTIME),
            ("the machine's 0.0.0.0 beside the user's runtime", "0.0.0.0", RUNTIME_VERSION, 0),
        ]
        program = os.path.join(self.installed_folder(), "quorvane-loomery.exe")
        for name, machine, user, want in cases:
            with self.subTest(name):
                self.set_runtime(machine, user)
                self.forget_links()
                if os.path.exists(program):
                    os.remove(program)
                status, out, err = self.probe("run", windows_path(ARGS.installer), "/S")
                self.assertEqual(status, want, out + err)
                self.assertTrue(os.path.isfile(program))
                self.assertEqual(self.recorded_links(), [])

    def test_an_interactive_installation_offers_the_download_page_when_the_runtime_is_missing(self):
        cases = [
            # runtime, answer, whether the question comes, the page opened
            ("missing, the page opened", None, "yes", True, [DOWNLOAD_PAGE]),
            ("missing, no page", None, "no", True, []),
            ("there", RUNTIME_VERSION, "yes", False, []),
        ]
        for name, runtime, answer, asked, opened in cases:
            with self.subTest(name):
                self.set_runtime(user=runtime)
                self.forget_links()
                shutil.rmtree(self.installed_folder(), ignore_errors=True)
                # Its pages go on by their default buttons: Install, then Close.
                status, out, err = self.probe("answer", answer, windows_path(ARGS.sdk_installer))
                self.assertEqual(status, 0, out + err)
                messages = [line[len("message: "):] for line in out.splitlines()
                            if line.startswith("message: ")]
                if asked:
                    self.assertEqual(len(messages), 1, out)
                    self.assertIn("WebView2 Runtime, which is not installed", messages[0])
                    self.assertIn(DOWNLOAD_PAGE, messages[0])
                else:
                    self.assertEqual(messages, [])
                self.assertEqual(self.recorded_links(), opened)
                # The program's own installer: the SDK's loader beside the program.
                folder = self.installed_folder()
                self.assertEqual(read(os.path.join(folder, "WebView2Loader.dll")),
                                 read(ARGS.sdk_loader))

    def test_the_program_installed_without_a_runtime_ends_naming_it(self):
        self.set_runtime()
        status, out, err = self.probe("run", windows_path(ARGS.sdk_installer), "/S")
        self.assertEqual(status, EXIT_NO_RUNTIME, out + err)
        program = os.path.join(self.installed_folder(), "quorvane-loomery.exe")
        status, out, err = self.wine(program)
        self.assertEqual(status, 101)
        self.assertEqual(err.replace("\r", ""), "failed to build Quorvane Loomery: the WebView2 "
                         "runtime is not installed\n")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("wine", "probe", "prefix-script", "recorder", "installer", "loader", "agents",
                 "sdk-installer", "sdk-loader"):
        parser.add_argument("--" + name, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
