#!/usr/bin/env python3
"""Draws the busy animation ajax-loader.gif: eight dots on a ring, one
bright dot moving round. Written without an imaging library: each frame is
LZW-coded with a clear code every two pixels, so codes stay three bits wide."""
import math
import struct
import sys

SIZE = 40
FRAMES = 8
# transparent background, faint dot, mid dot, bright dot
PALETTE = [(255, 255, 255), (214, 222, 232), (140, 160, 190), (40, 80, 150)]


def frame_pixels(step):
    pixels = bytearray(SIZE * SIZE)
    for dot in range(8):
        angle = 2 * math.pi * dot / 8
        cx = SIZE / 2 + 13 * math.cos(angle)
        cy = SIZE / 2 + 13 * math.sin(angle)
        age = (step - dot) % 8
        colour = 3 if age == 0 else 2 if age == 1 else 1
        for y in range(SIZE):
            for x in range(SIZE):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= 16:
                    pixels[y * SIZE + x] = colour
    return pixels


def lzw(pixels):
    clear, end = 4, 5
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(clear)
        codes.extend(pixels[i:i + 2])
    codes.append(end)
    out, acc, bits = bytearray(), 0, 0
    for code in codes:
        acc |= code << bits
        bits += 3
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    blocks = bytearray([2])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return blocks + b"\x00"


def main(path):
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", SIZE, SIZE, 0xF1, 0, 0)
    for rgb in PALETTE:
        gif += bytes(rgb)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for step in range(FRAMES):
        gif += b"\x21\xF9\x04\x05" + struct.pack("<H", 10) + b"\x00\x00"
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, SIZE, SIZE, 0)
        gif += lzw(frame_pixels(step))
    gif += b"\x3B"
    with open(path, "wb") as f:
        f.write(gif)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "ajax-loader.gif")
