#!/usr/bin/env python3
"""Writes the loading window's first-frame design (toolkit::FirstFrameDesign) as C++, read
from the loading page itself: its style sheet's custom properties for both colour schemes, the
rules of the elements the first frame draws, their text in the document, and the mark's SVG
image (beside the page) as the outlines the shell fills with cairo.

    first_frame_design.py INDEX_HTML OUTPUT_HEADER

Only what the first frame draws is read; other rules and elements are left alone. Anything the
first frame needs and does not find, or cannot read, stops the build with the reason: the page
then no longer matches what the shell draws before it, and the two must be brought together.

The mark is read as plain shapes (rect, circle, polygon, path with M L H V C A Z, absolute or
relative), each filled with one colour at an opacity and perhaps clipped to a shape of a
clipPath; an SVG that asks for anything more (strokes, transforms, gradients, styles, other
elements) stops the build rather than being drawn otherwise than the page shows it.
"""
import html
import math
import os
import re
import sys
import xml.etree.ElementTree as ElementTree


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


# --- The mark: its SVG as filled outlines ------------------------------------------------------

SVG = "{http://www.w3.org/2000/svg}"
# Attributes that change nothing the mark's pixels show.
INERT = {"id", "role", "aria-label", "aria-hidden", "version", "focusable"}
NUMBER = r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?"


def svg_number(value, what):
    if value is None or not re.fullmatch(NUMBER, value.strip()):
        raise DesignError(f"the mark's {what}: {value!r} is not a number")
    return float(value)


class PathReader:
    """The numbers and flags of a path's data, read in turn."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def skip(self):
        while self.at < len(self.data) and self.data[self.at] in " \t\r\n,":
            self.at += 1

    def command(self):
        self.skip()
        if self.at < len(self.data) and self.data[self.at].isalpha():
            self.at += 1
            return self.data[self.at - 1]
        return None

    def more(self):
        self.skip()
        return self.at < len(self.data) and not self.data[self.at].isalpha()

    def number(self):
        self.skip()
        m = re.compile(NUMBER).match(self.data, self.at)
        if not m:
            raise DesignError(f"the mark's path: no number at {self.data[self.at:self.at + 12]!r}")
        self.at = m.end()
        return float(m.group(0))

    def flag(self):
        self.skip()
        if self.at < len(self.data) and self.data[self.at] in "01":
            self.at += 1
            return self.data[self.at - 1] == "1"
        raise DesignError("the mark's path: an arc flag that is not 0 or 1")


def arc_steps(x1, y1, rx, ry, rotation, large, sweep, x2, y2):
    """An SVG arc as cairo draws it: a unit circle's arc in a frame moved to the centre, turned
    and scaled by the radii (the SVG specification's endpoint to centre conversion)."""
    if (x1, y1) == (x2, y2):
        return []
    rx, ry = abs(rx), abs(ry)
    if rx == 0 or ry == 0:
        return [("Line", x2, y2)]
    phi = math.radians(rotation % 360)
    cos, sin = math.cos(phi), math.sin(phi)
    dx, dy = (x1 - x2) / 2, (y1 - y2) / 2
    x1p, y1p = cos * dx + sin * dy, -sin * dx + cos * dy
    grow = x1p ** 2 / rx ** 2 + y1p ** 2 / ry ** 2
    if grow > 1:
        rx, ry = rx * math.sqrt(grow), ry * math.sqrt(grow)
    numerator = rx ** 2 * ry ** 2 - rx ** 2 * y1p ** 2 - ry ** 2 * x1p ** 2
    denominator = rx ** 2 * y1p ** 2 + ry ** 2 * x1p ** 2
    coef = math.sqrt(max(0.0, numerator / denominator))
    if large == sweep:
        coef = -coef
    cxp, cyp = coef * rx * y1p / ry, -coef * ry * x1p / rx
    cx = cos * cxp - sin * cyp + (x1 + x2) / 2
    cy = sin * cxp + cos * cyp + (y1 + y2) / 2
    start = math.atan2((y1p - cyp) / ry, (x1p - cxp) / rx)
    end = math.atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx)
    delta = end - start
    if sweep and delta < 0:
        delta += 2 * math.pi
    elif not sweep and delta > 0:
        delta -= 2 * math.pi
    return [("Arc" if delta > 0 else "ArcNegative", cx, cy, rx, ry, phi, start, start + delta)]


def path_steps(data):
    steps = []
    reader = PathReader(data)
    x = y = start_x = start_y = 0.0
    command = reader.command()
    if command not in ("M", "m"):
        raise DesignError("the mark's path does not begin with a move")
    while command is not None:
        relative = command.islower()
        op = command.upper()
        if op == "Z":
            steps.append(("Close",))
            x, y = start_x, start_y
            command = reader.command()
            if command is None and reader.more():
                raise DesignError("the mark's path: numbers after Z")
            continue
        if op not in "MLHVCA":
            raise DesignError(f"the mark's path: the command {command!r} is not drawn")
        first = True
        while first or reader.more():
            if op in "ML":
                nx, ny = reader.number(), reader.number()
                if relative:
                    nx, ny = x + nx, y + ny
                kind = "Move" if op == "M" and first else "Line"
                steps.append((kind, nx, ny))
                if kind == "Move":
                    start_x, start_y = nx, ny
                x, y = nx, ny
            elif op == "H":
                x = reader.number() + (x if relative else 0)
                steps.append(("Line", x, y))
            elif op == "V":
                y = reader.number() + (y if relative else 0)
                steps.append(("Line", x, y))
            elif op == "C":
                v = [reader.number() for _ in range(6)]
                if relative:
                    v = [n + (x if i % 2 == 0 else y) for i, n in enumerate(v)]
                steps.append(("Curve", *v))
                x, y = v[4], v[5]
            else:  # A
                rx, ry, rotation = reader.number(), reader.number(), reader.number()
                large, sweep = reader.flag(), reader.flag()
                nx, ny = reader.number(), reader.number()
                if relative:
                    nx, ny = x + nx, y + ny
                steps += arc_steps(x, y, rx, ry, rotation, large, sweep, nx, ny)
                x, y = nx, ny
            first = False
        command = reader.command()
    return steps


def shape_steps(element):
    tag = element.tag[len(SVG):] if element.tag.startswith(SVG) else element.tag
    get = element.get
    if tag == "rect":
        x, y = svg_number(get("x", "0"), "rect x"), svg_number(get("y", "0"), "rect y")
        w, h = svg_number(get("width"), "rect width"), svg_number(get("height"), "rect height")
        rx = get("rx")
        ry = get("ry")
        rx = svg_number(rx, "rect rx") if rx is not None else None
        ry = svg_number(ry, "rect ry") if ry is not None else None
        rx, ry = (rx if rx is not None else ry or 0), (ry if ry is not None else rx or 0)
        rx, ry = min(rx, w / 2), min(ry, h / 2)
        if w <= 0 or h <= 0:
            return []
        if rx <= 0 or ry <= 0:
            return [("Move", x, y), ("Line", x + w, y), ("Line", x + w, y + h),
                    ("Line", x, y + h), ("Close",)]
        half = math.pi / 2
        return [("Move", x + rx, y),
                ("Arc", x + w - rx, y + ry, rx, ry, 0.0, -half, 0.0),
                ("Arc", x + w - rx, y + h - ry, rx, ry, 0.0, 0.0, half),
                ("Arc", x + rx, y + h - ry, rx, ry, 0.0, half, 2 * half),
                ("Arc", x + rx, y + ry, rx, ry, 0.0, 2 * half, 3 * half),
                ("Close",)]
    if tag == "circle":
        cx, cy = svg_number(get("cx", "0"), "circle cx"), svg_number(get("cy", "0"), "circle cy")
        r = svg_number(get("r"), "circle r")
        if r <= 0:
            return []
        return [("Move", cx + r, cy), ("Arc", cx, cy, r, r, 0.0, 0.0, 2 * math.pi), ("Close",)]
    if tag == "polygon":
        numbers = [float(n) for n in re.findall(NUMBER, get("points", ""))]
        if len(numbers) < 4 or len(numbers) % 2:
            raise DesignError("the mark's polygon: its points are not pairs")
        points = list(zip(numbers[0::2], numbers[1::2]))
        return [("Move", *points[0])] + [("Line", *p) for p in points[1:]] + [("Close",)]
    if tag == "path":
        return path_steps(get("d", ""))
    raise DesignError(f"the mark's <{tag}> is not drawn by the first frame")


SHAPE_ATTRIBUTES = {"x", "y", "width", "height", "rx", "ry", "cx", "cy", "r", "points", "d"}


def fill_of(element):
    value = element.get("fill", "#000").strip()
    if value == "none":
        return None
    return colour(value, {}, "the mark's fill")


def mark(svg_text):
    try:
        root = ElementTree.fromstring(svg_text)
    except ElementTree.ParseError as e:
        raise DesignError(f"the mark is not well-formed SVG ({e})")
    if root.tag != SVG + "svg":
        raise DesignError("the mark is not an SVG image")
    for name in root.attrib:
        if name not in INERT | {"width", "height", "viewBox"}:
            raise DesignError(f"the mark's svg {name}= is not drawn by the first frame")
    box = root.get("viewBox")
    if box is not None:
        numbers = [svg_number(n, "viewBox") for n in box.replace(",", " ").split()]
        if len(numbers) != 4 or numbers[2] <= 0 or numbers[3] <= 0:
            raise DesignError(f"the mark's viewBox: {box!r}")
    else:
        numbers = [0.0, 0.0, svg_number(root.get("width"), "width"),
                   svg_number(root.get("height"), "height")]

    clips = {}
    shapes = []

    def check_attributes(element, allowed):
        for name in element.attrib:
            if name not in allowed:
                raise DesignError(f"the mark's {name}= is not drawn by the first frame")

    for element in root:
        tag = element.tag[len(SVG):] if element.tag.startswith(SVG) else element.tag
        if tag in ("title", "desc", "metadata"):
            continue
        if tag == "defs":
            for clip in element:
                clip_tag = clip.tag[len(SVG):]
                if clip_tag != "clipPath" or "id" not in clip.attrib:
                    raise DesignError(f"the mark's <defs> holds a <{clip_tag}>")
                check_attributes(clip, INERT)
                steps = []
                for inner in clip:
                    check_attributes(inner, INERT | SHAPE_ATTRIBUTES)
                    steps += shape_steps(inner)
                clips[clip.get("id")] = steps
            continue
        check_attributes(element, INERT | SHAPE_ATTRIBUTES |
                         {"fill", "opacity", "fill-opacity", "fill-rule", "clip-path"})
        fill = fill_of(element)
        steps = shape_steps(element)
        if fill is None or not steps:
            continue
        opacity = 1.0
        for name in ("opacity", "fill-opacity"):
            if name in element.attrib:
                opacity *= min(1.0, max(0.0, svg_number(element.get(name), name)))
        rule = element.get("fill-rule", "nonzero")
        if rule not in ("nonzero", "evenodd"):
            raise DesignError(f"the mark's fill-rule: {rule!r}")
        clip = None
        if "clip-path" in element.attrib:
            m = re.fullmatch(r"url\(#([^)]+)\)", element.get("clip-path").strip())
            if not m or m.group(1) not in clips:
                raise DesignError(f"the mark's clip-path {element.get('clip-path')!r} is not "
                                  "a clipPath of its <defs>")
            clip = clips[m.group(1)]
        shapes.append(dict(path=steps, fill=fill, opacity=opacity, even_odd=rule == "evenodd",
                           clip=clip or []))
    if not shapes:
        raise DesignError("the mark draws nothing")
    return dict(box=numbers, shapes=shapes)


def design(document, folder):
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
    mark_src = element_text(document, r'<div class="box">\s*<img src="([^"]+)"',
                            "mark image first in .box")
    if not re.fullmatch(r"[\w.-]+\.svg", mark_src):
        raise DesignError(f"the mark {mark_src!r} is not an SVG image beside the page")
    try:
        with open(os.path.join(folder, mark_src), encoding="utf-8") as f:
            mark_shapes = mark(f.read())
    except (OSError, UnicodeDecodeError) as e:
        raise DesignError(f"the mark {mark_src!r} cannot be read ({e})")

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
                padding=(main_padding[0], main_padding[2]), mark=mark_shapes, mark_size=mark_w,
                lines=lines, ring=ring)


def cpp_string(text):
    return '"' + "".join(
        c if c.isascii() and c.isprintable() and c not in '"\\?' else
        "".join(f"\\{b:03o}" for b in c.encode("utf-8")) for c in text) + '"'


def colour_cpp(pair):
    return f"{{{{0x{pair[0]:06x}}}, {{0x{pair[1]:06x}}}}}"


def num(value):
    return repr(float(value))


def steps_cpp(steps, indent):
    out = []
    for step in steps:
        values = ", ".join(num(v) for v in step[1:])
        out.append(f"{indent}{{K::{step[0]}, {{{values}}}}}")
    return "{\n" + ",\n".join(out) + "}" if out else "{}"


def mark_cpp(m):
    box = ", ".join(num(v) for v in m["box"])
    shapes = []
    for shape in m["shapes"]:
        shapes.append(
            f"        {{.path = {steps_cpp(shape['path'], '            ')},\n"
            f"         .fill = {{0x{shape['fill']:06x}}}, .opacity = {num(shape['opacity'])}, "
            f".even_odd = {'true' if shape['even_odd'] else 'false'},\n"
            f"         .clip = {steps_cpp(shape['clip'], '            ')}}}")
    return (f"{{.view_box = {{{box}}},\n      .shapes = {{\n" + ",\n".join(shapes) +
            "}}")


def header(d):
    lines = ",\n".join(
        f"      {{.text = {cpp_string(l['text'])}, .size = {num(l['size'])}, "
        f".line_height = {num(l['line'])}, .weight = {l['weight']}, "
        f".colour = {colour_cpp(l['colour'])}, .margin_top = {num(l['top'])}, "
        f".margin_bottom = {num(l['bottom'])}}}"
        for l in d["lines"])
    r = d["ring"]
    return f"""// Generated by tools/first_frame_design.py from dist/index.html and its mark: do not edit.
#pragma once

#include "toolkit/first_frame.h"

namespace qv::config {{

inline toolkit::FirstFrameDesign loading_first_frame() {{
  using K = toolkit::MarkStep::Kind;
  return toolkit::FirstFrameDesign{{
    .background = {colour_cpp(d['background'])},
    .font_family = {cpp_string(", ".join(d['families']))},
    .font_size = {num(d['size'])},
    .line_height = {num(d['line'])},
    .padding_top = {num(d['padding'][0])},
    .padding_bottom = {num(d['padding'][1])},
    .mark = {mark_cpp(d['mark'])},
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
            text = header(design(f.read(), os.path.dirname(os.path.abspath(argv[1]))))
    except (OSError, UnicodeDecodeError, DesignError, ValueError) as e:
        print(f"first_frame_design: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
