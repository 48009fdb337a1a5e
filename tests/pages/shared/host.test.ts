// @vitest-environment node
// Node's own Blob and File, which read like the web view's (jsdom's cannot be read at all).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeRaw, type RawBody } from "../../../pages/shared/host";

describe("raw-body commands", () => {
  const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response('"/data/sounds/click.wav"', {
    status: 200,
    headers: { "content-type": "application/json" },
  }));
  beforeEach(() => {
    fetchMock.mockClear();
    vi.stubGlobal("location", new URL("http://app.test/index.html"));
    vi.stubGlobal("fetch", fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  const bytes = [82, 73, 70, 70, 0, 255, 7];
  it.each<[string, () => RawBody]>([
    ["a File", () => new File([new Uint8Array(bytes)], "Meow.wav", { type: "audio/wav" })],
    ["a Blob", () => new Blob([new Uint8Array(bytes)])],
    ["a Uint8Array", () => new Uint8Array(bytes)],
    ["an ArrayBuffer", () => new Uint8Array(bytes).buffer],
  ])("sends %s to the host as bytes, never as a Blob", async (_, body) => {
    const answer = await invokeRaw("save_sound", body(), { "x-sound-key": "click", "x-sound-ext": "wav" });
    expect(answer).toBe("/data/sounds/click.wav");
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe("http://app.test/ipc/save_sound");
    expect(init.body).not.toBeInstanceOf(Blob);
    expect(init.body instanceof ArrayBuffer || init.body instanceof Uint8Array).toBe(true);
    expect([...new Uint8Array(init.body as ArrayBuffer)]).toEqual(bytes);
    expect(init.headers).toEqual({ "x-sound-key": "click", "x-sound-ext": "wav", "content-type": "application/octet-stream" });
  });

  it("rejects with a readable text when the file cannot be read, and sends nothing", async () => {
    const unreadable = new File(["x"], "gone.wav");
    unreadable.arrayBuffer = () => Promise.reject(new Error("the file was moved"));
    await expect(invokeRaw("save_sound", unreadable, {})).rejects.toBe(
      "Kivro couldn't read “gone.wav”. It may have been moved, deleted or locked; pick it again.",
    );
    expect(fetchMock).not.toHaveBeenCalled();
  });
});
