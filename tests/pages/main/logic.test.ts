import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../pages/shared/host", () => ({
  config: () => ({ label: "main", version: "test", serviceBaseUrl: "https://svc.example" }),
  invoke: vi.fn(),
  invokeRaw: vi.fn(async () => "/data/sounds/pet-a/click.wav"),
  listen: () => () => undefined,
}));

import { invokeRaw } from "../../../pages/shared/host";
import { thumbColor, thumbIndex } from "../../../pages/main/ui/thumb";
import { ToastStore, maxToasts } from "../../../pages/main/ui/toast-store";
import { errorText } from "../../../pages/main/ui/errors";
import { matchesSearch } from "../../../pages/main/pets/my-pets";
import { steppedScale } from "../../../pages/main/pets/size-section";
import { importSoundFile, splitFileName } from "../../../pages/main/voice/import";
import { soundChoiceLabel } from "../../../pages/main/voice/rows";
import { onboardingCompleted, readSynced } from "../../../pages/main/app/storage";
import { emojiHint, quitAnswer, systemKind } from "../../../pages/main/app/system";

describe("thumbnail colours", () => {
  it.each([
    ["abc", 0, "var(--yellow)"],
    ["", 0, "var(--yellow)"],
    ["b", 2, "var(--blue)"],
    ["kivro", 3, "var(--green)"],
  ])("%j → %i", (id, index, color) => {
    expect(thumbIndex(id)).toBe(index);
    expect(thumbColor(id)).toBe(color);
  });

  it("wraps at 2^32 and counts a character outside the basic plane by its first unit only", () => {
    // Reference: BigInt arithmetic over code points' first UTF-16 units.
    const reference = (id: string) => {
      let h = 0n;
      for (const ch of id) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 2n ** 32n;
      return Number(h % 6n);
    };
    for (const id of ["a-very-long-pet-id-that-overflows-32-bits-many-times", "🐶dog", "x🦊", "zzzzzzzzzzzzzzzz"]) {
      expect(thumbIndex(id), id).toBe(reference(id));
    }
    expect(thumbIndex("🐶")).toBe(0xd83d % 6);
  });
});

describe("toasts", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("trims, ignores empty text, and replaces a toast with the same text (its timer restarts)", () => {
    const store = new ToastStore();
    expect(store.show("info", "   ")).toBeUndefined();
    expect(store.show("error", "  Boom  ")).toBe(1);
    vi.advanceTimersByTime(5000);
    expect(store.show("error", "Boom")).toBe(2);
    expect(store.toasts.map((t) => [t.id, t.text])).toEqual([[2, "Boom"]]);
    vi.advanceTimersByTime(5999);
    expect(store.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(store.toasts).toHaveLength(0);
  });

  it("keeps the newest three; a fourth pushes out the oldest", () => {
    const store = new ToastStore();
    for (const text of ["one", "two", "three", "four"]) store.show("success", text);
    expect(maxToasts).toBe(3);
    expect(store.toasts.map((t) => t.text)).toEqual(["two", "three", "four"]);
  });

  it.each([
    ["success", 3500],
    ["info", 4500],
    ["error", 6000],
  ] as const)("%s toasts go after %i ms unless sticky", (kind, ms) => {
    const store = new ToastStore();
    store.show(kind, "timed");
    store.show(kind, "sticky", { sticky: true });
    vi.advanceTimersByTime(ms - 1);
    expect(store.toasts).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(store.toasts.map((t) => t.text)).toEqual(["sticky"]);
  });

  it("tells subscribers about every change and stops when unsubscribed", () => {
    const store = new ToastStore();
    const seen: number[] = [];
    const stop = store.subscribe((list) => seen.push(list.length));
    const id = store.show("info", "a")!;
    store.dismiss(id);
    store.dismiss(id);
    stop();
    store.show("info", "b");
    expect(seen).toEqual([1, 0]);
  });
});

describe("small rules", () => {
  it("error text: an error's message, anything else as text", () => {
    expect(errorText(new Error("Nope."))).toBe("Nope.");
    expect(errorText("pet a is not installed")).toBe("pet a is not installed");
    expect(errorText(42)).toBe("42");
  });

  it("search matches name and description, trimmed and case-blind", () => {
    const pet = { name: "Biscuit", description: "A chubby orange cat" };
    expect(matchesSearch(pet, "  CAT ")).toBe(true);
    expect(matchesSearch(pet, "biscuit a")).toBe(true);
    expect(matchesSearch(pet, "dog")).toBe(false);
    expect(matchesSearch(pet, "   ")).toBe(true);
  });

  it.each([
    [0.7, 1, 0.8],
    [0.7, -1, 0.6],
    [1.45, 1, 1.5],
    [0.5, -1, 0.5],
    [0.55, -1, 0.5],
    [0.30000000000000004, 1, 0.5],
  ] as const)("size step from %d by %i gives %d", (from, direction, to) => {
    expect(steppedScale(from, direction)).toBe(to);
  });

  it("sound choice labels", () => {
    expect(soundChoiceLabel("none")).toBe("No sound");
    expect(soundChoiceLabel("custom", { path: "/p", name: "meow" })).toBe("meow");
    expect(soundChoiceLabel("custom")).toBe("Your file");
    expect(soundChoiceLabel("pop")).toBe("Pop");
    expect(soundChoiceLabel("laser")).toBe("laser");
  });
});

describe("guarded storage", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    localStorage.clear();
  });

  it("skips the welcome when storage cannot be read, and reads a bad synced map as empty", () => {
    localStorage.setItem("kivro.synced", "{not json");
    expect(readSynced()).toEqual({});
    localStorage.setItem("kivro.synced", "[1,2]");
    expect(readSynced()).toEqual({});
    expect(onboardingCompleted()).toBe(false);
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(onboardingCompleted()).toBe(true);
    expect(readSynced()).toEqual({});
  });
});

describe("sound file import", () => {
  const file = (name: string, size: number) => new File([new Uint8Array(size)], name);

  it.each([
    ["meow.WAV", { base: "meow", extension: "WAV" }],
    [".mp3", { base: "", extension: "mp3" }],
    ["noext", { base: "noext", extension: "" }],
    ["a.b.ogg", { base: "a.b", extension: "ogg" }],
  ])("splits %j", (name, parts) => {
    expect(splitFileName(name)).toEqual(parts);
  });

  it("refuses a wrong extension or a file over 3 MiB before anything reaches the host", async () => {
    vi.mocked(invokeRaw).mockClear();
    await expect(importSoundFile("click", file("song.txt", 10))).rejects.toThrow("Pick an MP3, WAV, M4A, OGG, or FLAC file.");
    await expect(importSoundFile("click", file("noext", 10))).rejects.toThrow("Pick an MP3, WAV, M4A, OGG, or FLAC file.");
    await expect(importSoundFile("click", file("big.mp3", 3145729))).rejects.toThrow("Pick a sound file under 3 MB.");
    expect(invokeRaw).not.toHaveBeenCalled();
  });

  it("stores the file with the lower-cased extension and names it after the file", async () => {
    vi.mocked(invokeRaw).mockClear();
    const result = await importSoundFile("click", file("Meow Meow.WAV", 3145728), "pet-a");
    expect(result).toEqual({ path: "/data/sounds/pet-a/click.wav", name: "Meow Meow" });
    const [command, bytes, headers] = vi.mocked(invokeRaw).mock.calls[0];
    expect(command).toBe("save_sound");
    expect((bytes as File).size).toBe(3145728);
    expect(headers).toEqual({ "x-sound-key": "click", "x-sound-ext": "wav", "x-sound-pet": "pet-a" });
    expect((await importSoundFile("drop", file(".mp3", 1))).name).toBe("Sound");
    expect(vi.mocked(invokeRaw).mock.calls[1][2]).toEqual({ "x-sound-key": "drop", "x-sound-ext": "mp3" });
    expect((await importSoundFile("drop", file(`${"x".repeat(50)}.ogg`, 1))).name).toBe("x".repeat(40));
  });
});

describe("texts that name the system's own keys and places", () => {
  it.each([
    ["MacIntel", "mac", "Press Control + Command + Space to add an emoji.", "click the paw in the menu bar and choose Quit Kivro."],
    ["Win32", "windows", "Press Windows + . to add an emoji.", "click Kivro's paw icon in the notification area of the taskbar and choose Quit Kivro."],
    ["Linux x86_64", "linux", "Paste an emoji in to add one.", "click Kivro's paw icon in the system tray and choose Quit Kivro."],
  ] as const)("%s", (platform, kind, emoji, quit) => {
    expect(systemKind(platform)).toBe(kind);
    expect(emojiHint(kind)).toBe(emoji);
    expect(quitAnswer(kind, true)).toBe(`Closing the window keeps your pets out. To quit completely, ${quit}`);
  });

  it("sends Linux and Windows users to the sidebar's Quit where no tray shows the icon", () => {
    for (const kind of ["linux", "windows"] as const) {
      expect(quitAnswer(kind, false)).toBe(
        "Closing the window keeps your pets out. To quit completely, choose Quit Kivro at the bottom of the sidebar.",
      );
    }
  });
});
