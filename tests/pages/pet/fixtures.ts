// The standard sheet's animations, as the default pet describes them.
export const standardStates = {
  idle: { row: 0, frames: 6, durationsMs: [280, 110, 110, 140, 140, 320] },
  "walk-right": { row: 1, frames: 8, durationsMs: [120, 120, 120, 120, 120, 120, 120, 220] },
  "walk-left": { row: 2, frames: 8, durationsMs: [120, 120, 120, 120, 120, 120, 120, 220] },
  dragged: { row: 3, frames: 4, durationsMs: [140, 140, 140, 140] },
  fall: { row: 4, frames: 5, durationsMs: [100, 100, 120, 140, 240] },
  sit: { row: 5, frames: 6, durationsMs: [200, 200, 200, 200, 200, 400] },
  sleep: { row: 6, frames: 6, durationsMs: [300, 300, 300, 300, 300, 500] },
  wave: { row: 7, frames: 4, durationsMs: [140, 140, 140, 280] },
  happy: { row: 8, frames: 6, durationsMs: [120, 120, 120, 120, 120, 240] },
  cry: { row: 9, frames: 8, durationsMs: [140, 140, 140, 140, 140, 140, 140, 240] },
};
