import { useEffect, useRef, useState } from "preact/hooks";
import { prefersReducedMotion } from "../../shared/motion";
import { onFrames } from "./frame-clock";
import { stripCache, stripFactor } from "./strip-cache";
import type { PetManifest, PetState } from "./types";

const defaultCell = { width: 192, height: 208 };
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

/** A figure of a circle and rounded bars, shown while the sheet loads. */
export function PendingFigure() {
  return (
    <svg class="sprite-pending" viewBox="0 0 192 208" aria-hidden="true">
      <circle cx="96" cy="64" r="23" />
      <rect x="88" y="82" width="16" height="12" />
      <rect x="72" y="90" width="48" height="58" rx="10" />
      <rect x="60" y="94" width="15" height="52" rx="7" />
      <rect x="117" y="94" width="15" height="52" rx="7" />
      <rect x="76" y="140" width="18" height="60" rx="7" />
      <rect x="98" y="140" width="18" height="60" rx="7" />
    </svg>
  );
}

/**
 * One state of a sprite sheet, animated at `scale`: a single-row strip from the shared cache (scaled down to the
 * device pixels it needs), or the whole sheet when no strip can be made. Only the background position changes per
 * frame, and only while the preview is on screen and its window is in front (see frame-clock.ts).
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

  // Strips are made only for previews on or near the screen, so a long list costs what the user looks at.
  const [near, setNear] = useState(typeof IntersectionObserver !== "function");
  useEffect(() => {
    const element = box.current;
    if (near || !element) return;
    const observer = new IntersectionObserver(
      ([entry]) => {
        if (!entry.isIntersecting) return;
        observer.disconnect();
        setNear(true);
      },
      { rootMargin: "200px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [near]);

  useEffect(() => {
    let current = true;
    setSource(null);
    if (!near) return;
    // The sheet as it is, once loaded and decoded (off the page's thread), so it shows at once and whole.
    const showSheet = () => {
      const image = new Image();
      image.src = url;
      void image
        .decode()
        .catch(() => undefined)
        .then(() => current && setSource({ kind: "sheet", url }));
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

  const ready = source !== null;
  const strip = source?.kind === "strip";
  const rowOffset = strip ? 0 : -row * height * scale;
  const durationKey = durations.join(",");

  useEffect(() => {
    const element = box.current;
    if (!element || !ready) return;
    let frame = 0;
    const frameMs = (n: number) => (Number(durations[n]) > 0 ? Number(durations[n]) : defaultFrameMs);
    const draw = () => {
      element.style.backgroundPosition = `${-frame * width * scale}px ${rowOffset}px`;
    };
    draw();
    if (frames < 2 || prefersReducedMotion()) return;
    let stop: (() => void) | null = null;
    const start = () => {
      stop ??= onFrames(
        {
          advance: () => {
            frame = (frame + 1) % frames;
            draw();
            return frameMs(frame);
          },
        },
        frameMs(frame),
      );
    };
    // Previews scrolled out of view stop and pick up again when they come back.
    const observer =
      typeof IntersectionObserver === "function"
        ? new IntersectionObserver(([entry]) => {
            if (entry.isIntersecting) start();
            else {
              stop?.();
              stop = null;
            }
          })
        : null;
    if (observer) observer.observe(element);
    else start();
    return () => {
      stop?.();
      observer?.disconnect();
    };
    // durations are compared by value, through durationKey
  }, [ready, source, frames, width, scale, rowOffset, durationKey]);

  const style: Record<string, string> = { width: `${width * scale}px`, height: `${height * scale}px` };
  if (source) {
    style.backgroundImage = `url("${source.url}")`;
    style.backgroundSize = strip ? `${width * frames * scale}px ${height * scale}px` : `${width * columns * scale}px auto`;
  }
  return (
    <div ref={box} class="sprite" style={style} role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : "true"}>
      {source === null ? <PendingFigure /> : null}
    </div>
  );
}
