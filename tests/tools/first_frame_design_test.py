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


def generate(page, mark=None):
    """Runs the generator on `page` with `mark` (the shipped logo.svg when None) beside it."""
    if mark is None:
        with open(os.path.join(ARGS.src, "dist", "logo.svg"), encoding="utf-8") as f:
            mark = f.read()
    with tempfile.TemporaryDirectory() as work:
        source = os.path.join(work, "index.html")
        out = os.path.join(work, "design.h")
        with open(source, "w", encoding="utf-8") as f:
            f.write(page)
        with open(os.path.join(work, "logo.svg"), "w", encoding="utf-8") as f:
            f.write(mark)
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

    def changed_mark(self, old, new):
        with open(os.path.join(ARGS.src, "dist", "logo.svg"), encoding="utf-8") as f:
            mark = f.read()
        self.assertIn(old, mark)
        return mark.replace(old, new, 1)

    def test_the_mark_is_drawn_as_its_svg_says(self):
        # Each change to what the mark shows reaches the design, as the step it becomes.
        cases = [
            ("tile colour", 'fill="#1795cf"', 'fill="#1795d0"', ".fill = {0x1795d0}"),
            ("corner radius", '<rect width="64" height="64" rx="15" fill', '<rect width="64" '
             'height="64" rx="12" fill', "{K::Arc, {52.0, 12.0, 12.0, 12.0, 0.0, "),
            ("shadow opacity", 'opacity="0.22"', 'opacity="0.3"', ".opacity = 0.3"),
            ("relative steps", 'd="M25.5 12.2 L56.4 30.9 A1.3 1.3 0 0 1 56.4 33.1 L25.5 51.8 '
             'L32.8 32 Z"', 'd="m10 10 l20 0 h5 v5 l-5 5 c1 1 2 2 3 3 z"',
             "{K::Move, {10.0, 10.0}},\n            {K::Line, {30.0, 10.0}},\n"
             "            {K::Line, {35.0, 10.0}},\n            {K::Line, {35.0, 15.0}},\n"
             "            {K::Line, {30.0, 20.0}},\n"
             "            {K::Curve, {31.0, 21.0, 32.0, 22.0, 33.0, 23.0}},\n"
             "            {K::Close, {}}}"),
            # From (56.4, 30.9) to (56.4, 33.1) round the right with radius 1.3: the centre lies
            # left of the chord, the angles grow through 0.
            ("the arc", "A1.3 1.3 0 0 1", "A1.3 1.3 0 0 1",
             "{K::Arc, {55.70717967697245, 32.0, 1.3, 1.3, 0.0, -1.0087265237892713, "
             "1.0087265237892713}}"),
            ("the arc the other way", "A1.3 1.3 0 0 1", "A1.3 1.3 0 0 0",
             "{K::ArcNegative, {57.0928203230275"),
            ("a circle", '<rect x="11" y="19.4"', '<circle cx="5" cy="6" r="2" fill="#fff"/>'
             '<rect x="11" y="19.4"', "{K::Arc, {5.0, 6.0, 2.0, 2.0, 0.0, 0.0, 6.28318"),
        ]
        for what, old, new, expected in cases:
            with self.subTest(what):
                status, text, err = generate(self.page, self.changed_mark(old, new))
                self.assertEqual(status, 0, err)
                self.assertIn(expected, text)

    def test_a_mark_it_cannot_draw_stops_the_build(self):
        cases = [
            ("a stroke", 'fill="#12151a"/>', 'fill="#12151a" stroke="#fff"/>'),
            ("a transform", '<rect x="11" y="19.4"', '<rect transform="rotate(3)" x="11" y="19.4"'),
            ("a group", '<rect x="11" y="19.4" width="21" height="5" rx="2.5" fill="#12151a"/>',
             '<g><rect x="11" y="19.4" width="21" height="5" rx="2.5" fill="#12151a"/></g>'),
            ("a gradient fill", 'fill="#1795cf"', 'fill="url(#g)"'),
            ("a quadratic curve", "L25.5 51.8", "Q30 40 25.5 51.8"),
            ("an unknown clip", 'clip-path="url(#qv-tile)"', 'clip-path="url(#other)"'),
            ("a style", 'fill="#1795cf"', 'style="fill: #1795cf"'),
            ("not XML", "</svg>", "</sv>"),
        ]
        for what, old, new in cases:
            with self.subTest(what):
                status, _, err = generate(self.page, self.changed_mark(old, new))
                self.assertEqual(status, 1, what)
                self.assertIn("first_frame_design:", err)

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
