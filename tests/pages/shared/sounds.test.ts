// The player's bookkeeping around its audio context: reuse, renewal, gating and the generation counter. The
// web audio graph itself is faked here (no audio in jsdom); what it sounds like is checked in Chromium
// (tests/e2e/pet-sounds.e2e.mjs).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../pages/shared/host", () => ({ assetUrl: (path: string) => `kivro://app/fs${path}` }));

class FakeParam {
  value = 1;
  events: string[] = [];
  setValueAtTime(v: number) {
    this.events.push(`set ${v}`);
  }
  exponentialRampToValueAtTime(v: number) {
    this.events.push(`exp ${v}`);
  }
  linearRampToValueAtTime(v: number) {
    this.events.push(`lin ${v}`);
  }
  cancelScheduledValues() {
    this.events.push("cancel");
  }
}

class FakeNode {
  gain = new FakeParam();
  frequency = new FakeParam();
  Q = new FakeParam();
  type = "";
  buffer: unknown = null;
  connected: unknown[] = [];
  connect<T>(target: T): T {
    this.connected.push(target);
    return target;
  }
  disconnect() {
    this.connected = [];
  }
  start() {}
  stop() {}
}

/** Answers how `resume` behaves: "runs" (at once), or "hangs" (never settles). */
let resumeMode: "runs" | "hangs" = "runs";
let contexts: FakeContext[] = [];

class FakeContext {
  state: "running" | "suspended" | "closed" = "suspended";
  currentTime = 0;
  sampleRate = 8000;
  destination = new FakeNode();
  masters: FakeNode[] = [];
  closes = 0;
  constructor() {
    contexts.push(this);
  }
  resume() {
    if (resumeMode === "hangs") return new Promise<void>(() => undefined);
    this.state = "running";
    return Promise.resolve();
  }
  close() {
    this.closes++;
    this.state = "closed";
    return Promise.resolve();
  }
  createGain() {
    const node = new FakeNode();
    // The first gain of each sound is its master, connected straight to the output.
    const connect = node.connect.bind(node);
    node.connect = <T,>(target: T): T => {
      if (target === (this.destination as unknown)) this.masters.push(node);
      return connect(target);
    };
    return node;
  }
  createOscillator() {
    return new FakeNode();
  }
  createBiquadFilter() {
    return new FakeNode();
  }
  createBufferSource() {
    return new FakeNode();
  }
  createBuffer(_channels: number, length: number) {
    const data = new Float32Array(length);
    return { getChannelData: () => data };
  }
  /** Bytes that start with "bad" do not decode. */
  decodeAudioData(bytes: ArrayBuffer) {
    const head = new TextDecoder().decode(bytes.slice(0, 3));
    return head === "bad" ? Promise.reject(new Error("EncodingError")) : Promise.resolve({ decodedFrom: bytes.byteLength });
  }
}

type Sounds = typeof import("../../../pages/shared/sounds");
let sounds: Sounds;

async function freshModule(): Promise<Sounds> {
  vi.resetModules();
  return import("../../../pages/shared/sounds");
}

/** Lets the player's pending promises and timers settle. */
const settle = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
  vi.stubGlobal("AudioContext", FakeContext);
  localStorage.clear();
  resumeMode = "runs";
  contexts = [];
  sounds = await freshModule();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("the audio context", () => {
  it("is made once and kept while its clock keeps up", async () => {
    sounds.playChoice("pop", 1);
    await settle();
    expect(contexts).toHaveLength(1);
    const [context] = contexts;
    context.currentTime += 5;
    await settle(5000);
    sounds.playChoice("bell", 1);
    await settle();
    expect(contexts).toHaveLength(1);
    expect(context.masters).toHaveLength(2);
  });

  it("is replaced when its clock stalls", async () => {
    sounds.playChoice("pop", 1);
    await settle();
    await settle(1200);
    contexts[0].currentTime += 0.5;
    sounds.playChoice("pop", 1);
    await settle();
    expect(contexts).toHaveLength(2);
    expect(contexts[0].closes).toBe(1);
    expect(contexts[1].masters).toHaveLength(1);
  });

  it("is resumed when suspended, and a sound is dropped when nothing runs within 1 s", async () => {
    sounds.playChoice("pop", 1);
    await settle();
    contexts[0].state = "suspended";
    sounds.playChoice("pop", 1);
    await settle();
    expect(contexts).toHaveLength(1);
    expect(contexts[0].masters).toHaveLength(2);

    resumeMode = "hangs";
    contexts[0].state = "suspended";
    sounds.playChoice("bell", 1);
    await settle(999);
    expect(contexts).toHaveLength(1);
    await settle(1);
    // the old one could not be woken: a new one is made, and it does not run either
    expect(contexts).toHaveLength(2);
    await settle(1000);
    expect(contexts.every((context) => context.masters.length <= 2)).toBe(true);
    expect(contexts[1].masters).toHaveLength(0);
  });

  it("is left to start when it is slow to reach the device, and given up after 15 s that it never runs", async () => {
    resumeMode = "hangs";
    sounds.playChoice("pop", 1);
    await settle(1000);
    sounds.playChoice("bell", 1);
    await settle(1000);
    // Two sounds went unplayed while the first context was still starting; no second one was made.
    expect(contexts).toHaveLength(1);
    expect(contexts[0].closes).toBe(0);
    contexts[0].state = "running";
    sounds.playChoice("bell", 1);
    await settle();
    expect(contexts[0].masters).toHaveLength(1);

    // A context that never runs is replaced once its grace is over.
    contexts[0].state = "closed";
    sounds.playChoice("pop", 1);
    await settle(1000);
    expect(contexts).toHaveLength(2);
    await settle(12_000);
    sounds.playChoice("pop", 1);
    await settle(1000);
    expect(contexts).toHaveLength(2);
    await settle(1000);
    sounds.playChoice("pop", 1);
    await settle(1000);
    expect(contexts).toHaveLength(3);
    expect(contexts[1].closes).toBe(1);
  });

  it("is shared by requests made while one is pending; the latest sound wins", async () => {
    resumeMode = "hangs";
    sounds.playChoice("pop", 1);
    sounds.playChoice("bell", 1);
    await settle(10);
    // the slow resume comes through before the 1 s wait is over
    contexts[0].state = "running";
    await settle(1000);
    expect(contexts).toHaveLength(1);
    expect(contexts[0].masters).toHaveLength(1);
  });

  it("is closed after a long gap between health ticks (the computer slept)", async () => {
    sounds.playChoice("pop", 1);
    await settle();
    contexts[0].currentTime = 100;
    vi.setSystemTime(Date.now() + 60_000);
    await settle(5000);
    expect(contexts[0].state).toBe("closed");
    sounds.playChoice("pop", 1);
    await settle();
    expect(contexts).toHaveLength(2);
  });

  it("is closed when the page comes back after more than 30 s hidden", async () => {
    let hidden = false;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    sounds.playChoice("pop", 1);
    await settle();
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
    vi.setSystemTime(Date.now() + 20_000);
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    expect(contexts[0].state).toBe("running");
    hidden = true;
    document.dispatchEvent(new Event("visibilitychange"));
    vi.setSystemTime(Date.now() + 31_000);
    hidden = false;
    document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(contexts[0].state).toBe("closed");
  });

  it("is made by a press anywhere once the audio is armed", async () => {
    window.dispatchEvent(new Event("pointerdown"));
    await settle();
    expect(contexts).toHaveLength(0);
    sounds.armAudio();
    document.body.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    await settle();
    expect(contexts).toHaveLength(1);
    expect(contexts[0].state).toBe("running");
  });
});

describe("playing", () => {
  it("fades the sound playing out over 0.04 s when another starts", async () => {
    sounds.playChoice("whimper", 1);
    await settle();
    const [first] = contexts[0].masters;
    contexts[0].currentTime = 0.3;
    sounds.playChoice("pop", 1);
    expect(first.gain.events).toEqual(["cancel", "set 1", "lin 0"]);
    await settle(80);
    expect(first.connected).toEqual([]);
  });

  it.each([
    ["sounds off", { soundOn: false }, {}],
    ["this pet's sounds off", {}, { kivro: { soundOn: false } }],
    ["volume 0", { soundVolume: 0 }, {}],
    ["no sound for the event", { sounds: { click: "none" } }, {}],
  ])("plays nothing for an event with %s, but still cuts the sound playing", async (_name, settings, voices) => {
    sounds.playChoice("whimper", 1);
    await settle();
    const [playing] = contexts[0].masters;
    localStorage.setItem("kivro.settings", JSON.stringify(settings));
    localStorage.setItem("kivro.petVoices", JSON.stringify(voices));
    sounds.playForEvent("click", "kivro");
    await settle(100);
    expect(playing.gain.events).toContain("lin 0");
    expect(contexts[0].masters).toHaveLength(1);
  });

  it("plays nothing for an unknown event or sound, and a stop drops a sound still waiting", async () => {
    sounds.playForEvent("sneeze", "kivro");
    sounds.playChoice("kazoo", 1);
    await settle();
    expect(contexts).toHaveLength(0);
    sounds.playChoice("pop", 1);
    sounds.stopSound();
    await settle();
    expect(contexts[0]?.masters ?? []).toHaveLength(0);
  });

  it("plays the user's file through the audio graph, read and decoded once, and warns when it cannot", async () => {
    const fetched: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetched.push(url);
      if (url.includes("/gone/")) return new Response("not found", { status: 404 });
      return new Response(new TextEncoder().encode(url.includes("broken") ? "bad bytes" : "RIFF...."));
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    localStorage.setItem(
      "kivro.petVoices",
      JSON.stringify({ kivro: { sounds: { click: "custom" }, customSounds: { click: { path: "/d/sounds/k.mp3", name: "K" } } } }),
    );
    localStorage.setItem("kivro.settings", JSON.stringify({ soundVolume: 0.3 }));
    sounds.playForEvent("click", "kivro");
    await settle();
    sounds.playForEvent("click", "kivro");
    await settle();
    expect(fetched).toEqual(["kivro://app/fs/d/sounds/k.mp3"]);
    const [context] = contexts;
    expect(context.masters.map((master) => master.gain.value)).toEqual([0.3, 0.3]);
    expect(warn).not.toHaveBeenCalled();

    // A stop before the file is ready plays nothing; files that cannot be read or decoded warn.
    sounds.playChoice("custom", 1, "/d/sounds/other.wav");
    sounds.stopSound();
    await settle();
    expect(context.masters).toHaveLength(2);
    for (const path of ["/gone/sounds/x.wav", "/d/sounds/broken.wav"]) {
      warn.mockClear();
      sounds.playChoice("custom", 1, path);
      await settle();
      expect(warn).toHaveBeenCalledWith("[sounds] could not play the sound file", expect.any(Error));
    }
    sounds.playChoice("custom", 1);
    sounds.playChoice("none", 1);
    await settle();
    expect(context.masters).toHaveLength(2);
  });
});
