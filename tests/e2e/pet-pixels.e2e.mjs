// What a pet window really holds under a compositing manager. Over half a minute of the default pet's life —
// idling, walking, a bubble, its menu, petting, a carry and a drop, sleeping and waking — the window's own ARGB
// pixels (XGetImage on the 32-bit window, not the composited screen) are read many times, and each capture is held
// against what the user should see at that moment: the frame the window's sprite layer shows by then (from the
// animation the page handed it and each frame's time) at the bottom centre, the bubble and the menu where the
// page shows them, and nothing anywhere else. A window that keeps pixels of earlier frames
// (a trail of cats, a bubble's outline after it hid, the menu burned onto the pet) fails; the offending captures
// are written as PNG files to a folder named in the failure.
//
// The suite takes a private display with openbox and xcompmgr, as it drives the pointer with xdotool.
// KIVRO_SCREENSHOTS=<folder> also saves the pet as the user sees it (composited) after a minute of life, with a
// bubble, and after its menu closed.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { sleep, tool, until, windowGeometry } from "./lib/app.mjs";
import { launchWithPet } from "./lib/pet-window.mjs";
import { WindowPixels, encodePng } from "./lib/pixels.mjs";

const screenshots = process.env.KIVRO_SCREENSHOTS;

const displayTools = ["Xvfb", "openbox", "xcompmgr", "dbus-run-session", "xdotool", "python3", "import"];
const missing = [];
for (const name of displayTools) {
  if (!(await tool("sh", ["-c", `command -v ${name}`], process.env).then(() => true, () => false))) missing.push(name);
}
const skip = missing.length > 0 && `${missing.join(", ")} not installed (scripts/install-deps)`;
if (skip) console.log(`# skipping the pet's pixels: ${skip}`);

// A capture is judged only when the sprite layer's frame has stood this long and has as long still to stand:
// the window gets a new frame a paint after the layer flipped it, and the layer's clock starts a moment after
// the page sent the animation.
const settleMs = 40;
// How far a window pixel may stray from the range its canvas neighbourhood allows (premultiplying again what
// the canvas hands out unpremultiplied, and the scaling of a canvas whose CSS size is fractional, round).
const tolerance = 24;
// Fewer stray pixels than this in a capture are not counted as a fault.
const leastBadPixels = 8;
// The bubble fades and scales in 0.12 s / 0.16 s, overshooting; for this long after it changed, the whole
// area it can take (scaled up by `bubbleOvershoot` about its bottom centre) may hold it.
const bubbleChangeMs = 600;
const bubbleOvershoot = 1.25;
// The menu shows and hides at once; for this long after it changed, its last area may still hold it.
const menuChangeMs = 500;
// A window whose only stray pixels lie where the bubble last showed this recently is a paint behind (a busy
// machine's compositor can hold the last frame with the bubble for a second), not a ghost: a ghost bubble stays.
const lateBubbleMs = 2500;

// Installed once in the pet page, from outside (the page has no hook for tests). Keeps every animation the page
// hands the window's sprite layer (`pet_sprite`) with the time it was sent, and cuts the frames it names from the
// sheet (scaled like the layer's, to the frame's device size) for the test to hold captures against; stamps
// every visible change of the bubble and the menu; and lets the test answer the page's `system_idle_seconds`, as
// the X server's idle clock only runs in real time (five minutes to sleep) and the test's own pointer moves reset
// it.
const watchPage = `
  if (window.__pixelWatch) return true;
  const canvas = document.getElementById("pet");
  const bubble = document.getElementById("bubble");
  const menu = document.getElementById("menu");
  if (!canvas || !(canvas.getBoundingClientRect().width > 1)) return false;
  const watch = { plays: [], bubbleAt: 0, menuAt: 0, menuBox: null, idleAnswer: null, idleAsked: [], frames: new Map(),
    sheet: null, pet: null };
  const box = (r) => ({ x: r.left, y: r.top, width: r.width, height: r.height });
  // Stamped when what the user could see changes (the page also sets classes that are already set).
  let bubbleLook = "";
  new MutationObserver(() => {
    const look = [bubble.classList.contains("show"), bubble.textContent, bubble.offsetWidth, bubble.offsetHeight].join("|");
    if (look !== bubbleLook) watch.bubbleAt = performance.now();
    bubbleLook = look;
  }).observe(bubble, { attributes: true, childList: true, characterData: true, subtree: true });
  let menuLook = "";
  new MutationObserver(() => {
    const shown = menu.classList.contains("show");
    if (shown) watch.menuBox = box(menu.getBoundingClientRect());
    const look = [shown, JSON.stringify(watch.menuBox)].join("|");
    if (look !== menuLook) watch.menuAt = performance.now();
    menuLook = look;
  }).observe(menu, { attributes: true, subtree: true });
  const fetchHost = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input.url ?? input);
    const answer = watch.idleAnswer;
    if (answer !== null && url.endsWith("/ipc/system_idle_seconds")) {
      watch.idleAsked.push(answer);
      return Promise.resolve(new Response(JSON.stringify(answer), { headers: { "content-type": "application/json" } }));
    }
    if (url.endsWith("/ipc/pet_sprite")) {
      watch.plays = [...watch.plays.slice(-5), { ...JSON.parse(init.body), at: performance.now() }];
    }
    return fetchHost(input, init);
  };
  const params = new URLSearchParams(location.search);
  watch.pet = fetchHost("/ipc/get_pet", { method: "POST", headers: { "content-type": "application/json" },
    body: JSON.stringify({ id: params.get("id") }) }).then((answer) => answer.json());
  watch.sheet = watch.pet.then(async (pet) => {
    const image = new Image();
    image.src = new URL("/fs" + pet.spritesheet_path.split("/").map(encodeURIComponent).join("/"), location.href);
    await image.decode();
    return createImageBitmap(image);
  });
  window.__pixelWatch = watch;
  return true;`;

// What the page shows now, and the frame the sprite layer shows by the page's clock. With `wait`, first waits
// (up to `waitMs`) until the frame has stood `settleMs` and has as long still to stand, and hands over the
// pixels of that frame and of the frames shown before it.
const readPage = `
  const [settleMs, waitMs, wait, done] = arguments;
  const watch = window.__pixelWatch;
  const bubble = document.getElementById("bubble");
  const menu = document.getElementById("menu");
  const encode = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  (async () => {
    const pet = await watch.pet;
    const scale = Math.min(2, Math.max(0.4, Number(new URLSearchParams(location.search).get("scale")) || 1));
    const ratio = devicePixelRatio;
    // Where the layer stands the frame: its size in device pixels, at the bottom centre of the window.
    const width = Math.max(1, Math.round(pet.manifest.cell.width * scale * ratio));
    const height = Math.max(1, Math.round(pet.manifest.cell.height * scale * ratio));
    const frameBox = { x: Math.floor((Math.round(innerWidth * ratio) - width) / 2) / ratio,
      y: (Math.round(innerHeight * ratio) - height) / ratio, width: width / ratio, height: height / ratio,
      columns: width, rows: height };
    /** The index of the frame a play shows at time t, and how long it has stood and has still to stand. */
    const frameAt = (play, t) => {
      const times = play.durationsMs;
      const total = times.reduce((a, b) => a + b, 0);
      let elapsed = t - play.at;
      if (play.loop) elapsed %= total;
      else if (elapsed >= total) return { index: times.length - 1, stood: elapsed - total + times[times.length - 1], left: Infinity };
      for (let i = 0; i < times.length; i++) {
        if (elapsed < times[i]) return { index: i, stood: elapsed, left: times[i] - elapsed };
        elapsed -= times[i];
      }
      return { index: times.length - 1, stood: 0, left: 0 };
    };
    const pixelsOf = async (row, column) => {
      const key = row + ":" + column;
      if (!watch.frames.has(key)) {
        const sheet = await watch.sheet;
        const { cell, columns } = pet.manifest;
        const perCell = columns > 0 ? sheet.width / (cell.width * columns) : scale;
        const w = cell.width * perCell, h = cell.height * perCell;
        const bitmap = await createImageBitmap(sheet, column * w, row * h, w, h,
          { resizeWidth: width, resizeHeight: height, resizeQuality: "high" });
        const scratch = document.createElement("canvas");
        scratch.width = width;
        scratch.height = height;
        const context = scratch.getContext("2d");
        context.drawImage(bitmap, 0, 0);
        watch.frames.set(key, encode(context.getImageData(0, 0, width, height).data));
      }
      return watch.frames.get(key);
    };
    const start = performance.now();
    for (;;) {
      const play = watch.plays[watch.plays.length - 1];
      const now = performance.now();
      const at = play ? frameAt(play, now) : null;
      if (!wait || (at && at.stood >= settleMs && at.left >= settleMs) || now - start >= waitMs) break;
      await new Promise((ok) => setTimeout(ok, 2));
    }
    const now = performance.now();
    const plays = watch.plays;
    const play = plays[plays.length - 1];
    const at = play ? frameAt(play, now) : null;
    const key = play ? play.row + ":" + play.frames[at.index] + "@" + (plays.length - 1) + "/" + play.at : "none";
    // The frames a window a paint or two behind may still hold: the one before in this animation, the last two
    // of the animation before.
    const before = [];
    if (play && at.index > 0) before.push([play.row, play.frames[at.index - 1]]);
    if (play && play.loop && at.index === 0) before.push([play.row, play.frames[play.frames.length - 1]]);
    const earlier = plays[plays.length - 2];
    if (earlier) for (const column of earlier.frames.slice(-2)) before.push([earlier.row, column]);
    if (menu.classList.contains("show")) {
      const m = menu.getBoundingClientRect();
      watch.menuBox = { x: m.left, y: m.top, width: m.width, height: m.height };
    }
    done({
      key,
      pixels: wait && play ? await pixelsOf(play.row, play.frames[at.index]) : null,
      drawn: wait ? await Promise.all(before.map(([row, column]) => pixelsOf(row, column))) : [],
      canvas: frameBox,
      ratio,
      inner: { width: innerWidth, height: innerHeight },
      screen: { x: screenX, y: screenY },
      // The bubble's box at scale 1 (it grows in by a transform that getBoundingClientRect would also scale).
      bubble: { show: bubble.classList.contains("show"), since: now - watch.bubbleAt,
        box: { x: bubble.offsetLeft, y: bubble.offsetTop, width: bubble.offsetWidth,
          height: bubble.offsetHeight } },
      menu: { show: menu.classList.contains("show"), since: now - watch.menuAt, box: watch.menuBox },
      idleAsked: watch.idleAsked,
      frameTimes: play ? play.durationsMs : [],
    });
  })().catch((error) => done({ error: String(error && error.stack || error) }));`;

/** A rectangle in CSS px grown by margins, in whole device pixels. */
function devicePixels(box, ratio, [left, top, right, bottom] = [0, 0, 0, 0]) {
  return {
    x0: Math.floor((box.x - left) * ratio),
    y0: Math.floor((box.y - top) * ratio),
    x1: Math.ceil((box.x + box.width + right) * ratio),
    y1: Math.ceil((box.y + box.height + bottom) * ratio),
  };
}

const inside = (r, x, y) => x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;

/** Where the bubble and the menu may be, from two readings of the page around a capture. */
function allowances(readings) {
  const areas = [];
  const ratio = readings[0].ratio;
  // Its shadow reaches 2 px right and down; its tail 12 px below the box.
  const bubbleMargins = [2, 2, 4, 14];
  const shown = readings.filter((r) => r.bubble.show).length;
  const changing = readings.some((r) => r.bubble.since < bubbleChangeMs) || (shown > 0 && shown < readings.length);
  if (shown > 0 || changing) {
    const grow = changing ? bubbleOvershoot : 1;
    for (const { bubble } of readings) {
      const { x, y, width, height } = bubble.box;
      const box = { x: x + (width * (1 - grow)) / 2, y: y + height * (1 - grow), width: width * grow, height: height * grow };
      areas.push({ what: "bubble", ...devicePixels(box, ratio, bubbleMargins.map((m) => m * grow)) });
    }
  }
  if (readings.some((r) => r.menu.show || r.menu.since < menuChangeMs)) {
    for (const { menu } of readings) if (menu.box) areas.push({ what: "menu", ...devicePixels(menu.box, ratio, [1, 1, 3, 3]) });
  }
  return areas;
}

/** The canvas's pixels premultiplied, placed where the canvas stands in the window (device pixels). */
function placedFrame(reading, base64) {
  const straight = Buffer.from(base64, "base64");
  const data = new Uint8Array(straight.length);
  for (let i = 0; i < straight.length; i += 4) {
    const a = straight[i + 3];
    for (let c = 0; c < 3; c++) data[i + c] = Math.round((straight[i + c] * a) / 255);
    data[i + 3] = a;
  }
  const { canvas, ratio } = reading;
  return {
    x: canvas.x * ratio, y: canvas.y * ratio, width: canvas.width * ratio, height: canvas.height * ratio,
    columns: canvas.columns, rows: canvas.rows, data,
  };
}

/**
 * Holds a capture against a frame: answers a per-pixel mask (0 fine, 1 something where nothing should be, 2 a
 * wrong colour or something missing) and the count of bad pixels. A pixel under the canvas may take any value
 * between the least and the most of the canvas pixels around the point it shows (the canvas is drawn scaled and at
 * a fractional offset), give or take `tolerance`; canvas pixels beyond the canvas's edge count as transparent.
 */
function compare(shot, frame, areas) {
  const { width, height, rgba } = shot;
  const mask = new Uint8Array(width * height);
  let count = 0;
  const near = { x0: Math.floor(frame.x) - 2, y0: Math.floor(frame.y) - 2,
    x1: Math.ceil(frame.x + frame.width) + 2, y1: Math.ceil(frame.y + frame.height) + 2 };
  const columnOf = (x) => Math.floor(((x + 0.5 - frame.x) * frame.columns) / frame.width - 0.5);
  const rowOf = (y) => Math.floor(((y + 0.5 - frame.y) * frame.rows) / frame.height - 0.5);
  const low = [0, 0, 0, 0];
  const high = [0, 0, 0, 0];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if (areas.some((area) => inside(area, x, y))) continue;
      const at = (y * width + x) * 4;
      if (!inside(near, x, y)) {
        if (rgba[at + 3] !== 0) {
          mask[y * width + x] = 1;
          count++;
        }
        continue;
      }
      low.fill(255);
      high.fill(0);
      const column = columnOf(x);
      const row = rowOf(y);
      for (let j = row - 1; j <= row + 2; j++) {
        for (let i = column - 1; i <= column + 2; i++) {
          const outside = i < 0 || j < 0 || i >= frame.columns || j >= frame.rows;
          for (let c = 0; c < 4; c++) {
            const value = outside ? 0 : frame.data[(j * frame.columns + i) * 4 + c];
            if (value < low[c]) low[c] = value;
            if (value > high[c]) high[c] = value;
          }
        }
      }
      if (rgba[at + 3] > high[3] + tolerance) {
        mask[y * width + x] = 1;
        count++;
        continue;
      }
      for (let c = 0; c < 4; c++) {
        if (rgba[at + c] < low[c] - tolerance || rgba[at + c] > high[c] + tolerance) {
          mask[y * width + x] = 2;
          count++;
          break;
        }
      }
    }
  }
  return { mask, count };
}

/** Where in the window bad pixels lie, in words: the box they span and how they stand to the sprite. */
function describeBad(shot, mask, frame) {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -1;
  let y1 = -1;
  const parts = { "above the sprite": 0, "beside the sprite": 0, "on the sprite's box": 0 };
  let stray = 0;
  for (let y = 0; y < shot.height; y++) {
    for (let x = 0; x < shot.width; x++) {
      const kind = mask[y * shot.width + x];
      if (!kind) continue;
      if (kind === 1) stray++;
      x0 = Math.min(x0, x);
      y0 = Math.min(y0, y);
      x1 = Math.max(x1, x);
      y1 = Math.max(y1, y);
      if (y < frame.y) parts["above the sprite"]++;
      else if (x < frame.x || x >= frame.x + frame.width) parts["beside the sprite"]++;
      else parts["on the sprite's box"]++;
    }
  }
  const where = Object.entries(parts).filter(([, n]) => n > 0).map(([part, n]) => `${n} ${part}`).join(", ");
  return { box: `x ${x0}–${x1}, y ${y0}–${y1}`, stray, where };
}

/** One PNG a developer can look at: the window's pixels, what should be there, and the bad pixels marked. */
function evidence(shot, frame, areas, mask) {
  const { width, height } = shot;
  const gap = 6;
  const total = width * 3 + gap * 2;
  const out = new Uint8Array(total * height * 4).fill(255);
  const put = (panel, x, y, [r, g, b]) => {
    const at = (y * total + panel * (width + gap) + x) * 4;
    out.set([r, g, b, 255], at);
  };
  const backdrop = [64, 112, 176];
  const over = (pixel, a) => pixel.map((v, c) => Math.round(v + (backdrop[c] * (255 - a)) / 255));
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = (y * width + x) * 4;
      const seen = over([shot.rgba[at], shot.rgba[at + 1], shot.rgba[at + 2]], shot.rgba[at + 3]);
      put(0, x, y, seen);
      const column = Math.floor(((x + 0.5 - frame.x) * frame.columns) / frame.width);
      const row = Math.floor(((y + 0.5 - frame.y) * frame.rows) / frame.height);
      let wanted = backdrop;
      if (column >= 0 && row >= 0 && column < frame.columns && row < frame.rows) {
        const f = (row * frame.columns + column) * 4;
        wanted = over([frame.data[f], frame.data[f + 1], frame.data[f + 2]], frame.data[f + 3]);
      }
      if (areas.some((area) => inside(area, x, y))) wanted = wanted.map((v) => Math.round(v * 0.6 + 96));
      put(1, x, y, wanted);
      const kind = mask[y * width + x];
      put(2, x, y, kind === 1 ? [255, 0, 64] : kind === 2 ? [255, 200, 0] : seen.map((v) => Math.round(v * 0.35)));
    }
  }
  return encodePng(total, height, out);
}

describe("a pet window's own pixels over its life, under a compositing manager", { skip }, () => {
  let launched;
  let app;
  let reader;
  let petWindow;
  let area;
  let pointer;
  let pointerChain;
  let bornAt;
  /** Per stage of the pet's life: the time spent, captures judged and how many showed what, the bad ones. */
  const stages = new Map();
  const counts = { captures: 0, changing: 0, behind: 0 };
  const found = { walks: new Set(), slept: false, woke: false, carried: false };
  let latest = null;
  let lastScreen = null;



  const readNow = () => app.session.executeAsync(readPage, [0, 0, false]);

  /** A point on the sprite's body, on the screen. */
  async function onSprite() {
    const [g, { canvas }] = await Promise.all([windowGeometry(petWindow, app.env), readNow()]);
    return { x: Math.round(g.x + canvas.x + canvas.width / 2), y: Math.round(g.y + canvas.y + canvas.height * 0.55) };
  }


  /** Walks show as the window's left edge moving a little between readings while it stays on the same line. */
  function noteWalking(reading) {
    const { x, y } = reading.screen;
    if (lastScreen && y === lastScreen.y && x !== lastScreen.x && Math.abs(x - lastScreen.x) < 30) {
      found.walks.add(x < lastScreen.x ? "left" : "right");
    }
    lastScreen = reading.screen;
  }

  // The last frames the page was read showing, newest first: a window a few paints behind shows one of them.
  const keptFrames = 8;
  let recentFrames = [];
  // Where the bubble showed at each reading that had it, with the time of that reading.
  let recentBubbles = [];

  /** Judges one capture taken between two readings of the page that agree. */
  function judge(stage, first, second, shot) {
    assert.equal(shot.width, Math.round(first.inner.width * first.ratio), "the window is as wide as the page");
    const areas = allowances([first, second]);
    const frame = { ...placedFrame(first, first.pixels), key: first.key };
    const result = compare(shot, frame, areas);
    const earlier = recentFrames;
    recentFrames = [frame, ...earlier.filter((f) => f.key !== frame.key)].slice(0, keptFrames);
    const now = Date.now();
    recentBubbles = recentBubbles.filter((b) => now - b.at < lateBubbleMs);
    if (first.bubble.show || second.bubble.show) {
      recentBubbles.push({ at: now, areas: allowances([first, second]).filter((a) => a.what === "bubble") });
    }
    if (result.count >= leastBadPixels) {
      // A paint behind: the window still shows an earlier frame, whole and clean (a busy machine's compositor
      // can be a few frames late), or the bubble where it showed a moment ago. A ghost is never a whole frame.
      const before = [
        ...(first.drawn ?? []).map((drawn) => placedFrame(first, drawn)),
        ...earlier,
      ];
      const lateAreas = [...areas, ...recentBubbles.flatMap((b) => b.areas)];
      if (before.some((f) => compare(shot, f, areas).count < leastBadPixels) || compare(shot, frame, lateAreas).count < leastBadPixels) {
        counts.behind++;
        return;
      }
    }
    stage.judged++;
    if (first.bubble.show && second.bubble.show) stage.bubble++;
    if (first.menu.show && second.menu.show) stage.menu++;
    if (result.count >= leastBadPixels) {
      stage.badCount++;
      // Kept to be shown: the first few, then ever fewer (the 4th, 8th, 16th...), and the latest.
      const kept = { shot, frame, areas, result };
      if (stage.badCount <= 3 || Number.isInteger(Math.log2(stage.badCount))) stage.bad.push(kept);
      else stage.latestBad = kept;
    }
  }

  /**
   * Reads the page, the window's own pixels and the page again, over and over, for `ms` (or until `enough`),
   * and judges every capture whose two readings agree (no blit and the same canvas between them).
   */
  async function sample(name, ms, enough = () => false) {
    const stage = stages.get(name) ?? { ms: 0, judged: 0, bubble: 0, menu: 0, badCount: 0, bad: [], latestBad: null };
    stages.set(name, stage);
    const start = Date.now();
    while (Date.now() < start + ms && !enough()) {
      const first = await app.session.executeAsync(readPage, [settleMs, 300, true]);
      const shot = await reader.capture(petWindow);
      const second = await readNow();
      if (first.error || second.error) throw new Error(`the pet page could not be read: ${first.error ?? second.error}`);
      if (shot.error) throw new Error(`the pet window's pixels could not be read: ${shot.error}`);
      counts.captures++;
      noteWalking(first);
      noteWalking(second);
      latest = second;
      if (!first.pixels || first.key !== second.key) counts.changing++;
      else judge(stage, first, second, shot);
    }
    stage.ms += Date.now() - start;
  }

  /**
   * Samples while the pet may walk: until it has walked `direction` (any way when null) for a while, or `ms`;
   * answers the time it took.
   */
  async function sampleWalking(name, ms, direction) {
    const start = Date.now();
    const walked = () => (direction ? found.walks.has(direction) : found.walks.size > 0);
    let walkingSince = null;
    while (Date.now() < start + ms) {
      await sample(name, 800);
      if (walked()) walkingSince ??= Date.now();
      if (walkingSince && Date.now() - walkingSince > 1500) break;
      // Sitting (frames of 200 ms, where idling has 110 to 320 and walking 120) lasts 8 to 16 s; a click makes
      // the pet wave, idle again and soon decide anew, half of the time to walk.
      const times = [...latest.frameTimes].sort((a, b) => a - b);
      const typical = times[times.length >> 1];
      if (times.length >= 5 && typical >= 170 && typical <= 250) {
        const point = await onSprite();
        await pointer("mousemove", point.x, point.y, "click", "1", "mousemove", 5, 5);
        await sample(name, 1500);
      }
    }
    return Date.now() - start;
  }

  before(async () => {
    launched = await launchWithPet();
    ({ app, petWindow, area, pointer, pointerChain } = launched);
    bornAt = Date.now();
    await until(() => app.session.execute(watchPage), 15000, "the pet's sprite");
    reader = new WindowPixels(app.env);
  }, { timeout: 90000 });

  after(async () => {
    reader?.close();
    await launched?.stop();
  });

  test("holds the current frame, the bubble and the menu where they show, and nothing else", { timeout: 150000 }, async (t) => {
    const probe = await reader.capture(petWindow);
    assert.ok(!probe.error, probe.error);
    assert.ok(probe.composited, "no compositing manager owns the screen (_NET_WM_CM_S0): the pet window's pixels " +
      "mean nothing without one; start xcompmgr, as scripts/run-under-xvfb --compositor does");
    assert.equal(probe.depth, 32, `the pet window is ${probe.depth} bits deep: without an ARGB visual it holds no alpha`);

    // Walks are the pet's own choice (half of its idle decisions): up to about 25 s go to seeing one each way,
    // with a carry to the far side between them.
    await sample("idle", 1500);
    const firstWalk = await sampleWalking("walking", 14000, null);
    const firstWay = [...found.walks][0];

    let point = await onSprite();
    await pointer("mousemove", point.x, point.y, "click", "1");
    await sample("bubble (a click: wave)", 3200);

    point = await onSprite();
    await pointer("mousemove", point.x, point.y, "click", "3");
    await sample("menu open", 1800);
    // The cursor leaving the window closes the menu.
    await pointer("mousemove", 5, 5);
    await sample("menu closed", 1500);

    point = await onSprite();
    const rub = ["mousemove", point.x, point.y, "sleep", "0.15"];
    for (let i = 0; i < 8; i++) rub.push("mousemove", point.x + (i % 2 ? -22 : 22), point.y + (i % 3) - 1, "sleep", "0.09");
    rub.push("sleep", "0.3", "mousemove", 5, 5);
    const rubbed = pointerChain(rub);
    await sample("petting", 3500);
    await rubbed;

    // Carried to the far side, so that its next walk most likely goes the other way than the first one did.
    point = await onSprite();
    const start = await windowGeometry(petWindow, app.env);
    const toLeft = firstWay ? firstWay === "left" : start.x > area.x + area.width / 2;
    const target = { x: toLeft ? area.x + 120 : area.x + area.width - 120, y: area.y + area.height - 260 };
    const carry = ["mousemove", point.x, point.y, "sleep", "0.3", "mousedown", "1", "sleep", "0.2"];
    for (let i = 1; i <= 8; i++) {
      carry.push("mousemove", Math.round(point.x + ((target.x - point.x) * i) / 8),
        Math.round(point.y + ((target.y - point.y) * i) / 8), "sleep", "0.12");
    }
    carry.push("sleep", "1.2", "mouseup", "1", "sleep", "0.2", "mousemove", 5, 5);
    let carrying = true;
    const carried = pointerChain(carry).then(() => { carrying = false; });
    await sample("carry", 20000, () => !carrying);
    await carried;
    await sample("drop and fall", 2500);
    const landed = await windowGeometry(petWindow, app.env);
    found.carried = Math.abs(landed.x - start.x) > 200 && landed.y + landed.height === area.y + area.height;

    lastScreen = null;
    const otherWay = { left: "right", right: "left" }[firstWay] ?? null;
    await sampleWalking("walking back", Math.max(10000, 25000 - firstWalk), otherWay);

    // Sleep: the page hears of five minutes without input at its next idle decision; a click starts a fresh idle.
    await app.session.execute("window.__pixelWatch.idleAnswer = 600; return true;");
    point = await onSprite();
    await pointer("mousemove", point.x, point.y, "click", "1", "mousemove", 5, 5);
    const asleep = () => latest.idleAsked.includes(600);
    await sample("falling asleep", 13000, asleep);
    found.slept = asleep();
    await sample("asleep", 3000);
    await app.session.execute("window.__pixelWatch.idleAnswer = 0; return true;");
    const awake = () => latest.idleAsked.includes(0);
    await sample("waking", 5000, awake);
    found.woke = awake();
    await sample("awake", 2000);

    const all = [...stages.values()];
    const judged = all.reduce((sum, s) => sum + s.judged, 0);
    const bad = all.reduce((sum, s) => sum + s.badCount, 0);
    const table = [...stages].map(([name, s]) => `${name} (${(s.ms / 1000).toFixed(1)} s): ${s.badCount} of ${s.judged} bad` +
      (s.bubble ? `, ${s.bubble} with the bubble` : "") + (s.menu ? `, ${s.menu} with the menu` : "")).join("; ");
    t.diagnostic(`${counts.captures} captures: ${counts.changing} taken while the frame changed, ${counts.behind} a ` +
      `paint behind, ${judged} judged; ${table}`);
    t.diagnostic(`walked ${[...found.walks].join(" and ") || "nowhere"}; carried across ${found.carried}; ` +
      `slept ${found.slept}; woke ${found.woke}`);

    if (bad > 0) {
      // A few captures of each stage, spread over it, the first of them described.
      const folder = mkdtempSync(join(tmpdir(), "kivro-pet-pixels-"));
      const lines = [];
      for (const [name, stage] of stages) {
        if (stage.bad.length === 0) continue;
        const kept = stage.latestBad ? [...stage.bad, stage.latestBad] : stage.bad;
        const picked = [...new Set([0, 1, 2, 3, 4].map((i) => Math.round((i * (kept.length - 1)) / 4)))];
        const files = picked.map((index, i) => {
          const { shot, frame, areas, result } = kept[index];
          const file = `${name.replace(/[^a-z]+/gi, "-")}-${i}.png`;
          writeFileSync(join(folder, file), evidence(shot, frame, areas, result.mask));
          return file;
        });
        const { shot, frame, result } = stage.bad[0];
        const where = describeBad(shot, result.mask, frame);
        lines.push(`  ${name}: ${stage.badCount} of ${stage.judged}; ${files[0]}: ${result.count} bad pixels ` +
          `(${where.stray} where nothing should be) at ${where.box}: ${where.where}`);
      }
      assert.fail(`${bad} of ${judged} captures of the pet window hold pixels that the page does not show:\n` +
        `${lines.join("\n")}\nCaptures (the window | what should be there, bubble and menu areas lightened | ` +
        `bad pixels: red where nothing should be, yellow a wrong colour) in ${folder}`);
    }
    assert.ok(judged >= 30, `only ${judged} captures could be judged`);
    assert.ok(all.some((s) => s.bubble > 0), "some judged captures show the bubble");
    assert.ok(all.some((s) => s.menu > 0), "some judged captures show the menu");
    assert.ok(found.carried, "the pet was carried across and fell to the ground");
    assert.ok(found.slept && found.woke, "the pet slept and woke");
  });

  const noScreenshots = !screenshots && "KIVRO_SCREENSHOTS is not set";
  test("screenshots of the pet as the user sees it", { skip: noScreenshots, timeout: 120000 }, async () => {
    mkdirSync(screenshots, { recursive: true });
    /** The pet and some desktop around it, as composited on the screen, at twice the size. */
    async function shoot(name) {
      const g = await windowGeometry(petWindow, app.env);
      const x = Math.max(area.x, g.x - 60);
      const y = Math.max(area.y, g.y - 30);
      const width = Math.min(area.x + area.width, g.x + g.width + 60) - x;
      const height = Math.min(area.y + area.height, g.y + g.height + 10) - y;
      const file = join(screenshots, name);
      await tool("import", ["-window", "root", "-crop", `${width}x${height}+${x}+${y}`, "+repage", file], app.env);
      await tool("convert", [file, "-scale", "200%", file], app.env);
    }
    await sleep(Math.max(0, bornAt + 60000 - Date.now()));
    await shoot("pet-after-a-minute.png");

    let point = await onSprite();
    await pointer("mousemove", point.x, point.y, "click", "1", "mousemove", 5, 5);
    await until(async () => (await readNow()).bubble.show, 5000, "the bubble");
    await sleep(400);
    await shoot("pet-bubble.png");

    await until(async () => !(await readNow()).bubble.show, 5000, "the bubble to hide");
    point = await onSprite();
    await pointer("mousemove", point.x, point.y, "click", "3");
    await until(async () => (await readNow()).menu.show, 5000, "the menu");
    await sleep(600);
    await pointer("mousemove", 5, 5);
    await until(async () => !(await readNow()).menu.show, 5000, "the menu to close");
    await sleep(600);
    await shoot("pet-menu-closed.png");
  });
});
