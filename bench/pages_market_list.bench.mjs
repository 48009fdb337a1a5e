// The Marketplace with 2,000 shared pets from the real service: frame times while scrolling from the first card to
// the last, with the pages of 36 loaded as the end of the list comes near, then scrolling the whole loaded list down
// and up again, then a screenful at a time with pauses in which the previews start (strips fetched, cut and drawn).
// The baseline, measured in the same run and browser, is a static page of 2,000 cards of the same size (no previews,
// no timers); figures are printed next to it and as ratios against it, since absolute times on shared machines are
// noise. The longest frame and the count of frames over 50 ms are the figures to watch.
//
// The pets are shared through a real kivro-service (each with its own files, so every card fetches and cuts its own
// strip), and the page runs against it through kivro-hostsim as in the e2e tests.
//
//   node bench/pages_market_list.bench.mjs      (KIVRO_BUILD_DIR, KIVRO_PAGES_DIR as for the e2e tests; PETS=n;
//                                               SCREENS=n screenfuls at a time only; TRACE=file.json traces those)
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { launchBrowser } from "../tests/e2e/lib/browser.mjs";
import { HostSim } from "../tests/e2e/lib/hostsim.mjs";
import { freePort, KivroService } from "../tests/e2e/lib/service.mjs";
import { baselineFrames, firstScreenOfPreviews, frameLine, longFrameLines, longFrameMs, ratioLine, scrollFrames, summary, watchLongFrames } from "./pages_list_frames.mjs";

const petCount = Number(process.env.PETS ?? 2000);
const pagesDir = process.env.KIVRO_PAGES_DIR;

/**
 * The main page's JavaScript as the window loads it, gzipped at level 9, in bytes: the scripts inline in index.html
 * and every script file it names (chunks and workers loaded later included).
 */
function mainPageScriptBytes(dir) {
  const html = readFileSync(join(dir, "index.html"), "utf8");
  const inline = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join("");
  const files = [...new Set([...html.matchAll(/assets\/[\w.-]+\.js/g)].map((m) => m[0]))];
  return gzipSync(inline, { level: 9 }).length + files.reduce((sum, file) => sum + gzipSync(readFileSync(join(dir, file)), { level: 9 }).length, 0);
}

/** Shares `count` pets, a few at a time; answers how long it took in ms. */
async function seed(service, count) {
  const started = Date.now();
  let next = 0;
  const worker = async () => {
    for (let i = next++; i < count; i = next++) await service.share(`bench-${i}`, `Bench Pet ${i}`);
  };
  await Promise.all(Array.from({ length: 4 }, worker));
  return Date.now() - started;
}

/**
 * Scrolls `selector` down a screenful at a time (60 px per frame), stopping 400 ms after each screenful as someone
 * looking at the cards would, so that every screen's previews start (strips fetched, cut and drawn) during the
 * measured frames. Answers the frame intervals, pauses included, and per frame whether it ended a scroll step
 * (`scrolling`) and how many frames into its scroll or pause it came (`step`).
 */
function pausedScrollFrames(page, selector, screens = Infinity) {
  return page.evaluate(async ({ sel, screens }) => {
    const scroller = document.querySelector(sel);
    const frames = [];
    const phases = [];
    let last = performance.now();
    const frame = async (scrolling, step) => {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      frames.push(now - last);
      phases.push({ scrolling, step });
      if (window.__markLongFrames && now - last > 50) console.timeStamp("long frame");
      last = now;
    };
    scroller.scrollTop = 0;
    await frame(false, 0);
    frames.length = 0;
    phases.length = 0;
    last = performance.now();
    for (let screen = 0; screen < screens && scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1; screen++) {
      for (let moved = 0, step = 0; moved < scroller.clientHeight; moved += 60) {
        scroller.scrollTop += 60;
        await frame(true, step++);
      }
      const until = performance.now() + 400;
      for (let step = 0; performance.now() < until; ) await frame(false, step++);
    }
    return { frames, phases };
  }, { sel: selector, screens });
}

/**
 * Records a browser trace (main, compositor, raster and GPU threads) until `save(path)` writes it as JSON: with
 * TRACE=path, the screenful-at-a-time run is traced, and each frame over the long-frame line is marked in it with a
 * "long frame" time stamp at its end.
 */
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const categories = ["devtools.timeline", "disabled-by-default-devtools.timeline", "disabled-by-default-devtools.timeline.frame", "blink", "cc", "viz", "gpu", "v8", "toplevel", "loading"];
  await cdp.send("Tracing.start", { transferMode: "ReturnAsStream", traceConfig: { includedCategories: categories } });
  await page.evaluate(() => (window.__markLongFrames = true));
  return {
    async save(path) {
      const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
      await cdp.send("Tracing.end");
      const { stream } = await done;
      const chunks = [];
      for (;;) {
        const { data, eof, base64Encoded } = await cdp.send("IO.read", { handle: stream, size: 1 << 20 });
        chunks.push(base64Encoded ? Buffer.from(data, "base64") : Buffer.from(data));
        if (eof) break;
      }
      await cdp.send("IO.close", { handle: stream });
      writeFileSync(path, Buffer.concat(chunks));
    },
  };
}

/** Where the long frames of a paused scroll fell: while scrolling (and how many on its first frame) or in a pause. */
function longFramePlaces({ frames, phases }) {
  const long = phases.filter((_, i) => frames[i] > longFrameMs);
  const scrolling = long.filter((p) => p.scrolling);
  const pausing = long.filter((p) => !p.scrolling);
  const steps = (list) => [...new Set(list.map((p) => p.step))].sort((a, b) => a - b).slice(0, 12).join(",");
  return `${scrolling.length} while scrolling (${scrolling.filter((p) => p.step === 0).length} on a scroll's first frame; frames ${steps(scrolling)}), ${pausing.length} in pauses (frames ${steps(pausing)})`;
}


// The page's origin must be known to the service before the page exists.
const pagePort = await freePort();
const service = await KivroService.start({ allowOrigins: [`http://127.0.0.1:${pagePort}`] });
const sim = await HostSim.start({ http: true, httpPort: pagePort, service: service.baseUrl, ...(pagesDir ? { pages: pagesDir } : {}) });
const browser = await launchBrowser();
try {
  const seedMs = await seed(service, petCount);
  await sim.waitFor((l) => l.lifecycle === "restored");
  await sim.call("hide_all_pets");
  const page = await browser.context.newPage();
  page.on("crash", () => console.error("the page crashed"));
  page.on("pageerror", (error) => console.error("page error:", error.message));
  await page.setViewportSize({ width: 1040, height: 720 });

  // A drawn marketplace card's content is 251 px tall.
  const baseline = await baselineFrames(page, petCount, 251);

  await page.goto(`${sim.baseUrl}/index.html`);
  await page.evaluate(() => localStorage.setItem("kivro.onboarding.completed", "1"));
  await page.reload();
  const started = Date.now();
  await page.locator('.nav-item[data-tab="market"]').click();
  await page.waitForFunction(() => document.querySelectorAll(".market-card:not(.is-placeholder)").length > 0, null, { timeout: 60000 });
  const cardsMs = Date.now() - started;
  // Previews are made for the cards on (or near) the screen.
  await firstScreenOfPreviews(page, ".market-card", 60000);
  const previewsMs = Date.now() - started;
  await page.waitForTimeout(1000);

  // First pass: pages load and strips are cut on the way down. Second pass: the whole list is loaded.
  const more = { untilLoaded: true, moreSelector: ".market-sentinel, .market-card.is-placeholder" };
  await watchLongFrames(page);
  const loading = summary(await scrollFrames(page, "main.page", more));
  const total = await page.evaluate(() => Number(document.querySelector(".market-card[aria-setsize]")?.getAttribute("aria-setsize")));
  const loaded = summary(await scrollFrames(page, "main.page"));
  const tracing = process.env.TRACE ? await startTrace(page) : null;
  const paused = await pausedScrollFrames(page, "main.page", Number(process.env.SCREENS ?? Infinity));
  if (tracing) await tracing.save(process.env.TRACE);
  const looking = summary(paused.frames);
  const inDocument = await page.evaluate(() => document.querySelectorAll(".market-card").length);

  console.log(`pets: ${total} of ${petCount} listed (shared in ${seedMs} ms); cards in the document at the end: ${inDocument}`);
  console.log(`first cards: ${cardsMs} ms after opening the page; first screen of previews: ${previewsMs} ms`);
  console.log(frameLine("baseline scroll (static cards):              ", baseline));
  console.log(frameLine("Marketplace scroll, pages loading on the way:", loading));
  console.log(frameLine("Marketplace scroll, all pages loaded:        ", loaded));
  console.log(frameLine("Marketplace, a screenful at a time:          ", looking));
  console.log(`  a screenful at a time, frames over ${longFrameMs} ms: ${longFramePlaces(paused)}`);
  console.log(ratioLine("ratio to baseline, pages loading on the way:", loading, baseline));
  console.log(ratioLine("ratio to baseline, all pages loaded:        ", loaded, baseline));
  console.log(ratioLine("ratio to baseline, a screenful at a time:   ", looking, baseline));
  const scripts = mainPageScriptBytes(pagesDir ?? new URL("../pages/dist", import.meta.url).pathname);
  console.log(`main page JavaScript: ${(scripts / 1024).toFixed(1)} KiB gzipped (inline scripts and the script files they name; the limit is 150 KB)`);
  const longest = Math.max(loading.max, loaded.max, looking.max);
  for (const line of await longFrameLines(page)) console.log(`long frame, ${line}`);
  console.log(`longest Marketplace frame: ${longest.toFixed(1)} ms (baseline ${baseline.max.toFixed(1)} ms); frames over 50 ms: ${loading.long + loaded.long + looking.long}`);
} finally {
  await browser.close();
  await sim.stop();
  await service.stop();
}
