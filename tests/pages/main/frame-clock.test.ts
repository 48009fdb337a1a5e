import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameGridMs, onFrames } from "../../../pages/main/pets/frame-clock";

describe("shared frame clock", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] }));
  afterEach(() => vi.useRealTimers());

  it("changes frames on a shared 40 ms grid, each preview keeping its own durations", async () => {
    const start = performance.now();
    const seen: [string, number][] = [];
    const a = [100, 300];
    let ai = 0;
    const stopA = onFrames({ advance: () => (seen.push(["a", performance.now() - start]), a[++ai % 2]) }, 100);
    const stopB = onFrames({ advance: () => (seen.push(["b", performance.now() - start]), 70) }, 110);
    await vi.advanceTimersByTimeAsync(700);
    stopA();
    stopB();
    expect(seen.every(([, at]) => (at + start) % frameGridMs === 0)).toBe(true);
    // a: due at 100, 400, 500 (frames of 300 and 100 ms); b: due at 110, 180, 250, 320, …; each on the next grid line.
    expect(seen.filter(([who]) => who === "a").map(([, at]) => at)).toEqual([120, 400, 520]);
    expect(seen.filter(([who]) => who === "b").map(([, at]) => at)).toEqual([120, 200, 280, 320, 400, 480, 560, 600, 680]);
  });

  it("stops calling a preview once stopped", async () => {
    const advance = vi.fn(() => 50);
    const stop = onFrames({ advance }, 50);
    await vi.advanceTimersByTimeAsync(200);
    const calls = advance.mock.calls.length;
    stop();
    await vi.advanceTimersByTimeAsync(500);
    expect(advance.mock.calls.length).toBe(calls);
  });
});
