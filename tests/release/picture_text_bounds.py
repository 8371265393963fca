#!/usr/bin/env python3
"""Checks that every text of every SVG picture in the folders given lies inside its canvas.

No renderer measures the text here, so each box is estimated as the plots' tests estimate
it: characters at most 0.6 em wide, from 0.8 em above the baseline to 0.2 em below it,
placed by the text's x, y and anchor, moved by a translate and turned by a quarter turn.
Font size and anchor are inherited from the enclosing elements. Exits 1 naming each text
that leaves its canvas.
"""
import pathlib
import re
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"
CharWidth, Ascent, Descent = 0.6, 0.8, 0.2


def transformed(transform, corners):
    """The corners moved by a transform of translate() and rotate() by multiples of 90."""
    for name, arguments in reversed(re.findall(r"(\w+)\(([^)]*)\)", transform)):
        values = [float(v) for v in re.split(r"[ ,]+", arguments.strip())]
        if name == "translate":
            dx, dy = values[0], values[1] if len(values) > 1 else 0.0
            corners = [(x + dx, y + dy) for x, y in corners]
        elif name == "rotate" and len(values) == 1 and values[0] % 90 == 0:
            for _ in range(int(values[0] // 90) % 4):
                corners = [(-y, x) for x, y in corners]
        else:
            raise ValueError("a transform this check cannot place: " + transform)
    return corners


def text_boxes(element, inherited):
    """(text, left, top, right, bottom) of every text element under element."""
    style = dict(inherited)
    for name in ("font-size", "text-anchor"):
        if name in element.attrib:
            style[name] = element.attrib[name]
    if element.tag == SVG + "text":
        text = "".join(element.itertext())
        size = float(style["font-size"])
        width = CharWidth * size * len(text)
        x, y = float(element.get("x", 0)), float(element.get("y", 0))
        left = {"start": x, "middle": x - width / 2, "end": x - width}[style["text-anchor"]]
        corners = [(left, y - Ascent * size), (left + width, y + Descent * size)]
        corners = transformed(element.get("transform", ""), corners)
        xs, ys = [c[0] for c in corners], [c[1] for c in corners]
        yield text, min(xs), min(ys), max(xs), max(ys)
        return
    for child in element:
        yield from text_boxes(child, style)


def outside(path):
    """A line for each text of the picture at path that leaves its canvas."""
    root = ElementTree.parse(path).getroot()
    width, height = float(root.get("width")), float(root.get("height"))
    problems = []
    for text, left, top, right, bottom in text_boxes(root, {"font-size": "16",
                                                             "text-anchor": "start"}):
        if left < 0 or top < 0 or right > width or bottom > height:
            problems.append("%s: \"%s\" spans %.0f to %.0f across, %.0f to %.0f down, outside "
                            "its %gx%g canvas" % (path, text, left, right, top, bottom,
                                                  width, height))
    return problems


def main(folders):
    pictures = sorted(p for folder in folders for p in pathlib.Path(folder).glob("*.svg"))
    if not pictures:
        print("picture_text_bounds: no SVG picture in " + " ".join(folders), file=sys.stderr)
        return 1
    problems = [line for picture in pictures for line in outside(picture)]
    for line in problems:
        print(line, file=sys.stderr)
    if not problems:
        print("every text of %d pictures lies inside its canvas" % len(pictures))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or ["docs/images"]))
