// Work that can wait until the user stops scrolling, such as starting a card's preview: a card that a fast scroll
// only passes through never asks for its strip. One timer serves every waiting card, and once the list stands
// still the waiting work starts a little at a time, a few per frame, so that a screenful of new previews is not
// fetched, cut and decoded in one frame.

import { nextFrame, scrollQuietAt, scrolling } from "../pets/scrolling";

/** Waiting work started per frame once scrolling has stopped. */
export const startsPerFrame = 2;

const waiting = new Set<() => void>();
let timer: ReturnType<typeof setTimeout> | undefined;
let draining = false;

function drain(): void {
  draining = false;
  if (waiting.size === 0) return;
  if (scrolling()) {
    wait();
    return;
  }
  let started = 0;
  for (const run of waiting) {
    waiting.delete(run);
    run();
    if (++started === startsPerFrame) break;
  }
  if (waiting.size > 0) {
    draining = true;
    nextFrame(drain);
  }
}

function wait(): void {
  if (timer !== undefined || draining) return;
  timer = setTimeout(
    () => {
      timer = undefined;
      if (scrolling()) wait();
      else drain();
    },
    Math.max(0, scrollQuietAt() - performance.now()),
  );
}

/** Runs `run` once no scroll is under way (at once if none is); answers the function that gives up waiting. */
export function whenScrollSettles(run: () => void): () => void {
  if (!scrolling() && waiting.size === 0) {
    run();
    return () => undefined;
  }
  waiting.add(run);
  wait();
  return () => waiting.delete(run);
}
