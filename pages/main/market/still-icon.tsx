import { icons, type IconId } from "../../shared/icons";

/**
 * An icon that does not play: for icons that stand outside any control, such as the counts beside a pet. A playing
 * icon outside a control listens for focus on its own SVG element, and Chromium makes an SVG element with focus
 * listeners a stop of the Tab key; a count must not be one.
 */
export function StillIcon({ name, size, variant = "solid" }: { name: IconId; size: number; variant?: "solid" | "outline" }) {
  const px = Math.round(size * 1.2);
  return (
    <svg
      class="icon"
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
