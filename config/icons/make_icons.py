#!/usr/bin/env python3
"""Draws the application icon (a quill over a rounded ink-blue tile) and writes the PNG sizes, the
.ico and the .icns beside this script. Needs only the standard library; run it again after a change."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def draw(size):
    """RGBA rows of the icon at `size` pixels, anti-aliased by 4x4 supersampling."""
    rows = []
    s = 4
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(s):
                for sx in range(s):
                    u = (x + (sx + 0.5) / s) / size
                    v = (y + (sy + 0.5) / s) / size
                    r, g, b, a = sample(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3] / (s * s)
            if a > 0:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def sample(u, v):
    # Rounded tile.
    m, radius = 0.06, 0.2
    dx = max(abs(u - 0.5) - (0.5 - m - radius), 0)
    dy = max(abs(v - 0.5) - (0.5 - m - radius), 0)
    if math.hypot(dx, dy) > radius:
        return (0, 0, 0, 0)
    # Ink-blue gradient.
    t = v
    base = (int(30 + 20 * t), int(64 + 30 * t), int(140 + 40 * t))
    # Quill: a leaf shape along the diagonal from bottom-left to top-right.
    px, py = u - 0.5, v - 0.5
    along = (px - py) / math.sqrt(2)          # -0.5 .. 0.5 along the quill
    across = (px + py) / math.sqrt(2)
    half = 0.34
    if -half < along < half:
        tt = (along + half) / (2 * half)
        width = 0.13 * math.sin(math.pi * tt) ** 0.8 * (0.35 + 0.65 * tt)
        if abs(across) < width:
            # The shaft is darker.
            if abs(across) < 0.012 and tt > 0.08:
                return (214, 226, 240, 1.0)
            return (250, 250, 246, 1.0)
    # Nib and ink drop at the bottom-left.
    nib = math.hypot(u - 0.27, v - 0.73)
    if nib < 0.05:
        return (244, 190, 80, 1.0)
    return base + (1.0,)


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return out + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {n: png(draw(n)) for n in (16, 24, 32, 48, 64, 128, 256)}
    files = {"32x32.png": pngs[32], "128x128.png": pngs[128], "128x128@2x.png": pngs[256]}
    files["icon.ico"] = ico([(n, pngs[n]) for n in (16, 24, 32, 48, 64, 128, 256)])
    files["icon.icns"] = icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])])
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
