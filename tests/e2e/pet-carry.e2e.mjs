// Carrying the default pet with the mouse and the cursor watcher's reports, in the real app on an X display with a
// window manager and a compositor. The suite takes a private display of its own (scripts/run-under-xvfb --wm
// --compositor): the pointer is one per display, and other suites running at the same time move it and put their
// own pets where this one stands. The pointer is driven by xdotool: X releases the buttons a client holds when that
// client exits, so a whole carry is one xdotool run. What the pet page hears is read through WebDriver, by wrapping
// the page's event entry point before the pointer moves.
// KIVRO_SCREENSHOTS=<folder> also saves the pet on the desktop as pet-desktop.png.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { sleep, tool, until, windowGeometry, windowManagerRunning } from "./lib/app.mjs";
import { defaultPetLabel as label, launchWithPet } from "./lib/pet-window.mjs";

const screenshots = process.env.KIVRO_SCREENSHOTS;
const testTimeout = { timeout: 120000 };

const displayTools = ["Xvfb", "openbox", "xcompmgr", "dbus-run-session", "xdotool"];
const missing = [];
for (const name of displayTools) {
  if (!(await tool("sh", ["-c", `command -v ${name}`], process.env).then(() => true, () => false))) missing.push(name);
}
const skip = missing.length > 0 &&
  `no window manager available: ${missing.join(", ")} not installed (scripts/install-deps)`;
if (skip) console.log(`# skipping the pet carry: ${skip}`);

// Records every event the page is handed, then lets the page handle it as before.
const recordEvents = `
  const entry = window.__kivro;
  if (!entry) return false;
  if (!window.__carrySeen) {
    window.__carrySeen = [];
    const original = entry.dispatch.bind(entry);
    entry.dispatch = (name, payloadJson, to) => {
      let payload = null;
      try { payload = JSON.parse(payloadJson); } catch {}
      window.__carrySeen.push({ name, payload, to, at: performance.now() });
      return original(name, payloadJson, to);
    };
  }
  window.__carrySeen.length = 0;
  return true;`;

// Keeps the pet standing still (no walks) so that its window moves only when carried or falling.
const stopWandering = `
  let stored = {};
  try { stored = JSON.parse(localStorage.getItem("kivro.settings") || "{}") || {}; } catch {}
  localStorage.setItem("kivro.settings", JSON.stringify({ ...stored, wander: false }));
  window.__kivro.dispatch("wander-changed", "false", null);
  return true;`;

const spriteBox = `
  const box = document.querySelector("[role=img]")?.getBoundingClientRect();
  return box && box.width > 0 ? { x: box.left, y: box.top, width: box.width, height: box.height } : null;`;

describe("carrying a pet and watching the cursor in the real app", { skip }, () => {
  let app;
  let petHandle;
  let petWindow;
  let area;
  let launched;



  const onGround = (g) => g.y + g.height === area.y + area.height;

  /** Waits until the window stops moving (two equal readings 300 ms apart) and answers where it stands. */
  async function settled(what) {
    let last = await windowGeometry(petWindow, app.env);
    return until(async () => {
      await sleep(300);
      const now = await windowGeometry(petWindow, app.env);
      const same = now.x === last.x && now.y === last.y;
      last = now;
      return same && now;
    }, 15000, what);
  }

  async function seen() {
    await app.session.switchToWindow(petHandle);
    return app.session.execute("return window.__carrySeen;");
  }

  before(async () => {
    // The app, the driver and every X tool run on the private display; the default pet comes out on its own.
    launched = await launchWithPet();
    ({ app, petHandle, petWindow, area } = launched);
    assert.ok(await windowManagerRunning(process.env), "openbox runs on the private display");
    await until(() => app.session.execute(spriteBox), 15000, "the pet's sprite");
    assert.equal(await app.session.execute(stopWandering), true);
  });

  after(async () => {
    await launched?.stop();
  });

  test("a carry moves the window with the grab point under the cursor, ends with pet-drag-end and the pet falls", testTimeout, async () => {
    const start = await settled("the pet to stand still");
    assert.ok(onGround(start), JSON.stringify({ start, area }));
    await app.session.switchToWindow(petHandle);
    const sprite = await app.session.execute(spriteBox);
    assert.equal(await app.session.execute(recordEvents), true);

    // Pressed in the middle of the sprite; the grab offset is that point in window coordinates.
    const grab = { x: Math.round(sprite.x + sprite.width / 2), y: Math.round(sprite.y + sprite.height / 2) };
    const press = { x: start.x + grab.x, y: start.y + grab.y };
    const target = { x: Math.round(area.x + area.width / 3), y: Math.round(area.y + area.height / 3) };
    assert.ok(Math.hypot(target.x - press.x, target.y - press.y) > 200, "the target is well away from the pet");

    const steps = [[2, -2], [5, -6], [12, -16], [30, -40], [60, -80]];
    const chain = ["mousemove", press.x, press.y, "sleep", "0.3", "mousedown", "1", "sleep", "0.2"];
    for (const [dx, dy] of steps) chain.push("mousemove", press.x + dx, press.y + dy, "sleep", "0.1");
    chain.push("sleep", "0.3");
    // On to the target in a few strides, then held there while the window is measured.
    for (let i = 1; i <= 4; i++) {
      const x = Math.round(press.x + 60 + ((target.x - press.x - 60) * i) / 4);
      const y = Math.round(press.y - 80 + ((target.y - press.y + 80) * i) / 4);
      chain.push("mousemove", x, y, "sleep", "0.1");
    }
    const holdSeconds = 6;
    chain.push("sleep", String(holdSeconds), "mouseup", "1");
    const startedAt = Date.now();
    const carry = spawn("xdotool", chain.map(String), { env: app.env, stdio: "ignore" });
    // When the button goes up, mouseup time as planned: the moves and pauses before the hold, then the hold.
    const releaseAt = startedAt + 500 + steps.length * 100 + 300 + 4 * 100 + holdSeconds * 1000;
    const carried = new Promise((ok) => carry.on("exit", ok));

    // While the button is held at the target: the window's top-left is the cursor minus the grab offset.
    const held = await until(async () => {
      const g = await windowGeometry(petWindow, app.env);
      return Math.abs(g.x - (target.x - grab.x)) <= 3 && Math.abs(g.y - (target.y - grab.y)) <= 3 && g;
    }, 2500, "the window to follow the cursor to the target").catch(async (error) => {
      error.message += ` (window at ${JSON.stringify(await windowGeometry(petWindow, app.env))}, cursor ${JSON.stringify(target)}, grab ${JSON.stringify(grab)})`;
      throw error;
    });
    const stillHeld = await windowGeometry(petWindow, app.env);
    assert.deepEqual({ x: stillHeld.x, y: stillHeld.y }, { x: held.x, y: held.y }, "the window stays put while the cursor does");
    const duringCarry = (await seen()).filter((e) => e.name === "pet-drag-end");
    assert.deepEqual(duringCarry, [], "no pet-drag-end while the button is held");
    if (screenshots) {
      mkdirSync(screenshots, { recursive: true });
      await tool("import", ["-window", "root", join(screenshots, "pet-desktop.png")], app.env);
    }

    // The page sees the button go up too (it holds the pointer capture) and may end the carry itself first, and
    // then, by contract, no pet-drag-end follows. To watch the host's own ending, as when the button is released
    // where the page hears nothing, the page's script thread is kept busy across the release: the drag follower
    // finds the button up within its 8 ms step while the page's own release waits its turn.
    const busyMs = releaseAt + 1500 - Date.now();
    assert.ok(busyMs > 2000, `the button is still held (${busyMs} ms to spare)`);
    await app.session.switchToWindow(petHandle);
    await app.session.execute("const end = Date.now() + arguments[0]; while (Date.now() < end) {} return true;", [busyMs]);
    assert.equal(await carried, 0, "xdotool ran the carry");
    const ends = await until(async () => {
      const found = (await seen()).filter((e) => e.name === "pet-drag-end");
      return found.length > 0 && found;
    }, 5000, "pet-drag-end in the pet page");
    await sleep(500);   // a second ending would land now
    assert.deepEqual((await seen()).filter((e) => e.name === "pet-drag-end").map(({ name, payload, to }) => ({ name, payload, to })),
      [{ name: "pet-drag-end", payload: label, to: label }]);
    assert.equal(ends.length, 1);

    // Released mid-air, the pet falls straight down to the bottom of the work area.
    const landed = await until(async () => {
      const g = await windowGeometry(petWindow, app.env);
      return onGround(g) && g;
    }, 15000, "the pet to fall back to the ground");
    assert.ok(Math.abs(landed.x - held.x) <= 3, JSON.stringify({ held, landed }));
  });

  test("the cursor watcher reports the cursor inside the pet window and its leaving", testTimeout, async () => {
    const pet = await settled("the pet to stand still");
    await app.session.switchToWindow(petHandle);
    assert.equal(await app.session.execute(recordEvents), true);
    // Three resting points inside the window: each is reported once, and a resting cursor tells the page nothing new.
    const points = [{ x: 50, y: 120 }, { x: 56, y: 124 }, { x: 44, y: 116 }];
    for (const [i, inside] of points.entries()) {
      await tool("xdotool", ["mousemove", String(pet.x + inside.x), String(pet.y + inside.y)], app.env);
      await until(async () => (await seen()).filter((e) => e.name === "pet-cursor").length > i, 5000,
        "a pet-cursor report while the cursor is over the pet");
      await sleep(250);
    }
    const reports = (await seen()).filter((e) => e.name === "pet-cursor");
    assert.equal(reports.length, points.length, JSON.stringify(reports.map((r) => r.payload)));
    for (const [i, { payload, to }] of reports.entries()) {
      assert.equal(to, label);
      assert.equal(payload.label, label);
      assert.ok(Math.abs(payload.x - points[i].x) <= 1 && Math.abs(payload.y - points[i].y) <= 1, JSON.stringify(payload));
    }

    await app.session.execute(recordEvents);
    await tool("xdotool", ["mousemove", String(Math.max(5, pet.x - 400)), "5"], app.env);
    const left = await until(async () => {
      const found = (await seen()).filter((e) => e.name === "pet-cursor" && e.payload.x === -1);
      return found.length > 0 && found;
    }, 5000, "the leaving report");
    assert.deepEqual(left[0].payload, { label, x: -1, y: -1 });
    await sleep(400);
    const afterLeaving = (await seen()).filter((e) => e.name === "pet-cursor");
    assert.equal(afterLeaving.at(-1).payload.x, -1, "nothing inside is reported once the cursor has left");
    assert.equal(afterLeaving.filter((e) => e.payload.x === -1).length, 1, "the leaving is reported once");
  });
});
