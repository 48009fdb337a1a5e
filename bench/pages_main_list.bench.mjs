// My Pets with a library of 200 pets: time until every card shows its animated preview, and frame times while
// scrolling the whole list down and up. The baseline, measured in the same run and browser, is a static page of
// 200 cards of the same size (no previews, no timers); figures are printed as ratios against it, since absolute
// times on shared machines are noise.
//
//   node bench/pages_main_list.bench.mjs            (KIVRO_BUILD_DIR, KIVRO_PAGES_DIR as for the e2e tests)
import { launchBrowser } from "../tests/e2e/lib/browser.mjs";
import { HostSim } from "../tests/e2e/lib/hostsim.mjs";
import { defaultPetFiles } from "../tests/e2e/service/server.mjs";

const petCount = Number(process.env.PETS ?? 200);
const pagesDir = process.env.KIVRO_PAGES_DIR;

async function makeLibrary(sim) {
  const { manifest, spritesheet } = defaultPetFiles();
  const base = JSON.parse(manifest.toString("utf8"));
  for (let i = 0; i < petCount; i++) {
    const id = `bench-${String(i).padStart(3, "0")}`;
    const bytes = Buffer.from(JSON.stringify({ ...base, id, displayName: `Bench pet ${i}`, description: "A cat for the benchmark." }));
    await sim.callRaw("save_pet_files", Buffer.concat([bytes, spritesheet]), { "x-pet-id": id, "x-manifest-length": String(bytes.length) });
  }
}

/** Scrolls `selector` from top to bottom and back in steps of 60 px per frame; answers the frame intervals. */
function scrollFrames(page, selector) {
  return page.evaluate(async (sel) => {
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
    last = performance.now();
    while (scroller.scrollTop + scroller.clientHeight < scroller.scrollHeight - 1) await step(60);
    while (scroller.scrollTop > 0) await step(-60);
    return frames;
  }, selector);
}

function summary(frames) {
  const sorted = [...frames].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { frames: frames.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1], long: frames.filter((f) => f > 50).length };
}

const sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
const browser = await launchBrowser();
try {
  await sim.waitFor((l) => l.lifecycle === "restored");
  await sim.call("hide_all_pets");
  await makeLibrary(sim);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1040, height: 720 });

  // Baseline: 200 static cards in the same grid and scroller.
  await page.setContent(`<style>body{margin:0;height:100vh;display:flex}main{flex:1;overflow-y:auto}
    .g{display:grid;grid-template-columns:repeat(auto-fill,minmax(168px,1fr));gap:16px;padding:22px;max-width:1000px;margin:auto}
    .c{height:229px;border:2px solid #141414;border-radius:10px;box-shadow:4px 4px 0 #141414;background:#fff}</style>
    <main><div class="g">${'<div class="c"></div>'.repeat(petCount)}</div></main>`);
  const baseline = summary(await scrollFrames(page, "main"));

  await page.goto(`${sim.baseUrl}/index.html`);
  await page.evaluate(() => localStorage.setItem("kivro.onboarding.completed", "1"));
  const started = Date.now();
  await page.reload();
  const total = (await sim.call("list_pets")).length;
  await page.waitForFunction((n) => document.querySelectorAll(".pet-card:not(.is-placeholder)").length === n, total, { timeout: 60000 });
  const cardsMs = Date.now() - started;
  // Previews are made for the cards on (or near) the screen; the first screenful is what the user waits for.
  const firstScreen = () =>
    [...document.querySelectorAll(".pet-card .sprite")]
      .filter((s) => s.getBoundingClientRect().top < innerHeight)
      .every((s) => s.style.backgroundImage !== "");
  await page.waitForFunction(firstScreen, null, { timeout: 120000, polling: 100 });
  const previewsMs = Date.now() - started;
  await page.waitForTimeout(1000);
  // First pass: previews further down are made while scrolling. Second pass: everything is made.
  const cold = summary(await scrollFrames(page, "main.page"));
  await page.waitForFunction(
    () => [...document.querySelectorAll(".pet-card .sprite")].every((s) => s.style.backgroundImage !== ""),
    null,
    { timeout: 300000, polling: 500 },
  );
  const allMs = Date.now() - started;
  const list = summary(await scrollFrames(page, "main.page"));

  const fmt = (v) => v.toFixed(1);
  console.log(`pets: ${total} (${petCount} generated)`);
  console.log(`cards on screen: ${cardsMs} ms after load; first screen of previews: ${previewsMs} ms; all (after a scroll): ${allMs} ms`);
  console.log(`baseline scroll (static cards):          ${baseline.frames} frames, p50 ${fmt(baseline.p50)} ms, p95 ${fmt(baseline.p95)} ms, max ${fmt(baseline.max)} ms, >50 ms: ${baseline.long}`);
  console.log(`My Pets scroll, previews made on the way: ${cold.frames} frames, p50 ${fmt(cold.p50)} ms, p95 ${fmt(cold.p95)} ms, max ${fmt(cold.max)} ms, >50 ms: ${cold.long}`);
  console.log(`My Pets scroll, all previews made:       ${list.frames} frames, p50 ${fmt(list.p50)} ms, p95 ${fmt(list.p95)} ms, max ${fmt(list.max)} ms, >50 ms: ${list.long}`);
  const ratios = (r) => `p50 ${fmt(r.p50 / baseline.p50)}x, p95 ${fmt(r.p95 / baseline.p95)}x, max ${fmt(r.max / baseline.max)}x`;
  console.log(`ratio to baseline, previews made on the way: ${ratios(cold)}`);
  console.log(`ratio to baseline, all previews made:       ${ratios(list)}`);
} finally {
  await browser.close();
  await sim.stop();
}
