// The marketplace's plain rules: how counts are written, the liked set in local storage, what a like does to a
// count, which pets may be shared, how pages of answers are joined, and how a marketplace record is previewed.

import type { MarketplacePet, Submission } from "../../shared/service";
import { readKey, writeKey } from "../app/storage";
import type { PetManifest, PetRecord } from "../../shared/commands";
import { cellHeight, cellWidth, sheetColumns, sheetRows } from "../../shared/sheet-layout";

export const likedKey = "kivro.market.liked";
/** The local id a marketplace pet is installed under is this prefix and its slug. */
export const marketIdPrefix = "market-";
/** The default pet: installed with the app, never shared. */
export const defaultPetId = "kivro";
/** Pets per page of the marketplace list. */
export const pageSize = 36;
/** Search requests wait this long after the last keystroke. */
export const searchSettleMs = 250;
/** The next page is asked for when the end of the list comes this close to view, in CSS pixels. */
export const loadAheadPx = 400;

export type SortId = "recent" | "liked" | "downloaded" | "mine";

export const sortChoices: readonly { id: SortId; label: string; sent: "recent" | "liked" | "downloaded" }[] = [
  { id: "recent", label: "Newest", sent: "recent" },
  { id: "liked", label: "Most liked", sent: "liked" },
  { id: "downloaded", label: "Most added", sent: "downloaded" },
  { id: "mine", label: "Liked by you", sent: "recent" },
];

/** A count as cards show it: 999, "1.5k" from 1000, "12k" from 10000. */
export function countText(count: number): string {
  const n = Number.isFinite(count) ? count : 0;
  if (n < 1000) return String(n);
  if (n < 10000) return `${(n / 1000).toFixed(1)}k`;
  return `${(n / 1000).toFixed(0)}k`;
}

/** "like" for exactly one, else "likes" (a rounded "1.2k" is many). */
export function likeWord(count: number): string {
  return count === 1 ? "like" : "likes";
}

/** The slugs liked on this computer: a JSON array of strings; anything else reads as none. */
export function readLiked(): string[] {
  try {
    const parsed: unknown = JSON.parse(readKey(likedKey) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return [...new Set(parsed.filter((slug): slug is string => typeof slug === "string" && slug !== ""))];
  } catch {
    return [];
  }
}

/** Writes the whole liked set; a refused write is dropped. */
export function writeLiked(slugs: Iterable<string>): void {
  writeKey(likedKey, JSON.stringify([...slugs]));
}

/** The count shown at once after a like (+1) or an unlike (−1), before the service answers; never below zero. */
export function countAfterLike(count: number, liked: boolean): number {
  const n = Number.isFinite(count) ? count : 0;
  return Math.max(0, n + (liked ? 1 : -1));
}

export function marketPetId(slug: string): string {
  return `${marketIdPrefix}${slug}`;
}

/** The user's own pets, which may be sent to the marketplace: neither the default pet nor marketplace pets. */
export function shareablePets(pets: readonly PetRecord[]): PetRecord[] {
  return pets.filter((pet) => pet.id !== defaultPetId && !pet.id.startsWith(marketIdPrefix));
}

/** `page` added after `shown`, without pets already shown (a later page can repeat one when counts change). */
export function appendPage(shown: readonly MarketplacePet[], page: readonly MarketplacePet[]): MarketplacePet[] {
  const seen = new Set(shown.map((pet) => pet.slug));
  const joined = [...shown];
  for (const pet of page) {
    if (seen.has(pet.slug)) continue;
    seen.add(pet.slug);
    joined.push(pet);
  }
  return joined;
}

/** Every marketplace sheet has the standard layout. */
export function marketManifest(pet: Pick<MarketplacePet, "states">): PetManifest & { rows: number } {
  const cell = { width: cellWidth, height: cellHeight };
  return { cell, columns: sheetColumns, rows: sheetRows, states: pet.states ?? {} };
}

/**
 * What a card previews: the service's one-row idle strip when it offers one and the pet has an idle state (a sheet
 * whose only row holds the idle frames), else the full sheet.
 */
export function cardPreview(
  pet: MarketplacePet,
  fileUrl: (address: string) => string,
): { url: string; manifest: PetManifest; strip: boolean } {
  const idle = pet.states?.idle;
  if (pet.previewUrl && idle) {
    const frames = Math.max(1, Math.floor(Number(idle.frames) || 1));
    return {
      url: fileUrl(pet.previewUrl),
      manifest: {
        cell: { width: cellWidth, height: cellHeight },
        columns: frames,
        states: { idle: { ...idle, row: 0, frames } },
      },
      strip: true,
    };
  }
  return { url: fileUrl(pet.spritesheetUrl), manifest: marketManifest(pet), strip: false };
}

/** A state's id as a name: first letter upper-cased, every "-" a space ("walk-right" → "Walk right"). */
export function stateName(id: string): string {
  const spaced = id.replaceAll("-", " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** The states of a manifest in row order. */
export function statesByRow<S extends { row: number }>(states: Record<string, S> | undefined): [string, S][] {
  return Object.entries(states ?? {}).sort(([, a], [, b]) => (Number(a.row) || 0) - (Number(b.row) || 0));
}

export const submissionTags: Record<string, { label: string; tone: "yellow" | "green" | "red" }> = {
  pending: { label: "In review", tone: "yellow" },
  approved: { label: "Live", tone: "green" },
  rejected: { label: "Not approved", tone: "red" },
};

/** Whether a service's `/api/meta` answer says shared pets wait for a review; null when it does not say. */
export function servedReviewed(meta: unknown): boolean | null {
  const reviewed = (meta as { reviewed?: unknown } | null | undefined)?.reviewed;
  return typeof reviewed === "boolean" ? reviewed : null;
}

/** The upload dialog's line under its title: what becomes of a shared pet with the service in use. */
export function sharingText(reviewed: boolean | null): string {
  if (reviewed === true) return "Pick one of your pets. We check every pet before it goes live.";
  if (reviewed === false) return "Pick one of your pets. It's listed on the Marketplace as soon as you submit it.";
  return "Pick one of your pets to share on the Marketplace.";
}

/** The toast once a pet is sent, by the status the service gave its submission. */
export function sentText(name: string, status: string): string {
  return status === "approved"
    ? `${name} is on the Marketplace now.`
    : `${name} was sent for review. It shows up here once it's approved.`;
}

/** What an upload card's button reads and whether it can be pressed. */
export function submitButton(
  submission: Pick<Submission, "status"> | undefined,
  sending: { thisPet: boolean; anyPet: boolean },
  answered: boolean,
): { label: string; enabled: boolean } {
  if (sending.thisPet) return { label: "Sending…", enabled: false };
  const status = submission?.status ?? "";
  if (submission && status !== "rejected") return { label: submissionTags[status]?.label ?? "In review", enabled: false };
  return { label: status === "rejected" ? "Send again" : "Submit", enabled: answered && !sending.anyPet };
}
