// @vitest-environment node
// Text against the fill it sits on, read from the main window's stylesheets (the base, then each screen's beside its
// components): WCAG AA asks 4.5:1 for normal text.
// The brand colour is the user's accent, so everything drawn on it is checked against every accent.
import { readdirSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { accentColors } from "../../../pages/shared/vocab";

const main = resolve(import.meta.dirname, "../../../pages/main");
const sheets = ["styles.css", ...readdirSync(main, { recursive: true, encoding: "utf8" }).filter((name) => name.includes("/") && name.endsWith(".css")).sort()];
const css = sheets.map((name) => readFileSync(resolve(main, name), "utf8")).join("\n");
const minimum = 4.5;

interface Rule {
  selectors: string[];
  declarations: Map<string, string>;
}

/** Top-level rules in order; at-rule blocks (media queries) are left out. */
function parseRules(text: string): Rule[] {
  const source = text.replace(/\/\*[\s\S]*?\*\//g, "");
  const rules: Rule[] = [];
  let at = 0;
  while (at < source.length) {
    const open = source.indexOf("{", at);
    if (open < 0) break;
    const prelude = source.slice(at, open).trim();
    let depth = 1;
    let close = open + 1;
    for (; close < source.length && depth > 0; close++) {
      if (source[close] === "{") depth++;
      else if (source[close] === "}") depth--;
    }
    const body = source.slice(open + 1, close - 1);
    at = close;
    if (prelude.startsWith("@")) continue;
    const declarations = new Map<string, string>();
    for (const part of body.split(";")) {
      const colon = part.indexOf(":");
      if (colon > 0) declarations.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
    }
    rules.push({ selectors: prelude.split(",").map((s) => s.trim().replace(/\s+/g, " ")), declarations });
  }
  return rules;
}

const rules = parseRules(css);

/** The last value a selector (exactly as written) declares for a property. */
function declared(selector: string, property: string): string | undefined {
  let value: string | undefined;
  for (const rule of rules) {
    if (!rule.selectors.includes(selector)) continue;
    value = rule.declarations.get(property) ?? (property === "background" ? rule.declarations.get("background-color") : undefined) ?? value;
  }
  return value;
}

type Rgb = [number, number, number];

function parseColor(value: string, brand: string): Rgb {
  const text = value.trim();
  const variable = /^var\((--[\w-]+)(?:,\s*(.+))?\)$/.exec(text);
  if (variable) {
    const [, name, fallback] = variable;
    const defined = name === "--brand" ? brand : declared(":root", name);
    if (defined === undefined && fallback === undefined) throw new Error(`${name} is not defined`);
    return parseColor(defined ?? fallback!, brand);
  }
  const mix = /^color-mix\(in srgb,\s*(.+?)\s+(\d+(?:\.\d+)?)%,\s*(.+)\)$/.exec(text);
  if (mix) {
    const a = parseColor(mix[1], brand);
    const b = parseColor(mix[3], brand);
    const p = Number(mix[2]) / 100;
    return [0, 1, 2].map((i) => a[i] * p + b[i] * (1 - p)) as Rgb;
  }
  if (text === "white") return [255, 255, 255];
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text);
  if (!hex) throw new Error(`not a solid colour: ${text}`);
  const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16)) as Rgb;
}

function luminance([r, g, b]: Rgb): number {
  const channel = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const brands = accentColors.map((accent) => accent.value as string);
const worst = (text: string, fill: string) =>
  Math.min(...brands.map((brand) => contrast(parseColor(text, brand), parseColor(fill, brand))));

describe("text contrast of the main window's styles", () => {
  it("measures contrast the way WCAG does", () => {
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(contrast([255, 255, 255], [255, 107, 107])).toBeCloseTo(2.78, 2);
    expect(parseColor("color-mix(in srgb, #000000 50%, #ffffff)", "#ffd23f")).toEqual([127.5, 127.5, 127.5]);
  });

  // A button takes its text colour from its modifier, else from `.btn`, else from the page; likewise its fill.
  it.each([".btn", ".btn-primary", ".btn-red", ".btn-danger", ".btn-blue", ".btn-pink"])("%s reads at 4.5:1 or better", (modifier) => {
    const text = declared(modifier, "color") ?? declared(".btn", "color") ?? declared("body", "color")!;
    const fill = declared(modifier, "background") ?? declared(".btn", "background")!;
    expect(worst(text, fill)).toBeGreaterThanOrEqual(minimum);
  });

  it("every rule that sets both a text colour and a solid fill reads at 4.5:1 or better", () => {
    const pairs = rules.flatMap((rule) => {
      const text = rule.declarations.get("color");
      const fill = rule.declarations.get("background") ?? rule.declarations.get("background-color");
      if (!text || !fill || text === "inherit" || fill === "transparent" || fill === "none") return [];
      return [{ selector: rule.selectors.join(", "), ratio: Math.round(worst(text, fill) * 100) / 100 }];
    });
    expect(pairs.length).toBeGreaterThan(0);
    expect(pairs.filter((pair) => pair.ratio < minimum)).toEqual([]);
  });

  it.each([
    [".muted", "body"],
    [".section-title", "body"],
    [".row-hint", ".card"],
    [".modal-text", ".modal"],
    [".nav-item", ".sidebar"],
    [".voice-drop-hint", ".card"],
    [".input::placeholder", ".input"],
    [".search-input::placeholder", ".search"],
  ])("%s text on the %s fill reads at 4.5:1 or better", (textSelector, fillSelector) => {
    expect(worst(declared(textSelector, "color")!, declared(fillSelector, "background")!)).toBeGreaterThanOrEqual(minimum);
  });
});
