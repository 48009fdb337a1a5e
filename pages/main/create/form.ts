// The Create Pet form's rules: the drawing styles, what is still missing and the line that sums the form up.

import { makingTimeShort } from "../jobs/estimate";

export interface Style {
  id: string;
  label: string;
}

/** The built-in styles: shown until the service's list arrives, and the labels and blurbs of these ids after. */
export const builtInStyles: readonly (Style & { blurb: string })[] = [
  { id: "pixel", label: "Pixel", blurb: "crisp retro sprite" },
  { id: "sticker", label: "Sticker", blurb: "flat, bold outlines" },
  { id: "plush", label: "Plush", blurb: "soft stuffed toy" },
  { id: "toy3d", label: "3D Toy", blurb: "glossy vinyl figure" },
];

export const defaultStyleId = "pixel";

const builtIn = (id: string) => builtInStyles.find((style) => style.id === id);

/** The label a style's button shows: the built-in one for its id, else the service's. */
export function styleButtonLabel(style: Style): string {
  return builtIn(style.id)?.label ?? style.label;
}

/** The style's name in the summary: the built-in label, else its id. */
export function styleSummaryName(id: string): string {
  return builtIn(id)?.label ?? id;
}

/** The built-in blurb of a style; empty for styles without one. */
export function styleBlurb(id: string): string {
  return builtIn(id)?.blurb ?? "";
}

/** The styles of a `/api/meta` answer, or null when it has none to offer (the built-in list then stays). */
export function servedStyles(meta: unknown): Style[] | null {
  const styles = (meta as { styles?: unknown } | null | undefined)?.styles;
  if (!Array.isArray(styles)) return null;
  const usable = styles.filter(
    (style): style is Style => typeof style?.id === "string" && style.id !== "" && typeof style.label === "string",
  );
  return usable.length > 0 ? usable : null;
}

interface FormParts {
  hasPhoto: boolean;
  name: string;
  description: string;
}

/** What the form still lacks, in the order the summary names it. */
function missingParts({ hasPhoto, name, description }: FormParts): string[] {
  const missing: string[] = [];
  if (!hasPhoto) missing.push("a photo");
  if (name.trim() === "") missing.push("a name");
  if (description.trim() === "") missing.push("a description");
  return missing;
}

/** "{a}", "{a} and {b}", "{a}, {b} and {c}". */
function joinParts(parts: readonly string[]): string {
  if (parts.length <= 1) return parts.join("");
  return `${parts.slice(0, -1).join(", ")} and ${parts[parts.length - 1]}`;
}

type Summary = { missing: true; text: string } | { missing: false; name: string; rest: string };

/** The summary line; `makingSeconds` is the service's estimate, named at the end once it is known. */
export function formSummary(parts: FormParts, styleId: string, makingSeconds: number | null = null): Summary {
  const missing = missingParts(parts);
  if (missing.length > 0) return { missing: true, text: `Add ${joinParts(missing)} to get started.` };
  const time = makingSeconds === null ? "" : ` · ${makingTimeShort(makingSeconds)}`;
  return { missing: false, name: parts.name.trim(), rest: ` · ${styleSummaryName(styleId)} style · 10 animations${time}` };
}

/** The form's complaint on submit, checked in this order, or null when it can be sent. */
export function submitProblem({ hasPhoto, name, description }: FormParts): { text: string; focusName?: true } | null {
  if (!hasPhoto) return { text: "Add a photo of your pet." };
  if (name.trim() === "") return { text: "Give your pet a name.", focusName: true };
  if (description.trim() === "") return { text: "Describe your pet in a few words." };
  return null;
}

/** Whether the system is a Mac, judged by the platform name. */
export function isMac(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return platform.includes("Mac");
}
