// The ids of the pet-making jobs not finished yet, kept in local storage so that they survive a restart of the
// main window: newest first, without duplicates. An id stays from submission until its pet is installed, the user
// dismisses the job, or the service no longer knows it.

import { readKey, writeKey } from "../app/storage";

const pendingJobsKey = "kivro.pendingJobs";

/** The stored list: only its string elements; missing, not JSON or not an array reads as empty. */
export function readPendingJobs(): string[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readKey(pendingJobsKey) ?? "[]");
  } catch {
    return [];
  }
  return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : [];
}

/** Stores the list with duplicates removed (the first occurrence stays); a failing write is dropped. */
export function writePendingJobs(ids: readonly string[]): void {
  writeKey(pendingJobsKey, JSON.stringify([...new Set(ids)]));
}

export function addPendingJob(id: string): void {
  writePendingJobs([id, ...readPendingJobs()]);
}

export function removePendingJob(id: string): void {
  writePendingJobs(readPendingJobs().filter((pending) => pending !== id));
}
