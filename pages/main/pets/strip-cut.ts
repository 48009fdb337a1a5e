// Cutting a frame strip out of a sprite sheet: usable on the page and in a worker.

export interface StripRequest {
  address: string;
  row: number;
  frames: number;
  width: number;
  height: number;
  /** Downscale factor, at most 1. */
  factor: number;
}

/** A strip's PNG, nothing when the sheet cannot be read, or "unsupported" where canvases are not available. */
export type StripAnswer = Blob | null | "unsupported";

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

/** Cuts row `row` out of the sheet and scales it by `factor` with nearest-neighbour sampling, as a PNG. */
export async function cutStrip({ address, row, frames, width, height, factor }: StripRequest): Promise<Blob | null> {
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
  return encodePng(canvas);
}

