import type { Ref } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { icons, type IconId } from "../../shared/icons";
import { attachIconTriggers, type Variant } from "../../shared/motion";

export type { IconId };

interface IconProps {
  name: IconId;
  /** Nominal size in CSS pixels (default 16); drawn 1.2 times larger, rounded. */
  size?: number;
  variant?: Variant;
  class?: string;
}

/**
 * An animated icon. It plays when the pointer enters the control holding it, or when that control gets keyboard
 * focus; the listeners go away with the icon.
 */
export function Icon({ name, size = 16, variant = "solid", class: className }: IconProps) {
  const ref = useRef<SVGSVGElement>(null);
  const current = useRef(name);
  current.current = name;
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    return attachIconTriggers(element, () => icons[current.current]);
  }, []);
  return <IconDrawing name={name} size={size} variant={variant} className={className} svgRef={ref} />;
}

/**
 * An icon that does not play: for icons that stand outside any control, such as the counts beside a pet. A playing
 * icon outside a control listens for focus on its own SVG element, and Chromium makes an SVG element with focus
 * listeners a stop of the Tab key; a count must not be one.
 */
export function StillIcon({ name, size, variant = "solid" }: { name: IconId; size: number; variant?: Variant }) {
  return <IconDrawing name={name} size={size} variant={variant} />;
}

interface DrawingProps {
  name: IconId;
  size: number;
  variant: Variant;
  className?: string;
  svgRef?: Ref<SVGSVGElement>;
}

/** The icon's SVG, drawn 1.2 times its nominal size, rounded. */
function IconDrawing({ name, size, variant, className, svgRef }: DrawingProps) {
  const px = Math.round(size * 1.2);
  return (
    <svg
      ref={svgRef}
      class={className ? `icon ${className}` : "icon"}
      width={px}
      height={px}
      viewBox="0 0 24 24"
      fill="currentColor"
      data-variant={variant}
      aria-hidden="true"
      focusable="false"
      dangerouslySetInnerHTML={{ __html: icons[name].svg[variant].markup }}
    />
  );
}
