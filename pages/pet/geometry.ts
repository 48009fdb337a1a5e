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

/**
 * The region of the sheet (sheet pixels) a frame shows. The sheet is drawn `cell.width × columns × scale` CSS px
 * wide with its height in proportion, and the frame at an offset of `column × cell × scale` CSS px; a sheet whose
 * width is exactly `cell.width × columns` therefore shows exactly the cell. Without a usable column count the
 * sheet is drawn at its natural size.
 */
export function frameSource(
  cell: Size,
  columns: number | undefined,
  scale: number,
  sheetWidth: number,
  row: number,
  column: number,
): Rect {
  // Sheet pixels per cell pixel; the display scale cancels out, which keeps a standard sheet's cells exact.
  const perCell = columns !== undefined && columns > 0 && sheetWidth > 0 ? sheetWidth / (cell.width * columns) : scale;
  const width = cell.width * perCell;
  const height = cell.height * perCell;
  return { x: column * width, y: row * height, width, height };
}

/**
 * The smallest rectangle holding every pixel that differs between two frames of `width × height` pixels (one
 * 32-bit value per pixel), or null when they are the same. Redrawing only that rectangle keeps what the page
 * repaints, and so what the window system copies, to the part of the pet that moved.
 */
export function changedBox(a: Uint32Array, b: Uint32Array, width: number, height: number): Rect | null {
  let left = width;
  let right = -1;
  let top = -1;
  let bottom = -1;
  for (let y = 0; y < height; y++) {
    const row = y * width;
    let first = -1;
    let last = -1;
    for (let x = 0; x < width; x++) {
      if (a[row + x] !== b[row + x]) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (top < 0) top = y;
    bottom = y;
    left = Math.min(left, first);
    right = Math.max(right, last);
  }
  return top < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/** The bubble's tail below its box, and the room left between its tip and the pet's head (CSS pixels). */
export const bubbleTail = 12;
export const bubbleGap = 2;
/** What the bubble keeps from the edges of what can be seen of the window. */
export const bubbleMargin = 2;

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
