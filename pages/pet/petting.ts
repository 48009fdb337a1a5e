// Notices petting: the cursor rubbed back and forth over the sprite, without a button held on it.

export const turnDistance = 12; // px
export const turnsNeeded = 3;
export const turnWindowMs = 1400;

/** Follows one coordinate and reports when the movement turns back by at least `turnDistance`. */
class Axis {
  private dir = 0;
  private extreme: number;
  private readonly start: number;

  constructor(v: number) {
    this.extreme = v;
    this.start = v;
  }

  update(v: number): boolean {
    if (this.dir === 0) {
      if (Math.abs(v - this.start) >= turnDistance) this.dir = Math.sign(v - this.start);
      this.extreme = v;
      return false;
    }
    if ((v - this.extreme) * this.dir > 0) {
      this.extreme = v;
      return false;
    }
    if (Math.abs(v - this.extreme) < turnDistance) return false;
    this.dir = -this.dir;
    this.extreme = v;
    return true;
  }
}

export class PettingDetector {
  private axes: { x: Axis; y: Axis } | null = null;
  private turns: number[] = [];
  /** Set once petting made the pet happy, until the cursor leaves the sprite. */
  private petted = false;

  /**
   * Takes one cursor sample. `inside`: the point lies on the sprite; `pressed`: a press on the pet is in
   * progress; `happy`: the pet is in its happy state now. Answers true when the pet should get happy.
   */
  sample(x: number, y: number, nowMs: number, inside: boolean, pressed: boolean, happy: boolean): boolean {
    if (!inside || pressed) {
      this.axes = null;
      this.turns = [];
      if (!inside) this.petted = false;
      return false;
    }
    if (!this.axes) {
      this.axes = { x: new Axis(x), y: new Axis(y) };
      this.turns = [];
      return false;
    }
    if (this.axes.x.update(x) || this.axes.y.update(y)) this.turns.push(nowMs);
    this.turns = this.turns.filter((t) => nowMs - t <= turnWindowMs);
    if (this.turns.length < turnsNeeded) return false;
    this.turns = [];
    if (this.petted && happy) return false;
    this.petted = true;
    return true;
  }
}
