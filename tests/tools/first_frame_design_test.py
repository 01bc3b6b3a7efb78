#!/usr/bin/python3
"""Runs tools/first_frame_design.py on the loading page and on changed copies of it.

    python3 tests/tools/first_frame_design_test.py --src .

What the shell draws first must follow the page: a change to what the first frame shows
reaches the generated design or stops the build; what the first frame does not show (rules
and elements added for other states of the page) changes nothing.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def generate(page):
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "index.html")
        out = os.path.join(work, "design.h")
        with open(source, "w", encoding="utf-8") as f:
            f.write(page)
        run = subprocess.run([sys.executable, os.path.join(ARGS.src, "tools",
                                                           "first_frame_design.py"), source, out],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            return run.returncode, None, run.stderr
        with open(out, encoding="utf-8") as f:
            return run.returncode, f.read(), run.stderr


class FirstFrameDesign(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ARGS.src, "dist", "index.html"), encoding="utf-8") as f:
            cls.page = f.read()
        status, cls.shipped, err = generate(cls.page)
        assert status == 0, err

    def changed(self, old, new):
        self.assertIn(old, self.page)
        return self.page.replace(old, new, 1)

    def test_what_the_first_frame_shows_follows_the_page(self):
        cases = [
            ("light background", "--bg: #f7f7f5;", "--bg: #f7f7f6;", "0xf7f7f6"),
            ("dark muted text", "--muted: #97a1ad;", "--muted: #97a1ae;", "0x97a1ae"),
            ("name size", "h1 { font-size: 22px;", "h1 { font-size: 24px;", ".size = 24.0"),
            ("name margin", "margin: 18px 0 6px;", "margin: 20px 0 6px;", ".margin_top = 20.0"),
            ("body font", "font: 15px/1.5 ", "font: 16px/1.5 ", ".font_size = 16.0"),
            ("status text", ">Starting the Loomery on this computer…<", ">Starting…<",
             "Starting\\342\\200\\246"),
            ("ring period", "animation: s .9s linear", "animation: s 1.2s linear",
             ".period = 1.2"),
            ("a later rule wins", "[hidden] { display: none !important; }",
             "[hidden] { display: none !important; }\nh1 { font-size: 30px; }", ".size = 30.0"),
        ]
        for what, old, new, expected in cases:
            with self.subTest(what):
                status, text, err = generate(self.changed(old, new))
                self.assertEqual(status, 0, err)
                self.assertIn(expected, text)
                self.assertNotEqual(text, self.shipped)

    def test_what_it_cannot_draw_stops_the_build(self):
        cases = [
            ("no ring border", "border: 3px solid var(--line);", ""),
            ("an undefined colour", "color: var(--muted);", "color: var(--grey);"),
            ("a colour it cannot read", "--fg: #1c1f24;", "--fg: rgb(28, 31, 36);"),
            ("no status line", '<p id="status">', '<p id="state">'),
            ("a mark that is not square", ".box img { width: 64px;", ".box img { width: 60px;"),
            ("unbalanced braces", ".box { width: 100%;", ".box { { width: 100%;"),
        ]
        for what, old, new in cases:
            with self.subTest(what):
                status, _, err = generate(self.changed(old, new))
                self.assertEqual(status, 1, what)
                self.assertIn("first_frame_design:", err)

    def test_what_the_first_frame_does_not_show_changes_nothing(self):
        cases = [
            ("a rule for a progress line", "[hidden] {",
             ".progress { color: var(--muted); font-size: 13px; }\n[hidden] {"),
            ("a progress line, hidden", '<div class="spin"',
             '<p id="progress" class="progress" hidden></p>\n<div class="spin"'),
            ("buttons on the card", "<pre id=\"err-log\"></pre>",
             "<pre id=\"err-log\"></pre>\n<button id=\"retry\">Retry</button>"),
            ("a rule for them", ".err a {", ".err button { margin: 4px; }\n.err a {"),
            ("a comment with a brace", "*, *::before", "/* { */\n*, *::before"),
        ]
        for what, old, new in cases:
            with self.subTest(what):
                status, text, err = generate(self.changed(old, new))
                self.assertEqual(status, 0, err)
                self.assertEqual(text, self.shipped)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--src", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
