// Frame strips: one row of a sprite sheet, cut out and scaled down once to the device pixels a preview needs, so
// previews never scale whole sheets per frame. Shared by every preview of the page; at most 120 strips, oldest
// out first, and an evicted strip's object address is released a minute later so previews still showing it keep
// working.

export const stripCacheLimit = 120;
export const stripReleaseDelayMs = 60_000;

export interface StripRequest {
  address: string;
  row: number;
  frames: number;
  width: number;
  height: number;
  /** Downscale factor, at most 1. */
  factor: number;
}

export type StripMaker = (request: StripRequest) => Promise<string | null>;

export function stripFactor(scale: number, devicePixelRatio: number): number {
  return Math.min(1, scale * devicePixelRatio);
}

export function stripKey({ address, row, frames, width, height, factor }: StripRequest): string {
  return `${address}|${row}|${frames}|${width}x${height}|${factor}`;
}

export class StripCache {
  private entries = new Map<string, Promise<string | null>>();

  constructor(
    private readonly make: StripMaker,
    private readonly release: (url: string) => void = (url) => URL.revokeObjectURL(url),
    private readonly limit = stripCacheLimit,
  ) {}

  get size(): number {
    return this.entries.size;
  }

  get(request: StripRequest): Promise<string | null> {
    const key = stripKey(request);
    const hit = this.entries.get(key);
    if (hit) return hit;
    const pending = this.make(request).catch(() => null);
    this.entries.set(key, pending);
    while (this.entries.size > this.limit) {
      const [oldestKey, oldest] = this.entries.entries().next().value as [string, Promise<string | null>];
      this.entries.delete(oldestKey);
      void oldest.then((url) => {
        if (url) setTimeout(() => this.release(url), stripReleaseDelayMs);
      });
    }
    return pending;
  }
}

// Decoding a whole sheet is the expensive step (hundreds of milliseconds for a large lossless WebP on a slow
// machine); two at a time keep the page responsive while a long list fills in.
const maxDecodes = 2;
let decoding = 0;
const decodeQueue: (() => void)[] = [];

async function withDecodeSlot<T>(work: () => Promise<T>): Promise<T> {
  // A finishing job hands its slot straight to the next waiter.
  if (decoding >= maxDecodes) await new Promise<void>((resolve) => decodeQueue.push(resolve));
  else decoding++;
  try {
    return await work();
  } finally {
    const next = decodeQueue.shift();
    if (next) next();
    else decoding--;
  }
}

const decoded = new Map<string, Promise<ImageBitmap | null>>();

/** Decodes a sheet once for the strips cut from it at about the same time (a details view asks for ten rows). */
function decodeSheet(address: string): Promise<ImageBitmap | null> {
  let pending = decoded.get(address);
  if (!pending) {
    pending = withDecodeSlot(async () => {
      const response = await fetch(address);
      if (!response.ok) return null;
      return createImageBitmap(await response.blob());
    }).catch(() => null);
    decoded.set(address, pending);
    const forget = pending;
    setTimeout(() => {
      if (decoded.get(address) === forget) decoded.delete(address);
      void forget.then((bitmap) => bitmap?.close());
    }, 3000);
  }
  return pending;
}

async function encodePng(canvas: HTMLCanvasElement | OffscreenCanvas): Promise<Blob | null> {
  if ("convertToBlob" in canvas) return canvas.convertToBlob({ type: "image/png" });
  return new Promise((resolve) => canvas.toBlob(resolve, "image/png"));
}

/** Cuts row `row` out of the sheet and scales it by `factor` with nearest-neighbour sampling; PNG object address. */
export const makeStrip: StripMaker = async ({ address, row, frames, width, height, factor }) => {
  const sheet = await decodeSheet(address);
  if (!sheet) return null;
  const cellWidth = Math.max(1, Math.round(width * factor));
  const cellHeight = Math.max(1, Math.round(height * factor));
  const canvas =
    typeof OffscreenCanvas === "function"
      ? new OffscreenCanvas(cellWidth * frames, cellHeight)
      : Object.assign(document.createElement("canvas"), { width: cellWidth * frames, height: cellHeight });
  const context = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!context) return null;
  context.imageSmoothingEnabled = false;
  context.drawImage(sheet, 0, row * height, width * frames, height, 0, 0, cellWidth * frames, cellHeight);
  const blob = await encodePng(canvas);
  return blob ? URL.createObjectURL(blob) : null;
};

/** The page's strip cache, shared by all previews. */
export const stripCache = new StripCache(makeStrip);
