// @vitest-environment node
// The pages' command functions against the host's own command table: every command has its function, and each
// function sends the command's name with the argument names (or `x-` headers) the host reads.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";

const sent = vi.hoisted(() => ({
  calls: [] as Array<{ command: string; args?: Record<string, unknown>; headers?: Record<string, string> }>,
  listeners: new Map<string, (payload: unknown) => void>(),
}));

vi.mock("../../../pages/shared/host", () => ({
  invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
    sent.calls.push({ command, args: args ?? {} });
    return null;
  }),
  invokeRaw: vi.fn(async (command: string, _body: unknown, headers: Record<string, string>) => {
    sent.calls.push({ command, headers });
    return null;
  }),
  listen: vi.fn((event: string, handler: (payload: unknown) => void) => {
    sent.listeners.set(event, handler);
    return () => sent.listeners.delete(event);
  }),
}));

import * as commands from "../../../pages/shared/commands";

const hostSource = (path: string) => readFileSync(resolve(import.meta.dirname, "../../../host", path), "utf8");

interface HostCommand {
  raw: boolean;
  args: string[];
  /** The arguments the host refuses a call without (a string, number or boolean). */
  required: string[];
}

/** The command table as `host/app/commands.cpp` declares it: `add("name", RunsOn::…, {{"arg", type}, …}, …)`. */
function hostCommands(): Map<string, HostCommand> {
  const table = new Map<string, HostCommand>();
  const source = hostSource("app/commands.cpp");
  for (const match of source.matchAll(/\badd\(\s*"([a-z_]+)",\s*RunsOn::\w+,\s*\{((?:[^{}]|\{[^{}]*\})*)\}/g)) {
    const args = [...match[2].matchAll(/\{\s*"(\w+)",\s*(\w+)\s*\}/g)];
    table.set(match[1], {
      raw: false,
      args: args.map(([, name]) => name),
      required: args.filter(([, , type]) => ["string", "number", "boolean"].includes(type)).map(([, name]) => name),
    });
  }
  for (const match of source.matchAll(/\badd_raw\(\s*"([a-z_]+)"/g)) table.set(match[1], { raw: true, args: [], required: [] });
  return table;
}

/** The `x-` headers the command table's reader `reader` (in `host/app/commands.cpp`) reads. */
function headersRead(reader: string): Set<string> {
  const source = hostSource("app/commands.cpp");
  const start = source.indexOf(` ${reader}(const Call& call) {`);
  expect(start).toBeGreaterThan(0);
  const body = source.slice(start, source.indexOf("\n}\n", start));
  return new Set([...body.matchAll(/"(x-[a-z-]+)"/g)].map(([, name]) => name));
}

const path: commands.GlidePath = {
  id: 3, fromX: 10, fromY: 20, velocityX: 80, velocityY: 0, accelerationX: 0, accelerationY: 0, toX: 400, toY: 20,
};
const animation: commands.SpriteAnimation = { row: 2, frames: [0, 1, 2], durationsMs: [100, 100, 200], loop: true };
const bytes = new Uint8Array([1, 2, 3]);

// Each function that takes arguments as a page calls it, and what goes to the host: the command and its arguments
// or headers.
const withArguments: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
  ["getPet", () => commands.getPet("mochi"), "get_pet", { id: "mochi" }],
  ["updatePet", () => commands.updatePet("mochi", "Mochi", "A cat."), "update_pet",
    { id: "mochi", name: "Mochi", description: "A cat." }],
  ["deletePet", () => commands.deletePet("mochi"), "delete_pet", { id: "mochi" }],
  ["petFiles", () => commands.petFiles("mochi"), "pet_files", { id: "mochi" }],
  ["savePetFiles", () => commands.savePetFiles("mochi", bytes, 2), "save_pet_files",
    { "x-pet-id": "mochi", "x-manifest-length": "2" }],
  ["downloadPet", () => commands.downloadPet("mochi", "https://s/pet.json", "https://s/sheet.webp"), "download_pet",
    { id: "mochi", petJsonUrl: "https://s/pet.json", spritesheetUrl: "https://s/sheet.webp", apiKey: null }],
  ["downloadPet with a key", () => commands.downloadPet("m", "https://s/p", "https://s/s", "k3y"), "download_pet",
    { id: "m", petJsonUrl: "https://s/p", spritesheetUrl: "https://s/s", apiKey: "k3y" }],
  ["saveSound", () => commands.saveSound(bytes, "click", "wav"), "save_sound",
    { "x-sound-key": "click", "x-sound-ext": "wav" }],
  ["saveSound for a pet", () => commands.saveSound(bytes, "drop", "mp3", "mochi"), "save_sound",
    { "x-sound-key": "drop", "x-sound-ext": "mp3", "x-sound-pet": "mochi" }],
  ["openLink", () => commands.openLink("https://kivro.example/"), "open_link", { url: "https://kivro.example/" }],
  ["showPet", () => commands.showPet("mochi", 1.5), "show_pet", { id: "mochi", scale: 1.5 }],
  ["hidePet", () => commands.hidePet("mochi"), "hide_pet", { id: "mochi" }],
  ["openPetSettings", () => commands.openPetSettings("mochi"), "open_pet_settings", { id: "mochi" }],
  ["startPetDrag", () => commands.startPetDrag(60, 100), "start_pet_drag", { grabX: 60, grabY: 100 }],
  ["petWorkAreaAt", () => commands.petWorkAreaAt(900, 500), "pet_work_area_at", { x: 900, y: 500 }],
  ["petSprite", () => commands.petSprite(animation), "pet_sprite", { ...animation }],
  ["windowSetPosition", () => commands.windowSetPosition(12, 34), "window_set_position", { x: 12, y: 34 }],
  ["windowSetPositionIfAt", () => commands.windowSetPositionIfAt(12, 34, 10.5, 30), "window_set_position_if_at",
    { x: 12, y: 34, atX: 10.5, atY: 30 }],
  ["windowGlide", () => commands.windowGlide(path), "window_glide", { ...path }],
  ["windowCloseHook", () => commands.windowCloseHook(true), "window_close_hook", { enabled: true }],
  ["emitEvent", () => commands.emitEvent("wander-changed", true), "emit_event", { event: "wander-changed", payload: true }],
  ["emitEvent to one window", () => commands.emitEvent("open-pet", "mochi", "main"), "emit_event",
    { event: "open-pet", payload: "mochi", to: "main" }],
  ["setStartAtLogin", () => commands.setStartAtLogin(false), "set_start_at_login", { enabled: false }],
];

// The functions without arguments: each sends its own name in snake case, with no arguments.
const withoutArguments = [
  "listPets",
  "readClipboardImage",
  "hideAllPets",
  "showAllPets",
  "activePets",
  "takePendingPet",
  "endPetDrag",
  "petWorkArea",
  "petSpriteBounds",
  "systemIdleSeconds",
  "windowOuterPosition",
  "windowScaleFactor",
  "windowStopGlide",
  "windowClose",
  "windowDestroy",
  "windowStartDragging",
  "appVersion",
  "appRestart",
  "desktopComposited",
  "trayVisible",
  "serviceStatus",
  "quitApp",
  "startAtLogin",
  "updateCheck",
  "updateDownload",
  "updateInstall",
] as const;

const snakeCase = (name: string) => name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
const cases = [
  ...withArguments,
  ...withoutArguments.map((name) => [name, () => commands[name](), snakeCase(name), {}] as (typeof withArguments)[number]),
];

const rawHeaders: Record<string, Set<string>> = {
  save_pet_files: headersRead("pet_upload_of"),
  save_sound: headersRead("sound_upload_of"),
};

describe("host commands", () => {
  const table = hostCommands();
  beforeEach(() => {
    sent.calls = [];
    sent.listeners.clear();
  });

  it("has a function for every command in the host's table, and no command the host lacks", () => {
    expect(table.get("download_pet")).toEqual({
      raw: false,
      args: ["id", "petJsonUrl", "spritesheetUrl", "apiKey"],
      required: ["id", "petJsonUrl", "spritesheetUrl"],
    });
    const covered = new Set(cases.map(([, , command]) => command));
    // A command added to the host wants its function in commands.ts (or pet-commands.ts) and its case above.
    const withoutFunction = [...table.keys()].filter((command) => !covered.has(command));
    const notOnTheHost = [...covered].filter((command) => !table.has(command));
    expect({ withoutFunction, notOnTheHost }).toEqual({ withoutFunction: [], notOnTheHost: [] });
  });

  it.each(cases)("%s sends what the host reads", async (_, call, command, wire) => {
    await call();
    expect(sent.calls).toHaveLength(1);
    const [{ command: name, args, headers }] = sent.calls;
    expect(name).toBe(command);
    const host = table.get(command)!;
    if (host.raw) {
      expect(headers).toEqual(wire);
      for (const header of Object.keys(headers!)) expect(rawHeaders[command]).toContain(header);
    } else {
      expect(args).toEqual(wire);
      expect(host.args).toEqual(expect.arrayContaining(Object.keys(args!)));
      expect(Object.keys(args!)).toEqual(expect.arrayContaining(host.required));
    }
  });

  it("holds the close hook while a close handler runs, and destroys the window unless it was prevented", async () => {
    const handled: string[] = [];
    const stop = commands.onCloseRequested(async (event) => {
      handled.push("asked");
      if (handled.length === 2) event.preventDefault();
    });
    expect(sent.calls).toEqual([{ command: "window_close_hook", args: { enabled: true } }]);
    const close = sent.listeners.get("close-requested")!;
    await close(null);
    expect(sent.calls.at(-1)).toEqual({ command: "window_destroy", args: {} });
    sent.calls = [];
    await close(null);
    expect(sent.calls).toEqual([]);
    stop();
    expect(sent.listeners.has("close-requested")).toBe(false);
    expect(sent.calls).toEqual([{ command: "window_close_hook", args: { enabled: false } }]);
  });
});
