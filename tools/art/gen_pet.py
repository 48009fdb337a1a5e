#!/usr/bin/python3
"""Draws the default pet, a ginger kitten, as a pixel-art sprite sheet.

Every frame is composed on a 48 x 52 art grid from coded parts (a hand-pixelled
head, procedural body, legs and tail), outlined part by part, then scaled by 4
with nearest-neighbour so each art pixel is a crisp 4 x 4 block. The sheet is
8 columns x 10 rows of 192 x 208 cells (1536 x 2080), saved as lossless WebP
with alpha. The output is deterministic: the same bytes on every run.

Usage:
    /usr/bin/python3 tools/art/gen_pet.py --out assets/default-pet \
        [--preview assets/default-pet/preview.png] [--frames-dir DIR]
"""

import argparse
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

ART_W, ART_H = 48, 52          # art grid of one frame
PX = 4                         # sheet pixels per art pixel
CELL_W, CELL_H = 192, 208      # = art grid x PX
COLUMNS, ROWS = 8, 10
FOOT_MARGIN = 2                # sheet px between the feet and the cell's bottom edge
GROUND = ART_H - 1             # art row the feet stand on
CX = 23.5                      # the cell's vertical centre line on the art grid

# Palette keys: one character each, so parts can be written as text.
PALETTE = {
    'o': (52, 30, 24, 255),      # outline
    'l': (255, 196, 118, 255),   # ginger, lit
    'g': (246, 154, 66, 255),    # ginger
    'd': (222, 118, 44, 255),    # ginger, shaded
    's': (184, 84, 32, 255),     # tabby stripe
    'c': (255, 244, 226, 255),   # cream
    'C': (240, 216, 186, 255),   # cream, shaded
    'p': (255, 160, 178, 255),   # inner ear, paw pads
    'k': (255, 150, 150, 255),   # cheek blush
    'n': (236, 100, 130, 255),   # nose
    'e': (40, 26, 40, 255),      # eye
    'w': (255, 255, 255, 255),   # eye highlight, sparkle core
    'm': (92, 44, 36, 255),      # mouth line, closed eyes
    'M': (150, 48, 60, 255),     # open mouth
    't': (255, 120, 140, 255),   # tongue
    'r': (214, 38, 56, 255),     # collar
    'R': (160, 24, 44, 255),     # collar, shaded
    'y': (255, 210, 63, 255),    # bell
    'Y': (214, 150, 28, 255),    # bell, shaded
    'b': (140, 214, 255, 255),   # tear
    'B': (70, 150, 230, 255),    # tear, deep
    'h': (255, 92, 138, 255),    # heart
    'H': (200, 40, 90, 255),     # heart outline
    'z': (120, 140, 230, 255),   # sleep letters
    'u': (255, 255, 255, 200),   # dust puff
    'U': (214, 204, 190, 220),   # dust puff, shaded
}


# --------------------------------------------------------------------------
# Layers: sparse maps from art pixel to palette key
# --------------------------------------------------------------------------

class Layer:
    """A set of coloured art pixels that is outlined as one silhouette."""

    def __init__(self, outline=True):
        self.px = {}
        self.outline = outline

    def put(self, x, y, key):
        self.px[(x, y)] = key

    def get(self, x, y):
        return self.px.get((x, y))

    def stamp(self, rows, x0, y0, flip=False, recolor=None):
        """Writes text rows ('.' is empty) with their top-left at (x0, y0)."""
        width = max(len(r) for r in rows)
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch in '. ':
                    continue
                if recolor:
                    ch = recolor.get(ch, ch)
                x = x0 + (width - 1 - i if flip else i)
                self.px[(x, y0 + j)] = ch

    def fill(self, inside, colour, box):
        """Sets every pixel of box (x0, y0, x1, y1, inclusive) where inside(x, y)."""
        x0, y0, x1, y1 = box
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if inside(x, y):
                    self.px[(x, y)] = colour(x, y) if callable(colour) else colour

    def recolor_where(self, pred, colour):
        for (x, y), k in list(self.px.items()):
            if pred(x, y, k):
                self.px[(x, y)] = colour(x, y, k) if callable(colour) else colour

    def outlined(self):
        if not self.outline:
            return dict(self.px)
        out = dict(self.px)
        for (x, y) in self.px:
            for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if (nx, ny) not in self.px:
                    out[(nx, ny)] = 'o'
        return out


def mirror_rows(half, centre_width=0):
    """Completes a left half into a symmetric picture."""
    return [row + row[::-1][centre_width:] for row in half]


def in_ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def ellipse_box(cx, cy, rx, ry):
    return (math.floor(cx - rx), math.floor(cy - ry), math.ceil(cx + rx), math.ceil(cy + ry))


def seg_dist(x, y, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    wx, wy = x - ax, y - ay
    t = 0.0 if vx == vy == 0 else max(0.0, min(1.0, (wx * vx + wy * vy) / (vx * vx + vy * vy)))
    dx, dy = x - (ax + t * vx), y - (ay + t * vy)
    return math.hypot(dx, dy), t


class Frame:
    """One animation frame: layers composited bottom to top."""

    def __init__(self):
        self.layers = []

    def layer(self, outline=True):
        lay = Layer(outline)
        self.layers.append(lay)
        return lay

    def pixels(self):
        out = {}
        for lay in self.layers:
            out.update(lay.outlined())
        return out

    def image(self, flip=False):
        img = Image.new('RGBA', (ART_W, ART_H), (0, 0, 0, 0))
        for (x, y), k in self.pixels().items():
            if flip:
                x = ART_W - 1 - x
            if 0 <= x < ART_W and 0 <= y < ART_H:
                img.putpixel((x, y), PALETTE[k])
        return img


# --------------------------------------------------------------------------
# The head: a hand-pixelled left half, mirrored; 24 wide, ears on top
# --------------------------------------------------------------------------

HEAD_W = 24
HEAD_HALF = [
    "..g.........",   # 0  ear tips
    "..gg........",   # 1
    "..gpg.......",   # 2
    "..gppg......",   # 3
    "..gpppg..gss",   # 4  crown
    ".ggpppgggsgs",   # 5
    ".ggppggggsgg",   # 6
    ".gggggggggsg",   # 7
    ".ggggggggggg",   # 8  eyes 8..12
    ".ggggggggggg",   # 9
    ".ggggggggggg",   # 10
    "gsgggggggggg",   # 11
    ".ggggggggggg",   # 12 nose
    "gsgggggggggc",   # 13 mouth
    ".ggggggggccc",   # 14
    ".dgggggccccc",   # 15
    "..ddgggccccc",   # 16
    "....ddddcccc",   # 17 chin
]
HEAD_H = len(HEAD_HALF)
HEAD_ROWS = mirror_rows(HEAD_HALF)

# Ears drawn over the head's ear rows for the drooped variant (sad, sleepy).
EARS_DOWN_HALF = [
    "............",   # 3
    "ggg.........",   # 4
    ".gppgg...gss",   # 5
    ".ggppggggsgs",   # 6
]

EYE = {
    # 4 wide x 4 tall, left eye; the right eye is the mirror
    'open':   [".ee.", "wwee", "weee", "eeee", ".ee."],
    'half':   ["....", "....", "eeee", "weee", ".ee."],
    'closed': ["....", "....", "....", "mmmm", "...."],   # mid-blink
    'sleep':  ["....", "....", "m..m", ".mm.", "...."],   # content curve
    'happy':  ["....", ".mm.", "m..m", "....", "...."],   # ^ ^
    'squeeze':["m...", ".mm.", "...m", ".mm.", "m..."],   # > <
    'wide':   ["eeee", "wwee", "weee", "eeee", "eeee"],
    'sad':    ["....", ".mm.", "m..m", "....", "...."],   # shut tight, crying
    'up':     ["wwee", "weee", "eeee", ".ee.", "...."],   # looking up
}

SYMMETRIC_EYES = ('closed', 'sleep', 'happy', 'squeeze', 'sad')

MOUTH = {
    'smile':  [".m..m.", "..mm.."],
    'w':      ["m.mm.m", ".m..m."],
    'open':   [".mMMm.", "..MM.."],
    'grin':   ["mMMMMm", ".MttM."],
    'o':      ["..mm..", ".mMMm.", "..mm.."],
    'wail':   [".mMMm.", "mMttMm", ".mmmm."],
    'lick':   [".m..m.", "..tt..", "..tt.."],
    'flat':   ["......", "..mm.."],
}


def draw_head(frame, cx, top, eyes='open', mouth='smile', look=0, ears='up',
              blush=False, squash=0, layer=None):
    """Draws the head centred on x = cx with its ear tips on row `top`.

    look shifts the eyes and muzzle sideways (-1 left, +1 right); squash > 0 widens
    the head by 2 * squash columns and takes squash rows out of its forehead.
    """
    rows = list(HEAD_ROWS)
    if ears == 'down':
        rows = ["." * HEAD_W] * 3 + mirror_rows(EARS_DOWN_HALF) + rows[7:]
    if squash:
        # widen at the centre line and shorten the brow: a soft landing squash
        rows = [r[:12] + r[11] * (2 * squash) + r[12:] for r in rows]
        rows = rows[:7] + rows[7 + squash:]
        rows = ["." * len(rows[0])] * squash + rows
    w = len(rows[0])
    x0 = int(round(cx - (w - 1) / 2))
    lay = layer if layer is not None else frame.layer()
    lay.stamp(rows, x0, top)
    mid = x0 + w // 2          # first column right of the centre line
    gap = 3 + squash           # eyes sit gap columns either side of the centre line
    ey = top + 8
    if eyes:
        sym = eyes in SYMMETRIC_EYES   # lit eyes keep their highlight top-left
        lay.stamp(EYE[eyes], mid - gap - 4 + look, ey)
        lay.stamp(EYE[eyes], mid + gap + look, ey, flip=sym)
    # nose and mouth
    lay.put(mid - 1 + look, ey + 4, 'n')
    lay.put(mid + look, ey + 4, 'n')
    if mouth:
        m = MOUTH[mouth]
        lay.stamp(m, mid - 3 + look, ey + 5)
    if blush:
        for dx in (mid - gap - 5 + look, mid + gap + 3 + look):
            lay.put(dx, ey + 5, 'k')
            lay.put(dx + 1, ey + 5, 'k')
    return lay


# --------------------------------------------------------------------------
# Debug
# --------------------------------------------------------------------------

def debug_sheet(frames, path, scale=8):
    img = Image.new('RGBA', (len(frames) * ART_W * scale, ART_H * scale), (235, 235, 240, 255))
    for i, f in enumerate(frames):
        im = f.image().resize((ART_W * scale, ART_H * scale), Image.NEAREST)
        img.alpha_composite(im, (i * ART_W * scale, 0))
    img.save(path)


if __name__ == '__main__' and len(sys.argv) > 1 and sys.argv[1] == '--debug-head':
    fs = []
    for eyes, mouth, ears, look in (('open', 'smile', 'up', 0), ('open', 'w', 'up', 1),
                                    ('happy', 'grin', 'up', 0), ('sad', 'wail', 'down', 0)):
        f = Frame()
        draw_head(f, CX, 10, eyes=eyes, mouth=mouth, ears=ears, look=look, blush=True)
        fs.append(f)
    debug_sheet(fs, '/tmp/art/head.png')
