// Frame strips: one row of a sprite sheet, cut out and scaled down once to the device pixels a preview needs, so
// previews never scale whole sheets per frame. Shared by every preview of the page; at most 120 strips, oldest
// out first, and an evicted strip's object address is released a minute later so previews still showing it keep
// working.

import { scrollSettled } from "./scrolling";
import { cutStrip, type StripAnswer, type StripRequest } from "./strip-cut";

export type { StripRequest };

const stripCacheLimit = 120;
const stripReleaseDelayMs = 60_000;

type StripMaker = (request: StripRequest) => Promise<string | null>;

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

let worker: Worker | null | undefined;
let nextJob = 1;
const jobs = new Map<number, (answer: StripAnswer) => void>();

function stripWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = new Worker(new URL("./strip-worker.ts", import.meta.url));
    worker.onmessage = (event: MessageEvent<{ job: number; answer: StripAnswer }>) => {
      jobs.get(event.data.job)?.(event.data.answer);
      jobs.delete(event.data.job);
    };
    worker.onerror = () => {
      // A worker that cannot start (or crashed): every strip is made on the page from now on.
      worker?.terminate();
      worker = null;
      for (const answer of jobs.values()) answer("unsupported");
      jobs.clear();
    };
  } catch {
    worker = null;
  }
  return worker;
}

async function cutInWorker(request: StripRequest): Promise<Blob | null> {
  const helper = stripWorker();
  if (!helper) return cutStrip(request);
  const answer = await new Promise<StripAnswer>((resolve) => {
    const job = nextJob++;
    jobs.set(job, resolve);
    helper.postMessage({ job, request });
  });
  return answer === "unsupported" ? cutStrip(request) : answer;
}

/**
 * Cuts row `row` out of the sheet and scales it by `factor` with nearest-neighbour sampling; answers a PNG object
 * address. The work is done in a worker when the web view offers canvases there, so decoding and encoding never
 * hold up scrolling; otherwise on the page.
 */
const makeStrip: StripMaker = async (request) => {
  await scrollSettled();
  const blob = await cutInWorker(request);
  return blob ? URL.createObjectURL(blob) : null;
};

/** The page's strip cache, shared by all previews. */
export const stripCache = new StripCache(makeStrip);
