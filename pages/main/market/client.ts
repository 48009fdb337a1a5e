// The marketplace's side of the service client: listing pets a page at a time, likes, install counts,
// submissions and sending a pet. Every failure is an Error whose message is meant for the user.

import { marketplaceRequest, type MarketplacePet, type Submission } from "../../shared/service";
import { pageSize, sortChoices, type SortId } from "./rules";

interface MarketPage {
  pets: MarketplacePet[];
  /** Where the next page starts; null at the end. */
  nextCursor: string | null;
}

/**
 * The query of a list request, form-encoded in the service's order: `q`, `sort`, `cursor`, `limit` and, for
 * "Liked by you" only, `slugs` (present and empty when nothing is liked).
 */
export function listQuery(query: string, sort: SortId, cursor: string, likedSlugs: readonly string[]): string {
  const params = new URLSearchParams();
  params.append("q", query);
  params.append("sort", sortChoices.find((choice) => choice.id === sort)?.sent ?? "recent");
  params.append("cursor", cursor);
  params.append("limit", String(pageSize));
  if (sort === "mine") params.append("slugs", likedSlugs.join(","));
  return params.toString();
}

const count = (value: unknown) => (Number.isFinite(Number(value)) ? Math.max(0, Math.floor(Number(value))) : 0);
const text = (value: unknown) => (typeof value === "string" ? value : "");

/** A record as the page keeps it: counts as whole numbers, text fields as text; one without a slug is dropped. */
function marketPet(raw: unknown): MarketplacePet | null {
  if (typeof raw !== "object" || raw === null) return null;
  const record = raw as Record<string, unknown>;
  if (typeof record.slug !== "string" || record.slug === "") return null;
  const states = typeof record.states === "object" && record.states !== null ? record.states : {};
  return {
    slug: record.slug,
    name: text(record.name) || record.slug,
    description: text(record.description),
    likes: count(record.likes),
    downloads: count(record.downloads),
    states: states as MarketplacePet["states"],
    spritesheetUrl: text(record.spritesheetUrl),
    petJsonUrl: text(record.petJsonUrl),
    previewUrl: text(record.previewUrl) || undefined,
  };
}

export async function listMarketPets(query: string, sort: SortId, cursor: string, likedSlugs: readonly string[]): Promise<MarketPage> {
  const answer = await marketplaceRequest<{ pets?: unknown; nextCursor?: unknown }>(`/pets?${listQuery(query, sort, cursor, likedSlugs)}`);
  const pets = Array.isArray(answer.pets) ? answer.pets.map(marketPet).filter((pet): pet is MarketplacePet => pet !== null) : [];
  const next = answer.nextCursor;
  return { pets, nextCursor: next === null || next === undefined || next === "" ? null : String(next) };
}

/** Likes or unlikes a pet; answers the service's new count, or undefined when the answer has none. */
export async function sendLike(slug: string, liked: boolean): Promise<number | undefined> {
  const answer = await marketplaceRequest<{ likes?: unknown }>(`/pets/${encodeURIComponent(slug)}/like`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ liked }),
  });
  return Number.isFinite(Number(answer.likes)) && answer.likes !== null ? count(answer.likes) : undefined;
}

/** Tells the service a pet was added to a library. Nothing waits for it and failures are ignored. */
export function countInstall(slug: string): void {
  marketplaceRequest(`/pets/${encodeURIComponent(slug)}/download`, { method: "POST" }).catch(() => undefined);
}

/** The latest submission of each of the given local pets that the service knows, by `sourceId`. */
export async function listSubmissions(ids: readonly string[]): Promise<Map<string, Submission>> {
  const answer = await marketplaceRequest<{ submissions?: unknown }>(`/submissions?ids=${encodeURIComponent(ids.join(","))}`);
  const found = new Map<string, Submission>();
  for (const raw of Array.isArray(answer.submissions) ? answer.submissions : []) {
    if (typeof raw !== "object" || raw === null) continue;
    const record = raw as Record<string, unknown>;
    if (typeof record.sourceId !== "string") continue;
    found.set(record.sourceId, {
      sourceId: record.sourceId,
      slug: text(record.slug),
      status: text(record.status),
      rejectReason: text(record.rejectReason),
    });
  }
  return found;
}

/** Sends an installed pet's files for review, under its local id. */
export async function submitPet(sourceId: string, manifest: Uint8Array, spritesheet: Uint8Array): Promise<void> {
  // Bytes from the host are never shared memory.
  const bytes = (part: Uint8Array) => part as Uint8Array<ArrayBuffer>;
  const form = new FormData();
  form.append("sourceId", sourceId);
  form.append("petJson", new Blob([bytes(manifest)], { type: "application/json" }), "pet.json");
  form.append("spritesheet", new Blob([bytes(spritesheet)], { type: "image/webp" }), "spritesheet.webp");
  await marketplaceRequest("/submit", { method: "POST", body: form });
}
