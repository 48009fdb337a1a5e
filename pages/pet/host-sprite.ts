// The pet's frames drawn by the window's own sprite layer, under the transparent page: the page tells the host
// once per animation what to play (`pet_sprite`), and the host flips the frames on its own timer, so a frame
// change wakes neither this page nor its web process.

import { petSprite, petSpriteBounds, type SpriteAnimation } from "../shared/pet-commands";
import type { FramePlayer } from "./animator";
import type { Outline } from "./geometry";

export class HostSprite implements FramePlayer {
  /** The animation being sent, and the latest one asked for while it was: only the latest counts. */
  private sending = false;
  private next: SpriteAnimation | null = null;
  /** Settles once the layer has answered an animation: by then the window has its sheet. */
  private answered: Promise<void>;
  private markAnswered: () => void = () => undefined;

  constructor() {
    this.answered = new Promise((settle) => (this.markAnswered = settle));
  }

  /** Where each row of the sheet is drawn, as the layer read it when it cut the frames. */
  async rowBounds(): Promise<unknown> {
    await this.answered;
    return petSpriteBounds();
  }

  play(row: number, columns: number[], durationsMs: number[], loop: boolean): void {
    this.next = { row, frames: columns, durationsMs, loop };
    if (!this.sending) void this.send();
  }

  /** One request at a time, so that the host plays animations in the order they were asked for. */
  private async send(): Promise<void> {
    this.sending = true;
    while (this.next) {
      const animation = this.next;
      this.next = null;
      try {
        await petSprite(animation);
      } catch (error) {
        console.error("[pet] the sprite layer refused an animation", error);
      }
      this.markAnswered();
    }
    this.sending = false;
  }
}

/**
 * The outlines the sprite layer answers (`[{row, top, left, right}...]`); entries that are not whole rows with
 * finite bounds are left out.
 */
export function outlinesFrom(answer: unknown): Map<number, Outline> {
  const outlines = new Map<number, Outline>();
  if (!Array.isArray(answer)) return outlines;
  for (const entry of answer as Partial<Record<keyof Outline | "row", unknown>>[]) {
    const { row, top, left, right } = entry ?? {};
    if (!Number.isInteger(row) || ![top, left, right].every(Number.isFinite)) continue;
    outlines.set(row as number, { top: top as number, left: left as number, right: right as number });
  }
  return outlines;
}
