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
  const px = Math.round(size * 1.2);
  return (
    <svg
      ref={ref}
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
