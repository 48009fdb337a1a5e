import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../pages/shared/host", () => ({
  config: () => ({ label: "main", version: "test", serviceBaseUrl: "https://svc.example/" }),
  invoke: vi.fn(),
  invokeRaw: vi.fn(),
  listen: () => () => undefined,
}));

import { makingTimeShort, makingTimeText, servedMakingSeconds } from "../../../pages/main/jobs/estimate";
import { addPendingJob, readPendingJobs, removePendingJob, writePendingJobs } from "../../../pages/main/jobs/pending";
import {
  cardClass,
  cardState,
  failureToastText,
  jobStage,
  sortJobs,
  timeLeftText,
  type TrackedJob,
} from "../../../pages/main/jobs/rules";
import { JobTracker, type TrackerDeps } from "../../../pages/main/jobs/tracker";
import { fetchServicePet, type ServicePet, UnreachableError, unreachableText } from "../../../pages/shared/service";

const key = "kivro.pendingJobs";
const stored = () => localStorage.getItem(key);

function job(id: string, fields: Partial<ServicePet> = {}): ServicePet {
  return { id, name: `Pet ${id}`, status: "queued", createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "u1", files: {}, ...fields };
}
const doneJob = (id: string) =>
  job(id, { status: "done", files: { petJson: `/files/pets/${id}/1/pet.json`, spritesheet: `https://cdn.example/${id}.webp` } });

describe("the pending job list", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ["missing", [], null],
    ["not JSON", [], "[oops"],
    ["an object", [], '{"a":1}'],
    ["a string", [], '"abc"'],
    ["mixed elements", ["a", "b", "a"], '[1,"a",null,{"id":"x"},"b",true,"a"]'],
  ])("reads %s as %j", (_what, ids, text) => {
    if (text !== null) localStorage.setItem(key, text);
    expect(readPendingJobs()).toEqual(ids);
  });

  it("writes without duplicates, adds first and removes every occurrence", () => {
    writePendingJobs(["a", "b", "a", "c", "b"]);
    expect(stored()).toBe('["a","b","c"]');
    addPendingJob("c");
    expect(readPendingJobs()).toEqual(["c", "a", "b"]);
    localStorage.setItem(key, '["x","y","x"]');
    removePendingJob("x");
    expect(readPendingJobs()).toEqual(["y"]);
  });

  it("survives storage that refuses to be read or written", () => {
    const get = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    const set = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("full");
    });
    expect(readPendingJobs()).toEqual([]);
    expect(() => addPendingJob("a")).not.toThrow();
    get.mockRestore();
    set.mockRestore();
  });
});

describe("stage of a working job", () => {
  const animations = (drawn: number, total = 10) =>
    Object.fromEntries(Array.from({ length: total }, (_, i) => [`a${i}`, { status: i < drawn ? "done" : "pending" }]));
  it.each([
    ["queued step", "draw", { step: "queued", base: { status: "pending" } }],
    ["base step with the base drawn", "draw", { step: "base", base: { status: "done" }, animations: animations(10) }],
    ["base still pending at a later step", "draw", { step: "animations", base: { status: "pending" } }],
    ["animations under way", "animate", { step: "animations", base: { status: "done" }, animations: animations(3) }],
    ["every animation drawn", "finish", { step: "animations", base: { status: "done" }, animations: animations(10) }],
    ["assembling", "finish", { step: "assembling", base: { status: "done" }, animations: animations(4) }],
    ["an unknown step, nothing listed", "animate", { step: "colouring" }],
    ["a short list all drawn", "finish", { step: "x", animations: animations(3, 3) }],
    ["entries without a status count as drawn", "animate", { step: "x", animations: { a: {}, b: { status: "pending" } } }],
  ])("%s → %s", (_what, stage, fields) => {
    expect(jobStage(fields as Partial<ServicePet>)).toBe(stage);
  });
});

describe("time left of a working job", () => {
  const created = "2026-01-01T00:00:00.000Z";
  const at = (seconds: number) => Date.parse(created) + seconds * 1000;
  it.each([
    [0, "about 3 min left"],
    [29, "about 3 min left"], // t = 151: 2.52 → 3
    [30, "about 3 min left"], // t = 150: 2.5, halves up
    [31, "about 2 min left"],
    [90, "about 2 min left"], // t = 90: 1.5, halves up
    [91, "about 1 min left"],
    [120, "about 1 min left"], // t = 60 exactly is not under a minute
    [120.5, "under a minute left"],
    [150, "under a minute left"],
    [159.9, "under a minute left"],
    [160, "almost done"], // t = 20 exactly
    [200, "almost done"],
    [-30, "about 4 min left"], // a clock a little behind the service's
  ])("%s s after creation: %s", (seconds, text) => {
    expect(timeLeftText(created, at(seconds))).toBe(text);
  });

  it("counts a creation time that does not parse as just now", () => {
    expect(timeLeftText("soon", Date.now())).toBe("about 3 min left");
  });

  it("counts down from the service's own estimate when it gives one", () => {
    expect(timeLeftText(created, at(1), 5)).toBe("almost done");
    expect(timeLeftText(created, at(10), 130)).toBe("about 2 min left");
  });
});

describe("the service's estimate of the making time", () => {
  it.each([
    [{ makingSeconds: 5 }, 5],
    [{ makingSeconds: 4.2 }, 5],
    [{ makingSeconds: 0 }, null],
    [{ makingSeconds: "5" }, null],
    [{ styles: [] }, null],
    [null, null],
  ])("%j gives %s", (meta, seconds) => {
    expect(servedMakingSeconds(meta)).toBe(seconds);
  });

  it.each([
    [1, "a few seconds", "a few seconds"],
    [10, "a few seconds", "a few seconds"],
    [14, "about 15 seconds", "about 15 s"],
    [32, "about 30 seconds", "about 30 s"],
    [60, "about a minute", "about 1 min"],
    [180, "about 3 minutes", "about 3 min"],
  ])("%s s reads %s (%s)", (seconds, text, short) => {
    expect(makingTimeText(seconds)).toBe(text);
    expect(makingTimeShort(seconds)).toBe(short);
  });
});

describe("the toast for a status change", () => {
  const pet = (status: string, errorCode?: string) => ({ name: "Biscuit", status, errorCode });
  it.each([
    ["queued", pet("failed"), "Pet generation failed: Biscuit couldn't be made. Try making it again."],
    ["running", pet("interrupted"), "Pet generation failed: Biscuit stopped before it finished. Try making it again."],
    ["running", pet("failed", "content_policy"), "Biscuit was rejected: the photo goes against the image model's content policy."],
    ["queued", pet("running"), null],
    ["running", pet("done"), null],
    [undefined, pet("failed"), null], // first seen after a restart
    ["failed", pet("failed"), null],
    ["done", pet("failed", "content_policy"), null],
  ])("seen %s, then %o: %j", (before, record, text) => {
    expect(failureToastText(before, record)).toBe(text);
  });
});

describe("job cards", () => {
  it.each<[string, Partial<TrackedJob>, string, string | null]>([
    ["working", { status: "running" }, "job", null],
    ["made, being saved", { status: "done" }, "job", null],
    ["saved", { status: "done", saved: true }, "job is-ready", null],
    ["not installable", { status: "done", saveError: "could not download the spritesheet" }, "job is-failed", null],
    ["failed with a reason", { status: "failed", error: "The photo was blank." }, "job is-failed", "The photo was blank. Try making it again."],
    ["interrupted without one", { status: "interrupted" }, "job is-failed", "Something went wrong. Try making it again."],
    [
      "refused by the content policy",
      { status: "failed", errorCode: "content_policy", error: "policy" },
      "job is-failed",
      "Rejected: this photo goes against the image model's content policy. Try a different photo.",
    ],
  ])("%s: class %j", (_what, fields, className, failureText) => {
    const tracked = { ...job("a"), ...fields } as TrackedJob;
    expect(cardClass(tracked)).toBe(className);
    const state = cardState(tracked);
    expect(state.kind === "failed" ? state.text : null).toBe(failureText);
  });

  it("sorts newest first by the text of createdAt", () => {
    const jobs = ["2026-01-02T00:00:00.000Z", "2026-01-03T00:00:00.000Z", "2026-01-01T00:00:00.000Z"].map((createdAt, i) =>
      job(String(i), { createdAt }),
    );
    expect(sortJobs(jobs).map((j) => j.id)).toEqual(["1", "0", "2"]);
  });
});

/** A service whose answers the test sets per id; requests wait until released when `hold` is on. */
function fakeService() {
  const answers = new Map<string, ServicePet | Error>();
  const held: Array<() => void> = [];
  let hold = false;
  const errors: string[] = [];
  const install = vi.fn(async (_id: string, _petJson: string, _sheet: string): Promise<unknown> => ({}));
  const deps: TrackerDeps = {
    fetchPet: async (id) => {
      if (hold) await new Promise<void>((release) => held.push(release));
      const answer = answers.get(id) ?? new Error("The Kivro server returned an error (500).");
      if (answer instanceof Error) throw answer;
      return { ...answer };
    },
    install,
    showError: (text) => errors.push(text),
  };
  return {
    answers,
    deps,
    errors,
    install,
    holdRequests: (on: boolean) => void (hold = on),
    releaseAll: () => held.splice(0).forEach((release) => release()),
    /** Lets the `index`th held request (in the order they were made) have its answer. */
    release: (index: number) => held[index](),
  };
}

describe("the job tracker", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.useRealTimers());

  it("follows a tracked job to its installed pet, with absolute addresses, and leaves it on the page", async () => {
    const service = fakeService();
    const tracker = new JobTracker(service.deps);
    service.answers.set("a", job("a", { status: "running" }));
    tracker.track(job("a"));
    expect(readPendingJobs()).toEqual(["a"]);
    expect(tracker.view.working).toBe(1);
    await tracker.check();
    expect(tracker.view.jobs[0].status).toBe("running");

    service.answers.set("a", doneJob("a"));
    await tracker.check();
    expect(service.install.mock.calls).toEqual([
      ["a", "https://svc.example/files/pets/a/1/pet.json", "https://cdn.example/a.webp"],
    ]);
    expect(tracker.view.jobs).toMatchObject([{ id: "a", saved: true }]);
    expect(tracker.view.working).toBe(0);
    expect(readPendingJobs()).toEqual([]);
    expect(service.errors).toEqual([]);
  });

  it("tells a failure seen while watching exactly once, also when checks overlap", async () => {
    const service = fakeService();
    const tracker = new JobTracker(service.deps);
    service.answers.set("a", job("a", { status: "running" }));
    tracker.track(job("a"));
    await tracker.check();
    service.answers.set("a", job("a", { status: "failed", error: "The photo was blank." }));
    service.holdRequests(true);
    const overlapping = [tracker.check(), tracker.check(), tracker.check()];
    service.releaseAll();
    await Promise.all(overlapping);
    service.holdRequests(false);
    await tracker.check();
    expect(service.errors).toEqual(["Pet generation failed: Pet a couldn't be made. Try making it again."]);
    // A failed job stays pending, and on the page, until dismissed.
    expect(readPendingJobs()).toEqual(["a"]);
    expect(cardClass(tracker.view.jobs[0])).toBe("job is-failed");
    tracker.dismiss("a");
    expect(readPendingJobs()).toEqual([]);
    expect(tracker.view.jobs).toEqual([]);
  });

  it("rebuilds the jobs of a restarted window without failure toasts, installing those that are done", async () => {
    writePendingJobs(["failed", "made", "working"]);
    const service = fakeService();
    service.answers.set("failed", job("failed", { status: "failed", createdAt: "2026-01-01T00:00:03.000Z" }));
    service.answers.set("made", { ...doneJob("made"), createdAt: "2026-01-01T00:00:01.000Z" });
    service.answers.set("working", job("working", { status: "running", createdAt: "2026-01-01T00:00:02.000Z" }));
    const tracker = new JobTracker(service.deps);
    await tracker.check();
    expect(service.errors).toEqual([]);
    expect(tracker.view.jobs.map((j) => [j.id, j.saved ?? false])).toEqual([
      ["failed", false],
      ["working", false],
      ["made", true],
    ]);
    expect(tracker.view.working).toBe(1);
    expect(readPendingJobs()).toEqual(["failed", "working"]);
  });

  // Through the real service client: only a request that got no answer at all leaves the service unreached.
  it.each([
    ["a record", () => Response.json({ pet: job("a", { status: "running" }) }), { offline: false, pending: ["a"] }],
    ["a 500 with an error text", () => Response.json({ error: "Kivro couldn't read its jobs." }, { status: 500 }), { offline: false, pending: ["a"] }],
    ["a 502 that is not JSON", () => new Response("<html>Bad gateway</html>", { status: 502 }), { offline: false, pending: ["a"] }],
    ["a 429", () => Response.json({ error: "Slow down." }, { status: 429 }), { offline: false, pending: ["a"] }],
    ["a 404 not found", () => Response.json({ error: "pet not found" }, { status: 404 }), { offline: false, pending: [] }],
    ["no answer", () => Promise.reject(new TypeError("Load failed")), { offline: true, pending: ["a"] }],
  ])("counts %s as an answer, or not", async (_case, answer, expected) => {
    vi.stubGlobal("fetch", vi.fn(async () => answer()));
    try {
      writePendingJobs(["a"]);
      const errors: string[] = [];
      const tracker = new JobTracker({ fetchPet: fetchServicePet, install: async () => ({}), showError: (text) => errors.push(text) });
      await tracker.check();
      expect({ offline: tracker.view.offline, pending: readPendingJobs() }).toEqual(expected);
      expect(errors).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("is reached when any pending job is answered, and turns offline when none is, and back", async () => {
    writePendingJobs(["a", "b"]);
    const service = fakeService();
    service.answers.set("a", new UnreachableError(unreachableText));
    service.answers.set("b", new UnreachableError(unreachableText));
    const tracker = new JobTracker(service.deps);
    const seen: boolean[] = [];
    tracker.subscribe(() => seen.push(tracker.view.offline));
    await tracker.check();
    expect(tracker.view.offline).toBe(true);
    service.answers.set("b", new Error("The Kivro server returned an error (500)."));
    await tracker.check();
    expect(tracker.view.offline).toBe(false);
    expect(seen.filter((offline, i) => i === 0 || offline !== seen[i - 1])).toEqual([true, false]);
    expect(readPendingJobs()).toEqual(["a", "b"]);
    // With nothing pending no check asks anything, and the flag stays as it was.
    writePendingJobs([]);
    service.answers.set("b", new UnreachableError(unreachableText));
    await tracker.check();
    expect(tracker.view.offline).toBe(false);
  });

  it("keeps a pet that could not be installed pending, retries it, and never installs one id twice at once", async () => {
    const service = fakeService();
    let finish: (() => void) | undefined;
    service.install
      .mockRejectedValueOnce("could not download the spritesheet (status 404 Not Found)")
      .mockImplementationOnce(() => new Promise((resolve) => (finish = () => resolve({}))));
    writePendingJobs(["a"]);
    service.answers.set("a", doneJob("a"));
    const tracker = new JobTracker(service.deps);
    await tracker.check();
    expect(tracker.view.jobs[0]).toMatchObject({ saveError: "could not download the spritesheet (status 404 Not Found)" });
    expect(cardState(tracker.view.jobs[0]).kind).toBe("save-failed");
    expect(readPendingJobs()).toEqual(["a"]);

    const checking = tracker.check();
    await vi.waitFor(() => expect(finish).toBeDefined());
    await tracker.retrySave(tracker.view.jobs[0]); // under way already: nothing more
    finish!();
    await checking;
    expect(service.install).toHaveBeenCalledTimes(2);
    expect(tracker.view.jobs[0].saved).toBe(true);
    expect(tracker.view.jobs[0].saveError).toBeUndefined();
    expect(readPendingJobs()).toEqual([]);
  });

  it("drops an answer that arrives after a later check's answer about the same job", async () => {
    const service = fakeService();
    const tracker = new JobTracker(service.deps);
    service.answers.set("a", job("a", { status: "running" }));
    tracker.track(job("a"));
    await tracker.check();
    service.holdRequests(true);
    const slow = tracker.check();
    const quick = tracker.check();
    service.holdRequests(false);
    service.answers.set("a", job("a", { status: "failed" }));
    service.release(1);
    await quick;
    service.answers.set("a", job("a", { status: "running" }));
    service.release(0);
    await slow;
    expect(tracker.view.jobs[0].status).toBe("failed");
    service.answers.set("a", job("a", { status: "failed" }));
    await tracker.check();
    expect(service.errors).toEqual(["Pet generation failed: Pet a couldn't be made. Try making it again."]);
  });

  it("does not bring back a job dismissed while its answer was on the way", async () => {
    const service = fakeService();
    const tracker = new JobTracker(service.deps);
    service.answers.set("a", job("a", { status: "failed" }));
    service.holdRequests(true);
    tracker.track(job("a", { status: "running" }));
    const checking = tracker.check();
    tracker.dismiss("a");
    service.releaseAll();
    await checking;
    expect(tracker.view.jobs).toEqual([]);
    expect(service.errors).toEqual([]);
  });

  it("checks at start and every 3000 ms", async () => {
    vi.useFakeTimers();
    writePendingJobs(["a"]);
    const service = fakeService();
    const asked = vi.spyOn(service.deps, "fetchPet");
    const stop = new JobTracker(service.deps).start();
    expect(asked).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(2999);
    expect(asked).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(9000);
    expect(asked).toHaveBeenCalledTimes(2);
  });
});
