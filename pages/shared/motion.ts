// The motion engine of the main window's animated icons.
//
// An icon's motion is a list of layer tracks. Each track maps channels (x, y, r, sq, s, o) to a description made of
// shapes (pulses, plateaus, permanent turns), optionally fed through a damped spring or following another
// channel's finished curve. Sampling turns the tracks into curves at 120 samples per second; keyframes take every
// second sample and end on the rest pose; playing hands them to the element animation facility, so no script runs
// per frame. Times in descriptions are seconds, play lengths milliseconds, translations view-box units (0..24).
//
// Icons play only while the page is active (see page-activity.ts): plays running when the window is hidden or
// loses focus are cancelled, and a pointer passing over an unfocused window starts none.

import { onPageActivity, pageActive } from "./page-activity";

type ChannelName = "x" | "y" | "r" | "sq" | "s" | "o";

/** Evaluation order of the channels within one layer; a `follow` only sees channels computed before it. */
const channelOrder: readonly ChannelName[] = ["x", "y", "r", "sq", "s", "o"];

/** Amplitude, start, end (seconds). */
type Pulse = readonly [amplitude: number, start: number, end: number];
/** Amplitude, start, end, ramp length (seconds). */
type Plateau = readonly [amplitude: number, start: number, end: number, ramp: number];
/** Amplitude, start, end (seconds); the channel keeps the amplitude after the end. */
export type Turn = readonly [amplitude: number, start: number, end: number];

export interface ChannelSpec {
  push?: readonly Pulse[];
  hold?: readonly Plateau[];
  turn?: readonly Turn[];
  /** Frequency in hertz and damping ratio. */
  spring?: readonly [frequency: number, damping: number];
  /** Layer index and channel name whose finished curve replaces the shapes. */
  follow?: readonly [layer: number, channel: ChannelName];
  /** Factor on the followed curve (default 1). */
  gain?: number;
  /** Subtract the followed curve from the result. */
  relative?: boolean;
}

export interface LayerTrack {
  /** Parent layer index, −1 for none (documentation: the markup's nesting already says it). */
  parent: number;
  /** Pivot in view-box units (documentation: the markup's transform origin already says it). */
  pivot: readonly [number, number];
  channels: Partial<Record<ChannelName, ChannelSpec>>;
}

export interface Motion {
  /** Length of one play in milliseconds. */
  ms: number;
  outline: readonly LayerTrack[];
  /** Tracks used instead of `outline` for the solid variant. */
  solid?: readonly LayerTrack[];
}

export type Variant = "outline" | "solid";

export interface IconRecord {
  v: 1;
  id: string;
  name: string;
  category: string;
  svg: Record<Variant, { markup: string }>;
  motion: Motion;
}

const samplesPerSecond = 120;
const springStepsPerSample = 4;

export function pulse(t: number, a: number, b: number): number {
  if (t <= a || t >= b) return 0;
  const v = Math.sin((Math.PI * (t - a)) / (b - a));
  return v * v;
}

export function plateau(t: number, a: number, b: number, q: number): number {
  if (t <= a || t >= b) return 0;
  if (t < a + q) {
    const v = Math.sin((Math.PI / 2) * ((t - a) / q));
    return v * v;
  }
  if (t > b - q) {
    const v = Math.sin((Math.PI / 2) * ((b - t) / q));
    return v * v;
  }
  return 1;
}

export function turn(t: number, a: number, b: number): number {
  if (t <= a) return 0;
  if (t >= b) return 1;
  const u = (t - a) / (b - a);
  return u * u * (3 - 2 * u);
}

export function sampleCount(ms: number): number {
  return Math.round((ms / 1000) * samplesPerSecond) + 1;
}

/** A channel's finished curve (one value per sample) and the value it settles on after the play. */
interface Curve {
  values: Float64Array;
  rest: number;
}

/** Per layer, the finished curves of the channels it has. */
type LayerCurves = Partial<Record<ChannelName, Curve>>;

function spring(target: Float64Array, frequency: number, damping: number): Float64Array {
  const omega = 2 * Math.PI * frequency;
  const dt = 1 / (samplesPerSecond * springStepsPerSample);
  const out = new Float64Array(target.length);
  let position = 0;
  let velocity = 0;
  for (let k = 0; k < target.length; k++) {
    for (let step = 0; step < springStepsPerSample; step++) {
      const acceleration = omega * omega * (target[k] - position) - 2 * damping * omega * velocity;
      velocity += acceleration * dt;
      position += velocity * dt;
    }
    out[k] = position;
  }
  return out;
}

/** Samples every track of one play of `ms` milliseconds. */
export function sampleTracks(tracks: readonly LayerTrack[], ms: number): LayerCurves[] {
  const n = sampleCount(ms);
  const layers: LayerCurves[] = [];
  for (const track of tracks) {
    const curves: LayerCurves = {};
    // Pushed before its channels are computed, so a follow of a later channel of its own layer finds nothing.
    layers.push(curves);
    for (const name of channelOrder) {
      const spec = track.channels[name];
      if (!spec) continue;
      let values: Float64Array;
      let rest: number;
      let followed: Curve | undefined;
      if (spec.follow) {
        const [layer, channel] = spec.follow;
        followed = layers[layer]?.[channel];
        const gain = spec.gain ?? 1;
        values = new Float64Array(n);
        if (followed) for (let k = 0; k < n; k++) values[k] = followed.values[k] * gain;
        rest = followed ? followed.rest * gain : 0;
      } else {
        values = new Float64Array(n);
        rest = 0;
        for (let k = 0; k < n; k++) {
          const t = k / samplesPerSecond;
          let v = 0;
          for (const [amp, a, b] of spec.push ?? []) v += amp * pulse(t, a, b);
          for (const [amp, a, b, q] of spec.hold ?? []) v += amp * plateau(t, a, b, q);
          for (const [amp, a, b] of spec.turn ?? []) v += amp * turn(t, a, b);
          values[k] = v;
        }
        for (const [amp] of spec.turn ?? []) rest += amp;
      }
      if (spec.spring) values = spring(values, spec.spring[0], spec.spring[1]);
      if (spec.follow && spec.relative && followed) {
        for (let k = 0; k < n; k++) values[k] -= followed.values[k];
        rest -= followed.rest;
      }
      curves[name] = { values, rest };
    }
  }
  return layers;
}

interface Pose {
  x: number;
  y: number;
  r: number;
  sx: number;
  sy: number;
  opacity: number;
}

function poseAt(curves: LayerCurves, k: number): Pose {
  const at = (name: ChannelName) => curves[name]?.values[k] ?? 0;
  const sq = at("sq");
  const s = at("s");
  return {
    x: at("x"),
    y: at("y"),
    r: at("r"),
    sx: (1 + s) * (1 + sq),
    sy: (1 + s) * (1 - sq),
    opacity: Math.min(1, Math.max(0, 1 + at("o"))),
  };
}

function restPose(curves: LayerCurves): Pose {
  return { x: 0, y: 0, r: curves.r?.rest ?? 0, sx: 1, sy: 1, opacity: 1 };
}

interface IconKeyframe {
  offset: number;
  transform: string;
  opacity: number;
}

const fmt = (v: number) => String(Math.round(v * 1e4) / 1e4);

function poseTransform(pose: Pose): string {
  const x = (pose.x / 24) * 100;
  const y = (pose.y / 24) * 100;
  return `translate(${fmt(x)}%, ${fmt(y)}%) rotate(${fmt(pose.r)}deg) scale(${fmt(pose.sx)}, ${fmt(pose.sy)})`;
}

/** Keyframes of one layer: every second sample, ending on the rest pose at offset 1. None for an empty layer. */
export function layerKeyframes(curves: LayerCurves, n: number): IconKeyframe[] {
  if (Object.keys(curves).length === 0) return [];
  const frames: IconKeyframe[] = [];
  for (let k = 0; ; k += 2) {
    const last = k + 2 >= n;
    const pose = last ? restPose(curves) : poseAt(curves, k);
    frames.push({ offset: last ? 1 : k / (n - 1), transform: poseTransform(pose), opacity: pose.opacity });
    if (last) break;
  }
  return frames;
}

function tracksFor(icon: IconRecord, variant: Variant): readonly LayerTrack[] {
  return variant === "solid" && icon.motion.solid ? icon.motion.solid : icon.motion.outline;
}

/** Keyframes per layer index for one play of an icon in a variant. */
export function iconKeyframes(icon: IconRecord, variant: Variant): IconKeyframe[][] {
  const n = sampleCount(icon.motion.ms);
  return sampleTracks(tracksFor(icon, variant), icon.motion.ms).map((curves) => layerKeyframes(curves, n));
}

export function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
  } catch {
    return false;
  }
}

const running = new Map<Element, () => void>();

if (typeof document !== "undefined") {
  onPageActivity((active) => {
    if (!active) for (const stop of [...running.values()]) stop();
  });
}

/** Stops the icon element's running play, if any; the groups return to their drawn pose. */
function stopIcon(element: Element): void {
  running.get(element)?.();
}

/**
 * Plays one run of the icon's motion on an icon element (an `svg` whose `data-variant` names the variant),
 * cancelling a play still running on it. Does nothing when the system asks for reduced motion or the page is
 * inactive.
 */
export function playIcon(element: Element, icon: IconRecord): void {
  stopIcon(element);
  if (prefersReducedMotion() || !pageActive()) return;
  const variant: Variant = element.getAttribute("data-variant") === "outline" ? "outline" : "solid";
  const frames = iconKeyframes(icon, variant);
  const animations: Animation[] = [];
  for (const group of element.querySelectorAll("[data-rig-layer]")) {
    const keyframes = frames[Number(group.getAttribute("data-rig-layer"))];
    if (!keyframes || keyframes.length === 0 || typeof (group as Element).animate !== "function") continue;
    animations.push(
      group.animate(keyframes as unknown as Keyframe[], {
        duration: icon.motion.ms,
        iterations: 1,
        easing: "linear",
        fill: "none",
      }),
    );
  }
  if (animations.length === 0) return;
  let remaining = animations.length;
  const stop = () => {
    if (running.get(element) === stop) running.delete(element);
    for (const animation of animations) animation.cancel();
  };
  running.set(element, stop);
  for (const animation of animations) {
    animation.addEventListener("finish", () => {
      remaining -= 1;
      if (remaining === 0 && running.get(element) === stop) running.delete(element);
    });
  }
}

const triggerSelector = 'button, a, label, summary, [role="button"], [role="menuitem"], [role="tab"]';

/** The element whose pointer-enter and keyboard focus play an icon: the nearest control holding it, else itself. */
function triggerFor(element: Element): Element {
  return element.parentElement?.closest(triggerSelector) ?? element;
}

function showsFocusRing(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    return false;
  }
}

/**
 * Makes an icon element play on its trigger: the pointer entering it, or focus entering it with a keyboard focus
 * ring. Answers the function that removes the listeners (call it when the icon goes away).
 */
export function attachIconTriggers(element: Element, icon: () => IconRecord): () => void {
  const trigger = triggerFor(element);
  const onEnter = () => playIcon(element, icon());
  const onFocus = (event: Event) => {
    const target = event.target instanceof Element ? event.target : trigger;
    if (showsFocusRing(target)) playIcon(element, icon());
  };
  trigger.addEventListener("pointerenter", onEnter);
  trigger.addEventListener("focusin", onFocus);
  return () => {
    trigger.removeEventListener("pointerenter", onEnter);
    trigger.removeEventListener("focusin", onFocus);
    stopIcon(element);
  };
}
