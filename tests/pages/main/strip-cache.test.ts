import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StripCache, stripFactor, stripKey, type StripRequest } from "../../../pages/main/pets/strip-cache";

const request = (row: number, factor = 1): StripRequest => ({ address: "sheet.webp", row, frames: 6, width: 192, height: 208, factor });

describe("frame-strip cache", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keys by address, row, frames, cell size and factor; the factor never scales up", () => {
    expect(stripKey(request(3, 0.6))).toBe("sheet.webp|3|6|192x208|0.6");
    expect(stripFactor(0.6, 2)).toBe(1);
    expect(stripFactor(0.6, 1)).toBe(0.6);
  });

  it("makes each strip once, including while it is still pending", async () => {
    const make = vi.fn(async (r: StripRequest) => `blob:${r.row}`);
    const cache = new StripCache(make, vi.fn(), 3);
    const [a, b] = [cache.get(request(0)), cache.get(request(0))];
    expect(a).toBe(b);
    expect(await a).toBe("blob:0");
    expect(make).toHaveBeenCalledTimes(1);
  });

  it("keeps at most the limit, dropping the oldest and releasing its address a minute later", async () => {
    const release = vi.fn();
    const make = vi.fn(async (r: StripRequest) => (r.row === 1 ? null : `blob:${r.row}`));
    const cache = new StripCache(make, release, 2);
    for (const row of [0, 1, 2, 3]) await cache.get(request(row));
    expect(cache.size).toBe(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(release).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(release.mock.calls).toEqual([["blob:0"]]);
    await cache.get(request(0));
    expect(make).toHaveBeenCalledTimes(5);
  });

  it("turns a failing maker into nothing", async () => {
    const cache = new StripCache(async () => Promise.reject(new Error("decode")), vi.fn());
    expect(await cache.get(request(0))).toBeNull();
  });
});
