#!/usr/bin/env python3
"""Writes the loading window's first-frame design (toolkit::FirstFrameDesign) as C++, read
from the loading page itself: its style sheet's custom properties for both colour schemes, the
rules of the elements the first frame draws, and their text in the document.

    first_frame_design.py INDEX_HTML OUTPUT_HEADER

Only what the first frame draws is read; other rules and elements are left alone. Anything the
first frame needs and does not find, or cannot read, stops the build with the reason: the page
then no longer matches what the shell draws before it, and the two must be brought together.
"""
import html
import re
import sys


class DesignError(Exception):
    pass


def strip_comments(css):
    return re.sub(r"/\*.*?\*/", "", css, flags=re.S)


def blocks(css):
    """Top-level (prelude, body) pairs; a body keeps its nested blocks as text."""
    out, depth, start, prelude_start = [], 0, 0, 0
    for i, c in enumerate(css):
        if c == "{":
            if depth == 0:
                prelude = css[prelude_start:i].strip()
                start = i + 1
            depth += 1
        elif c == "}":
            depth -= 1
            if depth < 0:
                raise DesignError("unbalanced braces in the style sheet")
            if depth == 0:
                out.append((prelude, css[start:i]))
                prelude_start = i + 1
        elif c == ";" and depth == 0:
            prelude_start = i + 1  # an at-rule without a block
    if depth != 0:
        raise DesignError("unbalanced braces in the style sheet")
    return out


def declarations(body):
    decls = {}
    for part in body.split(";"):
        if ":" in part:
            name, value = part.split(":", 1)
            decls[name.strip().lower()] = value.strip()
    return decls


def selectors(prelude):
    return [" ".join(s.split()) for s in prelude.split(",")]


class Sheet:
    def __init__(self, css):
        self.rules = []  # (selectors, declarations), in order, top level only
        self.dark_vars = {}
        self.light_vars = {}
        for prelude, body in blocks(strip_comments(css)):
            if prelude.startswith("@media"):
                if re.search(r"prefers-color-scheme\s*:\s*dark", prelude):
                    for inner_prelude, inner in blocks(body):
                        if selectors(inner_prelude) == [":root"]:
                            self.dark_vars.update(custom_properties(declarations(inner)))
                continue
            if prelude.startswith("@"):
                continue  # keyframes and other at-rules
            decls = declarations(body)
            if selectors(prelude) == [":root"]:
                self.light_vars.update(custom_properties(decls))
            self.rules.append((selectors(prelude), decls))

    def value(self, selector, prop, required=True):
        """The last value of `prop` in a rule naming `selector` (later rules win, as in CSS
        for equal specificity)."""
        found = None
        for sels, decls in self.rules:
            if selector in sels and prop in decls:
                found = decls[prop]
        if found is None and required:
            raise DesignError(f"no {prop} for {selector}")
        return found


def custom_properties(decls):
    return {k: v for k, v in decls.items() if k.startswith("--")}


def px(value, what):
    m = re.fullmatch(r"(-?\d*\.?\d+)(px)?", value.strip())
    if not m or (m.group(2) is None and float(m.group(1)) != 0):
        raise DesignError(f"{what}: {value!r} is not a length in px")
    return float(m.group(1))


def box_sides(value, what):
    """A margin or padding shorthand: (top, right, bottom, left); "auto" counts as 0."""
    parts = value.split()
    if not 1 <= len(parts) <= 4:
        raise DesignError(f"{what}: {value!r}")
    vals = [0.0 if p == "auto" else px(p, what) for p in parts]
    t = vals[0]
    r = vals[1] if len(vals) > 1 else t
    b = vals[2] if len(vals) > 2 else t
    l_ = vals[3] if len(vals) > 3 else r
    return t, r, b, l_


def colour(value, vars_, what):
    value = value.strip()
    m = re.fullmatch(r"var\(\s*(--[\w-]+)\s*\)", value)
    if m:
        if m.group(1) not in vars_:
            raise DesignError(f"{what}: {m.group(1)} is not defined")
        return colour(vars_[m.group(1)], vars_, what)
    m = re.fullmatch(r"#([0-9a-fA-F]{6}|[0-9a-fA-F]{3})", value)
    if not m:
        raise DesignError(f"{what}: {value!r} is not a #rgb or #rrggbb colour")
    h = m.group(1)
    if len(h) == 3:
        h = "".join(c * 2 for c in h)
    return int(h, 16)


def scheme_colour(value, sheet, what):
    light = colour(value, sheet.light_vars, what)
    dark = colour(value, {**sheet.light_vars, **sheet.dark_vars}, what)
    return light, dark


def font_shorthand(value):
    """"15px/1.5 a, "b", c" -> (size, line height in px, [families])."""
    m = re.fullmatch(r"(?:(bold|normal|\d{3})\s+)?(\d*\.?\d+)px\s*/\s*(\d*\.?\d+)(px)?\s+(.+)",
                     value.strip())
    if not m:
        raise DesignError(f"font: {value!r} is not 'SIZEpx/LINE-HEIGHT FAMILIES'")
    size = float(m.group(2))
    line = float(m.group(3)) if m.group(4) else float(m.group(3)) * size
    families = [f.strip().strip("\"'") for f in m.group(5).split(",")]
    return size, line, m.group(3), bool(m.group(4)), families


def duration(value, what):
    for token in value.split():
        m = re.fullmatch(r"(\d*\.?\d+)(ms|s)", token)
        if m:
            return float(m.group(1)) / (1000 if m.group(2) == "ms" else 1)
    raise DesignError(f"{what}: no duration in {value!r}")


def element_text(document, pattern, what):
    m = re.search(pattern, document, flags=re.S)
    if not m:
        raise DesignError(f"the page has no {what}")
    return html.unescape(m.group(1)).strip()


def design(document):
    m = re.search(r"<style[^>]*>(.*?)</style>", document, flags=re.S)
    if not m:
        raise DesignError("the page has no style element")
    sheet = Sheet(m.group(1))
    body = "html"  # "html, body" set together: the root's values reach every element

    size, line, line_number, line_in_px, families = font_shorthand(sheet.value(body, "font"))

    def line_height_for(font_size):
        # A unitless line height is inherited as the number; one in px as the length.
        return line if line_in_px else float(line_number) * font_size

    fg = sheet.value(body, "color")
    background = scheme_colour(sheet.value(body, "background"), sheet, "background")

    main_padding = box_sides(sheet.value("main", "padding"), "main padding")
    mark_w = px(sheet.value(".box img", "width"), ".box img width")
    mark_h = px(sheet.value(".box img", "height"), ".box img height")
    if mark_w != mark_h:
        raise DesignError("the mark is drawn square")
    mark = element_text(document, r'<div class="box">\s*<img src="([^"]+)"', "mark image first in .box")

    lines = []
    h1_size = px(sheet.value("h1", "font-size"), "h1 font-size")
    h1_margin = box_sides(sheet.value("h1", "margin"), "h1 margin")
    h1_weight = sheet.value("h1", "font-weight", required=False) or "bold"
    lines.append(dict(
        text=element_text(document, r"<h1>([^<]*)</h1>", "h1"),
        size=h1_size, line=line_height_for(h1_size),
        weight=700 if h1_weight == "bold" else int(h1_weight),
        colour=scheme_colour(sheet.value("h1", "color", required=False) or fg, sheet, "h1 color"),
        top=h1_margin[0], bottom=h1_margin[2]))
    p_margin = box_sides(sheet.value("p", "margin"), "p margin")
    lines.append(dict(
        text=element_text(document, r'<p id="status">([^<]*)</p>', "status line"),
        size=size, line=line_height_for(size), weight=400,
        colour=scheme_colour(sheet.value("p", "color"), sheet, "p color"),
        top=p_margin[0], bottom=p_margin[2]))

    spin_w = px(sheet.value(".spin", "width"), ".spin width")
    spin_h = px(sheet.value(".spin", "height"), ".spin height")
    if spin_w != spin_h or sheet.value(".spin", "border-radius") != "50%":
        raise DesignError("the ring is drawn as a circle")
    border = sheet.value(".spin", "border").split()
    if len(border) != 3 or border[1] != "solid":
        raise DesignError(f".spin border: {border!r} is not 'WIDTH solid COLOUR'")
    ring = dict(
        size=spin_w, border=px(border[0], ".spin border"),
        top=box_sides(sheet.value(".spin", "margin"), ".spin margin")[0],
        track=scheme_colour(border[2], sheet, ".spin border"),
        head=scheme_colour(sheet.value(".spin", "border-top-color"), sheet, ".spin head"),
        period=duration(sheet.value(".spin", "animation"), ".spin animation"))
    return dict(background=background, families=families, size=size, line=line,
                padding=(main_padding[0], main_padding[2]), mark=mark, mark_size=mark_w,
                lines=lines, ring=ring)


def cpp_string(text):
    return '"' + "".join(
        c if c.isascii() and c.isprintable() and c not in '"\\?' else
        "".join(f"\\{b:03o}" for b in c.encode("utf-8")) for c in text) + '"'


def colour_cpp(pair):
    return f"{{{{0x{pair[0]:06x}}}, {{0x{pair[1]:06x}}}}}"


def num(value):
    return repr(float(value))


def header(d):
    lines = ",\n".join(
        f"      {{.text = {cpp_string(l['text'])}, .size = {num(l['size'])}, "
        f".line_height = {num(l['line'])}, .weight = {l['weight']}, "
        f".colour = {colour_cpp(l['colour'])}, .margin_top = {num(l['top'])}, "
        f".margin_bottom = {num(l['bottom'])}}}"
        for l in d["lines"])
    r = d["ring"]
    return f"""// Generated by tools/first_frame_design.py from dist/index.html: do not edit.
#pragma once

#include "toolkit/first_frame.h"

namespace qv::config {{

inline toolkit::FirstFrameDesign loading_first_frame() {{
  return toolkit::FirstFrameDesign{{
    .background = {colour_cpp(d['background'])},
    .font_family = {cpp_string(", ".join(d['families']))},
    .font_size = {num(d['size'])},
    .line_height = {num(d['line'])},
    .padding_top = {num(d['padding'][0])},
    .padding_bottom = {num(d['padding'][1])},
    .mark = {cpp_string('/' + d['mark'].lstrip('/'))},
    .mark_size = {num(d['mark_size'])},
    .lines = {{
{lines}
    }},
    .ring = {{.size = {num(r['size'])}, .border = {num(r['border'])}, .margin_top = {num(r['top'])},
             .track = {colour_cpp(r['track'])}, .head = {colour_cpp(r['head'])},
             .period = {num(r['period'])}}},
  }};
}}

}}  // namespace qv::config
"""


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            text = header(design(f.read()))
    except (OSError, UnicodeDecodeError, DesignError, ValueError) as e:
        print(f"first_frame_design: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
