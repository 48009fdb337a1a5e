import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { frameGridMs, onFrames } from "../../../pages/main/pets/frame-clock";

let visibility: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });
const setVisibility = (state: DocumentVisibilityState) => {
  visibility = state;
  document.dispatchEvent(new Event("visibilitychange"));
};
const setFocus = (focused: boolean) => window.dispatchEvent(new Event(focused ? "focus" : "blur"));

describe("shared frame clock", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    setVisibility("visible");
    setFocus(true);
  });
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

  // A hidden GTK window is not always reported as hidden, and an unfocused one never is: either signal stops it.
  it.each<[string, () => void, () => void]>([
    ["the window loses focus", () => setFocus(false), () => setFocus(true)],
    ["the page is hidden", () => setVisibility("hidden"), () => setVisibility("visible")],
    ["hidden and unfocused, back in either order", () => (setVisibility("hidden"), setFocus(false)), () => (setFocus(true), setVisibility("visible"))],
  ])("stands still with no timer pending while %s, then goes on from the frame it showed", async (_, leave, comeBack) => {
    let frame = 0;
    const stop = onFrames({ advance: () => (frame++, 100) }, 100);
    await vi.advanceTimersByTimeAsync(250);
    expect(frame).toBe(2);
    leave();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(5000);
    expect(frame).toBe(2);
    comeBack();
    await vi.advanceTimersByTimeAsync(40);
    expect(frame).toBe(3);
    await vi.advanceTimersByTimeAsync(100);
    expect(frame).toBe(4);
    stop();
  });
  it("holds every preview's frame while the user scrolls and for 150 ms after, then goes on", async () => {
    let frame = 0;
    const stop = onFrames({ advance: () => (frame++, 40) }, 40);
    await vi.advanceTimersByTimeAsync(100);
    const before = frame;
    expect(before).toBe(2);
    for (let i = 0; i < 10; i++) {
      document.dispatchEvent(new Event("scroll"));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(frame).toBe(before);
    // The last scroll was at 550 ms: frames hold until 700 ms, the next grid line after that is 720 ms.
    await vi.advanceTimersByTimeAsync(115);
    expect(frame).toBe(before);
    await vi.advanceTimersByTimeAsync(10);
    expect(frame).toBe(before + 1);
    stop();
  });
});
