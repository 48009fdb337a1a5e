// The pet page in Chromium, as the page of the default pet's window on hostsim's simulated desktop: falling,
// clicking, carrying, its menu and the battery. Its audio output is recorded (tests/pages/shared/audio-recorder.js).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim, repoRoot } from "./lib/hostsim.mjs";

const label = "pet-kivro";
// The default pet at scale 0.7 on the default 1920×1040 work area.
const size = { width: 140, height: 196 };
const ground = 1040 - size.height;
// The middle of the sprite, in whole pixels.
const sprite = { x: 70, y: 123 };

describe("pet page", () => {
  let sim;
  let browser;
  let page;

  before(async () => {
    // KIVRO_E2E_PAGES serves freshly built pages instead of the copy inside the host.
    sim = await HostSim.start({ http: true, hold: true, pages: process.env.KIVRO_E2E_PAGES });
    await sim.sim("power", { ac: 0, flag: 0, percent: 50 });
    await sim.boot();
    await sim.waitFor((l) => l.lifecycle === "restored");
    browser = await launchBrowser();
    // The browser's first audio context starts its audio service, which can take longer than the second the
    // player waits for a context to run (it then drops the sound, as it should). Start the service first.
    const warmUp = await browser.context.newPage();
    await warmUp.goto(`${sim.baseUrl}/pet.html?id=none`);
    await warmUp.evaluate(async () => {
      const context = new AudioContext();
      await context.resume();
      await context.close();
    });
    await warmUp.close();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });
  afterEach(async () => {
    await page?.close();
    page = null;
  });

  const windowOf = async () => (await sim.sim("windows")).find((w) => w.label === label);

  async function openPet({ y } = {}) {
    if (!(await windowOf())) await sim.call("show_pet", { id: "kivro", scale: 0.7 });
    if (y !== undefined) await sim.sim("move", { label, x: 600, y });
    page = await browser.context.newPage({ viewport: size });
    page.on("pageerror", (error) => console.error("[page]", error));
    await page.addInitScript({ path: join(repoRoot, "tests/pages/shared/audio-recorder.js") });
    await page.setViewportSize(size);
    await page.goto(`${sim.baseUrl}/pet.html?id=kivro&scale=0.7`);
    await page.waitForFunction(() => document.getElementById("pet").getAttribute("aria-label") === "Kivro");
    return page;
  }

  async function waitUntil(check, what, timeoutMs = 8000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
      await new Promise((resolve) => setTimeout(resolve, 30));
    }
  }

  const bubble = () =>
    page.evaluate(() => {
      const element = document.getElementById("bubble");
      return element.classList.contains("show") ? element.textContent : null;
    });
  const loudest = () =>
    page.evaluate(() => Math.max(0, ...window.__contexts.flatMap((context) => context.blocks.map(([, peak]) => peak))));

  test("falls to the ground line and lands with the drop sound", async () => {
    await openPet({ y: 500 });
    const landed = await waitUntil(async () => {
      const w = await windowOf();
      return w.y === ground && w;
    }, "the pet is on the ground");
    assert.equal(landed.x, 600);
    const heard = await waitUntil(async () => (await loudest()) > 0.1 && loudest(), "the drop sound is heard");
    assert.ok(heard > 0.1);
    // The sprite is 0.7 × the 192 × 208 cell, at the bottom centre of the window, and shows a frame.
    const drawn = await page.evaluate(() => {
      const canvas = document.getElementById("pet");
      const box = canvas.getBoundingClientRect();
      const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
      let opaque = 0;
      for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) opaque++;
      return { box: [box.left, box.top, box.width, box.height], backing: [canvas.width, canvas.height], opaque };
    });
    assert.deepEqual(drawn.box.map((v) => Math.round(v * 10) / 10), [2.8, 50.4, 134.4, 145.6]);
    assert.deepEqual(drawn.backing, [134, 146]);
    assert.ok(drawn.opaque > 1000, `the frame is drawn: ${drawn.opaque} opaque pixels`);
    // a drop of 344 px is short: no cry
    await new Promise((resolve) => setTimeout(resolve, 700));
    assert.equal(await bubble(), null);
  });

  test("shows whole frames while it redraws only what changes", async () => {
    await openPet();
    // Idle for two of its cycles, so that frame changes are redrawn in part.
    await new Promise((resolve) => setTimeout(resolve, 2500));
    const samples = await page.evaluate(async () => {
      const canvas = document.getElementById("pet");
      const { width, height } = canvas;
      const read = (source) => {
        const scratch = document.createElement("canvas");
        scratch.width = width;
        scratch.height = height;
        const context = scratch.getContext("2d");
        context.drawImage(source, 0, 0);
        return Array.from(new Uint32Array(context.getImageData(0, 0, width, height).data.buffer)).join(",");
      };
      // Every frame of the pet, scaled the way the page scales them.
      const answer = await fetch("/ipc/get_pet", { method: "POST", headers: { "content-type": "application/json" }, body: '{"id":"kivro"}' });
      const pet = await answer.json();
      const image = new Image();
      image.src = "/fs" + pet.spritesheet_path;
      await image.decode();
      const sheet = await createImageBitmap(image);
      const { cell, states } = pet.manifest;
      const frames = new Set();
      for (const { row, frames: count } of Object.values(states)) {
        for (let column = 0; column < count; column++) {
          frames.add(read(await createImageBitmap(sheet, column * cell.width, row * cell.height, cell.width, cell.height,
            { resizeWidth: width, resizeHeight: height, resizeQuality: "high" })));
        }
      }
      const seen = [];
      for (let i = 0; i < 20; i++) {
        seen.push(read(canvas));
        await new Promise((resolve) => setTimeout(resolve, 97));
      }
      return { whole: seen.filter((pixels) => frames.has(pixels)).length, distinct: new Set(seen).size };
    });
    assert.equal(samples.whole, 20, "every sample is one whole frame of the pet");
    assert.ok(samples.distinct >= 3, `the frames change (${samples.distinct} distinct)`);
  });

  test("waves at a click with “Hey 👋”", async () => {
    await openPet();
    await page.mouse.click(sprite.x, sprite.y);
    assert.equal(await waitUntil(bubble, "the bubble shows"), "Hey \u{1F44B}");
    await waitUntil(async () => (await loudest()) > 0.05, "the click sound is heard");
  });

  test("a 4 px drag starts a carry that the host ends with a fall", async () => {
    await openPet();
    await sim.sim("button", { down: true });
    await sim.sim("cursor", { x: 800, y: 300 });
    await page.mouse.move(sprite.x, sprite.y);
    await page.mouse.down();
    await page.mouse.move(sprite.x, sprite.y + 3);
    assert.equal(await page.evaluate(() => document.getElementById("pet").classList.contains("dragging")), false);
    await page.mouse.move(sprite.x, sprite.y + 4);
    assert.equal(await waitUntil(bubble, "the carry bubble shows"), "Leave me! \u{1F620}");
    // The host's drag follower now moves the window with the cursor, grabbed where the pet was pressed.
    const carried = await waitUntil(async () => {
      const w = await windowOf();
      return w.x === 800 - sprite.x && w;
    }, "the follower moves the window");
    assert.equal(carried.y, Math.round(300 - sprite.y));

    await sim.sim("button", { down: false });
    await sim.waitForEvent("pet-drag-end", (l) => l.to === label && l.payload === label);
    await waitUntil(async () => (await bubble()) === null, "the carry bubble is gone");
    const landed = await waitUntil(async () => {
      const w = await windowOf();
      return w.y === ground && w;
    }, "the pet falls to the ground");
    assert.equal(landed.x, 800 - sprite.x);
    assert.equal(await page.evaluate(() => document.getElementById("pet").classList.contains("dragging")), false);
    await page.mouse.up();
  });

  test("right-click opens the menu, and “Remove pet” takes the pet off the desktop", async () => {
    await openPet();
    await page.mouse.click(sprite.x, sprite.y, { button: "right" });
    await waitUntil(() => page.evaluate(() => document.getElementById("menu").classList.contains("show")), "the menu shows");
    const box = await page.evaluate(() => {
      const r = document.getElementById("menu").getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    });
    assert.ok(box.left >= 2 && box.right <= size.width - 2 + 0.5, JSON.stringify(box));
    assert.ok(box.bottom <= sprite.y - 6 + 0.5, JSON.stringify(box));
    const before = sim.events("pets-changed").length;
    await page.click("#menu-remove");
    await waitUntil(async () => !(await windowOf()), "the pet window is gone");
    await waitUntil(() => sim.events("pets-changed").length > before, "pets-changed");
  });

  test("a low battery shows its text with the percent suffix", async () => {
    await openPet();
    await new Promise((resolve) => setTimeout(resolve, 300));
    await sim.sim("power", { ac: 0, flag: 0, percent: 20 });
    await sim.waitForEvent("battery", (l) => l.payload.kind === "low" && l.payload.percent === 20);
    assert.equal(await waitUntil(bubble, "the battery bubble shows"), "Battery low \u{1FAAB} 20%");
  });
});
