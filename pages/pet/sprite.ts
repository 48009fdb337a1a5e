// Draws the pet's frames cheaply. Every frame of the sheet is cut out and scaled ONCE to the sprite's size in
// device pixels; showing a frame is then a 1:1 copy of a small bitmap into the canvas, and only of the part that
// differs from the frame shown before (a blink repaints the eyes, not the pet). Scaling the whole 1536×2080 sheet
// at every frame (what a CSS background does), and repainting the whole sprite, cost far more per frame.

// Loaded only by a page that draws its own frames (in a browser): nothing here may import what the page's own
// script holds, or the page would load that script a second time.

import type { Rect, Size } from "./geometry";

/**
 * The region of the sheet (sheet pixels) a frame shows. The sheet is drawn `cell.width × columns × scale` CSS px
 * wide with its height in proportion, and the frame at an offset of `column × cell × scale` CSS px; a sheet whose
 * width is exactly `cell.width × columns` therefore shows exactly the cell. Without a usable column count the
 * sheet is drawn at its natural size.
 */
export function frameSource(
  cell: Size,
  columns: number | undefined,
  scale: number,
  sheetWidth: number,
  row: number,
  column: number,
): Rect {
  // Sheet pixels per cell pixel; the display scale cancels out, which keeps a standard sheet's cells exact.
  const perCell = columns !== undefined && columns > 0 && sheetWidth > 0 ? sheetWidth / (cell.width * columns) : scale;
  const width = cell.width * perCell;
  const height = cell.height * perCell;
  return { x: column * width, y: row * height, width, height };
}

/**
 * The smallest rectangle holding every pixel that differs between two frames of `width × height` pixels (one
 * 32-bit value per pixel), or null when they are the same. Redrawing only that rectangle keeps what the page
 * repaints, and so what the window system copies, to the part of the pet that moved.
 */
export function changedBox(a: Uint32Array, b: Uint32Array, width: number, height: number): Rect | null {
  let left = width;
  let right = -1;
  let top = -1;
  let bottom = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width;
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; x++) {
      if (a[row + x] !== b[row + x]) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = Math.min(left, first);
    right = Math.max(right, last);
  }
  return top < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}


type Frame = ImageBitmap | HTMLCanvasElement;
type Sheet = ImageBitmap | HTMLImageElement;

/**
 * Cuts `source` out of the sheet and scales it to `width × height`, with nothing of the neighbouring cells.
 * The sheet must be a decoded bitmap: cutting from an image element decodes the whole sheet again each time.
 */
async function scaleFrame(sheet: Sheet, source: Rect, width: number, height: number): Promise<Frame> {
  const { x, y, width: w, height: h } = source;
  if ([x, y, w, h].every(Number.isInteger) && typeof createImageBitmap === "function") {
    try {
      const bitmap = await createImageBitmap(sheet, x, y, w, h, {
        resizeWidth: width,
        resizeHeight: height,
        resizeQuality: "high",
      });
      if (bitmap.width === width && bitmap.height === height) return bitmap;
      bitmap.close();
    } catch {
      // fall through to the canvas path
    }
  }
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (context) {
    context.imageSmoothingQuality = "high";
    context.drawImage(sheet, x, y, w, h, 0, 0, width, height);
  }
  return canvas;
}

export interface SheetLayout {
  cell: Size;
  columns: number | undefined;
  scale: number;
  /** The frames the pet uses: (sheet row, frame count) pairs. */
  rows: [number, number][];
}

export class Sprite {
  private readonly context: CanvasRenderingContext2D | null;
  /** Frames scaled for the current pixel ratio, and those being scaled. */
  private ready = new Map<string, Frame>();
  private making = new Map<string, Promise<Frame>>();
  private sheet: Promise<Sheet> | null = null;
  private wanted: [number, number] | null = null;
  private shown = "";
  private ratio = 1;
  /** For "from>to" frame changes met before: the rectangle that differs, null when nothing does. */
  private changes = new Map<string, Rect | null>();
  private measuring = false;

  /** `size` is the sprite's size in CSS pixels. */
  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly size: Size,
    private readonly layout: SheetLayout,
    private readonly url: string,
  ) {
    this.context = canvas.getContext("2d");
    canvas.style.width = `${size.width}px`;
    canvas.style.height = `${size.height}px`;
    this.fitToScreen();
  }

  /** Sizes the canvas for the current device pixel ratio and scales every frame of the pet anew. */
  private fitToScreen(): void {
    this.ratio = globalThis.devicePixelRatio > 0 ? globalThis.devicePixelRatio : 1;
    this.canvas.width = Math.max(1, Math.round(this.size.width * this.ratio));
    this.canvas.height = Math.max(1, Math.round(this.size.height * this.ratio));
    for (const frame of this.ready.values()) if ("close" in frame) frame.close();
    this.ready = new Map();
    this.making = new Map();
    this.changes = new Map();
    this.shown = "";
    void this.prepareAll();
    if (this.wanted) this.draw(...this.wanted);
    // The ratio changes when the window moves to a monitor of another scale factor.
    globalThis
      .matchMedia?.(`(resolution: ${this.ratio}dppx)`)
      ?.addEventListener?.("change", () => this.fitToScreen(), { once: true });
  }

  /** The sheet, decoded once into a bitmap (the image element itself where bitmaps are missing). */
  private loadSheet(): Promise<Sheet> {
    this.sheet ??= new Promise<HTMLImageElement>((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = () => reject(new Error(`could not load ${this.url}`));
      image.src = this.url;
    }).then((image) => (typeof createImageBitmap === "function" ? createImageBitmap(image).catch(() => image) : image));
    return this.sheet;
  }

  private frame(row: number, column: number): Promise<Frame> {
    const key = `${row}:${column}`;
    const ready = this.ready.get(key);
    if (ready) return Promise.resolve(ready);
    let making = this.making.get(key);
    if (!making) {
      const { ready: frames, canvas } = this;
      const { width, height } = canvas;
      making = this.loadSheet().then(async (sheet) => {
        const { cell, columns, scale } = this.layout;
        const sheetWidth = "naturalWidth" in sheet ? sheet.naturalWidth : sheet.width;
        const source = frameSource(cell, columns, scale, sheetWidth, row, column);
        const made = await scaleFrame(sheet, source, width, height);
        frames.set(key, made);
        return made;
      });
      this.making.set(key, making);
    }
    return making;
  }

  /**
   * Scales every frame the manifest names, then lets the decoded sheet go: the small frames are all a pet
   * needs from then on (the sheet is fetched again only if the screen's pixel ratio changes).
   */
  private async prepareAll(): Promise<void> {
    const frames = this.ready;
    try {
      for (const [row, count] of this.layout.rows) {
        for (let column = 0; column < count && frames === this.ready; column++) await this.frame(row, column);
      }
      if (frames === this.ready && this.sheet) {
        const sheet = await this.sheet;
        this.sheet = null;
        this.making = new Map();
        if ("close" in sheet) sheet.close();
      }
    } catch (error) {
      console.error("[pet] could not load the sprite sheet", error);
    }
  }

  /** Shows one cell: drawn now when it is scaled already, else as soon as it is. */
  draw(row: number, column: number): void {
    this.wanted = [row, column];
    const key = `${row}:${column}`;
    if (key === this.shown) return;
    const ready = this.ready.get(key);
    if (ready) return this.blit(key, ready);
    const frames = this.ready;
    this.frame(row, column)
      .then((frame) => {
        const wanted = this.wanted;
        if (frames === this.ready && wanted?.[0] === row && wanted[1] === column) this.blit(key, frame);
      })
      .catch(() => undefined);
  }

  private blit(key: string, frame: Frame): void {
    const context = this.context;
    if (!context) return;
    const from = this.shown;
    this.shown = key;
    const change = this.changes.get(`${from}>${key}`);
    if (change === null) return;
    if (change) {
      context.clearRect(change.x, change.y, change.width, change.height);
      context.drawImage(frame, change.x, change.y, change.width, change.height, change.x, change.y, change.width, change.height);
      return;
    }
    context.clearRect(0, 0, this.canvas.width, this.canvas.height);
    context.drawImage(frame, 0, 0);
    if (from) this.measure(from, key);
  }

  /** Finds, between frames, what differs, for the next time the pet goes from `from` to `to`. */
  private measure(from: string, to: string): void {
    const a = this.ready.get(from);
    const b = this.ready.get(to);
    if (!a || !b || this.measuring) return;
    this.measuring = true;
    const changes = this.changes;
    setTimeout(() => {
      this.measuring = false;
      const { width, height } = this.canvas;
      try {
        const scratch = document.createElement("canvas");
        scratch.width = width;
        scratch.height = height;
        const context = scratch.getContext("2d", { willReadFrequently: true });
        if (!context) return;
        const pixels = (frame: Frame) => {
          context.clearRect(0, 0, width, height);
          context.drawImage(frame, 0, 0);
          return new Uint32Array(context.getImageData(0, 0, width, height).data.buffer);
        };
        changes.set(`${from}>${to}`, changedBox(pixels(a), pixels(b), width, height));
      } catch {
        // pixels that cannot be read (a sheet from elsewhere): this change is always drawn whole
        changes.set(`${from}>${to}`, { x: 0, y: 0, width, height });
      }
    }, 0);
  }
}
