import { useEffect, useRef, useState } from "preact/hooks";
import { prefersReducedMotion } from "../../shared/motion";
import { onPageActivity, pageActive } from "../../shared/page-activity";
import { cellHeight, cellWidth } from "../../shared/sheet-layout";
import { nextFrame, scrollSettled, scrolling } from "./scrolling";
import { stripCache, stripFactor } from "./strip-cache";
import type { PetManifest, PetState } from "../../shared/commands";
import "./sprite.css";

export const defaultCell = { width: cellWidth, height: cellHeight };
const defaultFrameMs = 120;

/** The state a preview shows: the named one, else `idle`, else the manifest's first. */
export function previewState(manifest: PetManifest, name: string): PetState & { frames: number } {
  const states = manifest.states ?? {};
  const state = states[name] ?? states.idle ?? Object.values(states)[0] ?? { row: 0 };
  const frames = Math.max(1, Math.floor(Number(state.frames) || 1));
  return { ...state, row: Number(state.row) || 0, frames };
}

interface SpritePreviewProps {
  /** Address of the sprite sheet. */
  url: string;
  manifest: PetManifest;
  state?: string;
  scale?: number;
  label?: string;
  /**
   * The address holds only these frames at their own size (a service's one-row preview strip): it is shown as it
   * is. A strip cut from it would cost a decode and an encode per preview to save little.
   */
  whole?: boolean;
}

type Source = { kind: "strip" | "sheet"; url: string };

/**
 * A figure of a circle and rounded bars, shown while the sheet loads. It is one box drawing the figure as its
 * background (see `.sprite-pending`): a list brings in a row of cards at a time, and a drawn figure of shapes would
 * add a tree of SVG elements to create, lay out and throw away for every card.
 */
export function PendingFigure() {
  return <div class="sprite-pending" aria-hidden="true" />;
}

/**
 * Animation frames the page draws between one sheet decode and the next. A decode ends in its preview drawn anew
 * (its frames laid out, painted and rastered); decodes back to back put that work for a screenful of previews into
 * the same few frames, on top of the decodes themselves, and on a machine of two cores some of them took over 50 ms.
 */
export const framesBetweenDecodes = 2;

/** Resolves once `count` animation frames have been drawn (about 16 ms each where there are none to wait for). */
function afterFrames(count: number): Promise<void> {
  return new Promise((resolve) => {
    const step = (left: number) => (left === 0 ? resolve() : nextFrame(() => step(left - 1)));
    step(count);
  });
}

/**
 * Sheet decodes, one at a time, `framesBetweenDecodes` frames apart and none begun while the user scrolls: a
 * screenful of previews decoding at once, or decodes still running when the next scroll starts, would take the cores
 * the scroll's frames need.
 */
const decodes: Array<() => Promise<boolean>> = [];
let decoding = false;

async function runDecodes(): Promise<void> {
  if (decoding) return;
  decoding = true;
  try {
    for (let next = decodes.shift(); next; next = decodes.shift()) {
      await scrollSettled();
      // An image nobody shows any more was not decoded: the next one need not wait.
      if (await next()) await afterFrames(framesBetweenDecodes);
    }
  } finally {
    decoding = false;
  }
}

/** Decodes `image` in its turn, unless `wanted` says by then that nobody shows it any more. */
export function decodeInTurn(image: Pick<HTMLImageElement, "decode">, wanted: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    decodes.push(async () => {
      if (!wanted()) {
        resolve();
        return false;
      }
      try {
        await image.decode();
      } catch {
        // An image that cannot be decoded ahead is still shown: the browser draws (or fails to draw) it as usual.
      } finally {
        resolve();
      }
      return true;
    });
    void runDecodes();
  });
}

/** Previews on or near the screen, watched by one observer per margin instead of one per preview. */
const watchers = new Map<string, { observer: IntersectionObserver; callbacks: Map<Element, (near: boolean) => void> }>();

/** Calls `onChange` whenever `element` comes within `margin` of the screen or leaves it; answers the unwatch. */
function watchNear(element: Element, margin: string, onChange: (near: boolean) => void): () => void {
  let watcher = watchers.get(margin);
  if (!watcher) {
    const callbacks = new Map<Element, (near: boolean) => void>();
    const observer = new IntersectionObserver((entries) => {
      for (const entry of entries) callbacks.get(entry.target)?.(entry.isIntersecting);
    }, { rootMargin: margin });
    watcher = { observer, callbacks };
    watchers.set(margin, watcher);
  }
  const { observer, callbacks } = watcher;
  callbacks.set(element, onChange);
  observer.observe(element);
  return () => {
    observer.unobserve(element);
    callbacks.delete(element);
  };
}

/**
 * The frames of one animation as keyframes: frame i holds `translateX(-i × step)` for its own duration, then the
 * next one takes its place without easing in between.
 */
function frameKeyframes(step: number, durationsMs: number[]): { keyframes: Keyframe[]; durationMs: number } {
  const durationMs = durationsMs.reduce((sum, ms) => sum + ms, 0);
  const keyframes: Keyframe[] = [];
  let at = 0;
  durationsMs.forEach((ms, frame) => {
    keyframes.push({ offset: at / durationMs, transform: `translateX(${-frame * step}px)`, easing: "steps(1, end)" });
    at += ms;
  });
  keyframes.push({ offset: 1, transform: `translateX(${-(durationsMs.length - 1) * step}px)` });
  return { keyframes, durationMs };
}

/**
 * One state of a sprite sheet, animated at `scale`: a single-row strip from the shared cache (scaled down to the
 * device pixels it needs), or the whole sheet when no strip can be made. The box clips a band holding the state's
 * frames side by side, and the animation only moves that band: the browser composites each frame from pixels drawn
 * once, with no style, layout or paint per frame. It runs only while the preview is on screen and its window is in
 * front.
 */
export function SpritePreview({ url, manifest, state = "idle", scale = 1, label, whole = false }: SpritePreviewProps) {
  const width = Number(manifest.cell?.width) || defaultCell.width;
  const height = Number(manifest.cell?.height) || defaultCell.height;
  const columns = Math.max(1, Number(manifest.columns) || 1);
  const chosen = previewState(manifest, state);
  const { row, frames } = chosen;
  const durations = chosen.durationsMs ?? [];
  const [source, setSource] = useState<Source | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const band = useRef<HTMLDivElement>(null);

  // Strips are made only for previews on or near the screen, so a long list costs what the user looks at.
  const [near, setNear] = useState(typeof IntersectionObserver !== "function");
  useEffect(() => {
    const element = box.current;
    if (near || !element) return;
    const unwatch = watchNear(element, "200px", (close) => {
      if (!close) return;
      unwatch();
      setNear(true);
    });
    return unwatch;
  }, [near]);

  useEffect(() => {
    let current = true;
    setSource(null);
    if (!near) return;
    // The sheet as it is, once loaded and decoded (off the page's thread), so it shows at once and whole. Loading
    // starts now; the decode waits its turn.
    const showSheet = () => {
      const image = new Image();
      image.src = url;
      void decodeInTurn(image, () => current).then(() => current && setSource({ kind: "sheet", url }));
    };
    if (whole) showSheet();
    else {
      const factor = stripFactor(scale, typeof devicePixelRatio === "number" && devicePixelRatio > 0 ? devicePixelRatio : 1);
      void stripCache.get({ address: url, row, frames, width, height, factor }).then((strip) => {
        if (!current) return;
        if (strip) setSource({ kind: "strip", url: strip });
        else showSheet();
      });
    }
    return () => {
      current = false;
    };
  }, [near, url, row, frames, width, height, scale, whole]);

  const strip = source?.kind === "strip";
  const step = width * scale;
  const durationKey = durations.join(",");

  useEffect(() => {
    const element = band.current;
    if (!element || frames < 2 || prefersReducedMotion() || typeof element.animate !== "function") return;
    const frameMs = (n: number) => (Number(durations[n]) > 0 ? Number(durations[n]) : defaultFrameMs);
    const { keyframes, durationMs } = frameKeyframes(step, Array.from({ length: frames }, (_, n) => frameMs(n)));
    const animation = element.animate(keyframes, { duration: durationMs, iterations: Infinity });
    // Previews scrolled out of view, and all of them while the window is hidden or behind, hold their frame. What
    // a scroll changes is applied once it is over: a long list scrolled through would otherwise start and stop an
    // animation for every card it passes, in the frames the scroll needs.
    let onScreen = typeof IntersectionObserver !== "function";
    let waiting = false;
    let live = true;
    const update = () => {
      if (!live || waiting) return;
      if (scrolling()) {
        waiting = true;
        void scrollSettled().then(() => {
          waiting = false;
          update();
        });
        return;
      }
      if (onScreen && pageActive()) {
        if (animation.playState !== "running") animation.play();
      } else if (animation.playState === "running") {
        animation.pause();
        // A pause otherwise settles on the next frame, which may still step the preview on; seeking to where it
        // stands settles it now.
        animation.currentTime = animation.currentTime;
      }
    };
    update();
    const unwatch = onScreen
      ? () => undefined
      : watchNear(element.parentElement ?? element, "0px", (visible) => {
          onScreen = visible;
          update();
        });
    const quiet = onPageActivity(update);
    return () => {
      live = false;
      unwatch();
      quiet();
      animation.cancel();
    };
    // durations are compared by value, through durationKey
  }, [source, frames, step, durationKey]);

  const style = { width: `${step}px`, height: `${height * scale}px` };
  const bandStyle = source && {
    width: `${step * frames}px`,
    height: `${height * scale}px`,
    backgroundImage: `url("${source.url}")`,
    backgroundSize: strip ? `${step * frames}px ${height * scale}px` : `${step * columns}px auto`,
    backgroundPosition: `0px ${strip ? 0 : -row * height * scale}px`,
  };
  return (
    <div ref={box} class="sprite" style={style} role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : "true"}>
      {bandStyle ? <div ref={band} class="sprite-frames" style={bandStyle} /> : <PendingFigure />}
    </div>
  );
}
