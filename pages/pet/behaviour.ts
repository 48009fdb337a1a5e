// The pet's behaviour: the state machine that idles, sits, walks along the bottom of the work area, sleeps
// while the user is away, falls back to the ground, and reacts to clicks, petting, carrying, its menu and the
// battery. It decides where its own window goes: a walk or a fall is handed to the host whole, as a path the host
// moves the window along on its own clock (`glide`), so the page sleeps until the window arrives; while carried,
// the host follows the pointer. DOM details stay behind `PetView`, so the whole machine runs under test with fake
// timers and a mocked host.

import {
  endPetDrag,
  type GlidePath,
  hidePet,
  openPetSettings,
  petWorkArea,
  petWorkAreaAt,
  startPetDrag,
  systemIdleSeconds,
  windowGlide,
  windowOuterPosition,
  windowScaleFactor,
  windowSetPosition,
  windowSetPositionIfAt,
  windowStopGlide,
} from "../shared/pet-commands";
import { loadSettings } from "../shared/settings";
import { playForEvent, stopSound } from "../shared/sounds";
import type { Animator } from "./animator";
import { batteryBubbleMs, type BubbleOptions } from "./bubble";
import type { MessageKey } from "../shared/vocab";
import {
  type Rect,
  type Size,
  type WalkPlan,
  clampX,
  fallAcceleration,
  firstWorkArea,
  groundLine,
  groundTolerance,
  inRect,
  longFallShare,
  movementTickMs,
  planWalk,
} from "./geometry";
import { PettingDetector } from "./petting";

export type PetState =
  | "idle"
  | "walk"
  | "sit"
  | "sleep"
  | "wave"
  | "happy"
  | "cry"
  | "dragged"
  | "fall"
  | "land"
  | "menu";

export const sleepAfterSeconds = 300;
export const wakeBelowSeconds = 3;
export const sleepPollMs = 2000;
export const carryThreshold = 4;
export const menuCloseMs = 5000;

export interface BubbleLike {
  show(key: MessageKey, options?: BubbleOptions): void;
  hide(): void;
  stickyShowing(): boolean;
}

export interface PetView {
  /** The window's inner size in CSS px (the pet's size while the page does not know it). */
  windowSize(): Size;
  /** The sprite element's rectangle in the window. */
  spriteRect(): Rect;
  setDragging(on: boolean): void;
  releasePointer(pointerId: number): void;
  /** Shows the menu placed for a pointer at (x, y). */
  showMenu(x: number, y: number): void;
  /** Hides the menu and clears its hover marks; answers whether it was showing. */
  hideMenu(): boolean;
  menuShowing(): boolean;
  /** Marks the menu item under (x, y). */
  hoverMenu(x: number, y: number): void;
}

interface Press {
  pointerId: number;
  grabX: number;
  grabY: number;
  startX: number;
  startY: number;
  moved: boolean;
}

export interface BatteryPayload {
  kind: string;
  percent: number;
}

const uniform = (random: () => number, low: number, high: number) => low + random() * (high - low);
const busyStates: ReadonlySet<PetState> = new Set(["dragged", "fall", "land", "menu"]);

/** Where a window on `path` stands `seconds` after the start: as the host moves it, each axis stopping at its end. */
export function glidePoint(path: GlidePath, seconds: number): { x: number; y: number } {
  const axis = (from: number, velocity: number, acceleration: number, to: number): number => {
    if (from === to) return to;
    const value = from + velocity * seconds + 0.5 * acceleration * seconds * seconds;
    return (value - to) * Math.sign(to - from) >= 0 ? to : value;
  };
  return {
    x: axis(path.fromX, path.velocityX, path.accelerationX, path.toX),
    y: axis(path.fromY, path.velocityY, path.accelerationY, path.toY),
  };
}

interface Glide {
  path: GlidePath;
  /** `now()` at the start. */
  started: number;
  arrived: () => void;
}

export class Pet {
  state: PetState = "idle";
  workArea: Rect = { ...firstWorkArea };

  /** Where the window stands, unrounded; while it glides, where the host has it now. */
  get position(): { x: number; y: number } {
    if (!this.glide) return this.placed;
    return glidePoint(this.glide.path, Math.max(0, this.now() - this.glide.started) / 1000);
  }

  set position(point: { x: number; y: number }) {
    this.placed = point;
  }

  private placed = { x: 0, y: 0 };
  private glide: Glide | null = null;
  private glides = 0;
  /** Raised at every move the page asks of the host. */
  private moves = 0;
  private stateTimer: ReturnType<typeof setTimeout> | undefined;
  private menuTimer: ReturnType<typeof setTimeout> | undefined;
  private press: Press | null = null;
  private readonly petting = new PettingDetector();
  /** Raised at every change of state, so that an answer arriving after a change is dropped. */
  private epoch = 0;

  constructor(
    readonly id: string,
    readonly scale: number,
    private readonly animator: Animator,
    private readonly bubble: BubbleLike,
    private readonly view: PetView,
    private readonly random: () => number = Math.random,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // ---- start-up -------------------------------------------------------------------------------------

  /** Reads where the window is, finds the ground, and falls to it or stands on it. Throws when the window cannot be read. */
  async begin(): Promise<void> {
    await this.readPosition();
    await this.refreshWorkArea();
    if (this.position.y < this.ground() - groundTolerance) this.startFall();
    else {
      this.standWhereRead();
      this.enterIdle();
    }
  }

  /**
   * The window took a new size. The host resizes a pet around the middle of its bottom edge, moving it, and then
   * reloads its page: this page may hear of the new size before its reload, and the reloaded page may start
   * before the new size reaches it, its ground line then the old size's. So the window's place is read again
   * (where this page last put it is not where the host has it now), a pet that stands (or was only settling)
   * takes the new ground line there, and a fall that the old size began aims at the new one; a carried pet
   * keeps following the pointer. Resolves once the pet stands or falls anew.
   */
  async resized(): Promise<void> {
    if (this.state === "dragged") return;
    const epoch = this.epoch;
    try {
      await this.readPosition();
      // The host ended any glide as it moved the window; what follows starts the next one or stands still.
      this.glide = null;
    } catch {
      // the last known place stays
    }
    // Carried, clicked or otherwise moved on while the host answered: that wins.
    if (epoch !== this.epoch) return;
    if (this.state === "fall") {
      if (this.position.y < this.ground() - groundTolerance) return this.startFall();
      this.stopMotion();
      this.standWhereRead();
      return this.enterIdle();
    }
    this.standWhereRead();
  }

  // ---- geometry and the window --------------------------------------------------------------------

  private size(): Size {
    return this.view.windowSize();
  }

  ground(): number {
    return groundLine(this.workArea, this.size());
  }

  private clamp(x: number): number {
    return clampX(this.workArea, this.size(), x);
  }

  /** Moves the window onto the ground line, at its x clamped to the work area. */
  private standOnGround(): void {
    this.moveTo(this.clamp(this.position.x), this.ground());
  }

  /**
   * Stands the window on the ground line at the x it was just read at, unless the host has moved it since the
   * reading: then the window is read again and stood there, as long as nothing else has moved the pet on.
   */
  private standWhereRead(attempts = 3): void {
    const at = this.position;
    const x = this.clamp(at.x);
    const y = this.ground();
    this.glide = null;
    this.position = { x, y };
    const move = ++this.moves;
    // Another move or a carry since then knows better than a reading taken before it.
    const movedOn = () => move !== this.moves || this.state === "dragged";
    void windowSetPositionIfAt(Math.round(x), Math.round(y), at.x, at.y).then(
      async (moved) => {
        if (moved !== false || attempts <= 1 || movedOn()) return;
        try {
          await this.readPosition();
        } catch {
          return;
        }
        if (!movedOn()) this.standWhereRead(attempts - 1);
      },
      () => undefined,
    );
  }

  private async readPosition(): Promise<void> {
    const [outer, factor] = await Promise.all([windowOuterPosition(), windowScaleFactor()]);
    const f = factor > 0 ? factor : 1;
    this.position = { x: outer.x / f, y: outer.y / f };
  }

  /** Stores the position unrounded and moves the window to it rounded (ending a glide); a failed move is ignored. */
  moveTo(x: number, y: number): void {
    // The host ends the window's glide at the move.
    this.moves++;
    this.glide = null;
    this.position = { x, y };
    windowSetPosition(Math.round(x), Math.round(y)).catch(() => undefined);
  }

  /** The work area of the monitor at a point (the window's centre by default); kept as it was when both asks fail. */
  async refreshWorkArea(): Promise<void> {
    const { width, height } = this.size();
    const x = this.position.x + width / 2;
    const y = this.position.y + height / 2;
    try {
      this.workArea = await petWorkAreaAt(x, y);
    } catch {
      try {
        this.workArea = await petWorkArea();
      } catch {
        // the last work area stays
      }
    }
  }

  private async idleSeconds(): Promise<number> {
    try {
      const seconds = await systemIdleSeconds();
      return typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
    } catch {
      return 0;
    }
  }

  // ---- timers -------------------------------------------------------------------------------------

  private setState(state: PetState): void {
    this.state = state;
    this.epoch++;
  }

  /** Ends a glide where the window is now. */
  private stopMotion(): void {
    if (!this.glide) return;
    this.placed = this.position;
    this.glide = null;
    windowStopGlide().catch(() => undefined);
  }

  /**
   * Hands the host the window's path from `from` to `to`; `arrived` runs when the host reports the window there.
   * A glide the host refuses puts the window at the end at once.
   */
  private startGlide(from: { x: number; y: number }, to: { x: number; y: number }, velocity: { x: number; y: number },
    acceleration: { x: number; y: number }, arrived: () => void): void {
    const id = ++this.glides;
    const path: GlidePath = {
      id,
      fromX: from.x,
      fromY: from.y,
      velocityX: velocity.x,
      velocityY: velocity.y,
      accelerationX: acceleration.x,
      accelerationY: acceleration.y,
      toX: to.x,
      toY: to.y,
    };
    // A new glide takes the place of the one before in the host too.
    this.moves++;
    this.placed = from;
    this.glide = { path, started: this.now(), arrived };
    windowGlide(path).catch(() => {
      if (this.glide?.path.id !== id) return;
      this.moveTo(to.x, to.y);
      arrived();
    });
  }

  /** The host's `pet-glide-end`: the window of glide `id` arrived at (x, y). */
  glideEnded(id: number, x: number, y: number): void {
    const glide = this.glide;
    if (!glide || glide.path.id !== id) return;
    this.glide = null;
    this.position = { x, y };
    glide.arrived();
  }

  private setStateTimer(ms: number, then: () => void): void {
    clearTimeout(this.stateTimer);
    this.stateTimer = setTimeout(then, ms);
  }

  private cancelStateTimer(): void {
    clearTimeout(this.stateTimer);
    this.stateTimer = undefined;
  }

  private hideStickyBubble(): void {
    if (this.bubble.stickyShowing()) this.bubble.hide();
  }

  // ---- states -------------------------------------------------------------------------------------

  enterIdle(): void {
    this.stopMotion();
    this.setState("idle");
    this.hideStickyBubble();
    this.animator.play("idle");
    this.setStateTimer(uniform(this.random, 3500, 8000), () => void this.decide());
  }

  private async decide(): Promise<void> {
    if (this.state !== "idle") return;
    const epoch = this.epoch;
    await this.refreshWorkArea();
    const idle = await this.idleSeconds();
    // The pet was clicked, carried or otherwise moved on while the host answered: that wins.
    if (epoch !== this.epoch) return;
    if (idle >= sleepAfterSeconds) return this.enterSleep();
    const r = this.random();
    if (loadSettings().wander && r < 0.5) this.tryWalk();
    else if (r < 0.75) this.sit();
    else this.enterIdle();
  }

  private tryWalk(): void {
    const plan: WalkPlan | null = planWalk(this.workArea, this.size(), this.position.x, this.scale, this.random);
    if (!plan) return this.enterIdle();
    this.setState("walk");
    this.hideStickyBubble();
    this.animator.play(plan.direction === 1 ? "walk-right" : "walk-left");
    const ground = this.ground();
    const speed = (plan.step * 1000) / movementTickMs;
    this.startGlide({ x: this.position.x, y: ground }, { x: plan.target, y: ground }, { x: plan.direction * speed, y: 0 },
      { x: 0, y: 0 }, () => this.enterIdle());
  }

  private sit(): void {
    this.stopMotion();
    this.setState("sit");
    this.hideStickyBubble();
    this.animator.play("sit");
    this.setStateTimer(uniform(this.random, 8000, 16000), () => this.enterIdle());
  }

  private enterSleep(): void {
    this.stopMotion();
    this.setState("sleep");
    this.bubble.hide();
    this.animator.play("sleep");
    this.cancelStateTimer();
    const poll = (): void =>
      this.setStateTimer(sleepPollMs, async () => {
        if (this.state !== "sleep") return;
        const epoch = this.epoch;
        const idle = await this.idleSeconds();
        if (epoch !== this.epoch) return;
        if (idle < wakeBelowSeconds) this.enterIdle();
        else poll();
      });
    poll();
  }

  /** Falls from where the window is to the ground of the current work area; lands with `drop`. */
  startFall(): void {
    const startY = this.position.y;
    const ground = this.ground();
    if (ground - startY < groundTolerance) {
      this.standOnGround();
      playForEvent("drop", this.id);
      return this.enterIdle();
    }
    this.setState("fall");
    this.animator.play("fall", { first: 0, last: 1 });
    const x = this.clamp(this.position.x);
    const longFall = ground - startY > longFallShare * this.workArea.height;
    this.startGlide({ x, y: startY }, { x, y: ground }, { x: 0, y: 0 }, { x: 0, y: fallAcceleration }, () => {
      this.setState("land");
      playForEvent("drop", this.id);
      this.animator.play("fall", {
        first: 2,
        once: true,
        done: () => (longFall ? this.cry() : this.enterIdle()),
      });
    });
  }

  private react(state: "wave" | "happy" | "cry", key: MessageKey, sound: string, times: number): void {
    this.stopMotion();
    this.setState(state);
    this.cancelStateTimer();
    this.bubble.show(key);
    playForEvent(sound, this.id);
    this.animator.playTimes(state, times, () => this.enterIdle());
  }

  wave(): void {
    this.react("wave", "wave", "click", 2);
  }

  happy(): void {
    if (busyStates.has(this.state)) return;
    this.react("happy", "happy", "hover", 2);
  }

  cry(): void {
    this.react("cry", "cry", "cry", 3);
  }

  // ---- pointer: press, click, carry ------------------------------------------------------------------

  pointerDown(pointerId: number, clientX: number, clientY: number, screenX: number, screenY: number): void {
    this.press = { pointerId, grabX: clientX, grabY: clientY, startX: screenX, startY: screenY, moved: false };
  }

  /** A move of the pointer over the sprite (or captured by it). */
  pointerMove(pointerId: number, clientX: number, clientY: number, screenX: number, screenY: number): void {
    const press = this.press;
    if (press && press.pointerId === pointerId && !press.moved) {
      if (Math.hypot(screenX - press.startX, screenY - press.startY) >= carryThreshold) this.startCarry(press);
    }
    this.cursorSample(clientX, clientY);
  }

  private startCarry(press: Press): void {
    press.moved = true;
    this.stopMotion();
    this.cancelStateTimer();
    this.setState("dragged");
    this.view.setDragging(true);
    this.animator.play("dragged");
    this.bubble.show("dragged", { sticky: true });
    playForEvent("pickup", this.id);
    startPetDrag(press.grabX, press.grabY).catch(() => undefined);
  }

  /** Pointer up or cancel of the pressing pointer. */
  pointerUp(pointerId: number): void {
    if (this.press?.pointerId === pointerId) void this.release();
  }

  /** The host saw the mouse button go up during a carry of this window. */
  dragEnded(): void {
    if (this.press?.moved) void this.release();
  }

  private async release(): Promise<void> {
    const press = this.press;
    if (!press) return;
    this.press = null;
    this.view.setDragging(false);
    try {
      this.view.releasePointer(press.pointerId);
    } catch {
      // the capture may already be gone
    }
    if (!press.moved) {
      // A falling pet has no ground to wave on; every other state gives way to the wave.
      if (this.state !== "fall") this.wave();
      return;
    }
    this.bubble.hide();
    const dropArea = await endPetDrag().catch(() => null);
    await this.readPosition().catch(() => undefined);
    if (dropArea) this.workArea = dropArea;
    else await this.refreshWorkArea();
    this.startFall();
  }

  // ---- petting ------------------------------------------------------------------------------------

  /** A cursor position in the window, or (−1, −1) for a cursor that left it. */
  cursorSample(x: number, y: number): void {
    const inside = inRect(this.view.spriteRect(), x, y);
    if (this.petting.sample(x, y, this.now(), inside, this.press !== null, this.state === "happy")) this.happy();
  }

  /** A `pet-cursor` report for this window. */
  cursor(x: number, y: number): void {
    if (x < 0) this.closeMenu();
    else if (this.view.menuShowing()) this.view.hoverMenu(x, y);
    this.cursorSample(x, y);
  }

  // ---- menu ---------------------------------------------------------------------------------------

  /** A context-menu request on the sprite at (x, y); answers whether the menu opened. */
  openMenu(x: number, y: number): boolean {
    if (this.state === "dragged" || this.state === "fall" || this.state === "land") return false;
    this.stopMotion();
    this.cancelStateTimer();
    stopSound();
    this.bubble.hide();
    this.setState("menu");
    this.animator.play("idle");
    this.view.showMenu(x, y);
    clearTimeout(this.menuTimer);
    this.menuTimer = setTimeout(() => this.closeMenu(), menuCloseMs);
    return true;
  }

  closeMenu(): void {
    clearTimeout(this.menuTimer);
    this.menuTimer = undefined;
    if (this.view.hideMenu() && this.state === "menu") this.enterIdle();
  }

  openSettings(): void {
    this.closeMenu();
    openPetSettings(this.id).catch((error) => console.error("[pet] could not open settings", error));
  }

  remove(): void {
    this.closeMenu();
    hidePet(this.id).catch((error) => console.error("[pet] could not remove the pet", error));
  }

  // ---- host events --------------------------------------------------------------------------------

  battery(payload: BatteryPayload): void {
    if (busyStates.has(this.state)) return;
    const { kind, percent } = payload;
    const low = kind === "low";
    const animation = low ? "cry" : "happy";
    this.setState(animation);
    const key: MessageKey = low ? "batteryLow" : kind === "full" ? "full" : "charging";
    this.stopMotion();
    this.cancelStateTimer();
    const settings = loadSettings();
    const withLevel = (low && settings.batteryPct) || (kind === "charging" && settings.chargingPct);
    this.bubble.show(key, { timeMs: batteryBubbleMs, suffix: withLevel ? `${percent}%` : "" });
    playForEvent(kind, this.id);
    this.animator.playTimes(animation, low ? 3 : 2, () => this.enterIdle());
  }

  wanderChanged(wander: unknown): void {
    if (wander === false && this.state === "walk") this.enterIdle();
  }
}
