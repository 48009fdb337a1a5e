/** One animation of a sprite sheet: its row, frame count and per-frame durations in milliseconds. */
export interface PetState {
  row: number;
  frames?: number;
  durationsMs?: number[];
  trigger?: string;
}

export interface PetManifest {
  cell?: { width: number; height: number };
  columns?: number;
  states?: Record<string, PetState>;
}

/** An installed pet as the host describes it. */
export interface PetRecord {
  id: string;
  name: string;
  description: string;
  spritesheet_path: string;
  manifest: PetManifest;
  /** On the desktop (its pet window is open). */
  active: boolean;
}

export const defaultDescription = "A desktop pet.";

/** Empty, or only the placeholder every new pet gets: neither shown nor put into the edit form. */
export function descriptionMissing(description: string | undefined | null): boolean {
  const trimmed = (description ?? "").trim();
  return trimmed === "" || trimmed === defaultDescription;
}
