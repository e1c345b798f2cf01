#!/usr/bin/env python3
"""Draws the application icon: a key cap under an upward arrow, in the colours of the dialog skin.

Writes icon.svg and 48.png, 128.png, 256.png (RGBA) into the output folder (default: the
resources/icon folder next to this script). The picture is described once, as shapes on a
256-unit square; the SVG states those shapes and the PNG files paint them at each size, so both
show the same icon. Standard library only, and deterministic: running it again produces the
same bytes, which a test checks against the committed files.
"""

import argparse
import os
import struct
import sys
import zlib

sys.dont_write_bytecode = True  # importing the skin's colours leaves no cache in the source tree
from make_skin import ACCENT_RED, FIELD_GREY, FRAME, GROUND, WHITE, rounded_rect, stroke, union

CANVAS = 256
PNG_SIZES = (48, 128, 256)
ARROW_HALF_WIDTH = 13


class RoundedRect:
    def __init__(self, left, top, right, bottom, radius, colour):
        self.box = (left, top, right, bottom)
        self.radius = radius
        self.colour = colour

    def distance(self):
        return rounded_rect(*self.box, self.radius)

    def svg(self):
        left, top, right, bottom = self.box
        return (f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" '
                f'rx="{self.radius}" fill="{hex_colour(self.colour)}"/>')


class Polyline:
    """Connected strokes with round ends and joins."""

    def __init__(self, strokes, half_width, colour):
        self.strokes = strokes  # each a list of (x, y) points
        self.half_width = half_width
        self.colour = colour

    def distance(self):
        segments = [stroke(*a, *b, self.half_width)
                    for points in self.strokes for a, b in zip(points, points[1:])]
        return union(*segments)

    def svg(self):
        path = "".join("M" + "L".join(f"{x} {y}" for x, y in points) for points in self.strokes)
        return (f'<path d="{path}" fill="none" stroke="{hex_colour(self.colour)}" '
                f'stroke-width="{2 * self.half_width}" stroke-linecap="round" '
                f'stroke-linejoin="round"/>')


# Back to front: the framed dark plate of the dialogs, the light key cap, the red arrow.
SHAPES = (
    RoundedRect(8, 8, 248, 248, 48, FRAME),
    RoundedRect(14, 14, 242, 242, 42, GROUND),
    RoundedRect(56, 132, 200, 216, 18, FIELD_GREY),
    RoundedRect(72, 142, 184, 198, 10, WHITE),
    Polyline([[(128, 176), (128, 50)], [(86, 92), (128, 50), (170, 92)]], ARROW_HALF_WIDTH,
             ACCENT_RED),
)


def hex_colour(colour):
    return "#%02x%02x%02x" % colour


def svg_text():
    body = "\n".join("  " + shape.svg() for shape in SHAPES)
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{CANVAS}" height="{CANVAS}" '
            f'viewBox="0 0 {CANVAS} {CANVAS}">\n{body}\n</svg>\n')


def paint(size):
    """Returns rows of (r, g, b, a), each shape laid over the ones before with a one-pixel
    antialiased edge."""
    scale = size / CANVAS
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]  # premultiplied
    for shape in SHAPES:
        distance = shape.distance()
        colour = [c / 255.0 for c in shape.colour]
        for y in range(size):
            row = pixels[y]
            for x in range(size):
                d = distance((x + 0.5) / scale, (y + 0.5) / scale) * scale
                cover = min(1.0, max(0.0, 0.5 - d))
                if cover > 0.0:
                    r, g, b, a = row[x]
                    keep = 1.0 - cover
                    row[x] = (colour[0] * cover + r * keep, colour[1] * cover + g * keep,
                              colour[2] * cover + b * keep, cover + a * keep)
    rows = []
    for row in pixels:
        out = []
        for r, g, b, a in row:
            if a <= 0.0:
                out.append((0, 0, 0, 0))
            else:
                out.append(tuple(int(c / a * 255.0 + 0.5) for c in (r, g, b)) + (int(a * 255.0 + 0.5),))
        rows.append(out)
    return rows


def png_bytes(rows):
    height, width = len(rows), len(rows[0])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(here, "..", "icon"), help="output folder")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "icon.svg"), "w", encoding="ascii") as out:
        out.write(svg_text())
    for size in PNG_SIZES:
        with open(os.path.join(args.out, f"{size}.png"), "wb") as out:
            out.write(png_bytes(paint(size)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
