import { describe, expect, it } from "vitest";
import {
  clampX,
  fallStep,
  groundLine,
  placeBubble,
  placeMenu,
  planWalk,
  readScale,
  visiblePart,
  walkStep,
} from "../../../pages/pet/geometry";
import { outlinesFrom } from "../../../pages/pet/host-sprite";
import { outlinesOf } from "../../../pages/pet/outline";
import { changedBox, frameSource } from "../../../pages/pet/sprite";

const area = { x: 100, y: 0, width: 1000, height: 800 };
const win = { width: 140, height: 196 };

/** A random source that answers the given values in turn. */
const sequence = (...values: number[]) => () => values.shift() ?? 0.5;

describe("page parameters", () => {
  it.each([
    [null, 1],
    ["", 1],
    ["abc", 1],
    ["0", 1],
    ["0.3", 0.4],
    ["3", 2],
    ["0.75", 0.75],
    ["-1", 0.4],
  ])("scale %j reads as %d", (value, scale) => {
    expect(readScale(value)).toBe(scale);
  });
});

describe("ground and bounds", () => {
  it("puts the window's bottom on the work area's bottom", () => {
    expect(groundLine({ x: 0, y: 40, width: 1920, height: 1000 }, win)).toBe(844);
  });

  it.each([
    [50, 100],
    [500, 500],
    [2000, 960],
  ])("clamps x %d to %d", (x, expected) => {
    expect(clampX(area, win, x)).toBe(expected);
  });

  it("lets the right bound win when the window is wider than the work area", () => {
    expect(clampX({ x: 10, y: 0, width: 100, height: 800 }, win, 50)).toBe(-30);
  });
});

describe("walks", () => {
  it("does not start without 40 px of room", () => {
    expect(planWalk({ x: 0, y: 0, width: 179, height: 800 }, win, 0, 1, sequence(0.9, 0.5))).toBeNull();
    expect(planWalk({ x: 0, y: 0, width: 180, height: 800 }, win, 0, 1, sequence(0.9, 0.5))).not.toBeNull();
  });

  it("heads for the side with more room, and turns round with chance 0.3", () => {
    // 860 px of room on the right of x 200, 100 on its left
    expect(planWalk(area, win, 200, 1, sequence(0.3, 0))?.direction).toBe(1);
    expect(planWalk(area, win, 200, 1, sequence(0.29, 0))?.direction).toBe(-1);
    expect(planWalk(area, win, 900, 1, sequence(0.5, 0))?.direction).toBe(-1);
  });

  it("walks 140 to 520 px times the scale, cut short by the wall", () => {
    expect(planWalk(area, win, 200, 1, sequence(0.5, 0))?.target).toBe(340);
    expect(planWalk(area, win, 200, 0.5, sequence(0.5, 1))?.target).toBe(460);
    expect(planWalk(area, win, 200, 2, sequence(0.5, 1))?.target).toBe(960);
  });

  it("gives up on a walk towards a wall less than 30 px away", () => {
    expect(planWalk(area, win, 125, 1, sequence(0.1, 0))).toBeNull();
    expect(planWalk(area, win, 130, 1, sequence(0.1, 0))?.target).toBe(100);
  });

  it("steps 1.518 px per tick at scale 1 and stops exactly at the target", () => {
    const plan = planWalk(area, win, 500, 1, sequence(0.5, 0))!;
    expect(plan.step).toBeCloseTo(1.518, 10);
    let x = 500;
    let ticks = 0;
    while (x !== plan.target) {
      x = walkStep(plan, x);
      ticks++;
    }
    expect(ticks).toBe(Math.ceil((plan.target - 500) / plan.step));
  });

  it("never leaves the work area, whatever the draws", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) / 2147483647);
    let x = 100;
    let lowest = x;
    let highest = x;
    for (let walk = 0; walk < 300; walk++) {
      const plan = planWalk(area, win, x, 1.5, random);
      if (!plan) continue;
      while (x !== plan.target) {
        x = walkStep(plan, x);
        lowest = Math.min(lowest, x);
        highest = Math.max(highest, x);
      }
    }
    expect(lowest).toBeGreaterThanOrEqual(area.x);
    expect(highest + win.width).toBeLessThanOrEqual(area.x + area.width);
    expect(highest - lowest).toBeGreaterThan(700);
  });
});

describe("falls", () => {
  it.each([
    [500, 19],
    [6, 2],
    [1, 1],
  ])("a drop of %d px lands in %d ticks", (height, expected) => {
    let speed = 0;
    let y = 0;
    let ticks = 0;
    while (y < height) {
      ({ speed, y } = fallStep(speed, y, height));
      ticks++;
    }
    expect(y).toBe(height);
    expect(ticks).toBe(expected);
  });
});

describe("menu placement", () => {
  const menu = { width: 100, height: 50 };
  it.each([
    ["centred above the pointer", 70, 150, { left: 20, top: 94 }],
    ["shifted left at the right edge", 130, 150, { left: 38, top: 94 }],
    ["shifted right at the left edge", 10, 150, { left: 2, top: 94 }],
    ["kept inside at the top", 70, 20, { left: 20, top: 2 }],
  ])("%s", (_name, x, y, expected) => {
    expect(placeMenu(win, menu, x, y)).toEqual(expected);
  });

  it("lets the left and top margins win in a window smaller than the menu", () => {
    expect(placeMenu({ width: 80, height: 40 }, menu, 40, 20)).toEqual({ left: 2, top: 2 });
  });
});

describe("frame rectangles", () => {
  const cell = { width: 192, height: 208 };

  it("shows exactly a cell of a standard sheet, at any scale", () => {
    for (const scale of [0.4, 0.7, 1, 2]) {
      expect(frameSource(cell, 8, scale, 1536, 9, 7)).toEqual({ x: 1344, y: 1872, width: 192, height: 208 });
    }
  });

  it("follows the drawn width when the sheet is wider than its columns", () => {
    expect(frameSource(cell, 8, 1, 3072, 1, 2)).toEqual({ x: 768, y: 416, width: 384, height: 416 });
  });

  it("draws the sheet at its natural size without a column count", () => {
    expect(frameSource(cell, undefined, 0.5, 1536, 2, 1)).toEqual({ x: 96, y: 208, width: 96, height: 104 });
  });
});

describe("what changes between frames", () => {
  const frame = (width: number, height: number, set: Array<[number, number]> = []) => {
    const pixels = new Uint32Array(width * height).fill(0xff00ff00);
    for (const [x, y] of set) pixels[y * width + x] = 0x11223344;
    return pixels;
  };

  it("is nothing for the same frame", () => {
    expect(changedBox(frame(5, 4), frame(5, 4), 5, 4)).toBeNull();
  });

  it("bounds every differing pixel, edges included", () => {
    expect(changedBox(frame(5, 4), frame(5, 4, [[1, 2]]), 5, 4)).toEqual({ x: 1, y: 2, width: 1, height: 1 });
    expect(changedBox(frame(5, 4, [[0, 3]]), frame(5, 4, [[4, 0]]), 5, 4)).toEqual({ x: 0, y: 0, width: 5, height: 4 });
    expect(changedBox(frame(5, 4, [[3, 1], [1, 2]]), frame(5, 4), 5, 4)).toEqual({ x: 1, y: 1, width: 3, height: 2 });
  });
});

describe("the bubble's place", () => {
  const bubble = { width: 60, height: 30 };
  const window = { x: 0, y: 0, width: 192, height: 270 };
  it.each([
    // what, visible part of the window, anchor (top of the drawn pet), place
    ["on the head, centred over it", window, { x: 96, top: 160 }, { left: 66, top: 116, tail: 30 }],
    ["off-centre head: the bubble follows it", window, { x: 120, top: 160 }, { left: 90, top: 116, tail: 30 }],
    ["no room above the head: down over it, never out of the window", window, { x: 96, top: 20 }, { left: 66, top: 2, tail: 30 }],
    ["carried against the top of the screen: below the cut", { x: 0, y: 130, width: 192, height: 140 }, { x: 96, top: 150 }, { left: 66, top: 132, tail: 30 }],
    ["at the right edge: moved in, the tail still on the pet", { x: 0, y: 0, width: 110, height: 270 }, { x: 96, top: 160 }, { left: 48, top: 116, tail: 46 }],
    ["at the left edge", { x: 100, y: 0, width: 92, height: 270 }, { x: 110, top: 160 }, { left: 102, top: 116, tail: 14 }],
  ])("%s", (_what, visible, anchor, place) => {
    expect(placeBubble(visible, bubble, anchor)).toEqual(place);
  });

  it("keeps to the part of the window inside the work area", () => {
    const area = { x: 0, y: 0, width: 1280, height: 800 };
    expect(visiblePart(area, { x: 100, y: 100 }, { width: 192, height: 270 })).toEqual({ x: 0, y: 0, width: 192, height: 270 });
    expect(visiblePart(area, { x: 1200, y: -50 }, { width: 192, height: 270 })).toEqual({ x: 0, y: 50, width: 80, height: 220 });
  });
});

describe("the outline of each row of the sheet", () => {
  it("is the opaque bounds of the row's frames together, in sheet pixels; faint fringes do not count", () => {
    // Two rows of two 4 × 4 cells, read at scale 1.
    const width = 8;
    const height = 8;
    const rgba = new Uint8ClampedArray(width * height * 4);
    const paint = (x: number, y: number, alpha = 255) => (rgba[(y * width + x) * 4 + 3] = alpha);
    paint(1, 2); // row 0, cell 0
    paint(6, 1); // row 0, cell 1: x 2 in its cell, the highest
    paint(5, 0, 20); // a faint fringe above
    paint(0, 7); // row 1
    const outlines = outlinesOf(rgba, width, height, { width: 4, height: 4 }, 1);
    expect(outlines.get(0)).toEqual({ top: 1, left: 1, right: 3 });
    expect(outlines.get(1)).toEqual({ top: 3, left: 0, right: 1 });
    // Read from a copy at half size, the bounds are the sheet's.
    expect(outlinesOf(rgba, width, height, { width: 8, height: 8 }, 0.5).get(0)).toEqual({ top: 2, left: 2, right: 6 });
  });

  it("is taken from the sprite layer's answer, leaving out what is not a row with finite bounds", () => {
    const cases: [unknown, [number, { top: number; left: number; right: number }][]][] = [
      [[{ row: 7, top: 46, left: 40.5, right: 150 }], [[7, { top: 46, left: 40.5, right: 150 }]]],
      [[{ row: 0, top: 1, left: 2, right: 3 }, { row: 1.5, top: 1, left: 2, right: 3 }, { row: 2, top: "1", left: 2, right: 3 },
        { row: 3, top: 1, left: Number.NaN, right: 3 }, null], [[0, { top: 1, left: 2, right: 3 }]]],
      [[], []],
      [{ rows: [] }, []],
      [null, []],
    ];
    for (const [answer, expected] of cases) expect([...outlinesFrom(answer)]).toEqual(expected);
  });
});
