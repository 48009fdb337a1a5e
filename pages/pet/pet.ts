// The pet page: one pet in its own transparent window. Reads the pet, sets up its sprite, and wires the
// window's pointer input and the host's events to the behaviour.

import "@fontsource/space-grotesk/700.css";
import { getPet, windowClose } from "../shared/pet-commands";
import { assetUrl, config, listen, windowLabel } from "../shared/host";
import { armAudio } from "../shared/sounds";
import { Animator, type DrawFrame, type FramePlayer, type States, frameCount, sheetRow } from "./animator";
import { type BatteryPayload, Pet, type PetView } from "./behaviour";
import { Bubble } from "./bubble";
import { bubbleMargin, type Outline, placeBubble, placeMenu, readScale, visiblePart } from "./geometry";
import { HostSprite, outlinesFrom } from "./host-sprite";

const params = new URLSearchParams(location.search);
const petId = params.get("id") ?? "";
const scale = readScale(params.get("scale"));

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const sprite = byId<HTMLCanvasElement>("pet");
const menu = byId<HTMLElement>("menu");
const menuItems = [byId<HTMLButtonElement>("menu-settings"), byId<HTMLButtonElement>("menu-remove")];

function positiveSize(value: unknown): number {
  if (typeof value !== "number" || !(value > 0) || !Number.isFinite(value)) throw new Error("the pet has no frame size");
  return value;
}

async function start(): Promise<void> {
  armAudio();
  const record = await getPet(petId);
  const { manifest } = record;
  const cell = { width: positiveSize(manifest.cell?.width), height: positiveSize(manifest.cell?.height) };
  const size = { width: cell.width * scale, height: cell.height * scale };
  // The animator reads a state's missing or odd frame count as one frame.
  const states = (manifest.states && typeof manifest.states === "object" ? manifest.states : {}) as States;
  const columns = typeof manifest.columns === "number" ? manifest.columns : undefined;
  // In the app the window draws the frames under the page (the canvas stays, empty, as what the pointer hits);
  // in a browser the page draws them itself, with code the app's pages never load.
  let frames: DrawFrame | FramePlayer;
  let readOutlines: Promise<Map<number, Outline>>;
  if (config().spriteLayer && !config().http) {
    sprite.style.width = `${size.width}px`;
    sprite.style.height = `${size.height}px`;
    const player = new HostSprite();
    frames = player;
    // The layer knows where each row is drawn: it cut the frames.
    readOutlines = player.rowBounds().then(outlinesFrom, () => new Map());
  } else {
    const [{ Sprite }, { loadOutlines }] = await Promise.all([import("./sprite"), import("./outline")]);
    // A new query on every start, so that a pet made again is never drawn from a cached sheet.
    const url = `${assetUrl(record.spritesheet_path)}?v=${Date.now()}`;
    const rows = Object.values(states).flatMap((animation): [number, number][] =>
      animation && typeof animation === "object" ? [[sheetRow(animation), frameCount(animation)]] : [],
    );
    const drawing = new Sprite(sprite, size, { cell, columns, scale, rows }, url);
    frames = (row, column) => drawing.draw(row, column);
    readOutlines = loadOutlines(`${assetUrl(record.spritesheet_path)}?v=${Date.now()}`, cell);
  }
  // The bubble stands on the drawn pet: the opaque bounds of the row shown now, known once at start.
  let outlines = new Map<number, Outline>();
  let shownRow: number | null = null;
  const bubble = byId("bubble");
  /** While the pet is carried with its bubble showing, the bubble follows the window (the page hears of no moves). */
  let carryTimer: ReturnType<typeof setInterval> | undefined;
  const carryFollowMs = 50;
  const bubbleNarrowest = 44;
  const placeTheBubble = (): void => {
    const carried = pet.state === "dragged" && bubble.classList.contains("show");
    if (carried && carryTimer === undefined) carryTimer = setInterval(placeTheBubble, carryFollowMs);
    if (!carried && carryTimer !== undefined) {
      clearInterval(carryTimer);
      carryTimer = undefined;
    }
    if (!bubble.classList.contains("show")) return;
    const box = sprite.getBoundingClientRect();
    const perSheetPixel = box.height / cell.height;
    const outline = shownRow === null ? undefined : outlines.get(shownRow);
    const anchor = outline
      ? { x: box.left + ((outline.left + outline.right) / 2) * perSheetPixel, top: box.top + outline.top * perSheetPixel }
      : { x: box.left + box.width / 2, top: box.top };
    const window = view.windowSize();
    // Carried, the window is where the host has moved it under the pointer.
    const origin = carried ? { x: screenX, y: screenY } : pet.position;
    const part = visiblePart(pet.workArea, origin, window);
    const seen = part.width > 0 && part.height > 0 ? part : { x: 0, y: 0, ...window };
    // Where the screen's edge cuts the window, the text wraps to the part left (two lines at most).
    bubble.style.maxWidth = `${Math.max(bubbleNarrowest, seen.width - 2 * bubbleMargin)}px`;
    const place = placeBubble(seen, { width: bubble.offsetWidth, height: bubble.offsetHeight }, anchor);
    bubble.style.left = `${place.left}px`;
    bubble.style.top = `${place.top}px`;
    bubble.style.setProperty("--tail", `${place.tail}px`);
  };
  const shown = frames;
  const watched: DrawFrame | FramePlayer =
    typeof shown === "function"
      ? (row, column) => {
          if (row !== shownRow) {
            shownRow = row;
            placeTheBubble();
          }
          shown(row, column);
        }
      : {
          play: (row, columns, durationsMs, loop) => {
            shownRow = row;
            placeTheBubble();
            shown.play(row, columns, durationsMs, loop);
          },
        };
  void readOutlines.then((known) => {
    outlines = known;
    placeTheBubble();
  });

  sprite.setAttribute("role", "img");
  sprite.setAttribute("aria-label", typeof record.name === "string" ? record.name : petId);

  const view: PetView = {
    windowSize: () => ({ width: innerWidth || size.width, height: innerHeight || size.height }),
    spriteRect: () => {
      const box = sprite.getBoundingClientRect();
      return { x: box.left, y: box.top, width: box.width, height: box.height };
    },
    setDragging: (on) => sprite.classList.toggle("dragging", on),
    releasePointer: (pointerId) => sprite.releasePointerCapture(pointerId),
    showMenu: (x, y) => {
      menu.classList.add("show");
      const place = placeMenu(view.windowSize(), { width: menu.offsetWidth, height: menu.offsetHeight }, x, y);
      menu.style.left = `${place.left}px`;
      menu.style.top = `${place.top}px`;
    },
    hideMenu: () => {
      for (const item of menuItems) item.classList.remove("is-hover");
      const showing = menu.classList.contains("show");
      menu.classList.remove("show");
      return showing;
    },
    menuShowing: () => menu.classList.contains("show"),
    hoverMenu: (x, y) => {
      for (const item of menuItems) {
        const box = item.getBoundingClientRect();
        item.classList.toggle("is-hover", x >= box.left && x < box.right && y >= box.top && y < box.bottom);
      }
    },
  };

  const pet = new Pet(
    petId,
    scale,
    new Animator(states, watched),
    new Bubble(bubble, byId("bubble-text"), petId, placeTheBubble),
    view,
  );

  sprite.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    try {
      sprite.setPointerCapture(event.pointerId);
    } catch {
      // a pointer that is already gone cannot be captured; the press still counts
    }
    pet.pointerDown(event.pointerId, event.clientX, event.clientY, event.screenX, event.screenY);
  });
  sprite.addEventListener("pointermove", (event) =>
    pet.pointerMove(event.pointerId, event.clientX, event.clientY, event.screenX, event.screenY),
  );
  sprite.addEventListener("pointerup", (event) => pet.pointerUp(event.pointerId));
  sprite.addEventListener("pointercancel", (event) => pet.pointerUp(event.pointerId));
  sprite.addEventListener("pointerleave", () => pet.cursorSample(-1, -1));
  menu.addEventListener("pointerdown", (event) => event.stopPropagation());
  addEventListener("pointerdown", (event) => {
    if (event.button === 0) pet.closeMenu();
  });
  addEventListener("keydown", (event) => {
    if (event.key === "Escape") pet.closeMenu();
  });
  sprite.addEventListener("contextmenu", (event) => pet.openMenu(event.clientX, event.clientY));
  menuItems[0].addEventListener("click", () => pet.openSettings());
  menuItems[1].addEventListener("click", () => pet.remove());

  await pet.begin();
  addEventListener("resize", () => {
    placeTheBubble();
    void pet.resized().then(placeTheBubble);
  });

  listen("pet-reload", () => location.reload());
  listen("wander-changed", (wander) => pet.wanderChanged(wander));
  listen<BatteryPayload | null>("battery", (payload) => {
    if (payload && typeof payload === "object" && typeof payload.kind === "string") pet.battery(payload);
  });
  listen<{ label?: unknown; x?: unknown; y?: unknown } | null>(
    "pet-cursor",
    (payload) => {
      if (payload?.label !== windowLabel) return;
      const x = Number(payload.x);
      const y = Number(payload.y);
      if (Number.isFinite(x) && Number.isFinite(y)) pet.cursor(x, y);
    },
    { ownWindowOnly: true },
  );
  listen("pet-drag-end", (label) => label === windowLabel && pet.dragEnded(), { ownWindowOnly: true });
  listen<{ id?: unknown; x?: unknown; y?: unknown } | null>(
    "pet-glide-end",
    (payload) => {
      const [id, x, y] = [Number(payload?.id), Number(payload?.x), Number(payload?.y)];
      if (Number.isFinite(id) && Number.isFinite(x) && Number.isFinite(y)) pet.glideEnded(id, x, y);
    },
    { ownWindowOnly: true },
  );
}

// The web view's own context menu never shows in a pet window.
addEventListener("contextmenu", (event) => event.preventDefault());

start().catch((error: unknown) => {
  console.error("[pet] could not start", error);
  windowClose().catch(() => undefined);
});
