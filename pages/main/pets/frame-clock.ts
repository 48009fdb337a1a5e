// One clock for every sprite preview. Each preview still keeps its own frame durations, but frame changes are
// due only on a shared 40 ms grid, so previews that change at about the same time change in the same rendering
// frame: a screenful of animated cards costs a few repaints a second instead of one per preview per frame.
//
// The clock stands still while the page is inactive (window hidden or unfocused): no timer is pending, every preview
// keeps its current frame, and all pick up again from that frame when the page is active again. It also holds while
// the user scrolls (and for a moment after): a frame change then would repaint every preview the scroll is moving.

import { onPageActivity, pageActive } from "../../shared/page-activity";
import { scrollQuietAt } from "./scrolling";

export const frameGridMs = 40;

export interface FrameSubscriber {
  /** Moves to the next frame and answers how long that frame shows, in milliseconds. */
  advance: () => number;
}

interface Entry {
  subscriber: FrameSubscriber;
  due: number;
}

const entries = new Set<Entry>();
let timer: ReturnType<typeof setTimeout> | undefined;
let timerAt = Infinity;

const now = () => performance.now();
const onGrid = (time: number) => Math.ceil(time / frameGridMs) * frameGridMs;

function schedule(): void {
  let next = Infinity;
  if (pageActive()) for (const entry of entries) next = Math.min(next, entry.due);
  if (next === Infinity) {
    clearTimeout(timer);
    timer = undefined;
    timerAt = Infinity;
    return;
  }
  const at = onGrid(Math.max(next, scrollQuietAt()));
  if (timer !== undefined && timerAt <= at) return;
  clearTimeout(timer);
  timerAt = at;
  timer = setTimeout(tick, Math.max(0, at - now()));
}

function tick(): void {
  timer = undefined;
  timerAt = Infinity;
  const time = now();
  if (time < scrollQuietAt()) {
    schedule();
    return;
  }
  for (const entry of [...entries]) {
    if (!entries.has(entry) || entry.due > time + 1) continue;
    const shown = entry.subscriber.advance();
    entry.due += shown;
    // After a long stall (an inactive page, a busy one) the new frame shows its full time from now instead of
    // catching up.
    if (entry.due < time) entry.due = time + shown;
  }
  schedule();
}

onPageActivity(() => schedule());

/** Starts calling `advance` after `firstDelayMs`; answers the function that stops it. */
export function onFrames(subscriber: FrameSubscriber, firstDelayMs: number): () => void {
  const entry: Entry = { subscriber, due: now() + firstDelayMs };
  entries.add(entry);
  schedule();
  return () => {
    entries.delete(entry);
    schedule();
  };
}
