import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { decodeInTurn, framesBetweenDecodes } from "../../../pages/main/pets/sprite";

/** An image whose decode the test ends by hand, recording when it began. */
function image(name: string, began: string[]) {
  let finish = () => undefined as void;
  const decode = vi.fn(() => {
    began.push(name);
    return new Promise<void>((resolve) => (finish = resolve));
  });
  return { image: { decode }, finish: () => finish() };
}

describe("sheet decodes", () => {
  let frames: Array<() => void>;
  beforeEach(() => {
    frames = [];
    vi.stubGlobal("requestAnimationFrame", (run: () => void) => frames.push(run));
  });
  afterEach(() => vi.unstubAllGlobals());

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  /** Draws one animation frame once the page has asked for it, then lets the promises it ends settle. */
  const drawFrame = async () => {
    await settle();
    const waiting = frames.splice(0);
    for (const run of waiting) run();
    await settle();
  };

  it("run one at a time, the next only after the page has drawn its frames, and skip images nobody shows", async () => {
    const began: string[] = [];
    const a = image("a", began);
    const b = image("b", began);
    const c = image("c", began);
    const done = [decodeInTurn(a.image, () => true), decodeInTurn(b.image, () => false), decodeInTurn(c.image, () => true)];
    await settle();
    expect(began).toEqual(["a"]);

    a.finish();
    await done[0];
    for (let frame = 0; frame < framesBetweenDecodes; frame++) {
      await settle();
      expect(began).toEqual(["a"]);
      await drawFrame();
    }
    // b is no longer wanted: it ends without a decode, and c begins at once.
    await done[1];
    await settle();
    expect(b.image.decode).not.toHaveBeenCalled();
    expect(began).toEqual(["a", "c"]);
    c.finish();
    await done[2];
    for (let frame = 0; frame < framesBetweenDecodes; frame++) await drawFrame();
  });

  it("a decode that fails still ends its turn", async () => {
    const failing = { decode: vi.fn(() => Promise.reject(new Error("not an image"))) };
    await expect(decodeInTurn(failing, () => true)).resolves.toBeUndefined();
    for (let frame = 0; frame < framesBetweenDecodes; frame++) await drawFrame();
    const began: string[] = [];
    const next = image("next", began);
    const done = decodeInTurn(next.image, () => true);
    await settle();
    expect(began).toEqual(["next"]);
    next.finish();
    await done;
    for (let frame = 0; frame < framesBetweenDecodes; frame++) await drawFrame();
  });
});
