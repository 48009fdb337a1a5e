// The main window while the user is elsewhere, in Chromium against hostsim: with My Pets open and three pets out,
// sprite previews, icon plays and the placeholder pulse hold still while the window is unfocused or hidden, and go
// on when it comes back; the background pet sync keeps its beat all the while.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim, installPet } from "./lib/hostsim.mjs";

// KIVRO_PAGES_DIR serves a freshly built copy of the pages instead of the one compiled into hostsim.
const pagesDir = process.env.KIVRO_PAGES_DIR;



describe("main window in the background", () => {
  let sim;
  let browser;
  let page;
  let cdp;
  let other;

  /**
   * What the page draws in `ms`: preview frames shown (a preview shows a frame by moving its band of frames, sampled
   * every 40 ms), animations started (icon plays and previews), animations left running.
   */
  const watch = (ms) =>
    page.evaluate(async (ms) => {
      const plays = window.__plays;
      const bands = () => [...document.querySelectorAll(".sprite-frames")].map((band) => getComputedStyle(band).transform);
      let frames = 0;
      let last = bands();
      for (const until = performance.now() + ms; performance.now() < until; ) {
        await new Promise((resolve) => setTimeout(resolve, 40));
        const now = bands();
        frames += now.filter((transform, i) => transform !== last[i]).length;
        last = now;
      }
      return {
        frames,
        plays: window.__plays - plays,
        running: document.getAnimations().filter((a) => a.playState === "running").length,
      };
    }, ms);

  before(async () => {
    sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
    await sim.waitFor((l) => l.lifecycle === "restored");
    await installPet(sim, "svc-ann", "Ann");
    await installPet(sim, "svc-bo", "Bo");
    for (const id of ["kivro", "svc-ann", "svc-bo"]) await sim.call("show_pet", { id, scale: 0.7 });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    await page.addInitScript(() => {
      localStorage.setItem("kivro.onboarding.completed", "1");
      // Icons and previews play through Element.animate.
      window.__plays = 0;
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (...args) {
        window.__plays += 1;
        return animate.apply(this, args);
      };
      // Lets the test report the page hidden, as WebKitGTK does for some hidden windows.
      window.__hidden = false;
      Object.defineProperty(Document.prototype, "visibilityState", { get: () => (window.__hidden ? "hidden" : "visible") });
    });
    await page.goto(`${sim.baseUrl}/index.html`);
    await until(
      () => page.evaluate(() => [...document.querySelectorAll(".pet-card .sprite")].filter((s) => s.querySelector(".sprite-frames")?.style.backgroundImage).length === 3),
      15000,
      "three previews",
    );
    // A placeholder pulse stands for the endless CSS animations of the page.
    await page.evaluate(() => {
      const pending = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      pending.setAttribute("class", "sprite-pending");
      document.querySelector(".pet-thumb").append(pending);
    });
    cdp = await browser.context.newCDPSession(page);
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("in front, the previews animate and icons play", async () => {
    const seen = await watch(1500);
    assert.ok(seen.frames > 3, `frames drawn: ${seen.frames}`);
    assert.ok(seen.running >= 1, "the placeholder pulses");
    const plays = await page.evaluate(() => window.__plays);
    await page.locator('.nav-item[data-tab="settings"]').hover();
    assert.ok((await page.evaluate(() => window.__plays)) > plays);
  });

  test("unfocused (another window in front), nothing draws while the pet sync goes on; focus brings it back", async () => {
    // Playwright tells every page it has focus; without that, the page in front of this one takes it for real.
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
    other = await browser.context.newPage();
    await other.bringToFront();
    await until(() => page.evaluate(() => !document.hasFocus()), 5000, "the page to lose focus");
    const syncCalls = [];
    const onRequest = (request) => request.url().endsWith("/ipc/list_pets") && syncCalls.push(request);
    page.on("request", onRequest);
    // Moving Playwright's mouse would focus the page, so the pointer's arrival is told to the control directly.
    await page.evaluate(() => document.querySelector('.nav-item[data-tab="help"]').dispatchEvent(new PointerEvent("pointerenter")));
    const seen = await watch(6000);
    page.off("request", onRequest);
    assert.deepEqual(seen, { frames: 0, plays: 0, running: 0 });
    assert.ok(syncCalls.length >= 1, "the 5 s pet sync keeps running");

    await page.bringToFront();
    await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: true });
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    const back = await watch(1500);
    assert.ok(back.frames > 3, `frames drawn after focus: ${back.frames}`);
    assert.ok(back.running >= 1);
  });

  test("hidden while focused, nothing draws; shown again, the previews go on", async () => {
    await page.evaluate(() => {
      window.__hidden = true;
      document.dispatchEvent(new Event("visibilitychange"));
    });
    assert.deepEqual(await watch(2000), { frames: 0, plays: 0, running: 0 });
    await page.evaluate(() => {
      window.__hidden = false;
      document.dispatchEvent(new Event("visibilitychange"));
    });
    assert.ok((await watch(1500)).frames > 3);
    const plays = await page.evaluate(() => window.__plays);
    await page.evaluate(() => document.querySelector('.nav-item[data-tab="help"]').dispatchEvent(new PointerEvent("pointerenter")));
    assert.ok((await page.evaluate(() => window.__plays)) > plays);
  });
});
