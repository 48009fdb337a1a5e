// One clock for every sprite preview. Each preview still keeps its own frame durations, but frame changes are
// due only on a shared 40 ms grid, so previews that change at about the same time change in the same rendering
// frame: a screenful of animated cards costs a few repaints a second instead of one per preview per frame.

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
  for (const entry of entries) next = Math.min(next, entry.due);
  if (next === Infinity) {
    clearTimeout(timer);
    timer = undefined;
    timerAt = Infinity;
    return;
  }
  const at = onGrid(next);
  if (timer !== undefined && timerAt <= at) return;
  clearTimeout(timer);
  timerAt = at;
  timer = setTimeout(tick, Math.max(0, at - now()));
}

function tick(): void {
  timer = undefined;
  timerAt = Infinity;
  const time = now();
  for (const entry of [...entries]) {
    if (!entries.has(entry) || entry.due > time + 1) continue;
    entry.due += entry.subscriber.advance();
    // After a long stall (a hidden window, a busy page) start again from now instead of catching up.
    if (entry.due < time) entry.due = time;
  }
  schedule();
}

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
