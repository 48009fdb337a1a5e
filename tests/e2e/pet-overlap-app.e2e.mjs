// Two pets whose windows overlap, in the real app under Xvfb with openbox and xcompmgr: the cursor over the second
// pet's drawn pixels, inside the first pet's window but on its clear part, is reported to the second pet's page
// only. What each page hears is read through WebDriver, by wrapping the page's event entry point. It drives the
// pointer, so it runs on a display of its own.
import assert from "node:assert/strict";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, freshAppEnv, repoRoot, sleep, tool, until, windowGeometry } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";
import { privateDisplay } from "./lib/display.mjs";
import { WindowPixels } from "./lib/pixels.mjs";

const ids = ["one", "two"];
const labels = ids.map((id) => `pet-${id}`);

// Records the "pet-cursor" events the page is handed, then lets the page handle them as before; keeps the pet
// standing still (no walks), so that the windows stay where they were measured.
const watchPage = `
  const entry = window.__kivro;
  if (!entry) return null;
  if (!window.__cursorSeen) {
    window.__cursorSeen = [];
    const original = entry.dispatch.bind(entry);
    entry.dispatch = (name, payloadJson, to) => {
      if (name === "pet-cursor") window.__cursorSeen.push(JSON.parse(payloadJson));
      return original(name, payloadJson, to);
    };
    let stored = {};
    try { stored = JSON.parse(localStorage.getItem("kivro.settings") || "{}") || {}; } catch {}
    localStorage.setItem("kivro.settings", JSON.stringify({ ...stored, wander: false }));
    entry.dispatch("wander-changed", "false", null);
  }
  window.__cursorSeen.length = 0;
  return [window.screenX, window.screenY];`;

const alphaAt = (shot, x, y) =>
  x < 0 || y < 0 || x >= shot.width || y >= shot.height ? 0 : shot.rgba[(y * shot.width + x) * 4 + 3];

/** Whether every pixel of `shot` within `margin` of (x, y) passes `keep` (its alpha). */
function around(shot, x, y, margin, keep) {
  for (let dy = -margin; dy <= margin; dy++)
    for (let dx = -margin; dx <= margin; dx++) if (!keep(alphaAt(shot, x + dx, y + dy))) return false;
  return true;
}

describe("the cursor over overlapping pets in the real app", () => {
  let env;
  let cleanup;
  let display;
  let app;
  let pixels;

  before(async () => {
    display = await privateDisplay();
    process.env.DISPLAY = display.display;
    process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
    ({ env, cleanup } = freshAppEnv());
    const data = join(env.XDG_DATA_HOME, "com.dovrelanta.kivro");
    const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
    for (const id of ids) {
      const folder = join(data, "pets", id);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "pet.json"), JSON.stringify({ ...manifest, id, displayName: `Pet ${id}` }));
      copyFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"), join(folder, "spritesheet.webp"));
    }
    writeFileSync(join(data, "pets", ".active.json"), JSON.stringify(ids.map((id) => [id, 1])));
    app = await DrivenApp.launch({ env: { XDG_DATA_HOME: env.XDG_DATA_HOME } });
    pixels = new WindowPixels(app.env);
  });
  after(async () => {
    pixels?.close();
    await app?.quit();
    await cleanup?.();
    await display?.stop();
  });

  test("goes to the pet drawn under it, not to the window listed first", { timeout: 120000 }, async () => {
    await tool("xdotool", ["mousemove", "--sync", "5", "5"], app.env);
    const pets = [];
    for (const label of labels) {
      const handle = await until(() => app.handleOf(label), 30000, `the page of ${label}`);
      await app.session.switchToWindow(handle);
      await until(() => app.session.execute(watchPage), 10000, `the entry point of ${label}`);
      pets.push({ label, handle });
    }
    await sleep(2000);   // any walk begun before wandering stopped is over
    const windows = await until(async () => {
      const found = await petXWindows(app.pid, app.env);
      return found.length >= labels.length && found;
    }, 20000, "both pet windows");
    // Which X window is whose: the page's own screen position.
    for (const pet of pets) {
      await app.session.switchToWindow(pet.handle);
      const [x, y] = await app.session.execute(watchPage);
      const geometries = await Promise.all(windows.map((id) => windowGeometry(id, app.env)));
      const at = geometries.findIndex((g) => Math.abs(g.x - x) <= 2 && Math.abs(g.y - y) <= 2);
      assert.ok(at >= 0, JSON.stringify({ x, y, geometries }));
      pet.window = windows[at];
      pet.geometry = geometries[at];
      pet.shot = await until(async () => {
        const shot = await pixels.capture(pet.window);
        return !shot.error && shot.rgba.some((v, i) => i % 4 === 3 && v === 255) && shot;
      }, 20000, `the frame of ${pet.label}`);
    }

    // The second pet is put 80 px right of the first, as restored pets often stand: over the first's right part.
    const [one, two] = pets;
    await tool("xdotool", ["windowmove", "--sync", String(two.window), String(one.geometry.x + 80),
      String(one.geometry.y)], app.env);
    await until(async () => {
      two.geometry = await windowGeometry(two.window, app.env);
      return two.geometry.x === one.geometry.x + 80 && two.geometry.y === one.geometry.y;
    }, 5000, `${two.label} to move next to ${one.label}`);
    await sleep(500);
    one.geometry = await windowGeometry(one.window, app.env);

    // A point on the second pet's solid pixels, inside the first pet's window where it draws nothing (margins:
    // the pets breathe and blink).
    const [first, second] = pets;
    let spot;
    for (let y = 0; y < second.shot.height && !spot; y++) {
      for (let x = 0; x < second.shot.width && !spot; x++) {
        const sx = second.geometry.x + x;
        const sy = second.geometry.y + y;
        const fx = sx - first.geometry.x;
        const fy = sy - first.geometry.y;
        if (fx < 0 || fy < 0 || fx >= first.geometry.width || fy >= first.geometry.height) continue;
        if (around(second.shot, x, y, 4, (a) => a === 255) && around(first.shot, fx, fy, 10, (a) => a === 0))
          spot = { x: sx, y: sy };
      }
    }
    assert.ok(spot, `the pets' windows overlap with the second pet drawn in the first's clear part: ${
      JSON.stringify(pets.map(({ label, geometry }) => ({ label, geometry })))}`);

    await tool("xdotool", ["mousemove", "--sync", String(spot.x), String(spot.y)], app.env);
    const seen = async (pet) => {
      await app.session.switchToWindow(pet.handle);
      return app.session.execute("return window.__cursorSeen.slice();");
    };
    await until(async () => (await seen(second)).some((e) => e.x >= 0), 5000, `a pet-cursor report to ${second.label}`);
    await sleep(500);
    const reported = (await seen(second)).filter((e) => e.x >= 0);
    const expected = { x: spot.x - second.geometry.x, y: spot.y - second.geometry.y };
    assert.ok(Math.abs(reported.at(-1).x - expected.x) <= 1 && Math.abs(reported.at(-1).y - expected.y) <= 1,
      JSON.stringify({ reported, expected }));
    assert.deepEqual((await seen(first)).filter((e) => e.x >= 0), [], `${first.label} heard the cursor too`);
  });
});
