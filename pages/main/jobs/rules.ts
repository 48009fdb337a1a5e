// The pure rules of job tracking: which jobs are working, the stage and time left shown on a working job's card,
// and which toast a status change seen while watching gives.

import type { ServicePet } from "../../shared/service";

/** A job as the tracker holds it: the service's record plus what installing it gave. */
export interface TrackedJob extends ServicePet {
  /** The pet was installed into the library. */
  saved?: boolean;
  /** Why the last installation attempt failed. */
  saveError?: string;
}

/** How long a service that names no estimate of its own takes to make a pet, in seconds. */
const expectedMakingSeconds = 180;
/** The number of animations of a pet when the service gives no animation list. */
const defaultAnimationCount = 10;

export function isWorking(status: string | undefined): boolean {
  return status === "queued" || status === "running";
}

function isFailed(status: string | undefined): boolean {
  return status === "failed" || status === "interrupted";
}

/** The jobs newest first, by the text of `createdAt`. */
export function sortJobs<T extends Pick<ServicePet, "createdAt">>(jobs: Iterable<T>): T[] {
  const text = (job: T) => (typeof job.createdAt === "string" ? job.createdAt : "");
  return [...jobs].sort((a, b) => (text(a) < text(b) ? 1 : text(a) > text(b) ? -1 : 0));
}

export type Stage = "draw" | "animate" | "finish";

/** How many animations are drawn out of how many: entries whose status is not "pending" count as drawn. */
function animationProgress(job: Pick<ServicePet, "animations">): { drawn: number; total: number } {
  const entries = job.animations && typeof job.animations === "object" ? Object.values(job.animations) : [];
  const total = entries.length || defaultAnimationCount;
  const drawn = entries.filter((entry) => entry?.status !== "pending").length;
  return { drawn, total };
}

export function jobStage(job: Pick<ServicePet, "animations" | "base" | "step">): Stage {
  const { drawn, total } = animationProgress(job);
  if (job.base?.status === "pending" || job.step === "base" || job.step === "queued") return "draw";
  if (job.step === "assembling" || drawn >= total) return "finish";
  return "animate";
}

/**
 * The time-left line of a working job at `nowMs`, for a service that takes `makingSeconds` a pet. A creation time
 * that does not parse counts as just now, so the card promises the whole making time rather than showing a broken
 * number.
 */
export function timeLeftText(createdAt: string, nowMs: number, makingSeconds: number = expectedMakingSeconds): string {
  const created = Date.parse(createdAt);
  const elapsed = Number.isFinite(created) ? (nowMs - created) / 1000 : 0;
  const left = makingSeconds - elapsed;
  if (left <= 20) return "almost done";
  if (left < 60) return "under a minute left";
  return `about ${Math.floor(left / 60 + 0.5)} min left`;
}

/**
 * The error toast for a job whose status was `previous` before this answer, or null. Only a change seen while
 * the main window was watching (the status before was "queued" or "running") is told.
 */
export function failureToastText(previous: string | undefined, job: Pick<ServicePet, "name" | "status" | "errorCode">): string | null {
  if (!isWorking(previous)) return null;
  if (job.errorCode === "content_policy") return `${job.name} was rejected: the photo goes against the image model's content policy.`;
  if (job.status === "failed") return `Pet generation failed: ${job.name} couldn't be made. Try making it again.`;
  if (job.status === "interrupted") return `Pet generation failed: ${job.name} stopped before it finished. Try making it again.`;
  return null;
}

/** What a job card says under its name. */
type CardState =
  | { kind: "working"; stage: Stage; drawn: number; total: number }
  | { kind: "saving" }
  | { kind: "saved" }
  | { kind: "save-failed" }
  | { kind: "failed"; text: string }
  | { kind: "other" };

export function cardState(job: TrackedJob): CardState {
  if (isWorking(job.status)) return { kind: "working", stage: jobStage(job), ...animationProgress(job) };
  if (job.saved) return { kind: "saved" };
  if (job.saveError !== undefined) return { kind: "save-failed" };
  if (job.status === "done") return { kind: "saving" };
  if (isFailed(job.status)) {
    const text =
      job.errorCode === "content_policy"
        ? "Rejected: this photo goes against the image model's content policy. Try a different photo."
        : `${job.error || "Something went wrong."} Try making it again.`;
    return { kind: "failed", text };
  }
  return { kind: "other" };
}

/** The card's class: green once saved, red when the job failed or its pet could not be installed. */
export function cardClass(job: TrackedJob): string {
  if (job.saved) return "job is-ready";
  if (isFailed(job.status) || job.saveError !== undefined) return "job is-failed";
  return "job";
}
