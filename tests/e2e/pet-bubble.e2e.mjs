// Where the speech bubble stands, in the real pet window's own pixels (XGetImage on its 32-bit window) over time:
// on the drawn pet's head (its tail's tip a few pixels above the topmost drawn pixel of the pet, not 50 px above
// it), while the pet waves and while it is carried; and whole on the screen when the pet is carried against the
// top of the screen or past its right edge. The bubble's box is the page's; that it is drawn there, and where the
// pet is drawn, are read from the pixels.
//
// The suite takes a private display with openbox and xcompmgr, as it drives the pointer with xdotool.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { sleep, until, windowGeometry } from "./lib/app.mjs";
import { launchWithPet } from "./lib/pet-window.mjs";
import { WindowPixels } from "./lib/pixels.mjs";

/** The bubble's tail below its box (the page's `bubbleTail`). */
const tail = 12;
/** The most the tail's tip may stand above the drawn pet: the page's gap, and frames of the animation that reach higher. */
const mostAbove = 16;

describe("the pet's speech bubble", () => {
  let launched;
  let app;
  let petWindow;
  let reader;
  let area;
  let pointer;
  let pointerChain;

  /**
   * The window's pixels, then the window on the screen and the page's boxes. The window shows a frame a moment
   * after the page has it (longer on a busy machine): pixels read first show nothing the page had not yet done
   * when it answered, so a bubble the page still shows was showing when the pixels were read.
   */
  const measure = async () => {
    const shot = await reader.capture(petWindow);
    assert.ok(!shot.error, shot.error);
    const [window, page] = await Promise.all([
      windowGeometry(petWindow, app.env),
      app.session.execute(`
        const bubble = document.getElementById("bubble");
        const box = bubble.getBoundingClientRect();
        const sprite = document.getElementById("pet").getBoundingClientRect();
        return {
          shown: bubble.classList.contains("show") && getComputedStyle(bubble).opacity === "1",
          bubble: { x: box.left, y: box.top, width: box.width, height: box.height },
          sprite: { x: sprite.left, y: sprite.top, width: sprite.width, height: sprite.height },
        };`),
    ]);
    return { window, page, shot };
  };

  /** Share of the bubble's box drawn white in the window (its fill), counting only rows and columns on the screen. */
  const whiteShare = ({ window, page, shot }) => {
    const { x, y, width, height } = page.bubble;
    let white = 0;
    let counted = 0;
    for (let row = Math.ceil(y + 4); row < y + height - 4; row++) {
      if (window.y + row < area.y || row < 0 || row >= shot.height) continue;
      for (let column = Math.ceil(x + 4); column < x + width - 4; column++) {
        if (window.x + column >= area.x + area.width || column < 0 || column >= shot.width) continue;
        const i = (row * shot.width + column) * 4;
        counted += 1;
        if (shot.rgba[i + 3] > 240 && shot.rgba[i] > 235 && shot.rgba[i + 1] > 235 && shot.rgba[i + 2] > 235) white += 1;
      }
    }
    return counted ? white / counted : 0;
  };

  /**
   * Opaque white pixels above the tip of the bubble's tail but outside the page's box for it (give or take the
   * few pixels its pop-in scaling overshoots by): a bubble drawn anywhere but where the page has it.
   */
  const strayWhite = ({ page, shot }) => {
    const slack = 6;
    const { x, y, width, height } = page.bubble;
    let stray = 0;
    for (let row = 0; row < Math.min(shot.height, y + height + tail); row++) {
      for (let column = 0; column < shot.width; column++) {
        if (column >= x - slack && column < x + width + slack && row >= y - slack && row < y + height + tail + slack) continue;
        const i = (row * shot.width + column) * 4;
        if (shot.rgba[i + 3] > 240 && shot.rgba[i] > 235 && shot.rgba[i + 1] > 235 && shot.rgba[i + 2] > 235) stray += 1;
      }
    }
    return stray;
  };

  /**
   * The first measurement that shows the bubble drawn, once the page shows it: until then, nothing of it may be
   * drawn above the pet but where the page has it. `ready` says when the window is where the test wants it (a
   * carried pet's window, moved under the pointer, is left unchecked until then).
   */
  const untilDrawn = async (what, ready) => {
    const seen = [];
    return until(async () => {
      const now = await measure();
      seen.push(now.page.shown ? whiteShare(now).toFixed(2) : "hidden");
      if (!now.page.shown || (ready && !ready(now))) return false;
      if (!ready) assert.equal(strayWhite(now), 0, `${what}: nothing of the bubble is drawn away from where the page has it`);
      return whiteShare(now) > 0.6 && now;
    }, 5000, `${what}: the bubble drawn in the window`).catch((error) => {
      error.message += ` (the bubble's share drawn at each look: ${seen.join(" ")})`;
      throw error;
    });
  };

  /** The topmost row of the window below the bubble's tail where the pet is drawn (alpha over half). */
  const petTop = ({ page, shot }) => {
    const below = Math.ceil(page.bubble.y + page.bubble.height + tail);
    for (let row = Math.max(0, below); row < shot.height; row++) {
      for (let column = Math.floor(page.sprite.x); column < page.sprite.x + page.sprite.width; column++) {
        if (shot.rgba[(row * shot.width + column) * 4 + 3] > 128) return row;
      }
    }
    return null;
  };

  /** Checks one measurement: the bubble shown, drawn, and its tail on the pet's head. */
  const onTheHead = (measured, what) => {
    assert.ok(measured.page.shown, `${what}: the bubble shows`);
    assert.ok(whiteShare(measured) > 0.6, `${what}: the bubble is drawn where the page has it`);
    const top = petTop(measured);
    assert.ok(top !== null, `${what}: the pet is drawn below the bubble`);
    const above = top - (measured.page.bubble.y + measured.page.bubble.height + tail);
    assert.ok(above >= -1 && above <= mostAbove, `${what}: the tail's tip stands ${above.toFixed(1)} px above the pet's head`);
  };

  const spritePoint = async () => {
    const { window, page } = await measure();
    return { x: Math.round(window.x + page.sprite.x + page.sprite.width / 2), y: Math.round(window.y + page.sprite.y + page.sprite.height * 0.75) };
  };

  before(async () => {
    launched = await launchWithPet();
    ({ app, petWindow, area, pointer, pointerChain } = launched);
    reader = new WindowPixels(app.env);
  }, { timeout: 90000 });

  after(async () => {
    reader?.close();
    await launched?.stop();
  });

  test("stands on the pet's head while it waves, over the whole wave", { timeout: 60000 }, async () => {
    const point = await spritePoint();
    await pointer("mousemove", point.x, point.y, "click", "1", "mousemove", 5, 5);
    // The wave's frames pass under the bubble for as long as it shows.
    let measured = await untilDrawn("wave");
    for (let i = 0; i < 5 && measured.page.shown; i++) {
      onTheHead(measured, `wave, capture ${i + 1}`);
      await sleep(180);
      measured = await measure();
    }
  });

  test("stays whole on the screen when the pet is carried against its top and past its right edge", { timeout: 90000 }, async () => {
    const point = await spritePoint();
    const start = await windowGeometry(petWindow, app.env);
    const grabY = point.y - start.y;
    const steps = (from, to, count) => {
      const chain = [];
      for (let i = 1; i <= count; i++) {
        chain.push("mousemove", Math.round(from.x + ((to.x - from.x) * i) / count), Math.round(from.y + ((to.y - from.y) * i) / count), "sleep", "0.08");
      }
      return chain;
    };
    // Pressed, then up to the very top of the screen: the window's top goes above it.
    const top = { x: area.x + Math.round(area.width / 2), y: area.y + 4 };
    await pointerChain(["mousemove", point.x, point.y, "sleep", "0.3", "mousedown", "1", "sleep", "0.2", ...steps(point, top, 10), "sleep", "0.6"]);
    try {
      let measured = await untilDrawn("carried at the top", (now) => now.window.y < area.y);
      for (let i = 0; i < 3; i++) {
        assert.ok(measured.window.y + measured.page.bubble.y >= area.y, `carried at the top: the bubble's top is on the screen (capture ${i + 1})`);
        assert.ok(whiteShare(measured) > 0.6, `carried at the top: the bubble is drawn (capture ${i + 1})`);
        await sleep(150);
        measured = await measure();
      }
      // Along to the right edge, half the window past it.
      const right = { x: area.x + area.width - 2, y: area.y + grabY + 40 };
      await pointerChain([...steps(top, right, 10), "sleep", "0.6"]);
      measured = await untilDrawn("carried at the right edge", (now) => now.window.x + now.window.width > area.x + area.width);
      for (let i = 0; i < 3; i++) {
        const { window, page } = measured;
        assert.ok(window.x + page.bubble.x + page.bubble.width <= area.x + area.width,
          `carried at the right edge: the bubble's right side is on the screen (capture ${i + 1})`);
        assert.ok(whiteShare(measured) > 0.6, `carried at the right edge: the bubble is drawn (capture ${i + 1})`);
        await sleep(150);
        measured = await measure();
      }
    } finally {
      await pointer("mouseup", "1", "mousemove", 5, 5);
    }
  });
});
