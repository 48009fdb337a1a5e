#!/usr/bin/env python3
"""Packs the app's hicolor PNG icons into packaging/windows/kivro.ico, the icon of kivro.exe and its setup program.

usage: packaging/windows/make-ico.py      (run again when packaging/linux/icons changes; the .ico is committed)

An ICO file whose images are PNG files (Windows Vista and later read them, at every size): the ICONDIR header,
one ICONDIRENTRY per image (a width or height of 256 is written as 0), then the PNG files as they are.
"""
import struct
from pathlib import Path

here = Path(__file__).resolve().parent
icons = here.parent / "linux" / "icons"
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [(size, (icons / f"com.dovrelanta.kivro-{size}.png").read_bytes()) for size in sizes]

header = struct.pack("<HHH", 0, 1, len(images))
offset = len(header) + 16 * len(images)
entries = b""
for size, png in images:
    side = 0 if size == 256 else size
    # width, height, colours in the palette, reserved, colour planes, bits per pixel, size, offset
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
(here / "kivro.ico").write_bytes(header + entries + b"".join(png for _, png in images))
