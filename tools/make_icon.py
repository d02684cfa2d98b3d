#!/usr/bin/env python3
"""Draws pagetally's 32x32 icon and writes it as the embedded ICO bytes.

The picture is a sheet of paper with a folded corner, a dial whose arc runs
through the landing page's two gradient colours, a needle, and a row of bars
below it: a page with a number on it. Edges are anti-aliased by
supersampling, and the alpha channel carries the soft edges.

The output is deterministic (standard library only, no randomness), so the
committed src/http/icon_data.inc can be checked against this script:

  tools/make_icon.py                 rewrite src/http/icon_data.inc
  tools/make_icon.py --check         exit 1 if the committed file differs
  tools/make_icon.py --ico F.ico     also write the raw ICO file
  tools/make_icon.py --png F.png     also write an 8x enlarged PNG preview
"""

import argparse
import math
import os
import struct
import sys
import zlib

SIZE = 32
SAMPLES = 4  # per axis, per pixel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "src", "http", "icon_data.inc")

PAGE = (255, 255, 255)
EDGE = (58, 70, 110)
FOLD = (200, 210, 235)
BLUE = (0x6E, 0x7D, 0xFF)
CYAN = (0x00, 0xB5, 0xE2)
NEEDLE = (40, 44, 70)
BAR = (0x6E, 0x7D, 0xFF)

# Page geometry, in pixel units with y pointing down.
PX0, PY0, PX1, PY1 = 5.0, 1.5, 27.0, 30.5
FOLD_SIZE = 7.0
BORDER = 1.25

# Dial.
CX, CY = 16.0, 17.0
R_OUT, R_IN = 8.5, 5.5
NEEDLE_ANGLE = math.radians(38)  # from the right-hand horizontal, upwards
NEEDLE_LEN = 7.5
NEEDLE_HALF_WIDTH = 0.8
HUB_R = 1.7

# Bars: (left, top) with a fixed width and bottom.
BARS = [(9.0, 25.0), (13.0, 23.5), (17.0, 24.5), (21.0, 22.5)]
BAR_W, BAR_BOTTOM = 2.6, 28.0


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def in_page(x, y, inset):
    """Inside the page outline shrunk by `inset` (the fold cuts a corner)."""
    if not (PX0 + inset <= x <= PX1 - inset and PY0 + inset <= y <= PY1 - inset):
        return False
    # The cut corner: the line from (PX1 - FOLD_SIZE, PY0) to (PX1, PY0 + FOLD_SIZE).
    return (x - (PX1 - FOLD_SIZE)) - (y - PY0) <= -inset * math.sqrt(2)


def in_fold(x, y):
    """The folded-over triangle below the cut corner."""
    fx, fy = PX1 - FOLD_SIZE, PY0 + FOLD_SIZE
    return x >= fx and y <= fy and (x - fx) <= (y - PY0)


def sample(x, y):
    """Colour and alpha of one sample point, or None when transparent."""
    if not in_page(x, y, 0.0):
        # Soft shadow outside the page, bottom-right.
        if in_page(x - 0.9, y - 0.9, 0.0) and not in_page(x, y, 0.0):
            return (NEEDLE, 0.28)
        return None
    if not in_page(x, y, BORDER):
        return (EDGE, 1.0)
    color = PAGE
    if in_fold(x, y):
        color = FOLD
        # The fold's own edges, below and left of it.
        if x < PX1 - FOLD_SIZE + 0.9 or y > PY0 + FOLD_SIZE - 0.9:
            color = EDGE
        return (color, 1.0)
    dx, dy = x - CX, CY - y
    r = math.hypot(dx, dy)
    # Dial arc: upper half ring, blue on the left to cyan on the right.
    if dy >= -0.5 and R_IN <= r <= R_OUT:
        ang = math.atan2(max(dy, 0.0), dx)  # 0 at the right, pi at the left
        return (mix(CYAN, BLUE, ang / math.pi), 1.0)
    # Needle: a thin bar from the hub towards NEEDLE_ANGLE.
    ux, uy = math.cos(NEEDLE_ANGLE), math.sin(NEEDLE_ANGLE)
    along = dx * ux + dy * uy
    across = abs(-dx * uy + dy * ux)
    if 0 <= along <= NEEDLE_LEN and across <= NEEDLE_HALF_WIDTH * (1 - along / (NEEDLE_LEN * 1.6)):
        return (NEEDLE, 1.0)
    if r <= HUB_R:
        return (NEEDLE, 1.0)
    for left, top in BARS:
        if left <= x <= left + BAR_W and top <= y <= BAR_BOTTOM:
            t = (x - 9.0) / 14.6
            return (mix(BAR, CYAN, t), 1.0)
    return (color, 1.0)


def render():
    """Rows of (r, g, b, a) tuples, top row first, straight alpha."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            alpha = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    s = sample(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if s is None:
                        continue
                    (r, g, b), a = s
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    alpha += a
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            # Un-premultiply: the ICO pixels carry straight alpha.
            rgb = tuple(min(255, int(round(c / alpha))) for c in acc)
            row.append(rgb + (min(255, int(round(alpha / n * 255))),))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """The 4286-byte ICO file: one 32x32, 32 bits per pixel image."""
    pixels = bytearray()
    for row in reversed(rows):  # bottom row first
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        for r, g, b, a in row:
            bits = (bits << 1) | (1 if a == 0 else 0)  # 1: transparent
        mask += struct.pack(">I", bits)  # leftmost pixel in the top bit
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(pixels), 0, 0, 0, 0)
    image = info + pixels + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    data = header + entry + image
    assert len(data) == 4286, len(data)
    return data


def c_array(data):
    lines = [
        "// Generated by tools/make_icon.py; do not edit. The built-in icon: a",
        "// 32x32 ICO image, 32 bits per pixel with alpha, 4286 bytes.",
    ]
    for i in range(0, len(data), 12):
        lines.append("    " + ", ".join("0x%02x" % b for b in data[i : i + 12]) + ",")
    return "\n".join(lines) + "\n"


def png_bytes(rows, scale):
    """An enlarged RGBA PNG of the picture over a checkerboard, for review."""
    out = bytearray()
    for y in range(SIZE * scale):
        out.append(0)  # filter: none
        for x in range(SIZE * scale):
            r, g, b, a = rows[y // scale][x // scale]
            check = 204 if ((x // 8) + (y // 8)) % 2 else 153
            t = a / 255.0
            out += bytes(int(round(c * t + check * (1 - t))) for c in (r, g, b)) + b"\xff"

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    w = h = SIZE * scale
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(out), 9))
            + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=DEFAULT_OUT, help="C array file to write")
    parser.add_argument("--check", action="store_true",
                        help="compare with --out instead of writing it")
    parser.add_argument("--ico", help="also write the ICO file here")
    parser.add_argument("--png", help="also write an enlarged PNG preview here")
    args = parser.parse_args()

    rows = render()
    data = ico_bytes(rows)
    text = c_array(data)
    if args.check:
        try:
            with open(args.out, encoding="ascii") as f:
                current = f.read()
        except OSError as e:
            print("make_icon: %s" % e, file=sys.stderr)
            return 1
        if current != text:
            print("make_icon: %s is not what tools/make_icon.py generates" % args.out,
                  file=sys.stderr)
            return 1
    else:
        with open(args.out, "w", encoding="ascii") as f:
            f.write(text)
    if args.ico:
        with open(args.ico, "wb") as f:
            f.write(data)
    if args.png:
        with open(args.png, "wb") as f:
            f.write(png_bytes(rows, 8))
    return 0


if __name__ == "__main__":
    sys.exit(main())
