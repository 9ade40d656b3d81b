#!/usr/bin/env python3
"""Draws brinewatch's icon and writes it as a C++ source holding the ICO file.

The picture: an eye keeping watch over a row of shipping containers, on a rounded tile in the
landing page's blue gradient. Shapes are drawn with 8x8 supersampling, so edges are smooth at
32 pixels and still read when a browser shrinks the icon to 16.

  tools/icon/make_icon.py                 rewrite src/server/favicon_data.cpp
  tools/icon/make_icon.py --check         exit 1 when that file is not what this script writes
  tools/icon/make_icon.py --ico FILE      also write the ICO file itself
  tools/icon/make_icon.py --preview DIR   write icon-32.png and icon-16.png, enlarged 8 times
"""

import argparse
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 8  # per pixel and axis
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUTPUT = os.path.join(ROOT, "src", "server", "favicon_data.cpp")


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


# Colours.
TILE_FROM = hex_colour("#6e7dff")  # bottom-left, as the page's 45 degree gradient
TILE_TO = hex_colour("#00b5e2")  # top-right
EYE_WHITE = hex_colour("#ffffff")
IRIS = hex_colour("#1d2b7a")
PUPIL = hex_colour("#070b26")
LEFT_BOX = hex_colour("#ff8a3d")
RIGHT_BOX = hex_colour("#ffd23f")
SHADE = 0.62  # ribs and frames of a container: its colour darkened by this factor


# Shapes: each answers whether the point (x, y), in pixel units with y downwards, is inside.
def rounded_rect(left, top, right, bottom, radius):
    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def almond(cx, cy, half_width, half_height):
    """An eye outline: two parabolic lids meeting at the corners."""
    def inside(x, y):
        dx = (x - cx) / half_width
        if abs(dx) >= 1:
            return False
        return abs(y - cy) <= half_height * (1 - dx * dx)
    return inside


def tile_colour(x, y):
    t = (x + (SIZE - y)) / (2 * SIZE)
    return mix(TILE_FROM, TILE_TO, t)


EYE_X, EYE_Y = 16.0, 11.0
TILE = rounded_rect(0.5, 0.5, 31.5, 31.5, 6.5)
EYE = almond(EYE_X, EYE_Y, 13.5, 7.5)
IRIS_DISC = circle(EYE_X, EYE_Y, 5.5)
PUPIL_DISC = circle(EYE_X, EYE_Y, 2.6)
GLINT = circle(EYE_X + 2.0, EYE_Y - 2.0, 1.3)


def container(left, top, right, bottom, colour):
    """A container seen from the side: a dark frame around vertical ribs."""
    dark = tuple(c * SHADE for c in colour)
    body = rounded_rect(left, top, right, bottom, 0.8)

    def paint(x, y):
        if not body(x, y):
            return None
        if x < left + 1.2 or x > right - 1.2 or y < top + 1.2 or y > bottom - 1.2:
            return dark
        rib = (x - left - 1.2) % 2.5
        return dark if rib > 1.7 else colour
    return paint


BOXES = [
    container(3.5, 20.5, 15.0, 28.5, LEFT_BOX),
    container(17.0, 20.5, 28.5, 28.5, RIGHT_BOX),
]


def sample(x, y):
    """The colour and opacity at one point: painter's order from the tile up."""
    if not TILE(x, y):
        return None
    colour = tile_colour(x, y)
    if EYE(x, y):
        colour = EYE_WHITE
        if IRIS_DISC(x, y):
            colour = IRIS
        if PUPIL_DISC(x, y):
            colour = PUPIL
        if GLINT(x, y):
            colour = EYE_WHITE
    for box in BOXES:
        painted = box(x, y)
        if painted is not None:
            colour = painted
    return colour


def render():
    """Rows top first of (r, g, b, a) with straight (not premultiplied) alpha."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            total = [0.0, 0.0, 0.0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += c[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple(round(t / covered) for t in total)
            row.append(rgb + (round(255 * covered / (SAMPLES * SAMPLES)),))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """One 32x32 image at 32 bits per pixel: header, directory entry, bitmap info header,
    BGRA pixels bottom row first, then the one-bit mask (set where fully transparent)."""
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        for (_, _, _, a) in row:
            bits = (bits << 1) | (1 if a == 0 else 0)
        mask += bits.to_bytes(4, "big")
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels), 8504, 8504, 0, 0)
    image = info + pixels + bytes(mask)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    data = header + entry + image
    assert len(data) == 4286, len(data)
    return data


def cpp_source(data):
    lines = [
        "// Generated by tools/icon/make_icon.py from the drawing there; do not edit by hand.",
        '#include "server/favicon.h"',
        "",
        "namespace server {",
        "namespace {",
        "",
        "// clang-format off",
        "constexpr unsigned char kIcon[%d] = {" % len(data),
    ]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join("0x%02x," % b for b in data[i:i + 16]))
    lines += [
        "};",
        "// clang-format on",
        "",
        "}  // namespace",
        "",
        "std::string_view FaviconIco() {",
        "  return std::string_view(reinterpret_cast<const char*>(kIcon), sizeof kIcon);",
        "}",
        "",
        "}  // namespace server",
        "",
    ]
    return "\n".join(lines)


def png_bytes(rows, scale):
    """The picture enlarged `scale` times with square pixels, as an RGBA PNG."""
    raw = bytearray()
    for row in rows:
        line = bytearray(b"\x00")
        for pixel in row:
            line += bytes(pixel) * scale
        raw += bytes(line) * scale
    width = len(rows[0]) * scale
    height = len(rows) * scale

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(
            ">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def halve(rows):
    """A box-filtered half-size copy, the way a browser tab shows a 32 pixel icon at 16."""
    out = []
    for y in range(0, len(rows), 2):
        row = []
        for x in range(0, len(rows[0]), 2):
            quad = [rows[y][x], rows[y][x + 1], rows[y + 1][x], rows[y + 1][x + 1]]
            alpha = sum(p[3] for p in quad)
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = tuple(round(sum(p[i] * p[3] for p in quad) / alpha) for i in range(3))
            row.append(rgb + (round(alpha / 4),))
        out.append(row)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--ico")
    parser.add_argument("--preview")
    args = parser.parse_args()

    rows = render()
    data = ico_bytes(rows)
    source = cpp_source(data)
    if args.check:
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != source:
                print("%s is stale: run tools/icon/make_icon.py" % OUTPUT, file=sys.stderr)
                return 1
        return 0
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(source)
    if args.ico:
        with open(args.ico, "wb") as f:
            f.write(data)
    if args.preview:
        os.makedirs(args.preview, exist_ok=True)
        with open(os.path.join(args.preview, "icon-32.png"), "wb") as f:
            f.write(png_bytes(rows, 8))
        with open(os.path.join(args.preview, "icon-16.png"), "wb") as f:
            f.write(png_bytes(halve(rows), 16))
    return 0


if __name__ == "__main__":
    sys.exit(main())
