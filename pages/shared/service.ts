// The main window's client of the pet-making service and its marketplace. Requests go straight from the page to
// the service (the host only stores what is downloaded). No request sets a time limit or retries: the pages retry
// by polling or by the user's action. Every failure is an Error whose message is meant for the user.

import * as commands from "./commands";
import { config } from "./host";

/** A pet-making job as the service reports it. */
export interface ServicePet {
  id: string;
  name: string;
  status: "queued" | "running" | "done" | "failed" | "interrupted" | string;
  errorCode?: string;
  error?: string;
  createdAt: string;
  updatedAt: string;
  step?: string;
  base?: { status?: string };
  animations?: Record<string, { status?: string }>;
  files: { petJson?: string; spritesheet?: string };
}

export interface MarketplacePet {
  slug: string;
  name: string;
  description: string;
  likes: number;
  downloads: number;
  states: Record<string, { row: number; frames: number; durationsMs?: number[] }>;
  spritesheetUrl: string;
  petJsonUrl: string;
  previewUrl?: string;
}

export interface Submission {
  sourceId: string;
  slug: string;
  status: "pending" | "approved" | "rejected" | string;
  rejectReason: string;
}

export const unreachableText = "Can't reach the Kivro server. Check your internet connection and try again.";
const marketplaceUnreachableText = "Can't reach the marketplace. Check your internet connection.";

/** No answer came at all (no connection, refused, cut off); any answer, even an error status, is not this. */
export class UnreachableError extends Error {}

let localTrouble: string | null = null;

/**
 * What keeps the service on this computer from running, in the host's words (another program holds its port),
 * or null once it runs: while it is known, a request that gets no answer says it instead of blaming the
 * connection.
 */
export function setServiceTrouble(text: string | null): void {
  localTrouble = text;
}

function unreachable(what: string, otherwise: string): UnreachableError {
  return new UnreachableError(localTrouble ? `Can't reach ${what}. ${localTrouble}` : otherwise);
}

/**
 * `options` with the owner's key added to its headers when the app runs the service itself: that service lists
 * at once only the shared pets of requests that carry it, and its `/api/meta` tells whether this caller's are
 * reviewed.
 */
function asOwner(options: RequestInit): RequestInit {
  const key = config().serviceOwnerKey;
  if (!key) return options;
  const headers = new Headers(options.headers);
  headers.set("x-kivro-owner-key", key);
  return { ...options, headers };
}

/** The configured service address without a trailing "/". */
function serviceBase(): string {
  return (config().serviceBaseUrl ?? "").replace(/\/+$/, "");
}

function errorMember(body: unknown): string | undefined {
  if (typeof body !== "object" || body === null) return undefined;
  const error = (body as { error?: unknown }).error;
  return typeof error === "string" && error !== "" ? error : undefined;
}

async function parseJson(response: Response): Promise<unknown> {
  try {
    return JSON.parse(await response.text());
  } catch {
    return null;
  }
}

/**
 * A request to the pet endpoints under `{base}/api`. Answers the parsed JSON, or undefined for a 204 answer.
 */
export async function serviceRequest<T = unknown>(path: string, options: RequestInit = {}): Promise<T | undefined> {
  let response: Response;
  try {
    response = await fetch(`${serviceBase()}/api${path}`, asOwner(options));
  } catch {
    throw unreachable("the Kivro server", unreachableText);
  }
  if (response.status === 204) return undefined;
  const body = await parseJson(response);
  if (response.status < 200 || response.status > 299) {
    throw new Error(errorMember(body) ?? `The Kivro server returned an error (${response.status}).`);
  }
  return body as T;
}

/** A request to the endpoints under `{base}/api/marketplace`. An answer that is not JSON reads as `{}`. */
export async function marketplaceRequest<T = Record<string, unknown>>(path: string, options: RequestInit = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(`${serviceBase()}/api/marketplace${path}`, asOwner(options));
  } catch {
    throw unreachable("the marketplace", marketplaceUnreachableText);
  }
  let body = await parseJson(response);
  if (body === null) body = {};
  if (response.status < 200 || response.status > 299) {
    throw new Error(errorMember(body) ?? `The marketplace returned an error (${response.status}).`);
  }
  return body as T;
}

/** Asks the service for one job's record. */
export async function fetchServicePet(id: string): Promise<ServicePet> {
  const answer = await serviceRequest<{ pet: ServicePet }>(`/pets/${encodeURIComponent(id)}`);
  if (!answer || typeof answer !== "object" || !answer.pet) throw new Error(`The Kivro server returned an error (204).`);
  return answer.pet;
}

/** Tells the service where the user heard of the app. Fire and forget: no answer is awaited, failures are ignored. */
export function sendOnboardingSource(source: string): void {
  try {
    void fetch(`${serviceBase()}/api/onboarding/source`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ source }),
    }).catch(() => undefined);
  } catch {
    // a request that cannot even start is ignored like a failed one
  }
}

/** Absolute address of a job's file: addresses beginning with "http" stay, paths are appended to the base. */
export function jobFileUrl(address: string): string {
  return address.startsWith("http") ? address : `${serviceBase()}${address}`;
}

/** Absolute address of a marketplace file: http(s) addresses stay, anything else is appended to the base. */
export function marketplaceFileUrl(address: string): string {
  return /^https?:\/\//.test(address) ? address : `${serviceBase()}${address}`;
}

async function fetchBytes(url: string, apiKey: string | null): Promise<Uint8Array> {
  const response = await fetch(url, {
    cache: "no-store",
    headers: apiKey ? { Authorization: `Bearer ${apiKey}` } : {},
  });
  if (response.status < 200 || response.status > 299) throw new Error(`status ${response.status}`);
  return new Uint8Array(await response.arrayBuffer());
}

/**
 * Installs a finished pet: the host downloads and installs both files; when that fails, the page fetches them
 * itself and hands them to the host. If both ways fail, the host's download error is the one reported.
 * Answers the host's pet record of the installed pet.
 */
export async function downloadPet(
  id: string,
  petJsonUrl: string,
  spritesheetUrl: string,
  apiKey: string | null = null,
): Promise<commands.PetRecord> {
  try {
    return await commands.downloadPet(id, petJsonUrl, spritesheetUrl, apiKey);
  } catch (hostError) {
    try {
      const [manifest, sheet] = await Promise.all([fetchBytes(petJsonUrl, apiKey), fetchBytes(spritesheetUrl, apiKey)]);
      const body = new Uint8Array(manifest.length + sheet.length);
      body.set(manifest, 0);
      body.set(sheet, manifest.length);
      return await commands.savePetFiles(id, body, manifest.length);
    } catch {
      throw hostError;
    }
  }
}

/** An installed pet's files for sharing: the manifest (UTF-8 JSON) and the sprite sheet (WebP). */
export async function petFilesForSharing(id: string): Promise<{ manifest: Uint8Array; spritesheet: Uint8Array }> {
  const bytes = await commands.petFiles(id);
  if (!(bytes instanceof Uint8Array) || bytes.length < 4) throw "the pet files were incomplete";
  const length = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength).getUint32(0, false);
  if (4 + length > bytes.length) throw "the pet files were incomplete";
  return { manifest: bytes.slice(4, 4 + length), spritesheet: bytes.slice(4 + length) };
}
