// The main window's icon set: 32 glyphs on a 24 × 24 view box, each in an outline and a solid variant, with every
// moving part wrapped in a `data-rig-layer` group whose transform origin is the part's pivot, and the motion that
// plays when the control holding the icon is pointed at or keyboard-focused (see motion.ts).
//
// The markup uses only groups and paths. Outline: one group, no fill, stroke `currentColor` 1.5, round caps and
// joins. Solid: filled shapes, cut-outs with the even-odd rule. Shapes are built by the helpers below so the
// artwork stays readable as geometry.

import type { ChannelSpec, IconRecord, LayerTrack, Motion } from "./motion";

const num = (v: number) => String(Math.round(v * 100) / 100);
const pt = (x: number, y: number) => `${num(x)} ${num(y)}`;
const rad = (deg: number) => (deg * Math.PI) / 180;

function circle(cx: number, cy: number, r: number): string {
  return `M${pt(cx - r, cy)}A${num(r)} ${num(r)} 0 1 0 ${pt(cx + r, cy)}A${num(r)} ${num(r)} 0 1 0 ${pt(cx - r, cy)}Z`;
}

function ellipse(cx: number, cy: number, rx: number, ry: number, rot = 0): string {
  const dx = rx * Math.cos(rad(rot));
  const dy = rx * Math.sin(rad(rot));
  const arc = `A${num(rx)} ${num(ry)} ${num(rot)} 1 0`;
  return `M${pt(cx - dx, cy - dy)}${arc} ${pt(cx + dx, cy + dy)}${arc} ${pt(cx - dx, cy - dy)}Z`;
}

function rrect(x: number, y: number, w: number, h: number, r: number): string {
  const a = `A${num(r)} ${num(r)} 0 0 1`;
  return (
    `M${pt(x + r, y)}H${num(x + w - r)}${a} ${pt(x + w, y + r)}V${num(y + h - r)}${a} ${pt(x + w - r, y + h)}` +
    `H${num(x + r)}${a} ${pt(x, y + h - r)}V${num(y + r)}${a} ${pt(x + r, y)}Z`
  );
}

/** A straight stroke of width `w` with round ends, as a filled shape. */
function capsule(x1: number, y1: number, x2: number, y2: number, w: number): string {
  const len = Math.hypot(x2 - x1, y2 - y1) || 1;
  const h = w / 2;
  const nx = (-(y2 - y1) / len) * h;
  const ny = ((x2 - x1) / len) * h;
  const a = `A${num(h)} ${num(h)} 0 0 0`;
  return `M${pt(x1 + nx, y1 + ny)}L${pt(x2 + nx, y2 + ny)}${a} ${pt(x2 - nx, y2 - ny)}L${pt(x1 - nx, y1 - ny)}${a} ${pt(x1 + nx, y1 + ny)}Z`;
}

/** Capsules along a polyline: a filled stroke with round caps and joins (draw with the nonzero rule). */
function strokePath(w: number, ...points: number[]): string {
  let d = "";
  for (let i = 0; i + 3 < points.length; i += 2) d += capsule(points[i], points[i + 1], points[i + 2], points[i + 3], w);
  return d;
}

/** A band of width `w` along a circle arc, clockwise from `from` to `to` degrees, with round ends. */
function arcBand(cx: number, cy: number, r: number, w: number, from: number, to: number): string {
  const h = w / 2;
  const at = (radius: number, deg: number) => pt(cx + radius * Math.cos(rad(deg)), cy + radius * Math.sin(rad(deg)));
  const large = to - from > 180 ? 1 : 0;
  const ro = num(r + h);
  const ri = num(r - h);
  const cap = `A${num(h)} ${num(h)} 0 0 1`;
  return (
    `M${at(r + h, from)}A${ro} ${ro} 0 ${large} 1 ${at(r + h, to)}${cap} ${at(r - h, to)}` +
    `A${ri} ${ri} 0 ${large} 0 ${at(r - h, from)}${cap} ${at(r + h, from)}Z`
  );
}

/** A four-pointed star with concave sides, centred at (cx, cy), reaching r in each direction. */
function star4(cx: number, cy: number, r: number): string {
  const k = r * 0.12;
  const m = r * 0.62;
  return (
    `M${pt(cx, cy - r)}C${pt(cx + k, cy - r + m)} ${pt(cx + r - m, cy - k)} ${pt(cx + r, cy)}` +
    `C${pt(cx + r - m, cy + k)} ${pt(cx + k, cy + r - m)} ${pt(cx, cy + r)}` +
    `C${pt(cx - k, cy + r - m)} ${pt(cx - r + m, cy + k)} ${pt(cx - r, cy)}` +
    `C${pt(cx - r + m, cy - k)} ${pt(cx - k, cy - r + m)} ${pt(cx, cy - r)}Z`
  );
}

/** An eight-toothed cog centred at (cx, cy). */
function cog(cx: number, cy: number, outer: number, inner: number): string {
  const at = (radius: number, deg: number) => pt(cx + radius * Math.cos(rad(deg)), cy + radius * Math.sin(rad(deg)));
  let d = "";
  for (let i = 0; i < 8; i++) {
    const c = i * 45 - 90;
    d += `${i === 0 ? "M" : "L"}${at(inner, c - 15.5)}L${at(outer, c - 9)}A${num(outer)} ${num(outer)} 0 0 1 ${at(outer, c + 9)}`;
    d += `L${at(inner, c + 15.5)}A${num(inner)} ${num(inner)} 0 0 1 ${at(inner, c + 45 - 15.5)}`;
  }
  return `${d}Z`;
}

const path = (d: string) => `<path d="${d}"/>`;
const evenodd = (d: string) => `<path fill-rule="evenodd" d="${d}"/>`;
const pct = (v: number) => `${Math.round((v / 24) * 10000) / 100}%`;

/** A moving part: a group tagged with its layer index, pivoting at (ox, oy) in view-box units. */
function layer(index: number, ox: number, oy: number, ...content: string[]): string {
  return `<g data-rig-layer="${index}" style="transform-box:view-box;transform-origin:${pct(ox)} ${pct(oy)}">${content.join("")}</g>`;
}

const outline = (...content: string[]) =>
  `<g fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">${content.join("")}</g>`;

// Track builders: `t(pivotX, pivotY, channels, parent)`.
function t(px: number, py: number, channels: LayerTrack["channels"], parent = -1): LayerTrack {
  return { parent, pivot: [px, py], channels };
}

const pushes = (spring: [number, number], ...push: [number, number, number][]): ChannelSpec => ({ push, spring });

function icon(
  id: string,
  name: string,
  category: string,
  outlineMarkup: string,
  solidMarkup: string,
  motion: Motion,
): IconRecord {
  return { v: 1, id, name, category, svg: { outline: { markup: outlineMarkup }, solid: { markup: solidMarkup } }, motion };
}

// ---- arrows -------------------------------------------------------------------------------------------------

function arrowTracks(axis: "x" | "y", sign: number): LayerTrack[] {
  return [
    t(12, 12, {
      [axis]: pushes([7, 0.5], [-0.8 * sign, 0, 0.1], [2.4 * sign, 0.08, 0.28], [0.6 * sign, 0.32, 0.46]),
      sq: pushes([7.5, 0.42], [(axis === "x" ? -0.05 : 0.05), 0, 0.1], [(axis === "x" ? 0.08 : -0.08), 0.08, 0.24]),
    }),
  ];
}

const arrowRightOutline = "M4.5 12h15M13.5 6l6 6-6 6";
const arrowRightSolid = strokePath(3, 4, 12, 19.5, 12) + strokePath(3, 13, 5.5, 19.5, 12, 13, 18.5);

/** Rotates path data of the arrow drawn pointing right; only used for the quarter-turn copies below. */
function arrow(direction: "right" | "left" | "down"): { outline: string; solid: string } {
  const angle = direction === "right" ? 0 : direction === "left" ? 180 : 90;
  const rot = (content: string) =>
    angle === 0 ? content : `<g transform="rotate(${angle} 12 12)">${content}</g>`;
  return { outline: rot(path(arrowRightOutline)), solid: rot(path(arrowRightSolid)) };
}

function arrowIcon(id: string, name: string, direction: "right" | "left" | "down"): IconRecord {
  const a = arrow(direction);
  const axis = direction === "down" ? "y" : "x";
  const sign = direction === "left" ? -1 : 1;
  return icon(id, name, "Arrows & navigation", outline(layer(0, 12, 12, a.outline)), layer(0, 12, 12, a.solid), {
    ms: 1000,
    outline: arrowTracks(axis, sign),
  });
}

// ---- the set ------------------------------------------------------------------------------------------------

const add = icon(
  "add",
  "Add",
  "Interface",
  outline(layer(0, 12, 12, path("M12 5v14M5 12h14"))),
  layer(0, 12, 12, path(capsule(12, 4.5, 12, 19.5, 3) + capsule(4.5, 12, 19.5, 12, 3))),
  {
    ms: 900,
    outline: [
      t(12, 12, {
        r: pushes([6, 0.4], [-7, 0.05, 0.16], [4, 0.16, 0.28]),
        s: pushes([7.2, 0.4], [-0.16, 0, 0.09], [0.2, 0.07, 0.23]),
      }),
      t(10.8, 10.8, {
        r: pushes([5.4, 0.4], [-5, 0.08, 0.2], [3, 0.2, 0.32]),
        s: pushes([6.2, 0.4], [-0.12, 0.03, 0.12], [0.16, 0.1, 0.27]),
      }),
    ],
  },
);

const toes: [number, number, number][] = [
  [4.5, 13.6, -28],
  [8.6, 8.1, -10],
  [15.4, 8.1, 10],
  [19.5, 13.6, 28],
];
const padPath =
  "M12 12.6C14.6 12.6 16.2 14.7 17.3 16.6C18.5 18.8 17.3 21.7 14.8 21.7C13.6 21.7 12.9 21.2 12 21.2" +
  "C11.1 21.2 10.4 21.7 9.2 21.7C6.7 21.7 5.5 18.8 6.7 16.6C7.8 14.7 9.4 12.6 12 12.6Z";
const pawPadOutline =
  "M12 13.35C14.1 13.35 15.5 15.1 16.6 17C17.5 18.6 16.7 20.95 14.8 20.95C13.7 20.95 13 20.45 12 20.45" +
  "C11 20.45 10.3 20.95 9.2 20.95C7.3 20.95 6.5 18.6 7.4 17C8.5 15.1 9.9 13.35 12 13.35Z";
const paw = icon(
  "animal-paw-print",
  "Animal paw print",
  "Nature",
  outline(
    layer(0, 12, 21.7, path(pawPadOutline), ...toes.map(([x, y, rot], i) => layer(i + 1, x, y, path(ellipse(x, y, 1.35, 1.85, rot + 90))))),
  ),
  layer(0, 12, 21.7, path(padPath), ...toes.map(([x, y, rot], i) => layer(i + 1, x, y, path(ellipse(x, y, 2, 2.55, rot + 90))))),
  {
    ms: 1100,
    outline: [
      t(12, 21.7, { y: pushes([7, 0.62], [-1.4, 0, 0.15]), sq: pushes([7.8, 0.4], [0.08, 0.12, 0.27]) }),
      ...toes.map(([x, y], i) =>
        t(
          x,
          y,
          {
            x: pushes([7, 0.5], [[-0.5, -0.25, 0.25, 0.5][i], 0.13 + i * 0.02, 0.34 + i * 0.02]),
            y: { follow: [0, "y"], relative: true, spring: [5.2, 0.45] },
            sq: pushes([8, 0.42], [0.07, 0.15 + i * 0.02, 0.3 + i * 0.02]),
          },
          0,
        ),
      ),
    ],
  },
);

const botHeadSolid = rrect(3.5, 8, 17, 12.5, 3.8) + rrect(5.5, 10, 13, 8.5, 2.2);
const bot = icon(
  "bot",
  "Bot",
  "Technology",
  outline(
    layer(
      0,
      12,
      20.5,
      path(rrect(4.25, 8.75, 15.5, 11, 3.2) + "M2.25 12.75v3M21.75 12.75v3"),
      layer(1, 12, 8.75, path("M12 8.75V5.75" + circle(12, 4.25, 1.5))),
      layer(2, 12, 13.5, path("M9.25 12.75v1.5M14.75 12.75v1.5")),
      layer(3, 12, 17, path("M10.5 17h3")),
    ),
  ),
  layer(
    0,
    12,
    20.5,
    evenodd(botHeadSolid),
    path(rrect(1, 12, 2, 4.5, 1) + rrect(21, 12, 2, 4.5, 1)),
    layer(1, 12, 8, path(capsule(12, 8.5, 12, 5.2, 2) + circle(12, 3.8, 1.9))),
    layer(2, 12, 13.5, path(rrect(8.1, 12, 2.2, 3.2, 1.1) + rrect(13.7, 12, 2.2, 3.2, 1.1))),
    layer(3, 12, 16.9, path(rrect(10, 16.1, 4, 1.6, 0.8))),
  ),
  {
    ms: 1200,
    outline: [
      t(12, 20.5, {
        y: pushes([6, 0.5], [-1.3, 0.04, 0.24]),
        r: pushes([5, 0.4], [-4, 0.2, 0.36], [3, 0.36, 0.52]),
        sq: pushes([7.5, 0.42], [-0.06, 0.02, 0.14], [0.07, 0.22, 0.34]),
      }),
      t(12, 8.75, { r: pushes([5, 0.3], [14, 0.1, 0.3], [-10, 0.3, 0.5]) }, 0),
      t(12, 13.5, { s: { hold: [[-0.45, 0.5, 0.68, 0.06]] }, sq: { hold: [[0.55, 0.5, 0.68, 0.06]] } }, 0),
      t(12, 17, { sq: pushes([7, 0.45], [0.35, 0.62, 0.9]) }, 0),
    ],
  },
);

const shopAwning =
  "M5 4.25h14l1.5 4.25a2.125 2.125 0 0 1-4.25 0a2.125 2.125 0 0 1-4.25 0a2.125 2.125 0 0 1-4.25 0a2.125 2.125 0 0 1-4.25 0Z";
const shop = icon(
  "building-shop",
  "Building shop",
  "Home & objects",
  outline(
    layer(
      0,
      12,
      20.5,
      path("M5 11.5v8.75h14V11.5M3 20.25h18"),
      layer(1, 12, 4.25, path(shopAwning)),
      layer(2, 10, 20.25, path("M10 20.25v-4a2 2 0 0 1 4 0v4")),
    ),
  ),
  layer(
    0,
    12,
    20.5,
    evenodd(rrect(4.5, 11.4, 15, 9.6, 1.2) + "M9.4 21v-4.6a2.6 2.6 0 0 1 5.2 0V21Z"),
    layer(
      1,
      12,
      4,
      path(
        "M4.6 3.5h14.8l1.85 5a2.6 2.6 0 0 1-5.2.2 2.6 2.6 0 0 1-4.05 1.7 2.6 2.6 0 0 1-4.05-1.7 2.6 2.6 0 0 1-5.2-.2Z",
      ),
    ),
    layer(2, 10.4, 21, path("M10.4 21v-4.5a1.6 1.6 0 0 1 3.2 0V21Z")),
  ),
  {
    ms: 1150,
    outline: [
      t(12, 20.5, { sq: pushes([7, 0.42], [-0.05, 0, 0.12], [0.06, 0.12, 0.26]) }),
      t(12, 4.25, {
        y: pushes([6.4, 0.45], [-0.9, 0.06, 0.24]),
        r: pushes([5, 0.35], [-5, 0.16, 0.34], [4, 0.34, 0.52]),
        sq: pushes([7.6, 0.4], [0.08, 0.18, 0.34]),
      }, 0),
      t(10, 20.25, { sq: { hold: [[-0.45, 0.36, 0.9, 0.12]] }, s: { hold: [[-0.3, 0.36, 0.9, 0.12]] } }, 0),
    ],
  },
);

const cameraBody =
  "M3 9.5A2.5 2.5 0 0 1 5.5 7H8l1.2-2a1.6 1.6 0 0 1 1.37-.78h2.86A1.6 1.6 0 0 1 14.8 5L16 7h2.5A2.5 2.5 0 0 1 21 9.5v8a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5Z";
const cameraBodySolid =
  "M2.2 9.3A3 3 0 0 1 5.2 6.3h2.4l1.1-1.9a2 2 0 0 1 1.73-1h3.14a2 2 0 0 1 1.73 1l1.1 1.9h2.4a3 3 0 0 1 3 3v8.2a3 3 0 0 1-3 3H5.2a3 3 0 0 1-3-3Z";
const camera = icon(
  "camera",
  "Camera",
  "Media",
  outline(
    layer(0, 12, 20, path(cameraBody), layer(1, 12, 13.5, path(circle(12, 13.5, 3.4))), layer(2, 18, 9.75, path("M17.75 9.75h.5"))),
  ),
  layer(
    0,
    12,
    20.5,
    evenodd(cameraBodySolid + circle(12, 13.4, 4.6)),
    layer(1, 12, 13.4, path(circle(12, 13.4, 2.9))),
    layer(2, 18.2, 9.4, evenodd(circle(18.2, 9.4, 1.1))),
  ),
  {
    ms: 800,
    outline: [
      t(12, 20, { sq: pushes([8, 0.42], [0.05, 0.08, 0.2]), y: pushes([7, 0.5], [0.4, 0.06, 0.18]) }),
      t(12, 13.5, { s: pushes([7, 0.4], [-0.3, 0.1, 0.22], [0.16, 0.2, 0.36]) }, 0),
      t(18, 9.75, { s: pushes([6, 0.5], [0.8, 0.04, 0.2]), o: { push: [[-1, 0.2, 0.42]] } }, 0),
    ],
  },
);

const checkmark = icon(
  "checkmark",
  "Checkmark",
  "Time & status",
  outline(layer(1, 12, 20, layer(0, 9.5, 17, path("M4.75 12.5l4.75 4.75L19.25 7.5")))),
  layer(1, 12, 20, layer(0, 9.5, 17, path(strokePath(3.2, 4.5, 12.5, 9.5, 17.5, 19.5, 7.5)))),
  {
    ms: 950,
    outline: [
      t(9.5, 17, {
        r: pushes([6, 0.4], [-10, 0, 0.12], [6, 0.12, 0.3]),
        s: pushes([7, 0.4], [-0.12, 0, 0.08], [0.22, 0.06, 0.24]),
      }, 1),
      t(12, 20, { y: pushes([6, 0.5], [-1.2, 0.04, 0.24]) }),
    ],
  },
);

const chevronRight = icon(
  "chevron-right",
  "Chevron right",
  "Arrows & navigation",
  outline(layer(0, 8.25, 12, path("M9 5.75l6.25 6.25L9 18.25"))),
  layer(0, 8.25, 12, path(strokePath(3.2, 8.75, 5.5, 15.5, 12, 8.75, 18.5))),
  {
    ms: 1000,
    outline: [
      t(8.25, 12, {
        x: pushes([7.4, 0.5], [-0.8, 0, 0.1], [2, 0.08, 0.26], [0.7, 0.3, 0.42]),
        sq: pushes([7.5, 0.42], [-0.05, 0, 0.1], [0.09, 0.08, 0.22]),
      }),
      t(7, 12, { x: { follow: [0, "x"], gain: 0.55, spring: [5.2, 0.5] } }),
    ],
  },
);

const pointer = "M5.5 3.75L18.6 11.1a.5.5 0 0 1-.12.92l-5.3 1.3a1 1 0 0 0-.67.54l-2.4 5.04a.5.5 0 0 1-.93-.07Z";
const pointerSolid =
  "M6.1 2.9l13 7.3a1.2 1.2 0 0 1-.3 2.2l-5.1 1.25a.7.7 0 0 0-.47.38l-2.3 4.85a1.2 1.2 0 0 1-2.24-.17L4.3 4.25a1.2 1.2 0 0 1 1.8-1.35Z";
const cursor = icon(
  "cursor",
  "Cursor",
  "Interface",
  outline(layer(1, 12, 12, layer(0, 5.5, 3.75, path(pointer)))),
  layer(1, 12, 12, layer(0, 5.5, 3.75, path(pointerSolid))),
  {
    ms: 950,
    outline: [
      t(5.5, 3.75, { r: pushes([6, 0.45], [-12, 0.1, 0.3]), s: pushes([7, 0.4], [-0.12, 0.26, 0.4]) }, 1),
      t(12, 12, {
        x: pushes([6, 0.5], [-1.1, 0, 0.2], [0.5, 0.24, 0.44]),
        y: pushes([6, 0.5], [-1.1, 0, 0.2], [0.5, 0.24, 0.44]),
      }),
    ],
  },
);

const clickRays: [number, number, number, number][] = [
  [9, 5.25, 9, 2.75],
  [5.25, 9, 2.75, 9],
  [6.3, 6.3, 4.5, 4.5],
  [12, 6, 13.6, 4.4],
  [6, 12, 4.4, 13.6],
];
const clickPointer = "M9.5 9.5l10.2 5.6a.5.5 0 0 1-.12.92l-4 1a1 1 0 0 0-.67.54l-1.8 3.9a.5.5 0 0 1-.93-.07Z";
const clickPointerSolid =
  "M10.1 8.7l10 5.5a1.2 1.2 0 0 1-.3 2.2l-3.8.95a.7.7 0 0 0-.47.38l-1.7 3.7a1.2 1.2 0 0 1-2.24-.17L8.3 10.05a1.2 1.2 0 0 1 1.8-1.35Z";
const cursorClick = icon(
  "cursor-click",
  "Cursor click",
  "Interface",
  outline(
    layer(0, 9.5, 9.5, path(clickPointer)),
    ...clickRays.map(([x1, y1, x2, y2], i) => layer(i + 1, x1, y1, path(`M${pt(x1, y1)}L${pt(x2, y2)}`))),
  ),
  `${layer(0, 9.5, 9.5, path(clickPointerSolid))}${clickRays
    .map(([x1, y1, x2, y2], i) => layer(i + 1, x1, y1, path(capsule(x1, y1, x2, y2, 2.2))))
    .join("")}`,
  {
    ms: 1000,
    outline: [
      t(9.5, 9.5, {
        x: pushes([7, 0.5], [-0.6, 0, 0.12]),
        y: pushes([7, 0.5], [-0.6, 0, 0.12]),
        s: pushes([7, 0.4], [-0.14, 0.1, 0.22]),
      }),
      ...clickRays.map(([x1, y1], i) =>
        t(x1, y1, {
          s: pushes([7, 0.42], [-0.6, 0.1 + i * 0.03, 0.2 + i * 0.03], [0.35, 0.2 + i * 0.03, 0.4 + i * 0.03]),
          o: { push: [[-0.8, 0.1 + i * 0.03, 0.22 + i * 0.03]] },
        }),
      ),
    ],
  },
);

const deleteIcon = icon(
  "delete",
  "Delete",
  "Interface",
  outline(
    layer(0, 12, 21, path("M6 7l.85 11.9A2.2 2.2 0 0 0 9.05 21h5.9a2.2 2.2 0 0 0 2.2-2.1L18 7M10 11v6M14 11v6")),
    layer(1, 12, 6.5, path("M4 6.5h16M9.5 6.5V5a1.5 1.5 0 0 1 1.5-1.5h2A1.5 1.5 0 0 1 14.5 5v1.5")),
  ),
  `${layer(
    0,
    12,
    21.2,
    evenodd(
      "M5.5 8.3h13l-.85 11.05a2.3 2.3 0 0 1-2.3 2.15h-6.7a2.3 2.3 0 0 1-2.3-2.15Z" +
        rrect(9.1, 10.8, 1.7, 7.2, 0.85) +
        rrect(13.2, 10.8, 1.7, 7.2, 0.85),
    ),
  )}${layer(
    1,
    12,
    6.5,
    path(
      rrect(3.2, 5.2, 17.6, 2.2, 1.1) +
        "M8.8 5.2V4.3a2 2 0 0 1 2-2h2.4a2 2 0 0 1 2 2v.9h-1.8v-.7a.4.4 0 0 0-.4-.4h-2a.4.4 0 0 0-.4.4v.7Z",
    ),
  )}`,
  {
    ms: 1050,
    outline: [
      t(12, 21, {
        r: pushes([7, 0.4], [2.5, 0.32, 0.44], [-2, 0.44, 0.56]),
        sq: pushes([7.5, 0.42], [0.06, 0.3, 0.44]),
      }),
      t(12, 6.5, {
        y: pushes([6, 0.45], [-1.6, 0.04, 0.34]),
        r: pushes([5, 0.4], [-16, 0.06, 0.34]),
      }),
    ],
  },
);

const dismiss = icon(
  "dismiss",
  "Dismiss",
  "Interface",
  outline(layer(0, 12, 12, path("M6.25 6.25l11.5 11.5")), layer(1, 12, 12, path("M17.75 6.25L6.25 17.75"))),
  `${layer(0, 12, 12, path(capsule(5.8, 5.8, 18.2, 18.2, 3)))}${layer(1, 12, 12, path(capsule(18.2, 5.8, 5.8, 18.2, 3)))}`,
  {
    ms: 900,
    outline: [
      t(12, 12, { r: { turn: [[90, 0.04, 0.4]], spring: [4, 0.62] }, s: pushes([7, 0.4], [-0.15, 0, 0.12], [0.1, 0.12, 0.28]) }),
      t(12, 12, { r: { turn: [[90, 0.1, 0.46]], spring: [4, 0.58] }, s: pushes([7, 0.4], [-0.15, 0.04, 0.16], [0.1, 0.16, 0.32]) }),
    ],
  },
);

const download = icon(
  "download",
  "Download",
  "Arrows & navigation",
  outline(
    layer(0, 12, 14.5, path("M12 3.75v10.5M7.5 9.75l4.5 4.5 4.5-4.5")),
    layer(1, 12, 20, path("M4 15.5v2.5A2 2 0 0 0 6 20h12a2 2 0 0 0 2-2v-2.5")),
  ),
  `${layer(0, 12, 15, path(strokePath(3, 12, 3.2, 12, 14.6) + strokePath(3, 7, 9.6, 12, 14.6, 17, 9.6)))}${layer(
    1,
    12,
    21,
    path(rrect(3.5, 17.8, 17, 3.2, 1.6)),
  )}`,
  {
    ms: 800,
    outline: [
      t(12, 14.5, {
        y: pushes([7, 0.5], [-1, 0, 0.1], [2.2, 0.08, 0.3]),
        sq: pushes([7.5, 0.42], [-0.06, 0.08, 0.24]),
      }),
      t(12, 20, { y: pushes([7, 0.45], [0.7, 0.22, 0.36]) }),
    ],
    solid: [
      t(12, 15, {
        y: pushes([7, 0.5], [-1, 0, 0.1], [2.4, 0.08, 0.3]),
        sq: pushes([7.5, 0.42], [-0.08, 0.08, 0.22], [0.06, 0.24, 0.34]),
      }),
      t(12, 21, { sq: pushes([8, 0.4], [0.12, 0.22, 0.36]), y: pushes([7, 0.5], [0.4, 0.22, 0.34]) }),
    ],
  },
);

const globe = icon(
  "globe",
  "Globe",
  "Travel",
  outline(layer(0, 12, 12, path(circle(12, 12, 8.75))), layer(1, 12, 12, path(ellipse(12, 12, 3.6, 8.75, 0) + "M3.5 12h17"))),
  `${layer(0, 12, 12, evenodd(circle(12, 12, 9.7) + circle(12, 12, 7.9)))}${layer(
    1,
    12,
    12,
    evenodd(ellipse(12, 12, 4.4, 8.4, 0) + ellipse(12, 12, 2.7, 7, 0)),
    path(rrect(3.4, 11.1, 17.2, 1.8, 0.9)),
  )}`,
  {
    ms: 1300,
    outline: [
      t(12, 12, { s: pushes([6, 0.45], [-0.08, 0, 0.12], [0.08, 0.12, 0.3]) }),
      t(12, 12, { r: pushes([3.2, 0.35], [-18, 0.06, 0.36], [10, 0.36, 0.66]) }),
    ],
  },
);

const handGrab = icon(
  "hand-grab",
  "Hand grab",
  "People & health",
  outline(
    layer(
      0,
      12,
      21,
      path("M7.5 11.25v3.5a6 6 0 0 0 6 6h.25a5.25 5.25 0 0 0 5.25-5.25v-4.25"),
      layer(
        1,
        12,
        11.25,
        path(
          "M7.5 11.25V8.1a1.4 1.4 0 0 1 2.8 0v3.15M10.3 10.75V6.6a1.4 1.4 0 0 1 2.8 0v4.15M13.1 10.75V7.1a1.4 1.4 0 0 1 2.8 0v3.65M15.9 11.25V9a1.55 1.55 0 0 1 3.1 0v2.25",
        ),
      ),
      layer(2, 7.5, 15.5, path("M7.5 15.5l-1.95-1.95a1.45 1.45 0 0 0-2.05 2.05L7 19.2")),
    ),
  ),
  layer(
    0,
    12,
    21.2,
    path("M6.9 12.3h11.7v3.6a5.6 5.6 0 0 1-5.6 5.6h-.5a5.6 5.6 0 0 1-5.6-5.6Z"),
    layer(
      1,
      12,
      11.5,
      path(rrect(6.9, 6.5, 2.7, 5.2, 1.35) + rrect(9.9, 4.8, 2.7, 6.9, 1.35) + rrect(12.9, 5.3, 2.7, 6.4, 1.35) + rrect(15.9, 7.1, 2.7, 4.6, 1.35)),
    ),
    layer(2, 7, 15.5, path(capsule(3.6, 14.1, 7.2, 18, 2.8))),
  ),
  {
    ms: 1100,
    outline: [
      t(12, 21, {
        y: pushes([6, 0.5], [0.6, 0.1, 0.3], [-1.2, 0.3, 0.55]),
        r: pushes([5, 0.45], [-4, 0.3, 0.55], [3, 0.55, 0.8]),
      }),
      t(12, 11.25, { y: pushes([6.5, 0.5], [1.1, 0.06, 0.4]), sq: pushes([7, 0.45], [0.12, 0.06, 0.36]) }, 0),
      t(7.5, 15.5, { r: pushes([6, 0.45], [16, 0.08, 0.38]) }, 0),
    ],
  },
);

const heartPath = "M12 20.25S3.25 15.2 3.25 9.2A4.6 4.6 0 0 1 12 7.1a4.6 4.6 0 0 1 8.75 2.1c0 6-8.75 11.05-8.75 11.05Z";
const heartSolid = "M12 21.1S2.4 15.8 2.4 9.1A5.3 5.3 0 0 1 12 6a5.3 5.3 0 0 1 9.6 3.1c0 6.7-9.6 12-9.6 12Z";
const heart = icon(
  "heart",
  "Heart",
  "People & health",
  outline(layer(1, 12, 20.5, layer(0, 12, 13, path(heartPath)))),
  layer(1, 12, 21, layer(0, 12, 13, path(heartSolid))),
  {
    ms: 800,
    outline: [
      t(12, 13, { s: pushes([8, 0.45], [0.2, 0.04, 0.18], [0.13, 0.24, 0.38]) }, 1),
      t(12, 20.5, {
        y: pushes([6, 0.5], [-0.7, 0.02, 0.2]),
        r: pushes([6, 0.4], [-5, 0.1, 0.28], [3, 0.28, 0.44]),
      }),
    ],
  },
);

const info = icon(
  "info",
  "Info",
  "Time & status",
  outline(
    layer(0, 12, 12, path(circle(12, 12, 8.75)), layer(1, 12, 8, path("M12 8h.01")), layer(2, 12, 16.25, path("M12 11.25v5"))),
  ),
  layer(0, 12, 12, evenodd(circle(12, 12, 9.8) + circle(12, 7.7, 1.35) + rrect(10.85, 10.4, 2.3, 7.4, 1.15))),
  {
    ms: 1000,
    outline: [
      t(12, 12, { s: pushes([7, 0.42], [-0.08, 0, 0.1], [0.08, 0.1, 0.26]) }),
      t(12, 8, { y: pushes([6.5, 0.4], [-1.6, 0.06, 0.26]), s: pushes([7, 0.4], [0.5, 0.06, 0.26]) }, 0),
      t(12, 16.25, { sq: pushes([7.5, 0.4], [0.25, 0.2, 0.34], [-0.12, 0.34, 0.46]) }, 0),
    ],
    solid: [
      t(12, 12, {
        r: pushes([5, 0.38], [-10, 0.04, 0.2], [7, 0.2, 0.38]),
        s: pushes([7, 0.42], [-0.1, 0, 0.1], [0.1, 0.1, 0.26]),
      }),
      t(12, 7.7, {}),
      t(12, 14, {}),
    ],
  },
);

const lock = icon(
  "lock",
  "Lock",
  "Security",
  outline(
    layer(
      0,
      12,
      21,
      path(rrect(4.75, 10.5, 14.5, 10.25, 2.5)),
      layer(1, 16, 10.5, path("M8 10.5V7.5a4 4 0 0 1 8 0v3")),
      layer(2, 12, 15.5, path("M12 14.75v1.75")),
    ),
  ),
  layer(
    0,
    12,
    21.5,
    evenodd(rrect(3.8, 9.8, 16.4, 11.7, 3) + circle(12, 14.6, 1.55) + rrect(11.2, 14.6, 1.6, 3.6, 0.8)),
    layer(1, 16.4, 10, path("M6.9 10.6V7.5a5.1 5.1 0 0 1 10.2 0v3.1h-2.3V7.5a2.8 2.8 0 0 0-5.6 0v3.1Z")),
  ),
  {
    ms: 1050,
    outline: [
      t(12, 21, {
        r: pushes([8, 0.45], [4, 0.02, 0.12], [-4, 0.12, 0.22], [2, 0.22, 0.32]),
        sq: pushes([7.5, 0.42], [0.06, 0.62, 0.76]),
      }),
      t(16, 10.5, {
        y: { hold: [[-1.6, 0.1, 0.6, 0.12]], spring: [7, 0.5] },
        r: { hold: [[14, 0.18, 0.58, 0.1]], spring: [6, 0.5] },
      }, 0),
      t(12, 15.5, { s: pushes([7, 0.42], [0.4, 0.56, 0.74]) }, 0),
    ],
  },
);

const mail = icon(
  "mail",
  "Mail",
  "Communication",
  outline(
    layer(0, 12, 18.5, path(rrect(3, 5.25, 18, 13.5, 2.5)), layer(1, 12, 6, path("M3.75 7.5L12 13.25 20.25 7.5"))),
  ),
  layer(
    0,
    12,
    19.5,
    path("M2.4 9.2L12 15.5l9.6-6.3v8.3a2.5 2.5 0 0 1-2.5 2.5H4.9a2.5 2.5 0 0 1-2.5-2.5Z"),
    layer(1, 12, 4.5, path("M2.5 6.9A2.5 2.5 0 0 1 5 4.4h14a2.5 2.5 0 0 1 2.5 2.5l-9.5 6.25Z")),
  ),
  {
    ms: 1100,
    outline: [
      t(12, 18.5, {
        x: pushes([5, 0.45], [1.2, 0.06, 0.3], [-0.5, 0.3, 0.5]),
        y: pushes([6, 0.5], [-0.8, 0.06, 0.3]),
        r: pushes([5, 0.4], [-7, 0.04, 0.3], [4, 0.3, 0.52]),
      }),
      t(12, 6, { y: pushes([6.5, 0.45], [-0.9, 0.28, 0.5]), sq: pushes([7, 0.42], [-0.1, 0.28, 0.46]) }, 0),
    ],
  },
);

const dots = [5.25, 12, 18.75];
const more = icon(
  "more",
  "More",
  "Interface",
  outline(layer(0, 12, 12, ...dots.map((x, i) => layer(i + 1, x, 13, path(circle(x, 12, 0.6)))))),
  layer(0, 12, 12, ...dots.map((x, i) => layer(i + 1, x, 14, path(circle(x, 12, 2))))),
  {
    ms: 1000,
    outline: [
      t(12, 12, { sq: pushes([7, 0.42], [0.05, 0.3, 0.46]) }),
      ...dots.map((x, i) =>
        t(x, 13, {
          y: pushes([7, 0.48], [-2.4, 0.04 + i * 0.09, 0.26 + i * 0.09]),
          sq: pushes([8, 0.4], [-0.16, 0.04 + i * 0.09, 0.18 + i * 0.09], [0.14, 0.26 + i * 0.09, 0.36 + i * 0.09]),
        }, 0),
      ),
    ],
  },
);

const pen = icon(
  "pen",
  "Pen",
  "Art & design",
  outline(layer(0, 4.5, 19.5, path("M16.2 4.55a2.1 2.1 0 0 1 3 0l.25.25a2.1 2.1 0 0 1 0 3L8.5 18.75 4 20l1.25-4.5ZM14.5 6.25l3.25 3.25"))),
  layer(
    0,
    4.5,
    19.5,
    evenodd(
      "M15.6 3.6a2.4 2.4 0 0 1 3.4 0l1.4 1.4a2.4 2.4 0 0 1 0 3.4L9.3 19.5a1.2 1.2 0 0 1-.55.31L4.4 21a.9.9 0 0 1-1.1-1.1l1.2-4.35a1.2 1.2 0 0 1 .31-.55ZM13.9 5.3l4.8 4.8 1.06-1.06-4.8-4.8Z",
    ),
  ),
  {
    ms: 1050,
    outline: [
      t(4.5, 19.5, {
        x: pushes([6, 0.45], [-0.8, 0.08, 0.24], [0.9, 0.24, 0.4], [-0.5, 0.4, 0.56]),
        y: pushes([6, 0.5], [-0.5, 0.02, 0.16]),
        r: pushes([6, 0.4], [-8, 0.04, 0.2], [6, 0.2, 0.36], [-4, 0.36, 0.52]),
      }),
    ],
  },
);

const team = icon(
  "people-team",
  "People team",
  "People & health",
  outline(
    layer(
      0,
      12,
      20.5,
      layer(4, 5.5, 20, path("M2.25 19.5v-.75a3.5 3.5 0 0 1 4.6-3.3")),
      layer(3, 5.75, 9, path(circle(5.75, 9.25, 1.9))),
      layer(6, 18.5, 20, path("M21.75 19.5v-.75a3.5 3.5 0 0 0-4.6-3.3")),
      layer(5, 18.25, 9, path(circle(18.25, 9.25, 1.9))),
      layer(2, 12, 20, path("M7.25 19.75v-1.25a4.75 4.75 0 0 1 9.5 0v1.25")),
      layer(1, 12, 8, path(circle(12, 7.75, 2.75))),
    ),
  ),
  layer(
    0,
    12,
    20.5,
    layer(4, 4.5, 20.5, path("M1 19.6v-.6a4 4 0 0 1 5.9-3.5A7 7 0 0 0 5.2 20.4H1.8a.8.8 0 0 1-.8-.8Z")),
    layer(3, 5.6, 9.5, path(circle(5.6, 11.2, 2.5))),
    layer(6, 19.5, 20.5, path("M23 19.6v-.6a4 4 0 0 0-5.9-3.5 7 7 0 0 1 1.7 4.9h3.4a.8.8 0 0 0 .8-.8Z")),
    layer(5, 18.4, 9.5, path(circle(18.4, 11.2, 2.5))),
    layer(2, 12, 20.5, path("M6.4 20.2v-1.5a5.6 5.6 0 0 1 11.2 0v1.5a.8.8 0 0 1-.8.8H7.2a.8.8 0 0 1-.8-.8Z")),
    layer(1, 12, 8.5, path(circle(12, 7.6, 3.4))),
  ),
  {
    ms: 1200,
    outline: [
      t(12, 20.5, { s: pushes([6, 0.45], [0.05, 0.5, 0.7]) }),
      t(12, 8, { y: pushes([6.5, 0.48], [-1.6, 0.14, 0.36]) }, 0),
      t(12, 20, { sq: pushes([7.5, 0.4], [-0.06, 0.12, 0.24], [0.08, 0.34, 0.46]) }, 0),
      t(5.75, 9, { y: pushes([6.5, 0.48], [-1.3, 0.04, 0.26]) }, 0),
      t(5.5, 20, { sq: pushes([7.5, 0.4], [-0.06, 0.02, 0.14], [0.08, 0.24, 0.36]) }, 0),
      t(18.25, 9, { y: pushes([6.5, 0.48], [-1.3, 0.24, 0.46]) }, 0),
      t(18.5, 20, { sq: pushes([7.5, 0.4], [-0.06, 0.22, 0.34], [0.08, 0.44, 0.56]) }, 0),
    ],
  },
);

const playPath = "M8 5.6v12.8a1 1 0 0 0 1.53.85l10.2-6.4a1 1 0 0 0 0-1.7L9.53 4.75A1 1 0 0 0 8 5.6Z";
const playSolid = "M7 5.2v13.6a1.6 1.6 0 0 0 2.45 1.36l10.9-6.8a1.6 1.6 0 0 0 0-2.72L9.45 3.84A1.6 1.6 0 0 0 7 5.2Z";
const play = icon(
  "play",
  "Play",
  "Media",
  outline(layer(1, 12, 12, layer(0, 9, 12, path(playPath)))),
  layer(1, 12, 12, layer(0, 9, 12, path(playSolid))),
  {
    ms: 1000,
    outline: [
      t(9, 12, {
        x: pushes([7, 0.45], [-0.7, 0, 0.1], [1.5, 0.08, 0.28]),
        sq: pushes([7.5, 0.42], [-0.06, 0, 0.1], [0.08, 0.08, 0.24]),
      }, 1),
      t(12, 12, { s: pushes([7, 0.4], [-0.1, 0, 0.1], [0.08, 0.1, 0.26]) }),
    ],
  },
);

const question = icon(
  "question-circle",
  "Question circle",
  "Time & status",
  outline(
    layer(
      0,
      12,
      12,
      path(circle(12, 12, 8.75)),
      layer(1, 12, 13.5, path("M9.6 9.6a2.45 2.45 0 1 1 3.55 2.2c-.6.3-1.15.85-1.15 1.55v.4")),
      layer(2, 12, 17, path("M12 17h.01")),
    ),
  ),
  layer(
    0,
    12,
    12,
    evenodd(circle(12, 12, 9.75) + circle(12, 12, 7.75)),
    layer(1, 12, 14, path(arcBand(12, 9.6, 2.55, 2.3, 180, 400)), path(strokePath(2.3, 13.95, 11.25, 12, 13, 12, 13.9))),
    layer(2, 12, 17.2, path(circle(12, 16.9, 1.35))),
  ),
  {
    ms: 1150,
    outline: [
      t(12, 12, { s: pushes([6.5, 0.42], [-0.06, 0, 0.1], [0.06, 0.1, 0.26]) }),
      t(12, 13.5, { r: pushes([5, 0.32], [-14, 0.06, 0.3], [10, 0.3, 0.54], [-4, 0.54, 0.74]) }, 0),
      t(12, 17, { y: pushes([7, 0.45], [-1.4, 0.16, 0.36]), sq: pushes([8, 0.4], [0.2, 0.34, 0.46]) }, 0),
    ],
  },
);

const search = icon(
  "search",
  "Search",
  "Interface",
  outline(layer(0, 10.5, 10.5, path(circle(10.5, 10.5, 6.25) + "M15 15l5 5"))),
  layer(0, 10.5, 10.5, evenodd(circle(10.5, 10.5, 7.3) + circle(10.5, 10.5, 5.1)), path(capsule(15.3, 15.3, 20.2, 20.2, 3))),
  {
    ms: 1000,
    outline: [
      t(10.5, 10.5, {
        r: pushes([5.5, 0.45], [-14, 0, 0.15], [10, 0.15, 0.32], [-4, 0.32, 0.48]),
        s: pushes([7, 0.4], [0.12, 0.04, 0.24]),
      }),
    ],
  },
);

const settings = icon(
  "settings",
  "Settings",
  "Interface",
  outline(layer(0, 12, 12, path(cog(12, 12, 9, 6.9) + circle(12, 12, 2.75)))),
  layer(0, 12, 12, evenodd(cog(12, 12, 10, 7.5) + circle(12, 12, 3.1))),
  {
    ms: 1050,
    outline: [
      t(12, 12, {
        r: { push: [[-15, 0, 0.1]], turn: [[360, 0.06, 0.56]], spring: [3.4, 0.6] },
        s: pushes([8, 0.4], [0.05, 0.55, 0.7]),
      }),
    ],
  },
);

const sparkleParts = (scale: number) => ({
  big: star4(10, 13.5, 7.5 * scale),
  small: star4(18.25, 5.5, 3.4 * scale),
  tiny: star4(19, 17.75, 2.4 * scale),
  dot: circle(4.5, 4.75, 1.1 * scale),
});
const sparkleOutline = sparkleParts(0.93);
const sparkleSolid = sparkleParts(1.08);
const sparkle = icon(
  "sparkle",
  "Sparkle",
  "Interface",
  outline(
    layer(
      0,
      12,
      12,
      layer(1, 10, 13.5, path(sparkleOutline.big)),
      layer(2, 18.25, 5.5, path(sparkleOutline.small)),
      layer(3, 19, 17.75, path(sparkleOutline.tiny)),
      layer(4, 4.5, 4.75, path(sparkleOutline.dot)),
    ),
  ),
  layer(
    0,
    12,
    12,
    layer(1, 10, 13.5, path(sparkleSolid.big)),
    layer(2, 18.25, 5.5, path(sparkleSolid.small)),
    layer(3, 19, 17.75, path(sparkleSolid.tiny)),
    layer(4, 4.5, 4.75, path(sparkleSolid.dot)),
  ),
  {
    ms: 1000,
    outline: [
      t(12, 12, { y: pushes([6, 0.5], [-0.6, 0.02, 0.22]) }),
      t(10, 13.5, {
        r: { turn: [[90, 0.04, 0.5]], spring: [3.6, 0.62] },
        s: pushes([7, 0.4], [-0.18, 0, 0.1], [0.16, 0.1, 0.3]),
      }, 0),
      t(18.25, 5.5, { r: { turn: [[-90, 0.12, 0.52]], spring: [4, 0.6] }, s: pushes([7, 0.4], [0.35, 0.14, 0.36]) }, 0),
      t(19, 17.75, { s: pushes([7, 0.4], [-0.7, 0.08, 0.24], [0.45, 0.24, 0.46]) }, 0),
      t(4.5, 4.75, { o: { push: [[-1, 0.06, 0.3], [-1, 0.36, 0.6]] }, s: pushes([7, 0.45], [0.6, 0.3, 0.5]) }, 0),
    ],
  },
);

const upload = icon(
  "upload",
  "Upload",
  "Arrows & navigation",
  outline(
    layer(0, 12, 14.5, path("M12 14.25V3.75M7.5 8.25 12 3.75l4.5 4.5")),
    layer(1, 12, 20, path("M4 15.5v2.5A2 2 0 0 0 6 20h12a2 2 0 0 0 2-2v-2.5")),
  ),
  `${layer(0, 12, 15, path(strokePath(3, 12, 14.6, 12, 3.4) + strokePath(3, 7, 8.4, 12, 3.4, 17, 8.4)))}${layer(
    1,
    12,
    21,
    path(rrect(3.5, 17.8, 17, 3.2, 1.6)),
  )}`,
  {
    ms: 800,
    outline: [
      t(12, 14.5, {
        y: pushes([7, 0.5], [0.8, 0, 0.1], [-2.2, 0.08, 0.3]),
        sq: pushes([7.5, 0.42], [0.06, 0, 0.1], [-0.07, 0.08, 0.24]),
      }),
      t(12, 20, { sq: pushes([8, 0.4], [0.1, 0.02, 0.14]), y: pushes([7, 0.5], [0.35, 0.02, 0.14]) }),
    ],
  },
);

const warning = icon(
  "warning",
  "Warning",
  "Time & status",
  outline(
    layer(
      0,
      12,
      20.5,
      path("M10.27 4.5a2 2 0 0 1 3.46 0l7.3 12.75a2 2 0 0 1-1.73 3H4.7a2 2 0 0 1-1.73-3Z"),
      layer(1, 12, 13.75, path("M12 9.5v4.25")),
      layer(2, 12, 17, path("M12 17h.01")),
    ),
  ),
  layer(
    0,
    12,
    21.2,
    evenodd(
      "M9.85 3.6a2.5 2.5 0 0 1 4.3 0l7.7 13.4a2.5 2.5 0 0 1-2.15 3.75H4.3A2.5 2.5 0 0 1 2.15 17Z" +
        rrect(10.85, 8.4, 2.3, 6.6, 1.15) +
        circle(12, 17.4, 1.35),
    ),
  ),
  {
    ms: 1000,
    outline: [
      t(12, 20.5, { r: pushes([9, 0.5], [-6, 0.04, 0.14], [6, 0.14, 0.26], [-4, 0.26, 0.38], [2, 0.38, 0.5]) }),
      t(12, 13.75, { sq: pushes([7, 0.4], [-0.2, 0.1, 0.26]), y: pushes([7, 0.5], [-0.6, 0.1, 0.26]) }, 0),
      t(12, 17, { s: pushes([7, 0.4], [0.6, 0.2, 0.38]) }, 0),
    ],
  },
);

const moon = icon(
  "weather-moon",
  "Weather moon",
  "Nature",
  outline(
    layer(0, 12, 12, path("M19.75 14.6A8 8 0 1 1 9.4 4.25a6.5 6.5 0 0 0 10.35 10.35Z")),
    layer(1, 17.5, 5.75, path(star4(17.5, 5.75, 2.3))),
  ),
  `${layer(0, 12, 12, path("M20.7 14.2A9 9 0 1 1 9.8 3.3a7.2 7.2 0 0 0 10.9 10.9Z"))}${layer(1, 17.6, 5.6, path(star4(17.6, 5.6, 3)))}`,
  {
    ms: 1300,
    outline: [
      t(12, 12, { r: pushes([2.8, 0.5], [-14, 0.04, 0.5], [7, 0.5, 0.9]) }),
      t(17.5, 5.75, {
        r: { turn: [[90, 0.2, 0.7]], spring: [3.4, 0.62] },
        s: pushes([6.5, 0.4], [-0.6, 0.14, 0.34], [0.45, 0.34, 0.6]),
      }),
    ],
  },
);

/** All icons, by id. */
export const icons = {
  add,
  "animal-paw-print": paw,
  "arrow-down": arrowIcon("arrow-down", "Arrow down", "down"),
  "arrow-left": arrowIcon("arrow-left", "Arrow left", "left"),
  "arrow-right": arrowIcon("arrow-right", "Arrow right", "right"),
  bot,
  "building-shop": shop,
  camera,
  checkmark,
  "chevron-right": chevronRight,
  cursor,
  "cursor-click": cursorClick,
  delete: deleteIcon,
  dismiss,
  download,
  globe,
  "hand-grab": handGrab,
  heart,
  info,
  lock,
  mail,
  more,
  pen,
  "people-team": team,
  play,
  "question-circle": question,
  search,
  settings,
  sparkle,
  upload,
  warning,
  "weather-moon": moon,
} satisfies Record<string, IconRecord>;

export type IconId = keyof typeof icons;
