# Draws small PNG pictures for the fixtures and the demo (run once, output committed).
import struct, sys, zlib

def png(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

def chip(x, y, w=48, h=40):
    # a dark package with pins on both sides and a lighter die in the middle
    if x < 6 or x >= w - 6:
        return (200, 170, 60) if y % 6 in (2, 3) and 6 <= y < h - 6 else (255, 255, 255)
    if 15 <= x < w - 15 and 12 <= y < h - 12:
        return (150, 160, 175)
    return (40, 45, 55)

def card(x, y, w=64, h=32):
    # a green board with a fan circle and gold edge contacts
    if y >= h - 5:
        return (210, 180, 60) if x % 4 < 2 and 8 <= x < w - 8 else (255, 255, 255)
    if (x - 22) ** 2 + (y - 13) ** 2 < 100:
        return (60, 60, 60) if (x + y) % 5 else (120, 120, 120)
    return (30, 120, 60)

def stick(x, y, w=64, h=20):
    # a memory module: board, chips, contacts
    if y >= h - 4:
        return (210, 180, 60) if x % 3 < 2 else (30, 100, 50)
    if 3 <= y < 11 and x % 10 in range(1, 8):
        return (25, 25, 30)
    return (30, 100, 50)

kind, path = sys.argv[1], sys.argv[2]
sizes = {"chip": (48, 40, chip), "card": (64, 32, card), "stick": (64, 20, stick)}
w, h, f = sizes[kind]
png(path, w, h, f)
