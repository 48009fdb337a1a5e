import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  attachIconTriggers,
  iconKeyframes,
  layerKeyframes,
  plateau,
  playIcon,
  pulse,
  sampleCount,
  sampleTracks,
  turn,
  type IconRecord,
  type LayerTrack,
} from "../../../pages/shared/motion";
import { icons } from "../../../pages/shared/icons";

const rotationOf = (transform: string) => Number(/rotate\((-?[\d.e-]+)deg\)/.exec(transform)![1]);

describe("shapes", () => {
  it.each([
    ["pulse before start", pulse(0.1, 0.1, 0.3), 0],
    ["pulse middle", pulse(0.2, 0.1, 0.3), 1],
    ["pulse quarter", pulse(0.15, 0.1, 0.3), 0.5],
    ["pulse at end", pulse(0.3, 0.1, 0.3), 0],
    ["plateau in ramp up", plateau(0.15, 0.1, 0.5, 0.1), 0.5],
    ["plateau flat top", plateau(0.3, 0.1, 0.5, 0.1), 1],
    ["plateau in ramp down", plateau(0.45, 0.1, 0.5, 0.1), 0.5],
    ["turn halfway", turn(0.2, 0.1, 0.3), 0.5],
    ["turn after end", turn(0.9, 0.1, 0.3), 1],
    ["turn before start", turn(0, 0.1, 0.3), 0],
  ])("%s", (_name, value, expected) => {
    expect(value).toBeCloseTo(expected, 9);
  });
});

describe("sampling and keyframes", () => {
  it("a 1050 ms play gives 127 samples and 64 keyframes ending on the rest pose (settings spins to 360°)", () => {
    const cog = icons.settings;
    expect(sampleCount(cog.motion.ms)).toBe(127);
    const curves = sampleTracks(cog.motion.outline, cog.motion.ms);
    expect(curves[0].r!.values.length).toBe(127);
    const frames = iconKeyframes(cog, "solid")[0];
    expect(frames).toHaveLength(64);
    const last = frames[frames.length - 1];
    expect(last.offset).toBe(1);
    expect(last.transform).toBe("translate(0%, 0%) rotate(360deg) scale(1, 1)");
    expect(frames[0].offset).toBe(0);
    expect(rotationOf(frames[0].transform)).toBe(0);
    expect(frames[1].offset).toBeCloseTo(2 / 126, 12);
    // The spin passes through the half turn before it settles.
    expect(Math.max(...frames.map((f) => rotationOf(f.transform)))).toBeGreaterThan(300);
    expect(frames.some((f) => Math.abs(rotationOf(f.transform) - 180) < 40)).toBe(true);
  });

  it("an odd sample count also ends on the rest pose at offset 1", () => {
    // 900 ms: 109 samples; pose keyframes at k = 0..106, then the rest pose.
    const frames = iconKeyframes(icons.add, "solid")[0];
    expect(frames).toHaveLength(55);
    expect(frames[53].offset).toBeCloseTo(106 / 108, 12);
    expect(frames[54]).toEqual({ offset: 1, transform: "translate(0%, 0%) rotate(0deg) scale(1, 1)", opacity: 1 });
  });

  it("applies the spring exactly: four steps of 1/480 s per sample", () => {
    const track: LayerTrack = { parent: -1, pivot: [12, 12], channels: { x: { hold: [[1, 0, 10, 0.001]], spring: [2, 0.5] } } };
    const values = sampleTracks([track], 100)[0].x!.values;
    let position = 0;
    let velocity = 0;
    const omega = 4 * Math.PI;
    const expected: number[] = [];
    for (let k = 0; k < 13; k++) {
      const target = k === 0 ? 0 : 1;
      for (let i = 0; i < 4; i++) {
        velocity += (omega * omega * (target - position) - 2 * 0.5 * omega * velocity) / 480;
        position += velocity / 480;
      }
      expected.push(position);
    }
    expect(Array.from(values)).toEqual(expected);
  });

  it("a follow of a later layer, or of a later channel of its own layer, is flat", () => {
    const tracks: LayerTrack[] = [
      { parent: -1, pivot: [0, 0], channels: { x: { follow: [1, "x"], gain: 2, spring: [6, 0.5] }, y: { follow: [0, "r"] }, r: { push: [[10, 0, 0.2]] } } },
      { parent: -1, pivot: [0, 0], channels: { x: { push: [[3, 0, 0.3]] } } },
    ];
    const [first, second] = sampleTracks(tracks, 500);
    expect(Array.from(first.x!.values).every((v) => v === 0)).toBe(true);
    expect(Array.from(first.y!.values).every((v) => v === 0)).toBe(true);
    expect(Math.max(...second.x!.values)).toBeGreaterThan(2.9);
  });

  it("a relative follow subtracts the followed curve and rest value; gain scales them", () => {
    const tracks: LayerTrack[] = [
      { parent: -1, pivot: [0, 0], channels: { r: { turn: [[90, 0, 0.2]] } } },
      { parent: 0, pivot: [0, 0], channels: { r: { follow: [0, "r"], gain: 0.5 } } },
      { parent: 0, pivot: [0, 0], channels: { r: { follow: [0, "r"], relative: true } } },
    ];
    const [lead, half, relative] = sampleTracks(tracks, 400);
    expect(half.r!.rest).toBe(45);
    expect(half.r!.values[12]).toBeCloseTo(lead.r!.values[12] / 2, 12);
    expect(relative.r!.rest).toBe(0);
    expect(Array.from(relative.r!.values).every((v) => v === 0)).toBe(true);
  });

  it("poses combine squash and scale and clamp opacity", () => {
    const track: LayerTrack = {
      parent: -1,
      pivot: [0, 0],
      channels: { x: { hold: [[2.4, 0, 1, 0.01]] }, sq: { hold: [[0.5, 0, 1, 0.01]] }, s: { hold: [[1, 0, 1, 0.01]] }, o: { hold: [[3, 0, 1, 0.01]] } },
    };
    const frames = layerKeyframes(sampleTracks([track], 1000)[0], sampleCount(1000));
    expect(frames[10]).toEqual({ offset: 20 / 120, transform: "translate(10%, 0%) rotate(0deg) scale(3, 1)", opacity: 1 });
    expect(layerKeyframes({}, 10)).toEqual([]);
  });
});

describe("the icon set", () => {
  // id, name, category, ms, tracks, own solid tracks
  const table: [string, string, string, number, number, boolean][] = [
    ["add", "Add", "Interface", 900, 2, false],
    ["animal-paw-print", "Animal paw print", "Nature", 1100, 5, false],
    ["arrow-down", "Arrow down", "Arrows & navigation", 1000, 1, false],
    ["arrow-left", "Arrow left", "Arrows & navigation", 1000, 1, false],
    ["arrow-right", "Arrow right", "Arrows & navigation", 1000, 1, false],
    ["bot", "Bot", "Technology", 1200, 4, false],
    ["building-shop", "Building shop", "Home & objects", 1150, 3, false],
    ["camera", "Camera", "Media", 800, 3, false],
    ["checkmark", "Checkmark", "Time & status", 950, 2, false],
    ["chevron-right", "Chevron right", "Arrows & navigation", 1000, 2, false],
    ["cursor", "Cursor", "Interface", 950, 2, false],
    ["cursor-click", "Cursor click", "Interface", 1000, 6, false],
    ["delete", "Delete", "Interface", 1050, 2, false],
    ["dismiss", "Dismiss", "Interface", 900, 2, false],
    ["download", "Download", "Arrows & navigation", 800, 2, true],
    ["globe", "Globe", "Travel", 1300, 2, false],
    ["hand-grab", "Hand grab", "People & health", 1100, 3, false],
    ["heart", "Heart", "People & health", 800, 2, false],
    ["info", "Info", "Time & status", 1000, 3, true],
    ["lock", "Lock", "Security", 1050, 3, false],
    ["mail", "Mail", "Communication", 1100, 2, false],
    ["more", "More", "Interface", 1000, 4, false],
    ["pen", "Pen", "Art & design", 1050, 1, false],
    ["people-team", "People team", "People & health", 1200, 7, false],
    ["play", "Play", "Media", 1000, 2, false],
    ["question-circle", "Question circle", "Time & status", 1150, 3, false],
    ["search", "Search", "Interface", 1000, 1, false],
    ["settings", "Settings", "Interface", 1050, 1, false],
    ["sparkle", "Sparkle", "Interface", 1000, 5, false],
    ["upload", "Upload", "Arrows & navigation", 800, 2, false],
    ["warning", "Warning", "Time & status", 1000, 3, false],
    ["weather-moon", "Weather moon", "Nature", 1300, 2, false],
  ];

  it("holds exactly the 32 icons with their names, categories, lengths and tracks", () => {
    expect(Object.keys(icons).sort()).toEqual(table.map((row) => row[0]).sort());
    for (const [id, name, category, ms, tracks, ownSolid] of table) {
      const record = (icons as Record<string, IconRecord>)[id];
      expect({ v: record.v, id: record.id, name: record.name, category: record.category, ms: record.motion.ms }).toEqual({ v: 1, id, name, category, ms });
      expect(record.motion.outline, id).toHaveLength(tracks);
      expect(record.motion.solid !== undefined, id).toBe(ownSolid);
      if (ownSolid) expect(record.motion.solid, id).toHaveLength(tracks);
    }
  });

  it.each(table.map((row) => row[0]))("%s: both variants are groups and paths, layers name existing tracks", (id) => {
    const record = (icons as Record<string, IconRecord>)[id];
    for (const variant of ["outline", "solid"] as const) {
      const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      svg.innerHTML = record.svg[variant].markup;
      const elements = [...svg.querySelectorAll("*")];
      expect(elements.length).toBeGreaterThan(0);
      expect(elements.every((e) => e.tagName === "g" || e.tagName === "path"), variant).toBe(true);
      const groups = [...svg.querySelectorAll("[data-rig-layer]")];
      expect(groups.length, variant).toBeGreaterThan(0);
      const tracks = variant === "solid" && record.motion.solid ? record.motion.solid : record.motion.outline;
      for (const group of groups) {
        expect(Number(group.getAttribute("data-rig-layer"))).toBeLessThan(tracks.length);
        expect(group.getAttribute("style")).toMatch(/^transform-box:view-box;transform-origin:[\d.]+% [\d.]+%$/);
      }
      if (variant === "outline") {
        const root = svg.firstElementChild!;
        expect(svg.children).toHaveLength(1);
        expect([root.getAttribute("fill"), root.getAttribute("stroke"), root.getAttribute("stroke-width")]).toEqual(["none", "currentColor", "1.5"]);
      }
    }
  });

  it("nests the paw's toes in the pad, which pivots at 50% 90.42%", () => {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.innerHTML = icons["animal-paw-print"].svg.solid.markup;
    const pad = svg.querySelector('[data-rig-layer="0"]')!;
    expect(pad.getAttribute("style")).toContain("transform-origin:50% 90.42%");
    expect([...pad.querySelectorAll("[data-rig-layer]")].map((g) => g.getAttribute("data-rig-layer"))).toEqual(["1", "2", "3", "4"]);
  });
});

describe("playing", () => {
  let animate: ReturnType<typeof vi.fn>;
  let reduced = false;
  const cancels: ReturnType<typeof vi.fn>[] = [];

  beforeEach(() => {
    reduced = false;
    cancels.length = 0;
    animate = vi.fn(() => {
      const cancel = vi.fn();
      cancels.push(cancel);
      return { cancel, addEventListener: vi.fn() };
    });
    (Element.prototype as unknown as { animate: unknown }).animate = animate;
    window.dispatchEvent(new Event("focus"));
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: reduced && query === "(prefers-reduced-motion: reduce)" }));
  });
  afterEach(() => {
    delete (Element.prototype as unknown as { animate?: unknown }).animate;
    vi.unstubAllGlobals();
  });

  function iconElement(id: keyof typeof icons, variant: "solid" | "outline" = "solid") {
    const button = document.createElement("button");
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("data-variant", variant);
    svg.innerHTML = icons[id].svg[variant].markup;
    const span = document.createElement("span");
    span.append(svg);
    button.append(span);
    document.body.append(button);
    return { button, svg };
  }

  it("animates only layers that have a group (add's layer 1 has none) for the play length", () => {
    const { svg } = iconElement("add");
    playIcon(svg, icons.add);
    expect(animate).toHaveBeenCalledTimes(1);
    const [frames, options] = animate.mock.calls[0] as unknown as [unknown[], KeyframeAnimationOptions];
    expect(frames).toHaveLength(55);
    expect(options).toEqual({ duration: 900, iterations: 1, easing: "linear", fill: "none" });
  });

  it("restarts a running play and stays still with reduced motion", () => {
    const { svg } = iconElement("more");
    playIcon(svg, icons.more);
    expect(animate).toHaveBeenCalledTimes(4);
    playIcon(svg, icons.more);
    expect(cancels.slice(0, 4).every((c) => c.mock.calls.length === 1)).toBe(true);
    expect(animate).toHaveBeenCalledTimes(8);
    reduced = true;
    playIcon(svg, icons.more);
    expect(cancels.slice(4).every((c) => c.mock.calls.length === 1)).toBe(true);
    expect(animate).toHaveBeenCalledTimes(8);
  });

  it("uses the solid tracks for the solid variant when the icon has them", () => {
    const { svg } = iconElement("download", "solid");
    playIcon(svg, icons.download);
    const solidFrames = iconKeyframes(icons.download, "solid");
    expect(animate.mock.calls.map((call) => (call as unknown[])[0])).toEqual([solidFrames[0], solidFrames[1]]);
    expect(solidFrames).not.toEqual(iconKeyframes(icons.download, "outline"));
  });

  it("plays when the pointer enters the nearest control, and stops listening when detached", () => {
    const { button, svg } = iconElement("heart");
    const detach = attachIconTriggers(svg, () => icons.heart);
    svg.dispatchEvent(new Event("pointerenter"));
    expect(animate).not.toHaveBeenCalled();
    button.dispatchEvent(new Event("pointerenter"));
    expect(animate).toHaveBeenCalledTimes(2);
    detach();
    button.dispatchEvent(new Event("pointerenter"));
    expect(animate).toHaveBeenCalledTimes(2);
  });

  it("plays only while the window has focus, and a play running when it loses focus is cancelled", () => {
    const { button, svg } = iconElement("heart");
    const detach = attachIconTriggers(svg, () => icons.heart);
    button.dispatchEvent(new Event("pointerenter"));
    expect(animate).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event("blur"));
    expect(cancels.map((c) => c.mock.calls.length)).toEqual([1, 1]);
    button.dispatchEvent(new Event("pointerenter"));
    expect(animate).toHaveBeenCalledTimes(2);
    window.dispatchEvent(new Event("focus"));
    button.dispatchEvent(new Event("pointerenter"));
    expect(animate).toHaveBeenCalledTimes(4);
    detach();
  });
});
