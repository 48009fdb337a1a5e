// Plays the manifest's animations frame by frame, each frame for its own time. One timer at a time: starting
// an animation cancels the one playing together with its pending completion. Nothing runs between frames.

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

export class Animator {
  private timer: ReturnType<typeof setTimeout> | undefined;

  /** `draw` shows one cell of the sheet: its row and its column. */
  constructor(
    private readonly states: States,
    private readonly draw: (row: number, column: number) => void,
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
    const show = (frame: number): void => {
      this.draw(row, frame);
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
