// The job tracker: follows every pet-making job until its pet is installed, reports failures seen while watching,
// and notices when the service cannot be reached. It lives in the shell, so it keeps working whichever page is
// shown; only the pending ids survive a restart of the main window, and the first check rebuilds their records.
//
// Checks run every 3000 ms and at once after `track`; they are not serialised. Overlaps are harmless: installing is
// guarded per id, and a failure toast needs a working status seen before, which the first check to see the change
// has already replaced. An answer that arrives after the answer of a later check about the same job is stale and
// dropped: applied, it would bring back the older status, and with it a second failure toast.

import { downloadPet, fetchServicePet, jobFileUrl, type ServicePet, UnreachableError } from "../../shared/service";
import { errorText } from "../ui/errors";
import { toast } from "../ui/toast-store";
import { addPendingJob, readPendingJobs, removePendingJob } from "./pending";
import { failureToastText, isWorking, sortJobs, type TrackedJob } from "./rules";

const checkPeriodMs = 3000;

export interface TrackerDeps {
  fetchPet: (id: string) => Promise<ServicePet>;
  /** Installs a finished pet from the absolute addresses of its files. */
  install: (id: string, petJsonUrl: string, spritesheetUrl: string) => Promise<unknown>;
  showError: (text: string) => void;
}

export interface TrackerView {
  /** Newest first. */
  jobs: TrackedJob[];
  /** Jobs queued or running. */
  working: number;
  /** The last check reached the service for none of the pending jobs. */
  offline: boolean;
}

const serviceDeps: TrackerDeps = {
  fetchPet: fetchServicePet,
  install: (id, petJsonUrl, spritesheetUrl) => downloadPet(id, petJsonUrl, spritesheetUrl, null),
  showError: (text) => void toast.error(text),
};

export class JobTracker {
  private records = new Map<string, TrackedJob>();
  private lastStatus = new Map<string, string>();
  /** Per job id, the number of the latest check whose answer was applied. */
  private answeredBy = new Map<string, number>();
  private checks = 0;
  private installing = new Set<string>();
  private offlineFlag = false;
  private listeners = new Set<() => void>();
  private cached: TrackerView | null = null;

  constructor(private readonly deps: TrackerDeps = serviceDeps) {}

  /** The current jobs and flags; the same object until something changes. */
  get view(): TrackerView {
    if (!this.cached) {
      const jobs = sortJobs(this.records.values());
      this.cached = { jobs, working: jobs.filter((job) => isWorking(job.status)).length, offline: this.offlineFlag };
    }
    return this.cached;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** Checks now and every 3000 ms; answers the function that stops the timer. */
  start(): () => void {
    void this.check();
    const timer = setInterval(() => void this.check(), checkPeriodMs);
    return () => clearInterval(timer);
  }

  /** Follows a job the service has just accepted. */
  track(job: ServicePet): void {
    addPendingJob(job.id);
    this.lastStatus.set(job.id, job.status);
    this.records.set(job.id, { ...job });
    this.changed();
    void this.check();
  }

  dismiss(id: string): void {
    removePendingJob(id);
    this.forget(id);
  }

  /** Tries the installation of a made pet again (the card's "Try again"). */
  retrySave(job: TrackedJob): Promise<void> {
    return this.install(job);
  }

  /** Asks the service about every pending job at once. */
  async check(): Promise<void> {
    const ids = [...new Set(readPendingJobs())];
    if (ids.length === 0) return;
    const number = ++this.checks;
    let reached = false;
    await Promise.all(
      ids.map(async (id) => {
        let record: ServicePet;
        try {
          record = await this.deps.fetchPet(id);
        } catch (failure) {
          // Any answer, an error status too, means the service is there; only "not found" ends the job.
          if (failure instanceof UnreachableError) return;
          reached = true;
          if (errorText(failure).includes("not found")) this.dismiss(id);
          return;
        }
        reached = true;
        // Dismissed, installed or answered by a later check while this answer was on its way: it is stale.
        if (!readPendingJobs().includes(id) || (this.answeredBy.get(id) ?? 0) > number) return;
        this.answeredBy.set(id, number);
        const before = this.lastStatus.get(id);
        this.lastStatus.set(id, record.status);
        const told = failureToastText(before, record);
        if (told) this.deps.showError(told);
        const known = this.records.get(id);
        const merged: TrackedJob = { ...known, ...record, saved: known?.saved, saveError: known?.saveError };
        if (merged.saved === undefined) delete merged.saved;
        if (merged.saveError === undefined) delete merged.saveError;
        this.records.set(id, merged);
        this.changed();
        if (record.status === "done") await this.install(merged);
      }),
    );
    this.setOffline(!reached);
  }

  private async install(job: TrackedJob): Promise<void> {
    const petJson = job.files?.petJson;
    const spritesheet = job.files?.spritesheet;
    if (this.installing.has(job.id) || !petJson || !spritesheet) return;
    this.installing.add(job.id);
    try {
      await this.deps.install(job.id, jobFileUrl(petJson), jobFileUrl(spritesheet));
      removePendingJob(job.id);
      const { saveError: _gone, ...rest } = job;
      this.replace({ ...rest, saved: true });
    } catch (failure) {
      const { saved: _unsaved, ...rest } = job;
      this.replace({ ...rest, saveError: errorText(failure) });
    } finally {
      this.installing.delete(job.id);
    }
  }

  /** Replaces a job's record, unless the user dismissed the job meanwhile. */
  private replace(job: TrackedJob): void {
    if (!this.records.has(job.id)) return;
    this.records.set(job.id, job);
    this.changed();
  }

  private forget(id: string): void {
    this.lastStatus.delete(id);
    this.answeredBy.delete(id);
    if (this.records.delete(id)) this.changed();
  }

  private setOffline(offline: boolean): void {
    if (offline === this.offlineFlag) return;
    this.offlineFlag = offline;
    this.changed();
  }

  private changed(): void {
    this.cached = null;
    for (const listener of [...this.listeners]) listener();
  }
}
