import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  applyBrand,
  defaultMessages,
  defaultSettings,
  defaultSounds,
  deletePetSettings,
  loadPetSettings,
  loadSettings,
  messageFor,
  petScaleFor,
  petSettingsKey,
  savePetSettings,
  saveSettings,
  settingsKey,
  soundFor,
  type PetSettings,
} from "../../../pages/shared/settings";

function store(key: string, value: unknown): void {
  localStorage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("loadSettings", () => {
  it("answers the defaults, at the current version, when nothing readable is stored", () => {
    for (const stored of [undefined, "not json", "null", "[1,2]", '"text"', "7"]) {
      localStorage.clear();
      if (stored !== undefined) store(settingsKey, stored);
      const settings = loadSettings();
      expect(settings).toEqual({ ...defaultSettings });
      expect(settings.soundsVersion).toBe(3);
    }
  });

  it("answers the defaults when storage itself throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(loadSettings()).toEqual({ ...defaultSettings });
  });

  it.each([
    ["petScale", 0, 0.7],
    ["petScale", 2, 1.5],
    ["petScale", 0.3, 0.5],
    ["petScale", "0.9", 0.9],
    ["petScale", "big", 0.7],
    ["petScale", null, 0.7],
    ["petScale", 1.2, 1.2],
    ["soundVolume", "loud", 0.6],
    ["soundVolume", null, 0.6],
    ["soundVolume", 1.4, 1],
    ["soundVolume", -1, 0],
    ["soundVolume", 0, 0],
    ["soundVolume", 0.35, 0.35],
    ["brand", "#AABBCC", "#AABBCC"],
    ["brand", "#c7adff", "#c7adff"],
    ["brand", "aabbcc", "#ffd23f"],
    ["brand", "#abcd", "#ffd23f"],
    ["brand", "#aabbcg", "#ffd23f"],
    ["brand", 0xffd23f, "#ffd23f"],
    ["wander", false, false],
    ["wander", 0, true],
    ["wander", "false", true],
    ["greet", false, false],
    ["greet", null, true],
    ["batteryPct", false, false],
    ["chargingPct", false, false],
    ["soundOn", false, false],
    ["soundOn", "no", true],
  ])("reads a stored %s of %j as %j", (field, stored, expected) => {
    store(settingsKey, { [field]: stored });
    expect(loadSettings()[field as keyof typeof defaultSettings]).toEqual(expected);
  });

  it("passes unknown fields through and drops the old greeting", () => {
    store(settingsKey, { later: { a: 1 }, greeting: "Yo" });
    const settings = loadSettings() as unknown as Record<string, unknown>;
    expect(settings.later).toEqual({ a: 1 });
    expect("greeting" in settings).toBe(false);
  });

  it.each([
    ["an old greeting becomes the wave text", { greeting: "Yo!" }, "wave", "Yo!"],
    ["a stored wave text wins over the greeting", { greeting: "Yo!", messages: { wave: "Hello" } }, "wave", "Hello"],
    ["a non-string greeting is ignored", { greeting: 5 }, "wave", defaultMessages.wave],
    ["a long text is cut to 30 code units", { messages: { happy: "x".repeat(40) } }, "happy", "x".repeat(30)],
    ["an empty text is kept", { messages: { happy: "" } }, "happy", ""],
    ["a non-string text keeps the default", { messages: { cry: 3 } }, "cry", defaultMessages.cry],
    [
      "the level placeholder and its % are removed with the extra space",
      { messages: { batteryLow: "Feed me {pct}% now " } },
      "batteryLow",
      "Feed me now",
    ],
    ["a bare placeholder is removed", { messages: { batteryLow: "{pct} left" } }, "batteryLow", "left"],
    ["the earlier charging text is replaced", { messages: { charging: "Charging\u2026 \u{1F50C}" } }, "charging", "Charging \u{1F50C}"],
    ["another charging text stays", { messages: { charging: "Zap\u2026 \u{1F50C}" } }, "charging", "Zap\u2026 \u{1F50C}"],
  ])("messages: %s", (_name, stored, key, expected) => {
    store(settingsKey, stored);
    expect(loadSettings().messages[key as keyof typeof defaultMessages]).toBe(expected);
  });

  it("drops message keys it does not know and keeps the others at their defaults", () => {
    store(settingsKey, { messages: { shout: "Hey", wave: "Hi" } });
    expect(loadSettings().messages).toEqual({ ...defaultMessages, wave: "Hi" });
  });

  it.each([
    ["an unversioned pop click is an old default", { sounds: { click: "pop" } }, "click", "hi"],
    ["version 2 keeps a pop click", { soundsVersion: 2, sounds: { click: "pop" } }, "click", "pop"],
    ["an unversioned chirp for petting is an old default", { sounds: { hover: "chirp" } }, "hover", "giggle"],
    ["an unversioned squeak pick-up is an old default", { sounds: { pickup: "squeak" } }, "pickup", "whee"],
    ["version 2 reads powerup charging as plug", { soundsVersion: 2, sounds: { charging: "powerup" } }, "charging", "plug"],
    ["version 3 keeps powerup charging", { soundsVersion: 3, sounds: { charging: "powerup" } }, "charging", "powerup"],
    ["pop elsewhere is a real choice", { sounds: { drop: "pop" } }, "drop", "pop"],
    ["none is a choice", { sounds: { drop: "none" } }, "drop", "none"],
    ["custom without a file reads as the default", { sounds: { drop: "custom" } }, "drop", "thud"],
    [
      "custom with a file is kept",
      { sounds: { drop: "custom" }, customSounds: { drop: { path: "/d/sounds/drop.wav", name: "Bang" } } },
      "drop",
      "custom",
    ],
    ["an unknown id reads as the default", { sounds: { low: "kazoo" } }, "low", "powerdown"],
  ])("sounds: %s", (_name, stored, key, expected) => {
    store(settingsKey, stored);
    expect(loadSettings().sounds[key as keyof typeof defaultSounds]).toBe(expected);
  });

  it("keeps custom files with a path, naming them Custom when the name is missing", () => {
    store(settingsKey, {
      sounds: { click: "hi" },
      customSounds: {
        click: { path: "/s/click.mp3", name: 4 },
        drop: { path: "" },
        low: "nope",
        full: { path: "/s/full.ogg", name: "Trumpet", extra: 1 },
        whistle: { path: "/s/w.ogg", name: "W" },
      },
    });
    const settings = loadSettings();
    expect(settings.customSounds).toEqual({
      click: { path: "/s/click.mp3", name: "Custom" },
      full: { path: "/s/full.ogg", name: "Trumpet" },
    });
    expect(settings.sounds.click).toBe("hi");
  });
});

describe("saveSettings", () => {
  it("merges a patch shallowly over the current record and stores it at version 3", () => {
    store(settingsKey, { sounds: { click: "pop" }, messages: { wave: "Yo" }, wander: false });
    const saved = saveSettings({ soundVolume: 0.2, messages: { ...defaultMessages, happy: "Yay" } });
    expect(saved.wander).toBe(false);
    expect(saved.messages.wave).toBe(defaultMessages.wave);
    expect(saved.messages.happy).toBe("Yay");
    const raw = JSON.parse(localStorage.getItem(settingsKey)!);
    expect(raw.soundsVersion).toBe(3);
    expect(raw.sounds.click).toBe("hi");
    expect(loadSettings()).toEqual(saved);
  });

  it("still answers the merged record when the write is refused", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(saveSettings({ greet: false }).greet).toBe(false);
    expect(loadSettings().greet).toBe(true);
  });
});

describe("pet voices", () => {
  it("normalises a stored entry by its rules", () => {
    store(petSettingsKey, {
      kivro: {
        greet: false,
        soundOn: 0,
        scale: 9,
        messages: { wave: "", happy: "y".repeat(35), shout: "HEY", cry: 1 },
        sounds: { click: "pop", drop: "custom", low: "custom", hover: "kazoo" },
        customSounds: { low: { path: "/s/low.wav", name: "Beep" } },
      },
    });
    expect(loadPetSettings("kivro")).toEqual({
      greet: false,
      scale: 1.5,
      messages: { wave: "", happy: "y".repeat(30) },
      sounds: { click: "pop", low: "custom" },
      customSounds: { low: { path: "/s/low.wav", name: "Beep" } },
    });
  });

  it("gives no overrides for missing, malformed or foreign records", () => {
    const empty = { messages: {}, sounds: {}, customSounds: {} };
    for (const stored of [undefined, "{", "null", "[]", { other: { greet: false } }, { kivro: "x" }, { kivro: { scale: "1" } }]) {
      localStorage.clear();
      if (stored !== undefined) store(petSettingsKey, stored);
      expect(loadPetSettings("kivro")).toEqual(empty);
    }
    store(petSettingsKey, {});
    expect(loadPetSettings("constructor")).toEqual(empty);
  });

  it("keeps an old-looking pet choice: the version rule is the settings' only", () => {
    store(petSettingsKey, { kivro: { sounds: { click: "pop" }, messages: { batteryLow: "{pct}% left" } } });
    const voice = loadPetSettings("kivro");
    expect(voice.sounds.click).toBe("pop");
    expect(voice.messages.batteryLow).toBe("{pct}% left");
  });

  it("stores an entry that overrides something and removes one that overrides nothing", () => {
    store(petSettingsKey, { other: { greet: false } });
    const muted: PetSettings = { greet: false, messages: {}, sounds: {}, customSounds: {} };
    expect(savePetSettings("kivro", muted)).toBe(muted);
    expect(JSON.parse(localStorage.getItem(petSettingsKey)!).kivro).toEqual(muted);

    savePetSettings("kivro", { messages: {}, sounds: {}, customSounds: {} });
    expect(JSON.parse(localStorage.getItem(petSettingsKey)!)).toEqual({ other: { greet: false } });

    savePetSettings("kivro", { scale: 1.1, messages: {}, sounds: {}, customSounds: {} });
    deletePetSettings("kivro");
    expect(JSON.parse(localStorage.getItem(petSettingsKey)!)).toEqual({ other: { greet: false } });
  });

  it("replaces a malformed per-pet record on save", () => {
    store(petSettingsKey, "[oops");
    savePetSettings("kivro", { soundOn: false, messages: {}, sounds: {}, customSounds: {} });
    expect(loadPetSettings("kivro").soundOn).toBe(false);
  });

  it("sizes a pet by its own scale, else by the settings", () => {
    store(settingsKey, { petScale: 0.9 });
    expect(petScaleFor("kivro")).toBe(0.9);
    store(petSettingsKey, { kivro: { scale: 9 } });
    expect(petScaleFor("kivro")).toBe(1.5);
    expect(petScaleFor("other")).toBe(0.9);
  });
});

describe("lookups", () => {
  const settings = {
    ...defaultSettings,
    sounds: { ...defaultSounds, click: "custom" as const, drop: "none" as const },
    customSounds: { click: { path: "/s/click.wav", name: "Mine" }, hover: { path: "/s/hover.wav", name: "H" } },
  };

  it("takes a pet's text, the empty text included, before the global one", () => {
    const voice: PetSettings = { messages: { wave: "" }, sounds: {}, customSounds: {} };
    expect(messageFor(settings, voice, "wave")).toBe("");
    expect(messageFor(settings, voice, "happy")).toBe(defaultMessages.happy);
    expect(messageFor(settings, null, "wave")).toBe(defaultMessages.wave);
  });

  it("uses a pet's own file only through the pet's own choice", () => {
    const voice: PetSettings = {
      messages: {},
      sounds: { hover: "custom", pickup: "bell" },
      customSounds: { hover: { path: "/p/hover.wav", name: "P" }, click: { path: "/p/click.wav", name: "C" } },
    };
    expect(soundFor(settings, voice, "hover")).toEqual({ choice: "custom", path: "/p/hover.wav" });
    expect(soundFor(settings, voice, "click")).toEqual({ choice: "custom", path: "/s/click.wav" });
    expect(soundFor(settings, voice, "pickup")).toEqual({ choice: "bell", path: null });
    expect(soundFor(settings, voice, "drop")).toEqual({ choice: "none", path: null });
    expect(soundFor(settings, undefined, "low")).toEqual({ choice: "powerdown", path: null });
  });
});

describe("applyBrand", () => {
  it("sets the accent colour on the root element", () => {
    applyBrand("#86c8ff");
    expect(document.documentElement.style.getPropertyValue("--brand")).toBe("#86c8ff");
  });
});
