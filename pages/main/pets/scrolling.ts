// Whether the user is scrolling. While a scroll is under way (and for a moment after), new preview strips wait and
// the pulsing preview placeholders hold still: a fast scroll through a long list should neither start a decode for
// every card it passes nor repaint every placeholder it moves.

const scrollPauseMs = 150;

let lastScroll = -Infinity;
let settleTimer: ReturnType<typeof setTimeout> | undefined;

if (typeof document !== "undefined") {
  document.addEventListener(
    "scroll",
    () => {
      lastScroll = performance.now();
      document.documentElement.classList.add("is-scrolling");
      clearTimeout(settleTimer);
      settleTimer = setTimeout(() => document.documentElement.classList.remove("is-scrolling"), scrollPauseMs);
    },
    { capture: true, passive: true },
  );
}

/** Whether a scroll is under way, or ended less than `scrollPauseMs` ago. */
export function scrolling(): boolean {
  return scrollQuietAt() > performance.now();
}

/** When the current scroll counts as over, on the `performance.now()` clock (in the past when none is under way). */
export function scrollQuietAt(): number {
  return lastScroll + scrollPauseMs;
}

/** Resolves once no scroll has happened for `scrollPauseMs`. */
export async function scrollSettled(): Promise<void> {
  for (;;) {
    const wait = lastScroll + scrollPauseMs - performance.now();
    if (wait <= 0) return;
    await new Promise((resolve) => setTimeout(resolve, wait));
  }
}

/**
 * Runs `run` at the page's next animation frame (about 16 ms on where there are none): work let out after a scroll
 * is spread over frames with it, so that the frames keep their time.
 */
export function nextFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => run());
  else setTimeout(run, 16);
}
