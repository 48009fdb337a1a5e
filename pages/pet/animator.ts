// Plays the manifest's animations, each frame for its own time: frame by frame into the page's own drawing, or
// handed whole to a player that flips the frames itself. One timer at a time: starting an animation cancels the
// one playing together with its pending completion. Nothing runs between frames.

export interface Animation {
  row: number;
  frames: number;
  durationsMs?: unknown[];
}

export type States = Record<string, Animation | undefined>;

export const defaultFrameMs = 120;

export interface PlayOptions {
  first?: number;
  last?: number;
  once?: boolean;
  done?: () => void;
}

/** The frame count the player uses: a missing or broken count is one frame. */
export function frameCount(animation: Animation): number {
  return Number.isFinite(animation.frames) && animation.frames >= 1 ? Math.floor(animation.frames) : 1;
}

export function sheetRow(animation: Animation): number {
  return Number.isFinite(animation.row) ? animation.row : 0;
}

function frameTime(animation: Animation, frame: number): number {
  const time = Array.isArray(animation.durationsMs) ? animation.durationsMs[frame] : undefined;
  // A zero or negative time would spin the page; it counts as missing like a non-number.
  return typeof time === "number" && time > 0 && Number.isFinite(time) ? time : defaultFrameMs;
}

function lookUp(states: States, name: string): Animation | undefined {
  const own = (key: string) =>
    Object.prototype.hasOwnProperty.call(states, key) && typeof states[key] === "object" && states[key] !== null
      ? states[key]
      : undefined;
  return own(name) ?? own("idle");
}

/**
 * Plays whole animations itself (the window's sprite layer): handed the row's columns and each one's time when an
 * animation starts, it flips the frames on its own; a loop starts again after the last, else the last stays.
 */
export interface FramePlayer {
  play(row: number, columns: number[], durationsMs: number[], loop: boolean): void;
}

/** Draws one cell of the sheet: its row and its column. */
export type DrawFrame = (row: number, column: number) => void;

export class Animator {
  private timer: ReturnType<typeof setTimeout> | undefined;

  /**
   * `show` either draws each frame as it comes (the page's own drawing) or plays whole animations; with a
   * player the page keeps only the timing that behaviour waits on (the end of an animation played once).
   */
  constructor(
    private readonly states: States,
    private readonly show: DrawFrame | FramePlayer,
  ) {}

  stop(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  /** Plays `name` (or `idle` when the pet has no such animation; the last frame stays when it has neither). */
  play(name: string, options: PlayOptions = {}): void {
    this.stop();
    const animation = lookUp(this.states, name);
    if (!animation) {
      // Nothing to show; a play once still ends, so the state waiting for it does not hang.
      if (options.once) this.timer = setTimeout(() => options.done?.(), defaultFrameMs);
      return;
    }
    const count = frameCount(animation);
    const row = sheetRow(animation);
    const end = Math.min(count - 1, options.last ?? Number.POSITIVE_INFINITY);
    // A range that starts past its end (a landing on a `fall` of fewer than 3 frames) shows the end frame,
    // so that a play once still completes.
    const first = Math.min(Math.max(0, options.first ?? 0), end);
    if (typeof this.show !== "function") {
      const columns = Array.from({ length: end - first + 1 }, (_, i) => first + i);
      const times = columns.map((column) => frameTime(animation, column));
      this.show.play(row, columns, times, !options.once);
      if (options.once) {
        const total = times.reduce((sum, time) => sum + time, 0);
        this.timer = setTimeout(() => {
          this.timer = undefined;
          options.done?.();
        }, total);
      }
      return;
    }
    const draw = this.show;
    const show = (frame: number): void => {
      draw(row, frame);
      const time = frameTime(animation, frame);
      if (frame === end && options.once) {
        this.timer = setTimeout(() => {
          this.timer = undefined;
          options.done?.();
        }, time);
        return;
      }
      const next = frame === end ? first : frame + 1;
      this.timer = setTimeout(() => show(next), time);
    };
    show(first);
  }

  /** Plays `name` once, `times` times in all, then runs `then`. */
  playTimes(name: string, times: number, then: () => void): void {
    let left = times;
    const once = (): void =>
      this.play(name, {
        once: true,
        done: () => {
          left -= 1;
          if (left > 0) once();
          else then();
        },
      });
    once();
  }
}
