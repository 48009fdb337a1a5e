#!/usr/bin/python3
"""Draws the app's tray icon and logo: a white kitten head peeking over a dark ledge
on a yellow rounded square.

The 256 x 256 logo is drawn as shapes at 4x and box-filtered down, so its edges are
smooth and crisp at its own size. The 32 x 32 tray icon is hand-pixelled on the
pixel grid (a scaled-down drawing would smear the eyes and nose into mush), with
only the square's rounded corners anti-aliased. Both are deterministic.

Usage:
    /usr/bin/python3 tools/art/gen_icons.py --out assets [--preview PATH]
"""

import argparse
import os
import sys

from PIL import Image, ImageDraw

YELLOW = (255, 210, 63, 255)     # #FFD23F
INK = (34, 28, 40, 255)          # outline, eyes, ledge
LEDGE = (44, 38, 52, 255)
LEDGE_LIT = (78, 70, 88, 255)
WHITE = (255, 255, 255, 255)
SHADE = (226, 226, 236, 255)     # soft shading on the white head
PINK = (255, 143, 171, 255)
NOSE = (240, 96, 128, 255)


# --------------------------------------------------------------------------
# Logo: shapes in a unit square, rendered at 4x and reduced
# --------------------------------------------------------------------------

def rounded_square(draw, size, radius, fill):
    draw.rounded_rectangle((0, 0, size - 1, size - 1), radius=radius, fill=fill)


def draw_logo(size=256, ss=4):
    S = size * ss

    def P(x, y):
        return (x * S, y * S)

    def box(cx, cy, rx, ry):
        return (round((cx - rx) * S), round((cy - ry) * S), round((cx + rx) * S), round((cy + ry) * S))

    img = Image.new('RGBA', (S, S), (0, 0, 0, 0))
    rounded_square(ImageDraw.Draw(img), S, round(0.22 * S), YELLOW)
    head_layer = Image.new('RGBA', (S, S), (0, 0, 0, 0))
    d = ImageDraw.Draw(head_layer)

    stroke = 0.022
    head = (0.5, 0.60, 0.255, 0.215)            # centre x, centre y, rx, ry
    ear_l = [(0.265, 0.50), (0.285, 0.235), (0.445, 0.405)]
    ear_r = [(1 - x, y) for x, y in ear_l]
    inner_l = [(0.30, 0.445), (0.31, 0.305), (0.405, 0.405)]
    inner_r = [(1 - x, y) for x, y in inner_l]

    # outline: the head and ears grown by the stroke width
    for ear in (ear_l, ear_r):
        pts = [P(x, y) for x, y in ear]
        d.polygon(pts, fill=INK)
        d.line(pts + [pts[0]], fill=INK, width=round(2 * stroke * S), joint='curve')
        for p in pts:
            r = stroke * S
            d.ellipse((p[0] - r, p[1] - r, p[0] + r, p[1] + r), fill=INK)
    d.ellipse(box(head[0], head[1], head[2] + stroke, head[3] + stroke), fill=INK)
    # fills
    for ear, inner in ((ear_l, inner_l), (ear_r, inner_r)):
        d.polygon([P(x, y) for x, y in ear], fill=WHITE)
        d.polygon([P(x, y) for x, y in inner], fill=PINK)
    d.ellipse(box(*head), fill=WHITE)
    # soft shade along the lower cheeks
    d.ellipse(box(0.5, 0.665, 0.235, 0.08), fill=SHADE)
    d.ellipse(box(0.5, 0.640, 0.225, 0.08), fill=WHITE)
    # eyes with highlights
    for ex in (0.405, 0.595):
        d.ellipse(box(ex, 0.555, 0.040, 0.050), fill=INK)
        d.ellipse(box(ex - 0.013, 0.538, 0.014, 0.016), fill=WHITE)
    # nose and cheeks
    d.polygon([P(0.475, 0.612), P(0.525, 0.612), P(0.5, 0.640)], fill=NOSE)
    d.ellipse(box(0.5, 0.614, 0.026, 0.012), fill=NOSE)
    for cx in (0.335, 0.665):
        d.ellipse(box(cx, 0.625, 0.035, 0.018), fill=(255, 196, 210, 255))
    # the ledge hides the chin; nothing of the head shows below it
    top, bottom = 0.675, 0.80
    d.rectangle((0, round((top + bottom) / 2 * S), S, S), fill=(0, 0, 0, 0))
    img.alpha_composite(head_layer)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle((round(0.12 * S), round(top * S), round(0.88 * S), round(bottom * S)),
                        radius=round((bottom - top) / 2 * S), fill=LEDGE)
    d.rounded_rectangle((round(0.16 * S), round((top + 0.022) * S), round(0.84 * S), round((top + 0.045) * S)),
                        radius=round(0.012 * S), fill=LEDGE_LIT)
    # paws over the ledge's edge
    for px in (0.385, 0.615):
        d.ellipse(box(px, top + 0.005, 0.062 + stroke, 0.038 + stroke), fill=INK)
        d.ellipse(box(px, top + 0.005, 0.062, 0.038), fill=WHITE)
        for tx in (-0.02, 0.02):
            d.line([P(px + tx, top + 0.012), P(px + tx, top + 0.035)], fill=SHADE, width=round(0.012 * S))
    return img.resize((size, size), Image.BOX)


# --------------------------------------------------------------------------
# Tray icon: 32 x 32 on the pixel grid
# --------------------------------------------------------------------------

TRAY_COLOURS = {
    'o': INK, 'w': WHITE, 's': SHADE, 'p': PINK, 'n': NOSE, 'e': INK,
    'L': LEDGE, 'l': LEDGE_LIT, 'h': WHITE,
}

# The left half of the 32 x 32 drawing ('.' shows the yellow square); mirrored on
# the centre line. Eyes are stamped afterwards so both highlights sit top-left.
TRAY_HALF = [
    "................",  # 0
    "................",  # 1
    "................",  # 2
    "................",  # 3
    "........o.......",  # 4  ear tips
    ".......owo......",  # 5
    ".......owwo.....",  # 6
    "......owppwo....",  # 7
    "......owpppwoooo",  # 8  crown
    "......owppwwwwww",  # 9
    ".....owwwwwwwwww",  # 10
    ".....owwwwwwwwww",  # 11
    ".....owwwwwwwwww",  # 12 eyes 12..15
    ".....owwwwwwwwww",  # 13
    ".....owwwwwwwwww",  # 14
    ".....owwwwwwwwww",  # 15
    ".....owppwwwwwwn",  # 16 cheeks, nose
    ".....owwwwwwwwso",  # 17 mouth
    ".....owwwooowwww",  # 18 paw tops
    "....ooooowwwoooo",  # 19 ledge edge, paws over it
    "...oLlllowwwolll",  # 20
    "...oLLLLLoooLLLL",  # 21
    "...oLLLLLLLLLLLL",  # 22
    "....oooooooooooo",  # 23
    "................",  # 24
    "................",  # 25
    "................",  # 26
    "................",  # 27
    "................",  # 28
    "................",  # 29
    "................",  # 30
    "................",  # 31
]
TRAY_EYE = [".ee.", ".ee.", ".ee."]          # tall dots read best at 16-32 px
TRAY_EYES_AT = ((9, 13), (19, 13))


def draw_tray(size=32):
    # the square: 1 px transparent margin, corners anti-aliased by drawing at 8x
    ss = 8
    big = Image.new('RGBA', (size * ss, size * ss), (0, 0, 0, 0))
    ImageDraw.Draw(big).rounded_rectangle((1 * ss, 1 * ss, (size - 1) * ss - 1, (size - 1) * ss - 1),
                                          radius=7 * ss, fill=YELLOW)
    img = big.resize((size, size), Image.BOX)
    rows = [r + r[::-1] for r in TRAY_HALF]
    rows = [list(r) for r in rows]
    for ex, ey in TRAY_EYES_AT:
        for j, line in enumerate(TRAY_EYE):
            for i, ch in enumerate(line):
                if ch != '.':
                    rows[ey + j][ex + i] = ch
    assert len(rows) == size and all(len(r) == size for r in rows)
    # centre the drawing vertically on the square
    ys = [j for j, r in enumerate(rows) if any(ch != '.' for ch in r)]
    dy = (size - 1 - (min(ys) + max(ys))) // 2
    for j, row in enumerate(rows):
        for i, ch in enumerate(row):
            if ch != '.':
                img.putpixel((i, j + dy), TRAY_COLOURS[ch])
    return img


def save_png(img, path):
    tmp = path + '.tmp'
    img.save(tmp, 'PNG', optimize=True)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Draw the tray icon and the logo.')
    ap.add_argument('--out', required=True, help='folder to write tray-icon.png and logo.png into')
    ap.add_argument('--preview', help='also write an enlarged side-by-side preview PNG here')
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    tray = draw_tray()
    logo = draw_logo()
    for name, img in (('tray-icon.png', tray), ('logo.png', logo)):
        path = os.path.join(args.out, name)
        save_png(img, path)
        print(f'{path}: {img.size[0]}x{img.size[1]}, {os.path.getsize(path)} bytes')
    if args.preview:
        pv = Image.new('RGBA', (256 + 16 + 256 + 16 + 64, 256), (250, 250, 250, 255))
        pv.alpha_composite(logo, (0, 0))
        pv.alpha_composite(tray.resize((256, 256), Image.NEAREST), (272, 0))
        pv.alpha_composite(tray, (544, 16))
        pv.alpha_composite(tray.resize((24, 24), Image.LANCZOS), (544, 64))
        dark = Image.new('RGBA', (48, 48), (40, 40, 48, 255))
        dark.alpha_composite(tray, (8, 8))
        pv.alpha_composite(dark, (544, 120))
        save_png(pv.convert('RGB'), args.preview)
    return 0


if __name__ == '__main__':
    sys.exit(main())
