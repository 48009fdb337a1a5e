// What the list benches share: frame intervals while a page scrolls, their summary, and the baseline every list is
// compared with in the same run and browser, a static page of cards of the same size in the same kind of grid (no
// previews, no timers). Frames are measured between animation frames while the scroller moves 60 px a frame.

/** A frame slower than this is one a user sees as a stutter. */
export const longFrameMs = 50;
/** A frame longer than two refreshes of a 60 Hz screen: not yet a stutter, but the way to one. */
export const slowFrameMs = 33.4;

/**
 * Scrolls `selector` in steps of 60 px per frame: down until the end stays put, then back to the top. With
 * `untilLoaded`, waits at the end for more of the list while `moreSelector` matches (a sentinel or placeholders),
 * failing when nothing comes for about 20 s. Answers the frame intervals in ms.
 */
export function scrollFrames(page, selector, { untilLoaded = false, moreSelector = null } = {}) {
  return page.evaluate(
    async ({ sel, waitForMore, more }) => {
      const scroller = document.querySelector(sel);
      const frames = [];
      let last = performance.now();
      const step = async (delta) => {
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        frames.push(now - last);
        last = now;
        scroller.scrollTop += delta;
      };
      await step(0);
      frames.length = 0;
      last = performance.now();
      const atEnd = () => scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 1;
      for (let stalled = 0; ; ) {
        while (!atEnd()) await step(60);
        if (!waitForMore || !document.querySelector(more)) break;
        const height = scroller.scrollHeight;
        await step(0);
        stalled = scroller.scrollHeight === height ? stalled + 1 : 0;
        if (stalled > 1200) throw new Error("no more of the list came");
      }
      while (scroller.scrollTop > 0) await step(-60);
      return frames;
    },
    { sel: selector, waitForMore: untilLoaded, more: moreSelector },
  );
}

/** Median, 95th percentile, longest frame and the counts of frames over `slowFrameMs` and over `longFrameMs`. */
export function summary(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: frames.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1],
    slow: frames.filter((f) => f > slowFrameMs).length, long: frames.filter((f) => f > longFrameMs).length };
}

/**
 * Loads the baseline into `page`: `count` static cards with content `cardHeight` px tall (and a 2 px border) in a grid like the
 * pages' (columns at least 168 px, gap 16) inside a scrolling `main`; answers the summary of scrolling it.
 */
export async function baselineFrames(page, count, cardHeight) {
  await page.setContent(`<style>body{margin:0;height:100vh;display:flex}main{flex:1;overflow-y:auto}
    .g{display:grid;grid-template-columns:repeat(auto-fill,minmax(168px,1fr));gap:16px;padding:22px;max-width:1000px;margin:auto}
    .c{height:${cardHeight}px;border:2px solid #141414;border-radius:10px;box-shadow:4px 4px 0 #141414;background:#fff}</style>
    <main><div class="g">${'<div class="c"></div>'.repeat(count)}</div></main>`);
  return summary(await scrollFrames(page, "main"));
}

/**
 * Waits until every preview of `cardSelector` cards on the first screen shows its strip or sheet (the first
 * screenful is what the user waits for).
 */
export async function firstScreenOfPreviews(page, cardSelector, timeout) {
  await page.waitForFunction(
    (cards) =>
      [...document.querySelectorAll(`${cards} .sprite`)]
        .filter((s) => s.getBoundingClientRect().top < innerHeight)
        .every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage),
    cardSelector,
    { timeout, polling: 50 },
  );
}

const fmt = (v) => v.toFixed(1);

/** One result as a line: "{name} N frames, p50 …, p95 …, max …, >33 ms: n, >50 ms: n". */
export function frameLine(name, r) {
  return `${name} ${r.frames} frames, p50 ${fmt(r.p50)} ms, p95 ${fmt(r.p95)} ms, max ${fmt(r.max)} ms, >${Math.floor(slowFrameMs)} ms: ${r.slow}, >${longFrameMs} ms: ${r.long}`;
}

/** A result's figures as ratios to the baseline's. */
export function ratioLine(name, r, baseline) {
  return `${name} p50 ${fmt(r.p50 / baseline.p50)}x, p95 ${fmt(r.p95 / baseline.p95)}x, max ${fmt(r.max / baseline.max)}x`;
}

/**
 * Starts keeping the page's long animation frames (the browser's own account of frames over 50 ms: script, style
 * and layout, and what ran), to say where a slow frame's time went. Where the browser does not report them, the
 * report is empty.
 */
export function watchLongFrames(page) {
  return page.evaluate(() => {
    window.__longFrames = [];
    try {
      new PerformanceObserver((list) => window.__longFrames.push(...list.getEntries())).observe({ type: "long-animation-frame" });
      return true;
    } catch {
      return false;
    }
  });
}

/** The `count` longest frames kept since `watchLongFrames`, each as one line: durations and the longest scripts. */
export function longFrameLines(page, count = 3) {
  return page.evaluate((n) => {
    const ms = (v) => `${Math.round(v)} ms`;
    return (window.__longFrames ?? [])
      .sort((a, b) => b.duration - a.duration)
      .slice(0, n)
      .map((f) => {
        const render = f.renderStart > 0 ? f.startTime + f.duration - f.renderStart : 0;
        const layout = f.styleAndLayoutStart > 0 ? f.startTime + f.duration - f.styleAndLayoutStart : 0;
        const scripts = [...f.scripts]
          .sort((a, b) => b.duration - a.duration)
          .slice(0, 3)
          .map((s) => `${s.invokerType} ${s.invoker || s.sourceFunctionName || "?"} ${ms(s.duration)} (forced layout ${ms(s.forcedStyleAndLayoutDuration)})`)
          .join("; ");
        return `${ms(f.duration)}: blocking ${ms(f.blockingDuration)}, rendering ${ms(render)} of which style and layout ${ms(layout)}; scripts: ${scripts || "none"}`;
      });
  }, count);
}
