import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const desk = vi.hoisted(() => ({
  outer: { x: 600, y: 844 },
  factor: 1,
  area: { x: 0, y: 0, width: 1920, height: 1040 } as { x: number; y: number; width: number; height: number },
  idle: 0,
  fail: new Set<string>(),
  /** How long the host takes to answer the idle time. */
  idleDelayMs: 0,
  calls: [] as Array<[string, unknown]>,
  moves: [] as Array<[number, number]>,
  /** Moves the host refused: the window no longer stood where the page had read it. */
  refused: [] as Array<[number, number]>,
  /** Where the host moves the window just before the page's next conditional move arrives. */
  hostMove: undefined as { x: number; y: number } | undefined,
  /** Paths handed to the host, and the pending arrival of the one it carries out. */
  glides: [] as Array<Record<string, number>>,
  glideTimer: undefined as ReturnType<typeof setTimeout> | undefined,
  onGlideEnd: undefined as ((id: number, x: number, y: number) => void) | undefined,
}));

// The host behind the transport: the commands the pet calls, its window's moves among them.
vi.mock("../../../pages/shared/host", () => {
  // The host moves the window on 33 ms ticks and reports it at the end on the first tick that finds it there.
  const glide = (path: Record<string, number>) => {
    clearTimeout(desk.glideTimer);
    desk.glides.push(path);
    const seconds = (from: number, v: number, a: number, to: number) => {
      const d = Math.abs(to - from);
      const [sv, sa] = [Math.abs(v), Math.abs(a)];
      if (d === 0) return 0;
      return sa > 0 ? (-sv + Math.sqrt(sv * sv + 2 * sa * d)) / sa : d / sv;
    };
    const t = Math.max(
      seconds(path.fromX, path.velocityX, path.accelerationX, path.toX),
      seconds(path.fromY, path.velocityY, path.accelerationY, path.toY),
    );
    desk.glideTimer = setTimeout(() => {
      desk.moves.push([Math.round(path.toX), Math.round(path.toY)]);
      desk.outer = { x: Math.round(path.toX) * desk.factor, y: Math.round(path.toY) * desk.factor };
      desk.onGlideEnd?.(path.id, path.toX, path.toY);
    }, Math.ceil((t * 1000) / 33) * 33);
    return null;
  };
  const answer = async (command: string, args?: Record<string, number>) => {
    desk.calls.push([command, args]);
    if (desk.fail.has(command)) throw `${command} failed`;
    switch (command) {
      case "pet_work_area_at":
      case "pet_work_area":
      case "end_pet_drag":
        return { ...desk.area };
      case "system_idle_seconds":
        if (desk.idleDelayMs) await new Promise((resolve) => setTimeout(resolve, desk.idleDelayMs));
        return desk.idle;
      case "window_outer_position":
        return { ...desk.outer };
      case "window_scale_factor":
        return desk.factor;
      case "window_glide":
        return glide(args!);
      case "window_stop_glide":
        clearTimeout(desk.glideTimer);
        return null;
      case "window_set_position":
        clearTimeout(desk.glideTimer);
        desk.moves.push([args!.x, args!.y]);
        desk.outer = { x: args!.x * desk.factor, y: args!.y * desk.factor };
        return null;
      case "window_set_position_if_at":
        if (desk.hostMove) {
          desk.outer = { x: desk.hostMove.x * desk.factor, y: desk.hostMove.y * desk.factor };
          desk.hostMove = undefined;
        }
        if (Math.abs(desk.outer.x / desk.factor - args!.atX) >= 1 || Math.abs(desk.outer.y / desk.factor - args!.atY) >= 1) {
          desk.refused.push([args!.x, args!.y]);
          return false;
        }
        clearTimeout(desk.glideTimer);
        desk.moves.push([args!.x, args!.y]);
        desk.outer = { x: args!.x * desk.factor, y: args!.y * desk.factor };
        return true;
      default:
        return null;
    }
  };
  return { invoke: vi.fn(answer) };
});
vi.mock("../../../pages/shared/sounds", () => ({ playForEvent: vi.fn(), stopSound: vi.fn() }));

import { Animator } from "../../../pages/pet/animator";
import { Pet, type PetView } from "../../../pages/pet/behaviour";
import { Bubble } from "../../../pages/pet/bubble";
import { petSettingsKey, settingsKey } from "../../../pages/shared/settings";
import { playForEvent, stopSound } from "../../../pages/shared/sounds";
import { standardStates } from "./fixtures";

const windowSize = { width: 140, height: 196 };
const ground = 1040 - 196;
/** The window's size as the page sees it; a test may change it, as a resize does. */
let viewSize = windowSize;

interface Harness {
  pet: Pet;
  rows: number[];
  menu: { showing: boolean; at: [number, number] | null; hovered: [number, number] | null };
  bubbleText(): string | null;
  draws: number[];
  sounds(): string[];
}

/** Random draws, in order; 0 once the list runs out (shortest idle wait and sit). */
let draws: number[] = [];

async function startPet(options: { id?: string; scale?: number } = {}): Promise<Harness> {
  document.body.innerHTML = '<div id="bubble"><span id="bubble-text"></span></div>';
  const bubbleElement = document.getElementById("bubble")!;
  const rows: number[] = [];
  const menu = { showing: false, at: null as [number, number] | null, hovered: null as [number, number] | null };
  const view: PetView = {
    windowSize: () => viewSize,
    spriteRect: () => ({ x: 2.8, y: 50.4, width: 134.4, height: 145.6 }),
    setDragging: () => undefined,
    releasePointer: () => undefined,
    showMenu: (x, y) => {
      menu.showing = true;
      menu.at = [x, y];
    },
    hideMenu: () => {
      const was = menu.showing;
      menu.showing = false;
      menu.hovered = null;
      return was;
    },
    menuShowing: () => menu.showing,
    hoverMenu: (x, y) => {
      menu.hovered = [x, y];
    },
  };
  const id = options.id ?? "kivro";
  const pet = new Pet(
    id,
    options.scale ?? 1,
    new Animator(standardStates, (row) => rows.push(row)),
    new Bubble(bubbleElement, document.getElementById("bubble-text")!, id),
    view,
    () => draws.shift() ?? 0,
    () => Date.now(),
  );
  desk.onGlideEnd = (glide, x, y) => pet.glideEnded(glide, x, y);
  await pet.begin();
  return {
    pet,
    rows,
    menu,
    draws,
    bubbleText: () => (bubbleElement.classList.contains("show") ? bubbleElement.textContent : null),
    sounds: () => vi.mocked(playForEvent).mock.calls.map(([key]) => key),
  };
}

const called = (command: string) => desk.calls.filter(([name]) => name === command);
const lastRow = (h: Harness) => h.rows[h.rows.length - 1];

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  localStorage.clear();
  draws = [];
  desk.outer = { x: 600, y: ground };
  desk.factor = 1;
  desk.area = { x: 0, y: 0, width: 1920, height: 1040 };
  desk.idle = 0;
  desk.idleDelayMs = 0;
  desk.fail.clear();
  desk.calls = [];
  desk.moves = [];
  desk.refused = [];
  desk.hostMove = undefined;
  desk.glides = [];
  clearTimeout(desk.glideTimer);
  viewSize = windowSize;
});
afterEach(() => vi.useRealTimers());

describe("start-up", () => {
  it("stands a pet within 6 px of the ground exactly on the ground line, without a fall", async () => {
    desk.outer = { x: 2000, y: ground - 5 };
    const h = await startPet();
    expect(h.pet.state).toBe("idle");
    expect(desk.moves).toEqual([[1780, ground]]);
    expect(h.sounds()).toEqual([]);
    expect(called("pet_work_area_at")[0][1]).toEqual({ x: 2070, y: ground - 5 + 98 });
  });

  it("reads the position in logical pixels and keeps it unrounded", async () => {
    desk.factor = 1.5;
    desk.outer = { x: 901, y: ground * 1.5 };
    const h = await startPet();
    expect(h.pet.position).toEqual({ x: 901 / 1.5, y: ground });
    expect(desk.moves).toEqual([[601, ground]]);
  });

  it("falls to the ground, plays drop on landing, and idles after a short fall", async () => {
    desk.outer = { x: 600, y: ground - 300 };
    const h = await startPet();
    expect(h.pet.state).toBe("fall");
    expect(h.sounds()).toEqual([]);
    await vi.advanceTimersByTimeAsync(33 * 15);
    expect(h.pet.state).toBe("land");
    expect(h.pet.position.y).toBe(ground);
    expect(h.sounds()).toEqual(["drop"]);
    await vi.advanceTimersByTimeAsync(120 + 140 + 240);
    expect(h.pet.state).toBe("idle");
  });

  it("hands the host a 500 px drop as one path, and lands when the host reports it down (19 ticks)", async () => {
    desk.outer = { x: 600, y: ground - 500 };
    const h = await startPet();
    expect(desk.glides).toEqual([
      expect.objectContaining({ fromX: 600, fromY: ground - 500, toX: 600, toY: ground, velocityY: 0, accelerationY: 2600 }),
    ]);
    await vi.advanceTimersByTimeAsync(33 * 9);
    expect(h.pet.state).toBe("fall");
    // Halfway through the fall's time the window has covered a quarter of the way, as the host moves it.
    expect(h.pet.position.y).toBeCloseTo(ground - 500 + 0.5 * 2600 * 0.297 ** 2, 5);
    await vi.advanceTimersByTimeAsync(33 * 9);
    expect(h.pet.state).toBe("fall");
    await vi.advanceTimersByTimeAsync(33);
    expect(h.pet.state).toBe("land");
    expect(desk.moves).toEqual([[600, ground]]);
  });

  it("cries after a fall of more than 0.45 of the work area's height", async () => {
    desk.outer = { x: 600, y: ground - 480 };
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(33 * 19 + 499);
    expect(h.pet.state).toBe("land");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pet.state).toBe("cry");
    expect(h.bubbleText()).toBe("I'm hurt \u{1F622}");
    expect(h.sounds()).toEqual(["drop", "cry"]);
    await vi.advanceTimersByTimeAsync(3 * 1220 - 1);
    expect(h.pet.state).toBe("cry");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pet.state).toBe("idle");
  });

  it("falls straight down at the clamped x", async () => {
    desk.outer = { x: -50, y: 100 };
    await startPet();
    expect(desk.glides).toEqual([expect.objectContaining({ fromX: 0, toX: 0, velocityX: 0, accelerationX: 0 })]);
  });

  it("keeps the first work area when neither work area question is answered", async () => {
    desk.fail.add("pet_work_area_at").add("pet_work_area");
    desk.outer = { x: 600, y: 800 - 196 };
    const h = await startPet();
    expect(h.pet.workArea).toEqual({ x: 0, y: 0, width: 1280, height: 800 });
    expect(h.pet.state).toBe("idle");
  });

  it("cannot start without its window's position", async () => {
    desk.fail.add("window_outer_position");
    await expect(startPet()).rejects.toBe("window_outer_position failed");
  });
});

describe("a new window size", () => {
  // The size at scale 1.5: the host has resized the window and moved it to stand on the ground at that size.
  const grown = { width: 288, height: 405 };
  const grownGround = 1040 - 405;

  it("stands a standing pet on the new ground line, at an x clamped for the new width", async () => {
    desk.outer = { x: 1800, y: ground };
    const h = await startPet();
    desk.moves = [];
    viewSize = grown;
    await h.pet.resized();
    expect(desk.moves).toEqual([[1920 - 288, grownGround]]);
    expect(h.pet.state).toBe("idle");
    expect(h.sounds()).toEqual([]);
  });

  it("stands where the host moved the window, not where the page last put it", async () => {
    // The host resizes around the bottom centre and moves the window before reloading the page; the old page
    // may hear of the new size first.
    viewSize = grown;
    desk.outer = { x: 1015, y: grownGround };
    const h = await startPet();
    expect(h.pet.state).toBe("idle");
    desk.moves = [];
    viewSize = windowSize;
    desk.outer = { x: 1089, y: ground };
    await h.pet.resized();
    expect(desk.moves).toEqual([[1089, ground]]);
    expect(h.pet.position).toEqual({ x: 1089, y: ground });
  });

  it("never puts back a window the host moved after the page read it, and stands where the host put it", async () => {
    // The page read the window just before the host resized the pet again and moved it.
    desk.outer = { x: 1089, y: ground };
    desk.hostMove = { x: 1063, y: ground - 20 };
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(0);
    expect(desk.refused).toEqual([[1089, ground]]);
    expect(desk.moves).toEqual([[1063, ground]]);
    expect(h.pet.position).toEqual({ x: 1063, y: ground });
  });

  it("keeps the place it knows when the host cannot tell where the window is", async () => {
    desk.outer = { x: 1800, y: ground };
    const h = await startPet();
    desk.fail.add("window_outer_position");
    desk.moves = [];
    viewSize = grown;
    await h.pet.resized();
    expect(desk.moves).toEqual([[1920 - 288, grownGround]]);
  });

  it("ends, without a landing, a fall that only the old size began", async () => {
    // The page started before the new size reached it: the window's new top looked like a point in the air.
    desk.outer = { x: 600, y: grownGround };
    const h = await startPet();
    expect(h.pet.state).toBe("fall");
    await vi.advanceTimersByTimeAsync(33 * 2);
    viewSize = grown;
    await h.pet.resized();
    expect(h.pet.state).toBe("idle");
    expect(desk.moves.at(-1)).toEqual([600, grownGround]);
    const moves = desk.moves.length;
    await vi.advanceTimersByTimeAsync(33 * 20);
    expect(desk.moves.slice(moves).every(([, y]) => y === grownGround)).toBe(true);
    expect(h.sounds()).toEqual([]);
  });

  it("lets a fall from above the new ground go on to it", async () => {
    desk.outer = { x: 600, y: 100 };
    const h = await startPet();
    viewSize = grown;
    await h.pet.resized();
    expect(h.pet.state).toBe("fall");
    await vi.advanceTimersByTimeAsync(33 * 40);
    expect(h.pet.position.y).toBe(grownGround);
    expect(h.sounds()[0]).toBe("drop");
  });

  it("leaves a carried pet where the pointer holds it", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 70, 150, 670, ground + 150);
    h.pet.pointerMove(1, 90, 120, 690, ground + 120);
    expect(h.pet.state).toBe("dragged");
    desk.moves = [];
    viewSize = grown;
    await h.pet.resized();
    expect(desk.moves).toEqual([]);
  });
});

describe("idle decisions", () => {
  it.each([
    [true, 0.49, "walk"],
    [true, 0.5, "sit"],
    [true, 0.74, "sit"],
    [true, 0.75, "idle"],
    [false, 0.1, "sit"],
    [false, 0.8, "idle"],
  ])("with wander %s, a draw of %d leads to %s", async (wander, r, expected) => {
    localStorage.setItem(settingsKey, JSON.stringify({ wander }));
    draws = [0.5, r, 0.5, 0.5];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(5750);
    expect(h.pet.state).toBe(expected);
  });

  it("waits 3.5 to 8 s and asks the work area at the window's centre first", async () => {
    draws = [1, 0.9];
    const h = await startPet();
    desk.calls = [];
    await vi.advanceTimersByTimeAsync(7999);
    expect(desk.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(desk.calls.map(([name]) => name)).toEqual(["pet_work_area_at", "system_idle_seconds"]);
    expect(h.pet.state).toBe("idle");
  });

  it("does not walk when the work area is narrower than the window plus 40 px", async () => {
    desk.area = { x: 0, y: 0, width: 179, height: 1040 };
    desk.outer = { x: 0, y: ground };
    draws = [0, 0.1, 0.9, 0.9];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500);
    expect(h.pet.state).toBe("idle");
  });

  it("falls asleep after 300 s without input and wakes within 2 s of input", async () => {
    desk.idle = 300;
    const h = await startPet();
    h.pet.battery({ kind: "full", percent: 100 });
    await vi.advanceTimersByTimeAsync(2 * 840 + 3500);
    expect(h.pet.state).toBe("sleep");
    expect(h.bubbleText()).toBeNull();
    expect(lastRow(h)).toBe(6);
    desk.idle = 2.5;
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.pet.state).toBe("idle");
    expect(h.sounds()).toEqual(["full"]);
  });

  it("keeps sleeping while the user is away, and never sleeps when the idle time cannot be read", async () => {
    desk.idle = 400;
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500 + 10 * 2000);
    expect(h.pet.state).toBe("sleep");
    desk.fail.add("system_idle_seconds");
    await vi.advanceTimersByTimeAsync(2000);
    expect(h.pet.state).toBe("idle");
  });

  it("drops a decision whose answers arrive after the pet was clicked", async () => {
    desk.idleDelayMs = 100;
    draws = [0, 0.1];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3550);
    expect(called("system_idle_seconds")).toHaveLength(1);
    h.pet.pointerDown(1, 50, 100, 650, 900);
    h.pet.pointerUp(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(h.pet.state).toBe("wave");
    expect(draws).toEqual([0.1]);
  });
});

describe("walking", () => {
  it("walks on the ground line to its target, then idles", async () => {
    draws = [0, 0.1, 0.5, 0];
    const h = await startPet();
    desk.moves = [];
    await vi.advanceTimersByTimeAsync(3500);
    expect(h.pet.state).toBe("walk");
    expect(lastRow(h)).toBe(1);
    await vi.advanceTimersByTimeAsync(33 * Math.ceil(140 / 1.518));
    expect(h.pet.state).toBe("idle");
    expect(h.pet.position).toEqual({ x: 740, y: ground });
    // One path for the whole walk, at 46 px/s; the page said nothing more until the host reported the end.
    expect(desk.glides).toEqual([
      expect.objectContaining({ fromX: 600, fromY: ground, toX: 740, toY: ground, velocityY: 0, accelerationX: 0 }),
    ]);
    expect(desk.glides[0].velocityX).toBeCloseTo(46, 5);
    expect(desk.moves).toEqual([[740, ground]]);
  });

  it("turns round with chance 0.3 and walks left", async () => {
    draws = [0, 0.1, 0.2, 0];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500 + 33 * 93);
    expect(h.rows).toContain(2);
    expect(h.pet.position.x).toBe(460);
  });

  it("stops where it is when wandering is switched off", async () => {
    draws = [0, 0.1, 0.5, 1];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500 + 33 * 10);
    h.pet.wanderChanged(true);
    expect(h.pet.state).toBe("walk");
    h.pet.wanderChanged(false);
    expect(h.pet.state).toBe("idle");
    const stoppedAt = h.pet.position.x;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pet.position.x).toBe(stoppedAt);
  });
});

describe("click and carry", () => {
  it("waves at a click with the bubble and the click sound, then idles", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerMove(1, 62, 102, 662, 946);
    h.pet.pointerUp(1);
    expect(h.pet.state).toBe("wave");
    expect(h.bubbleText()).toBe("Hey \u{1F44B}");
    expect(h.sounds()).toEqual(["click"]);
    expect(called("start_pet_drag")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1399);
    expect(h.pet.state).toBe("wave");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pet.state).toBe("idle");
    expect(h.bubbleText()).toBe("Hey \u{1F44B}");
    await vi.advanceTimersByTimeAsync(200);
    expect(h.bubbleText()).toBeNull();
  });

  it("waves without a bubble when this pet's bubbles are off", async () => {
    localStorage.setItem(petSettingsKey, JSON.stringify({ kivro: { greet: false } }));
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerUp(1);
    expect(h.pet.state).toBe("wave");
    expect(h.bubbleText()).toBeNull();
    expect(h.sounds()).toEqual(["click"]);
  });

  it("starts a carry after 4 px and ends it with a fall from where the host put the window", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerMove(1, 62, 103, 662, 947);
    expect(h.pet.state).toBe("idle");
    h.pet.pointerMove(1, 60, 104, 660, 948);
    expect(h.pet.state).toBe("dragged");
    expect(lastRow(h)).toBe(3);
    expect(h.bubbleText()).toBe("Leave me! \u{1F620}");
    expect(h.sounds()).toEqual(["pickup"]);
    expect(called("start_pet_drag")).toEqual([["start_pet_drag", { grabX: 60, grabY: 100 }]]);

    h.pet.pointerMove(1, 60, 104, 300, 300);
    await vi.advanceTimersByTimeAsync(20000);
    expect(h.pet.state).toBe("dragged");
    expect(h.bubbleText()).toBe("Leave me! \u{1F620}");

    desk.outer = { x: 240, y: 200 };
    h.pet.dragEnded();
    expect(h.bubbleText()).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(called("end_pet_drag")).toHaveLength(1);
    expect(h.pet.state).toBe("fall");
    await vi.advanceTimersByTimeAsync(33 * 30);
    expect(h.pet.position).toEqual({ x: 240, y: ground });
    expect(h.sounds()).toEqual(["pickup", "drop"]);
  });

  it("ends a carry once, whichever release comes first", async () => {
    const h = await startPet();
    h.pet.pointerDown(7, 60, 100, 660, 944);
    h.pet.pointerMove(7, 60, 100, 670, 944);
    h.pet.pointerUp(3);
    expect(h.pet.state).toBe("dragged");
    h.pet.pointerUp(7);
    h.pet.dragEnded();
    await vi.advanceTimersByTimeAsync(0);
    expect(called("end_pet_drag")).toHaveLength(1);
  });

  it("puts a pet dropped 3 px above the ground on it with the drop sound and no fall", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerMove(1, 60, 100, 660, 940);
    desk.outer = { x: 500, y: ground - 3 };
    h.pet.pointerUp(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pet.state).toBe("idle");
    expect(h.pet.position).toEqual({ x: 500, y: ground });
    expect(h.sounds()).toEqual(["pickup", "drop"]);
  });

  it("asks the work area at the window's centre when the drop point's work area is not answered", async () => {
    const h = await startPet();
    desk.fail.add("end_pet_drag");
    desk.area = { x: 1920, y: 0, width: 1280, height: 1024 };
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerMove(1, 60, 100, 660, 930);
    desk.outer = { x: 2500, y: 300 };
    h.pet.dragEnded();
    await vi.advanceTimersByTimeAsync(0);
    expect(called("pet_work_area_at").at(-1)![1]).toEqual({ x: 2570, y: 398 });
    await vi.advanceTimersByTimeAsync(33 * 30);
    expect(h.pet.position).toEqual({ x: 2500, y: 1024 - 196 });
  });

  it("ignores a click while the pet is in the air", async () => {
    desk.outer = { x: 600, y: 100 };
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 200);
    h.pet.pointerUp(1);
    expect(h.pet.state).toBe("fall");
  });
});

describe("petting", () => {
  const rub = (pet: Pet, xs: number[]) => xs.forEach((x) => pet.cursor(x, 120));

  it("makes the pet happy once for three reversals, not again while it is happy", async () => {
    const h = await startPet();
    rub(h.pet, [50, 70, 50, 70, 50]);
    expect(h.pet.state).toBe("happy");
    expect(h.bubbleText()).toBe("Yeah! \u{1F604}");
    expect(h.sounds()).toEqual(["hover"]);
    rub(h.pet, [70, 50, 70, 50, 70, 50]);
    expect(h.sounds()).toEqual(["hover"]);
    await vi.advanceTimersByTimeAsync(2 * 840);
    expect(h.pet.state).toBe("idle");
  });

  it("does not count rubbing with the button held on the pet", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 60, 120, 660, 964);
    for (const x of [50, 70, 50, 70, 50, 70]) h.pet.pointerMove(1, x, 120, 660, 964);
    expect(h.pet.state).toBe("idle");
  });

  it("does not count movement outside the sprite", async () => {
    const h = await startPet();
    rub(h.pet, [0, 2, 0, 2, 0, 2, 0]);
    h.pet.cursor(50, 20);
    h.pet.cursor(70, 20);
    h.pet.cursor(50, 20);
    h.pet.cursor(70, 20);
    expect(h.pet.state).toBe("idle");
  });
});

describe("menu", () => {
  it("opens on a sleeping pet, stops its sound, idles, and closes after 5 s", async () => {
    desk.idle = 500;
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500);
    expect(h.pet.state).toBe("sleep");
    expect(h.pet.openMenu(70, 150)).toBe(true);
    expect(h.pet.state).toBe("menu");
    expect(h.menu.at).toEqual([70, 150]);
    expect(lastRow(h)).toBe(0);
    expect(stopSound).toHaveBeenCalled();
    desk.idle = 0;
    await vi.advanceTimersByTimeAsync(4999);
    expect(h.pet.state).toBe("menu");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.menu.showing).toBe(false);
    expect(h.pet.state).toBe("idle");
  });

  it("does not open while the pet falls", async () => {
    desk.outer = { x: 600, y: 100 };
    const h = await startPet();
    expect(h.pet.openMenu(70, 150)).toBe(false);
    expect(h.menu.showing).toBe(false);
    expect(h.pet.state).toBe("fall");
  });

  it("marks the item under the cursor, and closes when the cursor leaves the window", async () => {
    const h = await startPet();
    h.pet.openMenu(70, 150);
    h.pet.cursor(40, 120);
    expect(h.menu.hovered).toEqual([40, 120]);
    h.pet.cursor(-1, -1);
    expect(h.menu.showing).toBe(false);
    expect(h.pet.state).toBe("idle");
  });

  it.each([
    ["remove", "hide_pet"],
    ["openSettings", "open_pet_settings"],
  ] as const)("%s closes the menu and calls %s with the pet's id", async (item, command) => {
    const h = await startPet({ id: "mochi" });
    h.pet.openMenu(70, 150);
    h.pet[item]();
    expect(h.menu.showing).toBe(false);
    expect(h.pet.state).toBe("idle");
    expect(called(command)).toEqual([[command, { id: "mochi" }]]);
  });

  it("does not let petting or the battery interrupt it", async () => {
    const h = await startPet();
    h.pet.openMenu(70, 150);
    h.pet.battery({ kind: "low", percent: 20 });
    for (const x of [50, 70, 50, 70, 50]) h.pet.cursor(x, 120);
    expect(h.pet.state).toBe("menu");
  });
});

describe("battery", () => {
  it.each([
    ["low", 20, {}, "Battery low \u{1FAAB} 20%", 9, 3 * 1220],
    ["low", 10, { batteryPct: false }, "Battery low \u{1FAAB}", 9, 3 * 1220],
    ["charging", 45, {}, "Charging \u{1F50C} 45%", 8, 2 * 840],
    ["charging", 45, { chargingPct: false }, "Charging \u{1F50C}", 8, 2 * 840],
    ["full", 100, {}, "All charged up! \u{1F50B}", 8, 2 * 840],
  ])("%s at %d%% with %j shows %j", async (kind, percent, settings, text, row, playMs) => {
    localStorage.setItem(settingsKey, JSON.stringify(settings));
    const h = await startPet();
    h.pet.battery({ kind, percent });
    expect(h.bubbleText()).toBe(text);
    expect(lastRow(h)).toBe(row);
    expect(h.sounds()).toEqual([kind]);
    await vi.advanceTimersByTimeAsync(playMs - 1);
    expect(h.pet.state).not.toBe("idle");
    await vi.advanceTimersByTimeAsync(1);
    expect(h.pet.state).toBe("idle");
  });

  it("keeps the battery bubble for 3.5 s", async () => {
    const h = await startPet();
    h.pet.battery({ kind: "low", percent: 20 });
    await vi.advanceTimersByTimeAsync(3499);
    expect(h.bubbleText()).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.bubbleText()).toBeNull();
  });

  it("is ignored while the pet is carried, and heard again after the landing", async () => {
    const h = await startPet();
    h.pet.pointerDown(1, 60, 100, 660, 944);
    h.pet.pointerMove(1, 60, 100, 660, 930);
    h.pet.battery({ kind: "low", percent: 20 });
    expect(h.pet.state).toBe("dragged");
    h.pet.pointerUp(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.pet.state).toBe("idle");
    h.pet.battery({ kind: "low", percent: 20 });
    expect(h.pet.state).toBe("cry");
  });

  it("ends a walk", async () => {
    draws = [0, 0.1, 0.5, 1];
    const h = await startPet();
    await vi.advanceTimersByTimeAsync(3500 + 330);
    expect(h.pet.state).toBe("walk");
    h.pet.battery({ kind: "charging", percent: 50 });
    const x = h.pet.position.x;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.pet.state).toBe("happy");
    expect(h.pet.position.x).toBe(x);
  });
});
