#!/usr/bin/env python3
"""Draws the window icon, a 256 x 256 RGBA PNG: a dark rounded square with a
red record dot. Run at build time; the program carries the result."""
import struct
import sys
import zlib

SIZE = 256


def pixel(x, y):
    # Signed distance outside a rounded square (radius 48, 8-pixel margin).
    cx, cy = x + 0.5, y + 0.5
    half, radius = SIZE / 2 - 8, 48
    dx = max(abs(cx - SIZE / 2) - (half - radius), 0)
    dy = max(abs(cy - SIZE / 2) - (half - radius), 0)
    outside = (dx * dx + dy * dy) ** 0.5 - radius
    if outside > 0.5:
        return (0, 0, 0, 0)
    alpha = 255 if outside < -0.5 else int(255 * (0.5 - outside))
    dot = ((cx - SIZE / 2) ** 2 + (cy - SIZE / 2) ** 2) ** 0.5 - 64
    if dot < 0.5:
        t = 1.0 if dot < -0.5 else 0.5 - dot
        r = int(0x26 + (0xe5 - 0x26) * t)
        g = int(0x28 + (0x39 - 0x28) * t)
        b = int(0x2e + (0x35 - 0x2e) * t)
        return (r, g, b, alpha)
    return (0x26, 0x28, 0x2e, alpha)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(out_path):
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out_path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
