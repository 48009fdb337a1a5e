// The main page's own local-storage keys. Every access is guarded: a failing read gives the caller's default,
// a failing write is dropped, so storage trouble never stops the interface.

export const onboardingCompletedKey = "kivro.onboarding.completed";
export const onboardingSourceKey = "kivro.onboarding.source";
const syncedKey = "kivro.synced";

/** The stored text, `null` when nothing is stored, or `fallback` when storage cannot be read. */
export function readKey(key: string, fallback: string | null = null): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return fallback;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // refused (full, disabled): dropped
  }
}

/** Whether the welcome was finished; unreadable storage counts as finished, so the welcome is skipped. */
export function onboardingCompleted(): boolean {
  return readKey(onboardingCompletedKey, "1") === "1";
}

/** Installed pet id → the service's `updatedAt` of the version the background sync last installed. */
export function readSynced(): Record<string, string> {
  try {
    const parsed: unknown = JSON.parse(readKey(syncedKey) ?? "{}");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return parsed as Record<string, string>;
  } catch {
    return {};
  }
}

export function writeSynced(map: Record<string, string>): void {
  writeKey(syncedKey, JSON.stringify(map));
}
