import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UpdateController, updateCheckPeriodMs, type UpdateDeps } from "../../../../pages/main/update/controller";

/** A promise the test settles by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => ((resolve = ok), (reject = fail)));
  return { promise, resolve, reject };
}

const offer = (version: string) => ({ version, currentVersion: "0.1.16", date: null, body: null, rawJson: {} });

/** Host stand-ins: every call waits for the test to answer it. */
function fakeHost() {
  const calls: string[] = [];
  const pending: Record<string, ReturnType<typeof deferred<any>>[]> = { check: [], download: [], install: [], restart: [] };
  const call = (name: string) => () => {
    calls.push(name);
    const d = deferred<any>();
    pending[name].push(d);
    return d.promise;
  };
  let focus: (() => void) | null = null;
  let close: (() => Promise<void>) | null = null;
  let interval: (() => void) | null = null;
  const told: string[] = [];
  const deps: UpdateDeps = {
    check: call("check"),
    download: call("download"),
    install: call("install"),
    restart: call("restart"),
    restartFailed: (text) => void told.push(text),
    onCloseRequested: (handler) => {
      close = handler;
      return () => (close = null);
    },
    onFocus: (handler) => {
      focus = handler;
      return () => (focus = null);
    },
    setInterval: (handler, ms) => {
      expect(ms).toBe(updateCheckPeriodMs);
      interval = handler;
      return 7;
    },
    clearInterval: (timer) => {
      expect(timer).toBe(7);
      interval = null;
    },
  };
  /** Settles the oldest unsettled call of `name`. */
  const answer = async (name: string, value?: unknown, fails = false) => {
    const d = pending[name].shift();
    if (!d) throw new Error(`no ${name} call waits`);
    if (fails) d.reject(value);
    else d.resolve(value ?? null);
    await new Promise((r) => setTimeout(r, 0));
  };
  return {
    deps,
    calls,
    told,
    answer,
    focus: () => focus?.(),
    tick: () => interval?.(),
    close: () => close?.(),
    hooked: () => ({ focus: focus !== null, close: close !== null, interval: interval !== null }),
  };
}

describe("the update controller", () => {
  let errors: unknown[][];
  beforeEach(() => {
    errors = [];
    vi.spyOn(console, "error").mockImplementation((...args: unknown[]) => void errors.push(args));
  });
  afterEach(() => vi.restoreAllMocks());

  it("checks at creation, downloads a newer version and then stays ready", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    const states = [controller.state];
    controller.subscribe(() => states.push(controller.state));
    expect(host.calls).toEqual(["check"]);
    await host.answer("check", offer("0.2.0"));
    expect(controller.state).toBe("downloading");
    await host.answer("download");
    expect(states).toEqual(["checking", "downloading", "ready"]);
    expect(controller.version).toBe("0.2.0");
    expect(controller.ready).toBe(true);
    // Later checks only say ready again: nothing is asked of the host.
    host.focus();
    host.tick();
    await controller.check();
    expect(host.calls).toEqual(["check", "download"]);
    expect(controller.state).toBe("ready");
  });

  it("runs one check at a time whatever starts it", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    host.focus();
    host.tick();
    void controller.check();
    expect(host.calls).toEqual(["check"]);
    await host.answer("check", null);
    expect(controller.state).toBe("uptodate");
    // The next focus and the 6-hour timer check again, from "checking".
    host.focus();
    expect(controller.state).toBe("checking");
    await host.answer("check", null);
    host.tick();
    expect(host.calls).toEqual(["check", "check", "check"]);
  });

  it("logs failures, says error, and checks again on request", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    await host.answer("check", "Could not read the update information", true);
    expect(controller.state).toBe("error");
    expect(errors).toEqual([["[updater] check/download failed", "Could not read the update information"]]);
    void controller.check();
    expect(controller.state).toBe("checking");
    await host.answer("check", offer("0.2.0"));
    await host.answer("download", "failed its signature check", true);
    expect(controller.state).toBe("error");
    expect(controller.ready).toBe(false);
    expect(errors[1]).toEqual(["[updater] check/download failed", "failed its signature check"]);
  });

  it("says updates are off, in the host's words, for a build that cannot check, and asks no more", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    const reason = "Updates are off in this build: it has no key to check them with.";
    await host.answer("check", reason, true);
    expect(controller.snapshot()).toEqual({ state: "off", version: null, reason });
    expect(errors).toEqual([]);
    host.focus();
    host.tick();
    await controller.check();
    expect(host.calls).toEqual(["check"]);
    expect(controller.state).toBe("off");
  });

  it("restarts without installing when nothing was downloaded", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    await host.answer("check", null);
    const restarting = controller.restart();
    await host.answer("restart");
    await restarting;
    expect(host.calls).toEqual(["check", "restart"]);
  });

  it("installs the downloaded update before restarting, never twice", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    await host.answer("check", offer("0.2.0"));
    await host.answer("download");

    // The install fails: logged, no restart, and the next restart tries again.
    const first = controller.restart();
    await host.answer("install", "permission to install was not given", true);
    expect(await first).toBe(true);
    expect(host.calls.slice(2)).toEqual(["install"]);
    expect(errors).toEqual([["[updater] install failed", "permission to install was not given"]]);
    expect(host.told).toEqual([]);

    // The relaunch fails: logged, and the user is told the host's text.
    const second = controller.restart();
    await host.answer("install");
    await host.answer("restart", "Kivro couldn't restart (no).", true);
    expect(await second).toBe(false);
    expect(errors[1]).toEqual(["[updater] relaunch failed", "Kivro couldn't restart (no)."]);
    expect(host.told).toEqual(["Kivro couldn't restart (no)."]);
    // Installed already: a further restart only restarts.
    const third = controller.restart();
    await host.answer("restart");
    await third;
    expect(host.calls.slice(2)).toEqual(["install", "install", "restart", "restart"]);
  });

  it("installs on close once an update is downloaded; a failed install may be tried again", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    expect(host.hooked().close).toBe(false);
    await host.answer("check", offer("0.2.0"));
    await host.answer("download");
    expect(host.hooked().close).toBe(true);

    const closing = host.close()!;
    await host.answer("install", "disk full", true);
    await closing;
    expect(errors).toEqual([["[updater] install on close failed", "disk full"]]);
    const again = host.close()!;
    await host.answer("install");
    await again;
    // Installed on close: "Restart now" only restarts.
    void controller.restart();
    await host.answer("restart");
    expect(host.calls).toEqual(["check", "download", "install", "install", "restart"]);
  });

  it("ignores results arriving after it is gone and lets go of its hooks", async () => {
    const host = fakeHost();
    const controller = new UpdateController(host.deps);
    const heard = vi.fn();
    controller.subscribe(heard);
    controller.dispose();
    expect(host.hooked()).toEqual({ focus: false, close: false, interval: false });
    await host.answer("check", offer("0.2.0"));
    expect(host.calls).toEqual(["check"]);
    expect(controller.state).toBe("checking");
    expect(controller.ready).toBe(false);
    expect(heard).not.toHaveBeenCalled();

    const failing = new UpdateController(host.deps);
    failing.dispose();
    await host.answer("check", "offline", true);
    expect(failing.state).toBe("checking");
    expect(errors).toHaveLength(1);   // still logged
  });
});
