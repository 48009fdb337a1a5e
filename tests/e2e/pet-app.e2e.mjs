// The real app's first start on an X display (with a window manager and a compositor when the suite runs under
// scripts/run-under-xvfb --wm --compositor): the default pet comes out on its own, 140 × 196, stands on the bottom
// of the work area, and animates. KIVRO_SCREENSHOTS=<folder> also saves what the desktop looks like.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { freshAppEnv, launchPlain, sleep, tool, until, windowGeometry, workArea } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";

const screenshots = process.env.KIVRO_SCREENSHOTS;

describe("the default pet in the real app", () => {
  let env;
  let cleanup;
  let app;
  let scratch;

  before(() => {
    ({ env, cleanup } = freshAppEnv());
    scratch = mkdtempSync(join(tmpdir(), "kivro-pet-shots-"));
    app = launchPlain(env);
  });
  after(async () => {
    await app?.stop();
    await cleanup?.();
    rmSync(scratch, { recursive: true, force: true });
  });



  /** A capture of a part of the screen as the user sees it, as PNG bytes. */
  async function capture(rect, name) {
    const file = join(scratch, `${name}.png`);
    await tool("import", ["-window", "root", "-crop", `${rect.width}x${rect.height}+${rect.x}+${rect.y}`, "+repage", file], env);
    return file;
  }

  /** How many pixels of two captures of the same size differ. */
  async function differingPixels(a, b) {
    // `compare` prints the count on stderr and exits with 1 when the images differ.
    const output = await tool("sh", ["-c", `compare -metric AE "${a}" "${b}" null: 2>&1 || true`], env);
    return Number.parseFloat(output);
  }

  test("comes out on its own at 140 × 196, on the bottom of the work area, and animates", async () => {
    const [petWindow] = await until(async () => {
      const ids = await petXWindows(app.child.pid, env);
      return ids.length > 0 && ids;
    }, 20000, "the pet window");
    const pet = await windowGeometry(petWindow, env);
    const area = await workArea(env);
    assert.equal(pet.width, 140);
    assert.equal(pet.height, 196);
    assert.equal(pet.y + pet.height, area.y + area.height, JSON.stringify({ pet, area }));
    assert.ok(pet.x >= area.x && pet.x + pet.width <= area.x + area.width);

    // Let it load its sheet; then it shows a frame, and the frames change.
    await sleep(2500);
    const shots = [];
    // About three seconds: every animation of the default pet changes frame at least every half second.
    for (let i = 0; i < 10; i++) {
      shots.push(await capture(pet, `pet-${i}`));
      await sleep(230);
    }
    const empty = await capture({ ...pet, x: pet.x >= 300 ? pet.x - 300 : pet.x + 300 }, "beside");
    assert.ok((await differingPixels(shots[0], empty)) > 2000, "the pet is drawn");
    let changes = 0;
    for (let i = 1; i < shots.length; i++) if ((await differingPixels(shots[i - 1], shots[i])) > 0) changes++;
    assert.ok(changes >= 3, `the pet animates (${changes} changes in ${shots.length} captures)`);

    if (screenshots) {
      mkdirSync(screenshots, { recursive: true });
      const whole = await capture({ x: 0, y: 0, width: area.x + area.width, height: area.y + area.height }, "desktop");
      await tool("cp", [whole, join(screenshots, "first-start-desktop.png")], env);
      const corner = { x: Math.max(0, pet.x - 60), y: Math.max(0, pet.y - 40), width: pet.width + 120, height: pet.height + 40 };
      await tool("convert", [await capture(corner, "corner"), "-scale", "200%", join(screenshots, "first-start-pet.png")], env);
      assert.ok(readFileSync(join(screenshots, "first-start-pet.png")).length > 0);
    }
  });
});
