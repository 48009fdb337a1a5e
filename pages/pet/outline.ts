// Where the pet is drawn in each row of its sheet: the opaque bounds of the row's frames together, in sheet pixels
// of a cell. The bubble stands on them, so that it sits on the pet's head rather than on the top of the cell; one
// row holds one animation, so the bounds of a row hold every frame the animation shows. Read once from the sheet,
// at start, on a small copy.

import type { Size } from "./geometry";

/** Opaque bounds of a row's frames, in sheet pixels from the cell's top-left corner. */
export interface Outline {
  top: number;
  left: number;
  right: number;
}

/** Alpha above which a pixel counts as drawn (anti-aliased fringes below it do not lift the bubble). */
const drawnAlpha = 48;
/** The copy is read at this share of the sheet's size at most: a pixel of it is two of the sheet's. */
const readScale = 0.5;

/**
 * The outline of every row from RGBA pixels of the whole sheet scaled by `scale` (`width` × `height` pixels):
 * rows and columns of `cell` × `scale`. A row with nothing drawn has no outline.
 */
export function outlinesOf(rgba: Uint8ClampedArray, width: number, height: number, cell: Size, scale: number): Map<number, Outline> {
  const outlines = new Map<number, Outline>();
  const cellWidth = cell.width * scale;
  const cellHeight = cell.height * scale;
  for (let y = 0; y < height; y++) {
    const row = Math.floor(y / cellHeight);
    const inCellY = y - row * cellHeight;
    for (let x = 0; x < width; x++) {
      if (rgba[(y * width + x) * 4 + 3] <= drawnAlpha) continue;
      const inCellX = x - Math.floor(x / cellWidth) * cellWidth;
      const known = outlines.get(row);
      const top = inCellY / scale;
      const left = inCellX / scale;
      const right = (inCellX + 1) / scale;
      if (!known) outlines.set(row, { top, left, right });
      else {
        known.top = Math.min(known.top, top);
        known.left = Math.min(known.left, left);
        known.right = Math.max(known.right, right);
      }
    }
  }
  return outlines;
}

/** Reads the outlines from the sheet at `url`; none when it cannot be read (the bubble then stands on the cell). */
export async function loadOutlines(url: string, cell: Size): Promise<Map<number, Outline>> {
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const width = Math.max(1, Math.round(image.naturalWidth * readScale));
    const height = Math.max(1, Math.round(image.naturalHeight * readScale));
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) return new Map();
    context.drawImage(image, 0, 0, width, height);
    const scale = width / image.naturalWidth;
    const outlines = outlinesOf(context.getImageData(0, 0, width, height).data, width, height, cell, scale);
    canvas.width = 0;
    return outlines;
  } catch {
    return new Map();
  }
}

