// The host commands a pet window calls: its pet, its moves on the desktop, its sprite layer; written as the rest
// of the host's commands in `commands.ts` are, which exports these with them. The pet page imports them from here:
// it shares a script file with the main window, and through `commands.ts` it would load every command.

import { invoke } from "./host";

/** One animation of a sprite sheet: its row, frame count and per-frame durations in milliseconds. */
export interface PetState {
  row: number;
  frames?: number;
  durationsMs?: number[];
  trigger?: string;
}

export interface PetManifest {
  cell?: { width: number; height: number };
  columns?: number;
  states?: Record<string, PetState>;
}

/** An installed pet as the host describes it. */
export interface PetRecord {
  id: string;
  name: string;
  description: string;
  spritesheet_path: string;
  manifest: PetManifest;
  /** On the desktop (its pet window is open). */
  active: boolean;
}

/** The part of a screen a pet may stand on, in logical pixels. */
export interface WorkArea {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A straight move of a window's outer top-left corner: each axis from `from` towards `to`, never past it. */
export interface GlidePath {
  id: number;
  fromX: number;
  fromY: number;
  velocityX: number;
  velocityY: number;
  accelerationX: number;
  accelerationY: number;
  toX: number;
  toY: number;
}

/** An animation for the window's sprite layer: the sheet row, its columns in order and each one's time. */
export interface SpriteAnimation {
  row: number;
  frames: number[];
  durationsMs: number[];
  loop: boolean;
}

// ---- pet library ----

export const getPet = (id: string) => invoke<PetRecord>("get_pet", { id });

// ---- pets on the desktop ----

export const hidePet = (id: string) => invoke<null>("hide_pet", { id });
export const openPetSettings = (id: string) => invoke<null>("open_pet_settings", { id });
/** The host carries the calling pet window under the pointer, held at the grab point (logical pixels). */
export const startPetDrag = (grabX: number, grabY: number) => invoke<null>("start_pet_drag", { grabX, grabY });
/** Ends the carry; answers the work area of the screen the window was dropped on. */
export const endPetDrag = () => invoke<WorkArea>("end_pet_drag");
export const petWorkArea = () => invoke<WorkArea>("pet_work_area");
export const petWorkAreaAt = (x: number, y: number) => invoke<WorkArea>("pet_work_area_at", { x, y });
export const petSprite = (animation: SpriteAnimation) => invoke<null>("pet_sprite", { ...animation });
/**
 * Where each row of the calling window's sheet is drawn, as its sprite layer read it when it cut the frames:
 * `[{ row, top, left, right }...]` in the manifest's pixels of a cell (empty when the layer does not know).
 */
export const petSpriteBounds = () => invoke<unknown>("pet_sprite_bounds");
export const systemIdleSeconds = () => invoke<number>("system_idle_seconds");

// ---- the calling page's own window ----

export const windowOuterPosition = () => invoke<{ x: number; y: number }>("window_outer_position");
export const windowScaleFactor = () => invoke<number>("window_scale_factor");
/** Moves the window's outer top-left corner to a logical position (whole numbers). */
export const windowSetPosition = (x: number, y: number) => invoke<null>("window_set_position", { x, y });
/**
 * Moves the window as `windowSetPosition` does, but only while it still stands at (`atX`, `atY`), where the page
 * last read it (logical pixels): answers whether it moved. The host may have moved it since (a resize does).
 */
export const windowSetPositionIfAt = (x: number, y: number, atX: number, atY: number) =>
  invoke<boolean>("window_set_position_if_at", { x, y, atX, atY });
/**
 * Has the host move the window along `path` (logical pixels, px/s, px/s²) on its own clock, in place of any glide
 * it had; the host sends `pet-glide-end` with `{ id, x, y }` when the window arrives at the end.
 */
export const windowGlide = (path: GlidePath) => invoke<null>("window_glide", { ...path });
/** Ends the window's glide where it is; answers that point, or null when it was not gliding. */
export const windowStopGlide = () => invoke<{ x: number; y: number } | null>("window_stop_glide");
export const windowClose = () => invoke<null>("window_close");
