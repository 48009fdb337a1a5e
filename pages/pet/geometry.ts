// Pure geometry of a pet window on the desktop. Units: logical pixels for the desktop and the window,
// CSS pixels inside the window (the same thing in a pet page), sheet pixels for the sprite sheet.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The desktop assumed before the host has answered a work area. */
export const firstWorkArea: Readonly<Rect> = { x: 0, y: 0, width: 1280, height: 800 };

export const movementTickMs = 33;
export const walkSpeed = 46; // px per second at scale 1
export const fallAcceleration = 2600; // px per second squared
export const groundTolerance = 6;
export const longFallShare = 0.45;
export const leastRoomToWalk = 40;
export const shortestWalk = 30;
export const turnChance = 0.3;

/** The page's `scale` parameter: absent, not a number or 0 is 1; then 0.4 to 2. */
export function readScale(value: string | null): number {
  const number = value === null || value.trim() === "" ? Number.NaN : Number(value);
  return Math.min(2, Math.max(0.4, !number ? 1 : number));
}

/** The window's top when its bottom edge rests on the work area's bottom edge. */
export function groundLine(area: Rect, window: Size): number {
  return area.y + area.height - window.height;
}

/** Keeps a window's left edge inside the work area; the right bound wins when the window is wider. */
export function clampX(area: Rect, window: Size, x: number): number {
  return Math.min(area.x + area.width - window.width, Math.max(area.x, x));
}

export interface WalkPlan {
  direction: 1 | -1;
  target: number;
  /** Pixels per movement tick. */
  step: number;
}

/**
 * Plans a walk from `x`, or answers null when there is no room (less than 40 px between the bounds) or the
 * chosen distance is under 30 px. `random` is drawn twice: the turn-round chance, then the distance.
 */
export function planWalk(area: Rect, window: Size, x: number, scale: number, random: () => number): WalkPlan | null {
  const left = area.x;
  const right = area.x + area.width - window.width;
  if (right - left < leastRoomToWalk) return null;
  let direction: 1 | -1 = x - left > right - x ? -1 : 1;
  if (random() < turnChance) direction = direction === 1 ? -1 : 1;
  const wanted = (140 + random() * 380) * scale;
  const room = direction === 1 ? right - x : x - left;
  const distance = Math.min(wanted, room);
  if (distance < shortestWalk) return null;
  return { direction, target: x + direction * distance, step: (walkSpeed * scale * movementTickMs) / 1000 };
}

/** One walking tick: the next x, never past the target. */
export function walkStep(plan: WalkPlan, x: number): number {
  return plan.direction === 1 ? Math.min(plan.target, x + plan.step) : Math.max(plan.target, x - plan.step);
}

/** One falling tick: the speed gained in a tick, and the next y, never below the ground. */
export function fallStep(speed: number, y: number, ground: number): { speed: number; y: number } {
  const next = speed + (fallAcceleration * movementTickMs) / 1000;
  return { speed: next, y: Math.min(ground, y + (next * movementTickMs) / 1000) };
}

/** Where the menu goes: centred 6 px above the pointer, 2 px inside the window, left and top winning. */
export function placeMenu(window: Size, menu: Size, pointerX: number, pointerY: number): { left: number; top: number } {
  return {
    left: Math.max(2, Math.min(window.width - menu.width - 2, pointerX - menu.width / 2)),
    top: Math.max(2, Math.min(window.height - menu.height - 2, pointerY - menu.height - 6)),
  };
}

/** Left and top edges included, right and bottom excluded. */
export function inRect(rect: Rect, x: number, y: number): boolean {
  return x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
}

/** The bubble's tail below its box, and the room left between its tip and the pet's head (CSS pixels). */
export const bubbleTail = 12;
export const bubbleGap = 2;
/** What the bubble keeps from the edges of what can be seen of the window. */
export const bubbleMargin = 2;

/**
 * Where the pet is drawn in one row of its sheet: the opaque bounds of the row's frames together, in sheet pixels
 * from a cell's top-left corner. The bubble stands on them, so that it sits on the pet's head rather than on the
 * top of the cell; one row holds one animation, so the bounds of a row hold every frame the animation shows.
 */
export interface Outline {
  top: number;
  left: number;
  right: number;
}

export interface BubblePlace {
  left: number;
  top: number;
  /** Where the tail stands, from the box's left edge. */
  tail: number;
}

/**
 * Where the bubble goes in the window: centred over `anchor.x`, its tail's tip just above `anchor.top` (the top
 * of the drawn pet), and inside `visible` (the part of the window that lies in the work area, in window
 * coordinates). Where there is no room above the head it comes down over it rather than leave the screen; where
 * the screen's edge cuts the window it moves aside, its tail still pointing at the pet.
 */
export function placeBubble(visible: Rect, bubble: Size, anchor: { x: number; top: number }): BubblePlace {
  const lowest = visible.y + visible.height - bubbleMargin - bubble.height;
  const highest = visible.y + bubbleMargin;
  const top = Math.max(highest, Math.min(lowest, anchor.top - bubbleGap - bubbleTail - bubble.height));
  const leftmost = visible.x + bubbleMargin;
  const rightmost = visible.x + visible.width - bubbleMargin - bubble.width;
  const left = Math.max(leftmost, Math.min(rightmost, anchor.x - bubble.width / 2));
  const tailRoom = 14;
  const tail = Math.max(tailRoom, Math.min(bubble.width - tailRoom, anchor.x - left));
  return { left: Math.round(left), top: Math.round(top), tail: Math.round(tail) };
}

/** The part of a window at `origin` (its top-left on the desktop) of `size` that lies inside `area`. */
export function visiblePart(area: Rect, origin: { x: number; y: number }, size: Size): Rect {
  const x = Math.max(0, area.x - origin.x);
  const y = Math.max(0, area.y - origin.y);
  const right = Math.min(size.width, area.x + area.width - origin.x);
  const bottom = Math.min(size.height, area.y + area.height - origin.y);
  return { x, y, width: Math.max(0, right - x), height: Math.max(0, bottom - y) };
}
