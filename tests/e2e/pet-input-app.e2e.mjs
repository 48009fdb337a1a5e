// Clicks on a pet window of the real app (the build users get) under Xvfb with openbox and xcompmgr: the window
// takes the pointer only where something is drawn. A click on a clear pixel reaches the window under it (an `xev`
// window laid under the whole pet window stands for a file dialog or the main window); a click on the pet, or on
// its menu while the menu shows, stays with the pet. It drives the pointer, so it runs on a display of its own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { freshAppEnv, launchPlain, sleep, tool, until, windowGeometry } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";
import { privateDisplay } from "./lib/display.mjs";
import { WindowPixels } from "./lib/pixels.mjs";

/** An X window at `rect` that counts the button presses it gets (xev reports each on its own lines). */
function pressCounter(rect, env) {
  const child = spawn("stdbuf", ["-oL", "xev", "-name", "kivro-test-below", "-event", "button",
    "-geometry", `${rect.width}x${rect.height}+${rect.x}+${rect.y}`], { env, stdio: ["ignore", "pipe", "ignore"] });
  let output = "";
  child.stdout.on("data", (chunk) => {
    output += chunk.toString();
  });
  return {
    presses: () => output.match(/^ButtonPress event/gm)?.length ?? 0,
    stop: () => child.kill("SIGTERM"),
  };
}

/** The alpha of the pixel (x, y) of a capture. */
const alphaAt = (shot, x, y) => shot.rgba[(y * shot.width + x) * 4 + 3];

/** A pixel of `shot` whose whole neighbourhood of `margin` pixels passes `keep`, nearest to (cx, cy). */
function pixelWhere(shot, keep, margin, cx, cy) {
  let best;
  for (let y = margin; y < shot.height - margin; y++) {
    for (let x = margin; x < shot.width - margin; x++) {
      let all = true;
      for (let dy = -margin; dy <= margin && all; dy++)
        for (let dx = -margin; dx <= margin && all; dx++) all = keep(alphaAt(shot, x + dx, y + dy), x + dx, y + dy);
      if (!all) continue;
      const d = (x - cx) ** 2 + (y - cy) ** 2;
      if (!best || d < best.d) best = { x, y, d };
    }
  }
  return best;
}

/** The share of white pixels 40 px either side of (x, y): the menu's lower item, drawn just above the pointer. */
function whiteRowShare(shot, x, y) {
  let white = 0;
  for (let column = x - 40; column <= x + 40; column++) {
    const i = (y * shot.width + column) * 4;
    if (shot.rgba[i + 3] === 255 && shot.rgba[i] > 245 && shot.rgba[i + 1] > 245 && shot.rgba[i + 2] > 245) white++;
  }
  return white / 81;
}

/** The outer columns and the top row of the opaque pixels of a capture. */
function drawnBounds(shot) {
  let left = shot.width;
  let right = -1;
  let top = shot.height;
  for (let y = 0; y < shot.height; y++)
    for (let x = 0; x < shot.width; x++)
      if (alphaAt(shot, x, y) === 255) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
      }
  return { left, right, top };
}

/** The middle of the drawn pet in a capture: halfway between its outer columns, halfway down from its top. */
function drawnMiddle(shot) {
  const { left, right, top } = drawnBounds(shot);
  return { x: Math.round((left + right) / 2), y: Math.round((top + shot.height) / 2) };
}

describe("clicks on a pet window in the real app", () => {
  let env;
  let cleanup;
  let app;
  let pixels;
  let below;
  let display;

  before(async () => {
    display = await privateDisplay();
    // The app and every X tool run on the private display (they take the environment from here).
    process.env.DISPLAY = display.display;
    process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
    ({ env, cleanup } = freshAppEnv());
    app = launchPlain(env);
    pixels = new WindowPixels(env);
  });
  after(async () => {
    below?.stop();
    pixels?.close();
    await app?.stop();
    await cleanup?.();
    await display?.stop();
  });

  const thePetWindow = async () => (await until(async () => {
    const ids = await petXWindows(app.child.pid, env);
    return ids.length > 0 && ids;
  }, 20000, "the pet window"))[0];

  async function click(x, y, button = 1) {
    await tool("xdotool", ["mousemove", "--sync", String(x), String(y)], env);
    await sleep(150);
    await tool("xdotool", ["click", String(button)], env);
  }

  test("reach the window below on clear pixels, and stay with the pet on the pet and on its menu", async () => {
    const petWindow = await thePetWindow();
    const pet = await windowGeometry(petWindow, env);
    // Its frame is drawn once the sheet is read.
    const first = await until(async () => {
      const shot = await pixels.capture(petWindow);
      return !shot.error && shot.rgba.some((v, i) => i % 4 === 3 && v === 255) && shot;
    }, 20000, "the pet's frame");

    // Larger than the pet window, so that its client area covers the pet window whatever frame it gets.
    below = pressCounter({ x: pet.x - 60, y: pet.y - 120, width: pet.width + 120, height: pet.height + 120 }, env);
    const belowWindow = await until(async () => {
      const ids = await tool("xdotool", ["search", "--onlyvisible", "--name", "^kivro-test-below$"], env).catch(() => "");
      return ids.trim().split("\n")[0];
    }, 10000, "the window below");
    await sleep(500);
    const area = await windowGeometry(belowWindow, env);
    assert.ok(area.x <= pet.x && area.y <= pet.y && area.x + area.width >= pet.x + pet.width &&
      area.y + area.height >= pet.y + pet.height, `the window below covers the pet window: ${JSON.stringify({ area, pet })}`);

    // A clear pixel far from anything drawn (the pet breathes and blinks, so a margin): the press goes through.
    const clear = pixelWhere(first, (a) => a === 0, 12, 12, 12);
    assert.ok(clear, "the pet window has a clear corner");
    await click(pet.x + clear.x, pet.y + clear.y);
    await until(() => below.presses() === 1, 5000, "the press to reach the window below").catch((error) => {
      error.message += ` (the window below got ${below.presses()})`;
      throw error;
    });

    // The middle of the pet, and the top of what it draws.
    const bottomRow = first.height - 1;
    const { left, right, top } = drawnBounds(first);
    const body = pixelWhere(first, (a) => a === 255, 6, (left + right) / 2, (top + bottomRow) / 2);
    assert.ok(body, "the pet has a solid middle");

    // Its menu (opened on the pet) takes the pointer where it is drawn, above the pet's own pixels.
    await click(pet.x + body.x, pet.y + body.y, 3);
    const opened = await until(async () => {
      const shot = await pixels.capture(petWindow);
      if (shot.error) return false;
      const spot = pixelWhere(shot, (a, x, y) => a === 255 && alphaAt(first, x, y) === 0 && y < top, 3, body.x, body.y);
      return spot && { shot, spot };
    }, 5000, "the menu to show");
    // The right button does nothing on the menu but press.
    await click(pet.x + opened.spot.x, pet.y + opened.spot.y, 3);
    await sleep(1000);
    assert.equal(below.presses(), 1, "a press on the menu reached the window below");
    // A clear pixel still lets the press through while the menu shows.
    const stillClear = pixelWhere(opened.shot, (a, x, y) => a === 0 && alphaAt(first, x, y) === 0, 12, 12, 12);
    await click(pet.x + stillClear.x, pet.y + stillClear.y);
    await until(() => below.presses() === 2, 5000, "the second press to reach the window below");

    // A press on the pet itself stays with it.
    await click(pet.x + body.x, pet.y + body.y);
    await sleep(1000);
    assert.equal(below.presses(), 2, "a press on the pet reached the window below");
  });

  // A click makes the pet wave and say hello; a right-click then, at once or a moment later, opens the menu at
  // the pointer (its lower item is drawn just above it), over the wave and its bubble.
  test("a right-click just after a click on the pet opens its menu at once", { timeout: 120000 }, async () => {
    const petWindow = await thePetWindow();
    for (const pause of [0, 300]) {
      // The pointer leaving the pet closes a menu left open (by the test before, or the last round).
      await tool("xdotool", ["mousemove", "--sync", "5", "5"], env);
      await sleep(2000);
      const [pet, shot] = await Promise.all([windowGeometry(petWindow, env), pixels.capture(petWindow)]);
      const middle = drawnMiddle(shot);
      assert.ok(whiteRowShare(shot, middle.x, middle.y - 14) < 0.5, "the pet alone draws no white row there");
      await tool("xdotool", ["mousemove", "--sync", String(pet.x + middle.x), String(pet.y + middle.y)], env);
      await sleep(150);
      await tool("xdotool", ["click", "1"], env);
      if (pause) await sleep(pause);
      await tool("xdotool", ["click", "3"], env);
      await until(async () => {
        const now = await pixels.capture(petWindow);
        return !now.error && whiteRowShare(now, middle.x, middle.y - 14) >= 0.5;
      }, 1500, `the menu, ${pause} ms after the click`);
    }
  });
});
