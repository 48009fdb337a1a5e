// How long the service says a pet takes to make. Its `/api/meta` answer names it (`makingSeconds`); until that has
// arrived the pages name no time at all rather than one that may be wrong by minutes.

import { useEffect, useState } from "preact/hooks";

let known: number | null = null;
const listeners = new Set<() => void>();

/** The service's estimate in whole seconds, or null while it has not said. */
export function makingSeconds(): number | null {
  return known;
}

/** The estimate of a `/api/meta` answer: a positive number of seconds, rounded up; null when it names none. */
export function servedMakingSeconds(meta: unknown): number | null {
  const value = (meta as { makingSeconds?: unknown } | null | undefined)?.makingSeconds;
  return typeof value === "number" && Number.isFinite(value) && value > 0 ? Math.ceil(value) : null;
}

/** Takes the estimate of a `/api/meta` answer, when it has one, and tells the pages that show it. */
export function learnMakingSeconds(meta: unknown): void {
  const seconds = servedMakingSeconds(meta);
  if (seconds === null || seconds === known) return;
  known = seconds;
  for (const listener of listeners) listener();
}

/** The estimate, re-rendering the component when it arrives or changes. */
export function useMakingSeconds(): number | null {
  const [seconds, setSeconds] = useState(known);
  useEffect(() => {
    const update = () => setSeconds(known);
    listeners.add(update);
    update();
    return () => void listeners.delete(update);
  }, []);
  return seconds;
}

/** "a few seconds", "about 30 seconds", "about a minute", "about 3 minutes". */
export function makingTimeText(seconds: number): string {
  if (seconds <= 10) return "a few seconds";
  if (seconds < 55) return `about ${Math.max(15, Math.round(seconds / 5) * 5)} seconds`;
  if (seconds < 90) return "about a minute";
  return `about ${Math.round(seconds / 60)} minutes`;
}

/** The same, short, for the form's summary line: "a few seconds", "about 30 s", "about 3 min". */
export function makingTimeShort(seconds: number): string {
  if (seconds <= 10) return "a few seconds";
  if (seconds < 55) return `about ${Math.max(15, Math.round(seconds / 5) * 5)} s`;
  return `about ${Math.max(1, Math.round(seconds / 60))} min`;
}
