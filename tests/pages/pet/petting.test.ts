import { describe, expect, it } from "vitest";
import { PettingDetector } from "../../../pages/pet/petting";

/** Feeds x positions (y fixed) at `stepMs` apart; answers the sample indexes at which the pet got happy. */
function rub(detector: PettingDetector, xs: number[], options: { stepMs?: number; pressed?: boolean; happy?: boolean; t0?: number } = {}) {
  const { stepMs = 50, pressed = false, happy = false, t0 = 0 } = options;
  const hits: number[] = [];
  xs.forEach((x, i) => {
    if (detector.sample(x, 100, t0 + i * stepMs, true, pressed, happy)) hits.push(i);
  });
  return hits;
}

const leftRight = [50, 70, 50, 70, 50];

describe("petting", () => {
  it("makes the pet happy at the third reversal of 20 px", () => {
    expect(rub(new PettingDetector(), leftRight)).toEqual([4]);
  });

  it("needs reversals of at least 12 px", () => {
    expect(rub(new PettingDetector(), [50, 62, 50, 62, 50])).toEqual([4]);
    expect(rub(new PettingDetector(), [50, 61, 50, 61, 50, 61, 50])).toEqual([]);
  });

  it("needs the three reversals within 1.4 s", () => {
    expect(rub(new PettingDetector(), leftRight, { stepMs: 466 })).toEqual([4]);
    expect(rub(new PettingDetector(), leftRight, { stepMs: 701 })).toEqual([]);
  });

  it("counts reversals on the vertical axis too", () => {
    const detector = new PettingDetector();
    const ys = [50, 70, 50, 70, 50];
    expect(ys.map((y, i) => detector.sample(80, y, i * 50, true, false, false))).toEqual([false, false, false, false, true]);
  });

  it("does not count while a button is held on the pet", () => {
    expect(rub(new PettingDetector(), [...leftRight, 70, 50, 70], { pressed: true })).toEqual([]);
  });

  it("does not restart while the pet is still happy, until the cursor leaves the sprite", () => {
    const detector = new PettingDetector();
    expect(rub(detector, leftRight)).toEqual([4]);
    expect(rub(detector, [70, 50, 70], { happy: true, t0: 1000 })).toEqual([]);
    // once the happy reaction is over, three more reversals start it again
    expect(rub(detector, [50, 70, 50], { happy: false, t0: 2000 })).toEqual([2]);
    detector.sample(-1, -1, 3000, false, false, false);
    expect(rub(detector, leftRight, { happy: true, t0: 4000 })).toEqual([4]);
  });

  it("starts afresh after leaving the sprite", () => {
    const detector = new PettingDetector();
    rub(detector, [50, 70, 50, 70]);
    detector.sample(-1, -1, 300, false, false, false);
    expect(rub(detector, [50, 70, 50], { t0: 400 })).toEqual([]);
  });
});
