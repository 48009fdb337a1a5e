const thumbColors = ["var(--yellow)", "var(--pink)", "var(--blue)", "var(--green)", "var(--purple)", "var(--orange)"];

/** Index (0–5: yellow, pink, blue, green, purple, orange) of the thumbnail colour of a pet id or slug. */
export function thumbIndex(id: string): number {
  let h = 0;
  // Per character; a character outside the basic plane contributes only its first UTF-16 unit.
  for (const character of id) h = (Math.imul(h, 31) + character.charCodeAt(0)) >>> 0;
  return h % 6;
}

/** The thumbnail colour of a pet id or slug, as a CSS value for `--c`. */
export function thumbColor(id: string): string {
  return thumbColors[thumbIndex(id)];
}
