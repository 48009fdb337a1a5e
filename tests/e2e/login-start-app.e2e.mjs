// The real app started as the desktop's login entry starts it (`kivro --autostart`), on an X display: the default
// pet comes out, the main window does not; launching Kivro again brings the main window up in that same app.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, test } from "node:test";
import { appBinary, freshAppEnv, searchWindows, sleep, until } from "./lib/app.mjs";

describe("a login start of the real app", () => {
  let env;
  let cleanup;
  let app;
  let exited;

  before(() => {
    ({ env, cleanup } = freshAppEnv());
    app = spawn(appBinary, ["--autostart"], { env, stdio: "ignore" });
    exited = new Promise((ok) => app.on("exit", ok));
  });
  after(async () => {
    app?.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    app?.kill("SIGKILL");
    await cleanup?.();
  });

  const windowsNamed = (name) => searchWindows(["--all", "--onlyvisible", "--pid", String(app.pid), "--name", name], env);

  test("shows the pet without the main window, and another launch opens the main window", async () => {
    await until(async () => (await windowsNamed("^Kivro pet$")).length > 0, 20000, "the pet window");
    // The main window would have been made before the pet; give it time to show all the same.
    await sleep(3000);
    assert.deepEqual(await windowsNamed("^Kivro$"), []);

    const second = spawn(appBinary, [], { env, stdio: "ignore" });
    const secondExit = await new Promise((ok) => second.on("exit", ok));
    assert.equal(secondExit, 0);
    await until(async () => (await windowsNamed("^Kivro$")).length === 1, 20000, "the main window");
    assert.equal((await windowsNamed("^Kivro pet$")).length, 1);
  });
});
