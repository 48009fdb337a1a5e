#!/usr/bin/python3
"""Draws the default pet, a ginger kitten, as a pixel-art sprite sheet.

Every frame is composed on a 48 x 52 art grid from coded parts (a hand-pixelled
head, procedural body, legs and tail), outlined part by part, then scaled by 4
with nearest-neighbour so each art pixel is a crisp 4 x 4 block. The sheet is
8 columns x 10 rows of 192 x 208 cells (1536 x 2080), saved as lossless WebP
with alpha. The output is deterministic: the same bytes on every run.

The same kitten comes in other looks (--look): other coats, collars and eyes,
drawn by the same code. They are the marketplace's seeded pets; with a look, the
output folder also gets a pet.json (the default pet's animations under the look's
own name and description).

Usage:
    /usr/bin/python3 tools/art/gen_pet.py --out assets/default-pet \
        [--preview assets/default-pet/preview.png] [--frames-dir DIR]
    /usr/bin/python3 tools/art/gen_pet.py --look grey --out service/market/seeds/smoke
"""

import argparse
import json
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
    'z': (120, 140, 230, 255),   # sleep letters
    'u': (255, 255, 255, 200),   # dust puff
    'U': (214, 204, 190, 220),   # dust puff, shaded
}


# Colour of the tail's last stretch (a palette key): the tabby's dark tip by default.
TAIL_TIP = 's'

# Other looks of the same kitten: palette keys to recolour, an optional tail tip, and the name, description and
# id its pet.json gets. 'ginger' is the default pet itself and changes nothing.
LOOKS = {
    'ginger': {},
    'marmalade': {
        'id': 'marmalade',
        'name': 'Marmalade',
        'description': 'A deep orange tabby kitten with a white-tipped tail and a purple collar.',
        'palette': {
            'l': (255, 182, 100, 255), 'g': (238, 130, 42, 255), 'd': (204, 96, 28, 255), 's': (166, 64, 20, 255),
            'r': (134, 84, 206, 255), 'R': (92, 54, 154, 255),
        },
        'tail_tip': 'c',
    },
    'grey': {
        'id': 'smoke',
        'name': 'Smoke',
        'description': 'A grey tabby kitten with a blue collar and a silver bell.',
        'palette': {
            'l': (206, 210, 220, 255), 'g': (164, 168, 182, 255), 'd': (126, 130, 146, 255), 's': (94, 98, 116, 255),
            'c': (246, 246, 250, 255), 'C': (214, 216, 228, 255),
            'r': (58, 132, 224, 255), 'R': (34, 90, 170, 255),
            'y': (230, 234, 242, 255), 'Y': (160, 168, 186, 255),
        },
    },
    'black': {
        'id': 'midnight',
        'name': 'Midnight',
        'description': 'A black kitten with a white bib, golden eyes and a yellow collar.',
        'palette': {
            'o': (14, 12, 20, 255),
            'l': (96, 92, 112, 255), 'g': (64, 62, 78, 255), 'd': (44, 42, 56, 255), 's': (50, 48, 62, 255),
            'c': (250, 250, 252, 255), 'C': (214, 214, 226, 255),
            'e': (236, 180, 40, 255), 'm': (26, 20, 28, 255),
            'r': (252, 200, 44, 255), 'R': (204, 150, 20, 255),
            'y': (230, 234, 242, 255), 'Y': (160, 168, 186, 255),
        },
    },
    'cream': {
        'id': 'biscuit',
        'name': 'Biscuit',
        'description': 'A cream kitten with caramel stripes and a green collar.',
        'palette': {
            'l': (255, 248, 228, 255), 'g': (246, 226, 188, 255), 'd': (224, 194, 150, 255), 's': (204, 164, 112, 255),
            'c': (255, 255, 255, 255), 'C': (236, 232, 226, 255),
            'r': (66, 170, 92, 255), 'R': (38, 120, 60, 255),
        },
    },
    'chocolate': {
        'id': 'mocha',
        'name': 'Mocha',
        'description': 'A chocolate-brown tabby kitten with a pink collar.',
        'palette': {
            'o': (34, 18, 14, 255),
            'l': (172, 122, 90, 255), 'g': (134, 88, 60, 255), 'd': (104, 64, 42, 255), 's': (78, 46, 30, 255),
            'r': (255, 122, 172, 255), 'R': (210, 80, 132, 255),
        },
    },
}


def apply_look(name):
    """Recolours the palette (and the tail tip) for one of LOOKS; 'ginger' leaves everything as it is."""
    global TAIL_TIP
    look = LOOKS[name]
    PALETTE.update(look.get('palette', {}))
    TAIL_TIP = look.get('tail_tip', TAIL_TIP)
    return look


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

    def stamp(self, rows, x0, y0, flip=False):
        """Writes text rows ('.' is empty) with their top-left at (x0, y0); flip mirrors them."""
        width = max(len(r) for r in rows)
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch in '. ':
                    continue
                x = x0 + (width - 1 - i if flip else i)
                self.px[(x, y0 + j)] = ch

    def fill(self, inside, colour, box):
        """Sets every pixel of box (x0, y0, x1, y1, inclusive) where inside(x, y)."""
        x0, y0, x1, y1 = box
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if inside(x, y):
                    self.px[(x, y)] = colour(x, y) if callable(colour) else colour

    def outlined(self):
        if not self.outline:
            return dict(self.px)
        out = dict(self.px)
        for (x, y) in self.px:
            for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
                if (nx, ny) not in self.px:
                    out[(nx, ny)] = 'o'
        return out


def mirror_rows(half):
    """Completes a left half into a symmetric picture."""
    return [row + row[::-1] for row in half]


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
# The head: a hand-pixelled left half, mirrored; 26 wide, ears on top
# --------------------------------------------------------------------------

HEAD_W = 26
HEAD_HALF = [
    "..g..........",   # 0  ear tips
    "..gg.........",   # 1
    "..gpg........",   # 2
    "..gppg.......",   # 3
    "..gpppg...ggs",   # 4  crown
    ".ggppppggsggs",   # 5
    ".ggpppgggsggs",   # 6
    ".gggppggggggs",   # 7
    ".gggggggggggg",   # 8
    ".gggggggggggg",   # 9  eyes 9..13
    ".gggggggggggg",   # 10
    "gsggggggggggg",   # 11 whisker tuft
    ".gggggggggggg",   # 12
    "gsggggggggggg",   # 13 nose
    ".ggggggggggcc",   # 14 mouth
    ".gggggggggccc",   # 15
    ".dggggggccccc",   # 16
    "..dgggggccccc",   # 17
    "...dddgcccccc",   # 18
    ".....dddccccc",   # 19 chin
]
HEAD_ROWS = mirror_rows(HEAD_HALF)
EYE_ROW = 9

# Ears laid back (sad): replaces the head's rows 0..6.
EARS_DOWN_HALF = [
    ".............",   # 0
    ".............",   # 1
    ".............",   # 2
    "gg...........",   # 3
    "gppgg........",   # 4
    ".gpppgg..ggs.",   # 5
    ".ggpppgggggss",   # 6
]

EYE = {
    # 5 wide x 5 tall, the left eye; lit eyes keep their highlight top-left on both sides
    'open':   [".eee.", "wweee", "wweee", "eeeee", ".eee."],
    'half':   [".....", ".....", ".eee.", "wweee", ".eee."],
    'closed': [".....", ".....", "m...m", ".mmm.", "....."],   # mid-blink
    'sleep':  [".....", ".....", "m...m", ".mmm.", "....."],   # content curve
    'happy':  [".....", ".mmm.", "m...m", ".....", "....."],   # ^ ^
    'squeeze':["m....", ".mm..", "...mm", ".mm..", "m...."],   # > <
    'wide':   ["eeeee", "wweee", "wweee", "eeeee", "eeeee"],
    'sad':    [".....", ".mmm.", "m...m", ".....", "....."],   # shut tight, crying
}
SYMMETRIC_EYES = ('closed', 'sleep', 'happy', 'squeeze', 'sad')

MOUTH = {
    'smile':  [".m..m.", "..mm.."],
    'w':      ["m.mm.m", ".m..m."],
    'open':   [".mMMm.", "..MM.."],
    'grin':   ["mMMMMm", ".MttM."],
    'o':      ["..mm..", ".mMMm.", "..mm.."],
    'wail':   [".mMMm.", "mMttMm", ".mmmm."],
    'flat':   ["......", "..mm.."],
}


def draw_head(frame, cx, top, eyes='open', mouth='smile', look=0, ears='up', blush=False, squash=0):
    """Draws the head centred on x = cx with its ear tips on row `top`.

    look shifts the eyes and muzzle sideways (-1 left, +1 right); squash > 0 widens
    the head by 2 * squash columns and takes squash rows out of its brow.
    """
    rows = list(HEAD_ROWS)
    if ears == 'down':
        rows = mirror_rows(EARS_DOWN_HALF) + rows[len(EARS_DOWN_HALF):]
    half = HEAD_W // 2
    if squash:
        rows = [r[:half] + r[half - 1] * (2 * squash) + r[half:] for r in rows]
        rows = ["." * len(rows[0])] * squash + rows[:8] + rows[8 + squash:]
    w = len(rows[0])
    x0 = int(round(cx - (w - 1) / 2))
    lay = frame.layer()
    lay.stamp(rows, x0, top)
    mid = x0 + w // 2          # first column right of the centre line
    gap = 3 + squash           # eyes sit gap columns either side of the centre line
    ey = top + EYE_ROW
    if eyes:
        sym = eyes in SYMMETRIC_EYES
        lay.stamp(EYE[eyes], mid - gap - 5 + look, ey)
        lay.stamp(EYE[eyes], mid + gap + look, ey, flip=sym)
    lay.put(mid - 1 + look, ey + 4, 'n')
    lay.put(mid + look, ey + 4, 'n')
    if mouth:
        lay.stamp(MOUTH[mouth], mid - 3 + look, ey + 5)
    if blush:
        for bx in (mid - gap - 7 + look, mid + gap + 5 + look):
            lay.put(bx, ey + 5, 'k')
            lay.put(bx + 1, ey + 5, 'k')
    return lay


# --------------------------------------------------------------------------
# Body parts
# --------------------------------------------------------------------------

def tube(lay, points, radius, colour, taper=0.0):
    """Fills a round-capped stroke along a polyline; colour(t, x, y) gets t in 0..1 along it."""
    lengths = [0.0]
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        lengths.append(lengths[-1] + math.hypot(bx - ax, by - ay))
    total = lengths[-1] or 1.0
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    r = radius + 1
    for y in range(math.floor(min(ys) - r), math.ceil(max(ys) + r) + 1):
        for x in range(math.floor(min(xs) - r), math.ceil(max(xs) + r) + 1):
            best = None
            for k, ((ax, ay), (bx, by)) in enumerate(zip(points, points[1:])):
                d, t = seg_dist(x, y, ax, ay, bx, by)
                along = (lengths[k] + t * (lengths[k + 1] - lengths[k])) / total
                if best is None or d < best[0]:
                    best = (d, along)
            d, along = best
            if d <= radius * (1.0 - taper * along):
                lay.put(x, y, colour(along, x, y))


def fur_shade(cx, cy, rx, ry, stripes=None, belly=None):
    """Colour function for a round body: lit top-left, shaded bottom, optional stripes and belly."""
    def colour(x, y):
        nx, ny = (x - cx) / rx, (y - cy) / ry
        if belly and belly(x, y):
            return 'C' if ny > 0.75 else 'c'
        if stripes and stripes(x, y):
            return 's'
        if ny > 0.6 or (nx > 0.75 and ny > 0.0):
            return 'd'
        if ny < -0.55 and nx < 0.2:
            return 'l'
        return 'g'
    return colour


def tail(lay, points, radius=1.6):
    """A ringed tabby tail along points from the root to its dark tip, tapering a little."""
    def colour(t, x, y):
        return TAIL_TIP if t > 0.86 else 's' if int(t * 9) % 3 == 2 else 'g'
    tube(lay, points, radius, colour, taper=0.15)


def leg(lay, hip, foot, radius=1.6, shade=False, paw_rows=2):
    """A limb from hip to foot; the last paw_rows px of it (measured from the foot) are cream."""
    length = math.hypot(foot[0] - hip[0], foot[1] - hip[1]) or 1.0
    pointing_down = foot[1] >= hip[1]

    def colour(t, x, y):
        if pointing_down:
            is_paw = y > foot[1] - paw_rows + 0.5
        else:
            is_paw = (1.0 - t) * length < paw_rows - 0.5
        if is_paw:
            return 'C' if shade else 'c'
        return 'd' if shade else 'g'
    tube(lay, [hip, foot], radius, colour)


BELL = [".yy.", "yyyY", "yyYY", ".oo."]


def bell(frame, x, y):
    lay = frame.layer()
    lay.stamp(BELL, x, y)
    lay.put(x + 1, y, 'w')
    return lay


def collar(lay, y, x0, x1):
    """A two-row collar over the pixels of lay between columns x0 and x1, at rows y and y + 1."""
    for x in range(x0, x1 + 1):
        if lay.get(x, y) is not None:
            lay.put(x, y, 'r')
        if lay.get(x, y + 1) is not None:
            lay.put(x, y + 1, 'R')


# --------------------------------------------------------------------------
# Poses
# --------------------------------------------------------------------------

def body_blob(f, cx, cy, rx, ry, side_stripes=5.0, belly_w=2.8, belly_from=2.0, belly_slope=0.45):
    """A front-view body: ginger sides with stripes, a cream bib widening downwards."""
    lay = f.layer()
    lay.fill(in_ellipse(cx, cy, rx, ry),
             fur_shade(cx, cy, rx, ry,
                       stripes=lambda x, y: abs(x - cx) > side_stripes and (y + 1) % 3 == 0,
                       belly=lambda x, y: abs(x - cx) < belly_w + max(0.0, y - cy + belly_from) * belly_slope),
             ellipse_box(cx, cy, rx, ry))
    return lay


def pose_stand_front(f, eyes='open', mouth='smile', breathe=0, tail_sway=0, head_dy=0,
                     blush=False, ears='up', lift=0, squash=0, look=0, tuck=0):
    """Standing, facing the viewer. lift raises the whole kitten (jumps); tuck pulls the paws up."""
    g = GROUND - lift
    sw = tail_sway
    tail(f.layer(), [(31, g - 5), (37, g - 6), (40 + sw, g - 11), (40 + sw * 2, g - 16),
                     (38 + sw * 2, g - 18)], radius=1.6)
    # hind paws peeking out at the sides
    hind = f.layer()
    for hx in (15.0 - squash, 32.0 + squash):
        hind.fill(in_ellipse(hx, g - 2.6 - tuck, 3.3, 3.1), fur_shade(hx, g - 2.6, 3.3, 3.1),
                  ellipse_box(hx, g - 2.6, 3.3, 3.3))
        for (x, y) in list(hind.px):
            if y >= g - 1 - tuck and abs(x - hx) < 3.5:
                hind.put(x, y, 'c')
    # front legs, their tops hidden under the body
    fl = f.layer()
    for lx in (20.0 - squash * 0.5, 27.0 + squash * 0.5):
        leg(fl, (lx, g - 9), (lx, g - 1.0 - tuck), radius=1.9)
    cy = g - 11.0 - breathe * 0.5 + squash * 1.2
    body_blob(f, CX, cy, 9.5 + squash, 7.0 + breathe * 0.5 - squash * 0.8)
    head_top = g - 38 + head_dy + squash * 2
    collar(f.layers[-1], head_top + 21, 0, ART_W)
    draw_head(f, CX, head_top, eyes=eyes, mouth=mouth, blush=blush, ears=ears, look=look, squash=squash)
    bell(f, 22, head_top + 21)
    return head_top


def pose_walk_side(f, i, n=8):
    """Walking to the right, frame i of an n-frame trot: diagonal legs move together."""
    g = GROUND
    ph = 2 * math.pi * i / n
    bob = (0, -1, -1, 0, 0, -1, -1, 0)[i % 8]
    sway = math.sin(ph)
    tail(f.layer(), [(11.5, g - 13 + bob), (8.5, g - 17 + bob), (7.5 + round(sway), g - 22 + bob),
                     (8.5 + round(sway * 2), g - 26 + bob), (10.5 + round(sway * 2), g - 27 + bob)], radius=1.6)

    def foot(hx, phase):
        a = ph + phase
        return (hx + 4.0 * math.cos(a), g - round(max(0.0, -math.sin(a)) * 2.6))

    far = f.layer()
    for hx, phase in ((25.0, math.pi), (12.5, 0.0)):
        leg(far, (hx, g - 8 + bob), foot(hx, phase), radius=1.8, shade=True)
    near = f.layer()
    for hx, phase in ((28.0, 0.0), (15.5, math.pi)):
        leg(near, (hx, g - 8 + bob), foot(hx, phase), radius=1.8)
    cx, cy, rx, ry = 20.5, g - 11.5 + bob, 10.5, 6.2
    body = f.layer()
    body.fill(in_ellipse(cx, cy, rx, ry),
              fur_shade(cx, cy, rx, ry,
                        stripes=lambda x, y: y < cy and x < cx + 5 and (x + 1) % 3 == 0,
                        belly=lambda x, y: y > cy + 2.8 and x > cx - 7),
              ellipse_box(cx, cy, rx, ry))
    head_top = g - 38 + bob
    collar(body, head_top + 21, 25, ART_W)
    draw_head(f, 31.5, head_top, eyes='open', mouth='smile', look=1)
    bell(f, 31, head_top + 21)


def pose_sit_front(f, eyes='open', mouth='smile', blush=False, ears='up', head_dy=0,
                   tail_pose=0, paw=None, breathe=0):
    """Sitting, facing the viewer. paw = (x, y) raises the kitten's left forepaw (viewer's right).

    tail_pose 0 lays the tail along the ground to the right; 1 and 2 lift and curl its tip.
    """
    g = GROUND
    tails = (
        [(31, g - 3), (36, g - 1.4), (40, g - 1.6), (42.5, g - 3.5), (43, g - 6)],
        [(31, g - 3), (36, g - 1.4), (40, g - 2.5), (41.5, g - 6), (40.5, g - 9)],
        [(31, g - 3), (36, g - 1.4), (39.5, g - 3.5), (40, g - 8), (37.5, g - 10)],
    )
    tail(f.layer(), tails[tail_pose], radius=1.6)
    hh = f.layer()
    for hx in (14.5, 32.5):
        hh.fill(in_ellipse(hx, g - 4.0, 4.6, 4.2),
                fur_shade(hx, g - 4.0, 4.6, 4.2, stripes=lambda x, y: (x + y) % 4 == 0 and y < g - 4),
                ellipse_box(hx, g - 4.0, 4.6, 4.2))
        for (x, y) in list(hh.px):
            if y == g and abs(x - hx) < 4:
                hh.put(x, y, 'c')
    cy = g - 9.0 - breathe * 0.5
    body = body_blob(f, CX, cy, 9.0, 9.0 + breathe * 0.5, side_stripes=6.0, belly_w=3.0,
                     belly_from=5.0, belly_slope=0.3)
    head_top = g - 38 + head_dy
    collar(body, head_top + 21, 0, ART_W)
    # front paws peeking out under the chest
    for px in ((20.5,) if paw is not None else (20.5, 26.5)):
        pl = f.layer()
        pl.fill(in_ellipse(px, g - 1.0, 2.6, 1.7), 'c', ellipse_box(px, g - 1.0, 2.6, 1.7))
        pl.put(int(px), g, 'C')
    draw_head(f, CX, head_top, eyes=eyes, mouth=mouth, blush=blush, ears=ears)
    bell(f, 22, head_top + 21)
    if paw is not None:
        arm = f.layer()
        px, py = paw
        leg(arm, (28.5, g - 14), (px, py), radius=1.8, paw_rows=0)
        arm.fill(in_ellipse(px, py - 0.5, 2.3, 2.3), 'c', ellipse_box(px, py - 0.5, 2.3, 2.3))
        arm.put(round(px), round(py), 'p')
    return head_top


def pose_dangle(f, i):
    """Carried by the scruff: hangs limp from a pinch of fur, swinging like a pendulum."""
    ang = (0.0, 0.12, 0.0, -0.12)[i % 4]
    lag = (0.0, -1.0, 0.0, 1.0)[i % 4]      # paws and tail trail the swing
    pivot = (CX, 1.0)

    def rot(x, y):
        dx, dy = x - pivot[0], y - pivot[1]
        return (pivot[0] + dx * math.cos(ang) - dy * math.sin(ang),
                pivot[1] + dx * math.sin(ang) + dy * math.cos(ang))

    tail(f.layer(), [rot(CX, 41), rot(CX + 0.5, 45), rot(CX - 0.5 + lag * 2, 48.5), rot(CX - 3 + lag * 3, 50)],
         radius=1.6)
    hl = f.layer()
    for hx, s in ((19.5, -1), (27.5, 1)):
        leg(hl, rot(hx, 39), rot(hx + s * 0.8 + lag, 47.0), radius=2.0, paw_rows=2)
    cx, cy = rot(CX, 32.0)
    body = body_blob(f, cx, cy, 6.5, 10.0, side_stripes=3.5, belly_w=2.2, belly_from=6.0, belly_slope=0.2)
    collar(body, 24, 0, ART_W)
    fl = f.layer()
    for hx, s in ((15.8, -1), (31.2, 1)):
        leg(fl, rot(hx, 27), rot(hx + s * 1.2 + lag * 0.6, 38.0), radius=1.7, paw_rows=2)
    hx = CX + round(ang * 12)
    draw_head(f, hx, 4, eyes='open', mouth='o', ears='up')
    scruff = f.layer()
    scruff.stamp([".l.", "glg", "ggg", "ggg"], int(round(hx - 1)), 2)
    bell(f, int(round(cx)) - 2, 25)


def pose_fall_air(f, i):
    """Falling: paws flung up, eyes wide, tail up; the two frames swap the paws."""
    g = GROUND
    up = i % 2
    tail(f.layer(), [(29, g - 9), (36, g - 13), (39 - up, g - 19), (37 - up * 2, g - 24)], radius=1.6)
    hind = f.layer()
    leg(hind, (19.0, g - 9), (16.5 - up, g - 1 - (1 - up) * 2), radius=2.0)
    leg(hind, (28.0, g - 9), (30.5 + up, g - 1 - up * 2), radius=2.0)
    body_blob(f, CX, g - 13.0, 8.6, 7.8)
    head_top = g - 41
    collar(f.layers[-1], head_top + 21, 0, ART_W)
    arms = f.layer()
    # paws flung out beside the head, one high and one low, swapping each frame
    left, right = ((6.5, g - 29), (41.5, g - 24)) if up else ((6.0, g - 24), (41.0, g - 29))
    leg(arms, (17.0, g - 17), left, radius=1.8, paw_rows=2)
    leg(arms, (30.0, g - 17), right, radius=1.8, paw_rows=2)
    draw_head(f, CX, head_top, eyes='wide', mouth='o')
    bell(f, 22, head_top + 21)


def pose_sleep(f, i):
    """Curled up asleep, breathing slowly."""
    g = GROUND
    br = (0, 0, 1, 1, 1, 0)[i % 6]
    cx, cy, rx, ry = 18.5, g - 6.0 - br * 0.5, 13.0, 6.0 + br * 0.5
    body = f.layer()
    body.fill(in_ellipse(cx, cy, rx, ry),
              fur_shade(cx, cy, rx, ry, stripes=lambda x, y: y < cy - 1 and (x + 1) % 3 == 0 and x < cx + 8),
              ellipse_box(cx, cy, rx, ry))
    tail(f.layer(), [(6, g - 2), (12, g - 0.6), (20, g - 0.6), (25, g - 1.8)], radius=1.6)
    paws = f.layer()
    for px in (27.0, 34.0):
        paws.fill(in_ellipse(px, g - 1, 2.5, 1.6), 'c', ellipse_box(px, g - 1, 2.5, 1.6))
    draw_head(f, 31.0, g - 22 - br, eyes='sleep', mouth='flat', ears='up', blush=True)


# --------------------------------------------------------------------------
# Effects: hearts, sparkles, sleep letters, tears, dust
# --------------------------------------------------------------------------

HEART = ["hh.hh", "hwhhh", "hhhhh", ".hhh.", "..h.."]
HEART_SMALL = ["h.h", "hhh", ".h."]
SPARKLE = ["..y..", "..y..", "yywyy", "..y..", "..y.."]
SPARKLE_SMALL = [".y.", "ywy", ".y."]
Z_BIG = ["zzzzzz", "zzzzzz", "...zz.", "..zz..", ".zz...", "zzzzzz", "zzzzzz"]
Z_SMALL = ["zzzzz", "...zz", "..zz.", ".zz..", "zzzzz"]
TEAR = [".b.", ".b.", "bbb", "wbB", ".B."]
DUST = [".uu.", "uuuu", "UUUU"]
DUST_SMALL = [".u.", "uuu"]


def effect(f, rows, x, y, outline=True):
    lay = f.layer(outline)
    lay.stamp(rows, int(round(x)), int(round(y)))
    return lay


# --------------------------------------------------------------------------
# Animations: (name, row, frame count, builder(frame, i))
# --------------------------------------------------------------------------

def anim_idle(f, i):
    eyes = ('open', 'half', 'closed', 'open', 'open', 'open')[i]
    breathe = (0, 0, 0, 1, 1, 0)[i]
    pose_stand_front(f, eyes=eyes, breathe=breathe, tail_sway=(0, 0, 0, 1, 1, 0)[i], head_dy=-breathe)


def anim_walk_right(f, i):
    pose_walk_side(f, i)


def anim_dragged(f, i):
    pose_dangle(f, i)


def anim_fall(f, i):
    g = GROUND
    if i < 2:
        pose_fall_air(f, i)
    elif i == 2:
        pose_stand_front(f, eyes='squeeze', mouth='o', squash=2)
        effect(f, DUST, 4, g - 2)
        effect(f, DUST, 40, g - 2)
    elif i == 3:
        pose_stand_front(f, eyes='wide', mouth='w', head_dy=-1)
        effect(f, DUST_SMALL, 3, g - 4)
        effect(f, DUST_SMALL, 42, g - 4)
    else:
        pose_stand_front(f, eyes='open', mouth='smile')


def anim_sit(f, i):
    # a calm loop: the tail tip lifts and curls, then a slow, contented blink
    pose_sit_front(f, eyes=('open', 'open', 'open', 'half', 'sleep', 'open')[i],
                   tail_pose=(0, 1, 2, 2, 1, 0)[i], breathe=(0, 0, 1, 1, 0, 0)[i])


def anim_sleep(f, i):
    pose_sleep(f, i)
    zs = [
        [],
        [(Z_SMALL, 37, 22)],
        [(Z_SMALL, 38, 18)],
        [(Z_SMALL, 39, 14), (Z_SMALL, 36, 23)],
        [(Z_BIG, 40, 8), (Z_SMALL, 37, 19)],
        [(Z_BIG, 40, 4), (Z_SMALL, 38, 15)],
    ][i]
    for rows, x, y in zs:
        effect(f, rows, x, y)


def anim_wave(f, i):
    g = GROUND
    paw = ((37, g - 27), (41, g - 23), (37, g - 27), (40, g - 26))[i]
    pose_sit_front(f, eyes='open' if i != 3 else 'happy', mouth='open', blush=True, tail_pose=2, paw=paw)


def anim_happy(f, i):
    lift = (0, 4, 6, 4, 0, 0)[i]
    pose_stand_front(f, eyes='happy', mouth='grin', blush=True, lift=lift, squash=(1, 0, 0, 0, 1, 0)[i],
                     tuck=1 if lift else 0, tail_sway=(0, 1, 2, 1, 0, 0)[i])
    sparkle = [
        [(HEART_SMALL, 5, 18)],
        [(HEART_SMALL, 5, 15), (SPARKLE_SMALL, 40, 12)],
        [(HEART, 3, 10), (SPARKLE, 40, 6)],
        [(HEART, 2, 7), (HEART_SMALL, 41, 16), (SPARKLE_SMALL, 42, 4)],
        [(HEART, 2, 4), (HEART_SMALL, 42, 12)],
        [(HEART_SMALL, 3, 2), (HEART, 40, 7), (SPARKLE_SMALL, 6, 14)],
    ][i]
    for rows, x, y in sparkle:
        effect(f, rows, x, y)


def anim_cry(f, i):
    sob = (0, 1, 0, 1, 0, 1, 0, 1)[i]
    head_top = pose_sit_front(f, eyes='sad', mouth='wail', ears='down', head_dy=sob, tail_pose=0)
    # tear streams under the outer corners of both eyes (the sitting head is centred on CX)
    streams = f.layer(outline=False)
    ey = head_top + EYE_ROW + 2
    for x in (16, 31):
        for dy in range(0, 3 + i % 2):
            streams.put(x, ey + dy, 'b')
    # a drop falls beside each cheek, the two half a cycle apart
    for x, step in ((7, i), (38, (i + 4) % 8)):
        effect(f, TEAR, x, 30 + step * 2)


ANIMATIONS = [
    ('idle', 0, 6, anim_idle),
    ('walk-right', 1, 8, anim_walk_right),
    ('walk-left', 2, 8, None),          # the mirror of walk-right
    ('dragged', 3, 4, anim_dragged),
    ('fall', 4, 5, anim_fall),
    ('sit', 5, 6, anim_sit),
    ('sleep', 6, 6, anim_sleep),
    ('wave', 7, 4, anim_wave),
    ('happy', 8, 6, anim_happy),
    ('cry', 9, 8, anim_cry),
]


def frame_image(builder, i, flip=False):
    f = Frame()
    builder(f, i)
    art = f.image(flip=flip)
    return art.resize((ART_W * PX, ART_H * PX), Image.NEAREST)


def build_sheet():
    sheet = Image.new('RGBA', (CELL_W * COLUMNS, CELL_H * ROWS), (0, 0, 0, 0))
    by_name = {a[0]: a for a in ANIMATIONS}
    for name, row, count, builder in ANIMATIONS:
        flip = builder is None
        if flip:
            builder = by_name['walk-right'][3]
        for i in range(count):
            cell = frame_image(builder, i, flip=flip)
            # shift up so the feet end FOOT_MARGIN px above the cell's bottom edge
            top = cell.crop((0, 0, CELL_W, FOOT_MARGIN))
            if top.getbbox() is not None:
                raise SystemExit(f'{name} frame {i}: art reaches the top edge of its cell')
            cell = cell.crop((0, FOOT_MARGIN, CELL_W, CELL_H + FOOT_MARGIN))
            sheet.alpha_composite(cell, (i * CELL_W, row * CELL_H))
    return sheet


def build_preview(sheet, scale=0.5):
    """All ten rows, scaled down, on a checkerboard, each labelled with its name."""
    label_w = 96
    cw, ch = int(CELL_W * scale), int(CELL_H * scale)
    img = Image.new('RGBA', (label_w + cw * COLUMNS, ch * ROWS), (255, 255, 255, 255))
    draw = ImageDraw.Draw(img)
    sq = 8
    for y in range(0, img.height, sq):
        for x in range(label_w, img.width, sq):
            if ((x - label_w) // sq + y // sq) % 2:
                draw.rectangle((x, y, x + sq - 1, y + sq - 1), fill=(226, 226, 232, 255))
    small = sheet.resize((cw * COLUMNS, ch * ROWS), Image.NEAREST)
    img.alpha_composite(small, (label_w, 0))
    font = ImageFont.load_default()
    for name, row, count, _ in ANIMATIONS:
        draw.text((8, row * ch + ch // 2 - 6), f'{row} {name}', fill=(20, 20, 20, 255), font=font)
        draw.text((8, row * ch + ch // 2 + 6), f'{count} frames', fill=(110, 110, 110, 255), font=font)
        draw.line((0, row * ch, img.width, row * ch), fill=(190, 190, 200, 255))
    return img.convert('RGB')


def save_webp(sheet, path):
    tmp = path + '.tmp'
    sheet.save(tmp, 'WEBP', lossless=True, quality=100, method=6, exact=False)
    os.replace(tmp, path)


def check_webp(path):
    """The sheet must be a lossless (VP8L) WebP with alpha and the standard size."""
    with open(path, 'rb') as fh:
        head = fh.read(40)
    if head[:4] != b'RIFF' or head[8:12] != b'WEBP':
        raise SystemExit(f'{path}: not a WebP file')
    chunk = head[12:16]
    if chunk != b'VP8L':
        raise SystemExit(f'{path}: expected a lossless VP8L chunk, found {chunk!r}')
    with Image.open(path) as im:
        if im.size != (CELL_W * COLUMNS, CELL_H * ROWS) or im.mode != 'RGBA':
            raise SystemExit(f'{path}: expected 1536x2080 RGBA, found {im.size[0]}x{im.size[1]} {im.mode}')


DEFAULT_MANIFEST = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'assets', 'default-pet',
                                'pet.json')


def write_manifest(look, path):
    """The default pet's manifest under the look's id, name and description, in the canonical form (members sorted
    at every level, two-space indentation, LF line ends and a final LF)."""
    with open(DEFAULT_MANIFEST, encoding='utf-8') as fh:
        manifest = json.load(fh)
    manifest['id'] = look['id']
    manifest['displayName'] = look['name']
    manifest['description'] = look['description']
    text = json.dumps(manifest, indent=2, sort_keys=True, ensure_ascii=False) + '\n'
    tmp = path + '.tmp'
    with open(tmp, 'w', encoding='utf-8', newline='\n') as fh:
        fh.write(text)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Draw the default pet sprite sheet.')
    ap.add_argument('--out', required=True, help='folder to write spritesheet.webp into')
    ap.add_argument('--preview', help='also write a labelled PNG preview of all rows here')
    ap.add_argument('--frames-dir', help='also write every frame at 0.7 scale as PNGs here (for review)')
    ap.add_argument('--look', choices=sorted(LOOKS), default='ginger',
                    help='draw the kitten in another look; any but ginger also writes its pet.json into --out')
    args = ap.parse_args(argv)

    look = apply_look(args.look)
    sheet = build_sheet()
    os.makedirs(args.out, exist_ok=True)
    out = os.path.join(args.out, 'spritesheet.webp')
    save_webp(sheet, out)
    check_webp(out)
    print(f'{out}: {os.path.getsize(out)} bytes')
    if look:
        manifest_path = os.path.join(args.out, 'pet.json')
        write_manifest(look, manifest_path)
        print(f'{manifest_path}: {os.path.getsize(manifest_path)} bytes')
    if args.preview:
        d = os.path.dirname(args.preview)
        if d:
            os.makedirs(d, exist_ok=True)
        build_preview(sheet).save(args.preview, optimize=True)
        print(f'{args.preview}: {os.path.getsize(args.preview)} bytes')
    if args.frames_dir:
        os.makedirs(args.frames_dir, exist_ok=True)
        w, h = round(CELL_W * 0.7), round(CELL_H * 0.7)
        for name, row, count, _ in ANIMATIONS:
            strip = Image.new('RGBA', (w * count, h), (250, 250, 250, 255))
            for i in range(count):
                cell = sheet.crop((i * CELL_W, row * CELL_H, (i + 1) * CELL_W, (row + 1) * CELL_H))
                strip.alpha_composite(cell.resize((w, h), Image.BILINEAR), (i * w, 0))
            strip.save(os.path.join(args.frames_dir, f'{row}-{name}.png'))
    return 0


if __name__ == '__main__':
    sys.exit(main())
