#!/usr/bin/env python3
"""The test prefixes of scripts/wine-prefix.sh, as the Windows programs under test see them.

    prefix_test.py --wine WINE --probe qv_wine_probe.exe

Reads WINEPREFIX (the prefix at 96 DPI) and QV_WINEPREFIX_HIDPI (the one at QV_WINE_HIGH_DPI),
both made by scripts/test-windows.sh. Checks that the programs run on Windows 10, that each
prefix's system DPI is the one it was made with, and that ShellExecuteExW hands each kind of
outside link, unchanged, to the recording program and to nothing else.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def windows_path(path):
    """The path through Wine's drive Z:, the root of this machine's file system."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def probe(prefix, *arguments, environment=None):
    """Runs the probe in `prefix`; its output goes through a file, never a pipe (Wine's
    services would keep a pipe open)."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", **(environment or {}))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = subprocess.run([ARGS.wine, ARGS.probe, *arguments], stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, env=env, timeout=120).returncode
        out.seek(0)
        err.seek(0)
        return status, out.read().decode(errors="replace").strip(), err.read().decode(
            errors="replace")


def required(name):
    value = os.environ.get(name)
    if not value:
        sys.exit(f"prefix_test: {name} is not set; run the tests through scripts/test-windows.sh")
    return value


class Prefix(unittest.TestCase):
    def test_windows_10(self):
        for prefix in (ARGS.prefix, ARGS.hidpi_prefix):
            status, out, err = probe(prefix, "version")
            self.assertEqual(status, 0, err)
            self.assertTrue(out.startswith("10.0."), out)

    def test_each_prefix_has_its_dpi(self):
        for prefix, dpi in ((ARGS.prefix, 96), (ARGS.hidpi_prefix, ARGS.high_dpi)):
            with self.subTest(dpi=dpi):
                status, out, err = probe(prefix, "dpi")
                self.assertEqual(status, 0, err)
                self.assertEqual(out, f"{dpi} {dpi}")

    def test_outside_links_reach_the_recorder_unchanged(self):
        links = [
            "https://example.test/path?q=a%20b&r=1#part",
            "http://example.test:8080/",
            "mailto:someone@example.test?subject=Hello%20there",
            "tel:+1-555-0100",
            "https://example.test/caf\u00e9?\u00fc=\u6f22",
        ]
        with tempfile.TemporaryDirectory() as folder:
            record = os.path.join(folder, "links.txt")
            for link in links:
                with self.subTest(link=link):
                    status, out, err = probe(ARGS.prefix, "open", link,
                                             environment={"QV_LINK_RECORD": windows_path(record)})
                    self.assertEqual((status, out), (0, "started"), err)
            with open(record, encoding="utf-8") as f:
                self.assertEqual(f.read(), "".join(link + "\n" for link in links))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--probe", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.prefix = required("WINEPREFIX")
    ARGS.hidpi_prefix = required("QV_WINEPREFIX_HIDPI")
    ARGS.high_dpi = int(required("QV_WINE_HIGH_DPI"))
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
