// My Pets with a library of 200 pets: time until every card shows its animated preview, and frame times while
// scrolling the whole list down and up. The baseline, measured in the same run and browser, is a static page of
// 200 cards of the same size (no previews, no timers); figures are printed as ratios against it, since absolute
// times on shared machines are noise.
//
//   node bench/pages_main_list.bench.mjs            (KIVRO_BUILD_DIR, KIVRO_PAGES_DIR as for the e2e tests)
import { launchBrowser } from "../tests/e2e/lib/browser.mjs";
import { HostSim } from "../tests/e2e/lib/hostsim.mjs";
import { defaultPetFiles } from "../tests/e2e/service/server.mjs";
import { baselineFrames, firstScreenOfPreviews, frameLine, ratioLine, scrollFrames, summary } from "./pages_list_frames.mjs";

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

const sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
const browser = await launchBrowser();
try {
  await sim.waitFor((l) => l.lifecycle === "restored");
  await sim.call("hide_all_pets");
  await makeLibrary(sim);
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1040, height: 720 });

  // Baseline: 200 static cards of the same size.
  const baseline = await baselineFrames(page, petCount, 229);

  await page.goto(`${sim.baseUrl}/index.html`);
  await page.evaluate(() => localStorage.setItem("kivro.onboarding.completed", "1"));
  const started = Date.now();
  await page.reload();
  const total = (await sim.call("list_pets")).length;
  await page.waitForFunction((n) => document.querySelectorAll(".pet-card:not(.is-placeholder)").length === n, total, { timeout: 60000 });
  const cardsMs = Date.now() - started;
  // Previews are made for the cards on (or near) the screen.
  await firstScreenOfPreviews(page, ".pet-card", 120000);
  const previewsMs = Date.now() - started;
  await page.waitForTimeout(1000);
  // First pass: previews further down are made while scrolling. Second pass: everything is made.
  const cold = summary(await scrollFrames(page, "main.page"));
  await page.waitForFunction(
    () => [...document.querySelectorAll(".pet-card .sprite")].every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage),
    null,
    { timeout: 300000, polling: 500 },
  );
  const allMs = Date.now() - started;
  const list = summary(await scrollFrames(page, "main.page"));

  console.log(`pets: ${total} (${petCount} generated)`);
  console.log(`cards on screen: ${cardsMs} ms after load; first screen of previews: ${previewsMs} ms; all (after a scroll): ${allMs} ms`);
  console.log(frameLine("baseline scroll (static cards):          ", baseline));
  console.log(frameLine("My Pets scroll, previews made on the way:", cold));
  console.log(frameLine("My Pets scroll, all previews made:       ", list));
  console.log(ratioLine("ratio to baseline, previews made on the way:", cold, baseline));
  console.log(ratioLine("ratio to baseline, all previews made:       ", list, baseline));
} finally {
  await browser.close();
  await sim.stop();
}
