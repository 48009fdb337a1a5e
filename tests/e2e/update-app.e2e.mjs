// Updating the real app under Xvfb as a new user would: version 0.1.16 installed from its bundle with the bundle's
// own install script into a fresh home, version 0.2.0's bundle and manifest served from loopback and signed with
// a key made by `minisign`. The running app finds the update, downloads it, and restarts into 0.2.0; the folder of
// 0.1.16 goes only once 0.2.0 has started. A tampered bundle leaves 0.1.16 running and untouched.
//
// Both bundles are made by scripts/make-bundle --test from this build's kivro-automated, each saying its own
// version through the test-version file a test build reads.
//
// KIVRO_SCREENSHOTS=<folder> (docs/screenshots in the repository) saves the update prompt, Settings and Help there.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, processAlive, repoRoot, sleep, tool, until } from "./lib/app.mjs";
import { makeKey, UpdateServer } from "./lib/updates.mjs";

const screenshots = process.env.KIVRO_SCREENSHOTS;
const buildDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build");
const testTimeout = { timeout: 240000 };

/** The processes whose program is `file`. */
function processesOf(file) {
  const pids = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (readlinkSync(`/proc/${name}/exe`) === file && processAlive(Number(name))) pids.push(Number(name));
    } catch {
      // gone, or not ours to read
    }
  }
  return pids;
}

function stop(pid) {
  for (const signal of ["SIGTERM", "SIGKILL"]) {
    try {
      process.kill(pid, signal);
    } catch {
      return;
    }
    const end = Date.now() + 5000;
    while (processAlive(pid) && Date.now() < end) execFileSync("sleep", ["0.1"]);
    if (!processAlive(pid)) return;
  }
}

/** Every file under `dir` with its size and modification time. */
function listing(dir) {
  const out = [];
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const path = join(d, entry.name);
      if (entry.isDirectory()) walk(path);
      else out.push(`${path} ${statSync(path).size} ${statSync(path).mtimeMs}`);
    }
  };
  walk(dir);
  return out;
}

describe("updating the real app from its bundle", () => {
  const work = mkdtempSync(join(tmpdir(), "kivro-update-app-"));
  let key;
  let server;
  let bundleA;
  let bundleB;

  before(() => {
    const make = (version) =>
      execFileSync(join(repoRoot, "scripts", "make-bundle"), ["--test", "--version", version, "--out", join(work, "bundles"), buildDir],
        { encoding: "utf8" }).trim();
    bundleA = make("0.1.16");
    bundleB = make("0.2.0");
    key = makeKey(join(work, "keys"));
  }, testTimeout);
  after(async () => {
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  /** A new user's home with 0.1.16 installed from its bundle by its install script. */
  function newUser(name) {
    const home = join(work, name);
    mkdirSync(home, { recursive: true });
    const unpacked = join(home, "Downloads");
    mkdirSync(unpacked);
    execFileSync("tar", ["-xzf", bundleA, "-C", unpacked]);
    const said = execFileSync(join(unpacked, "kivro-0.1.16", "install"), [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: "" }, encoding: "utf8" });
    assert.match(said, /Kivro 0\.1\.16 is installed/);
    const root = join(home, ".local", "lib", "kivro");
    return { home, root, launcher: join(home, ".local", "bin", "kivro"), folder: (v) => join(root, v) };
  }

  async function launch(user) {
    const app = await DrivenApp.launch({
      binary: user.launcher,
      env: { HOME: user.home, KIVRO_TEST_UPDATE_URLS: server.manifestUrl, KIVRO_TEST_UPDATE_KEY: key.publicKey },
    });
    await app.session.setTimeouts({ script: 60000 });
    const run = (script, args = []) => app.session.execute(script, args);
    await run(`localStorage.setItem("kivro.onboarding.completed", "1"); location.reload(); return true;`);
    await until(() => run(`return !!document.querySelector(".nav-settings");`).catch(() => false), 30000, "the shell");
    return { app, run };
  }

  test("the running app finds 0.2.0, downloads it and restarts into it; 0.1.16 goes once 0.2.0 has started", testTimeout, async () => {
    server = await UpdateServer.start();
    server.offerBundle("0.2.0", bundleB, key);
    const user = newUser("alex");
    assert.equal(readlinkSync(join(user.root, "current")), "0.1.16");
    const { app, run } = await launch(user);
    const programA = join(user.folder("0.1.16"), "kivro");
    const programB = join(user.folder("0.2.0"), "kivro");
    let pidB;
    try {
      assert.equal(readlinkSync(`/proc/${app.pid}/exe`), programA);
      assert.equal(await run(`return window.__KIVRO__.version;`), "0.1.16");
      await until(() => run(`return !!document.querySelector(".update-screen");`), 60000, "the update prompt");
      assert.match(await run(`return document.querySelector(".update-screen").textContent;`),
        /Update readyVersion 0\.2\.0 is downloaded\. Restart Kivro to start using it\./);
      const shot = async (name) => {
        if (!screenshots) return;
        mkdirSync(screenshots, { recursive: true });
        await sleep(500);
        const main = await until(() => app.mainXWindow(), 10000, "the main X window");
        await tool("import", ["-window", String(main.id), join(screenshots, `${name}.png`)], app.env);
      };
      await shot("app-update-prompt");
      // Put off: Settings and Help are looked at first, then Settings restarts into the update.
      await run(`[...document.querySelectorAll(".update-screen button")].find((b) => b.textContent === "Later").click(); return true;`);
      await run(`document.querySelector(".nav-settings").click(); return true;`);
      await until(() => run(`return document.body.textContent.includes("Version 0.2.0 is ready");`), 10000, "the Settings row");
      await run(`document.activeElement?.blur(); return true;`);
      await shot("app-settings");
      await run(`document.querySelector(".page").scrollTop = 1e6; return true;`);
      await shot("app-settings-updates");
      await run(`document.querySelector(".nav-help").click(); return true;`);
      await until(() => run(`return document.body.textContent.includes("Playing with your pet");`), 10000, "Help");
      await shot("app-help");
      await run(`document.querySelector(".nav-settings").click(); return true;`);
      await until(() => run(`return document.body.textContent.includes("Restart to update");`), 10000, "the Settings row");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.1.16", "current"]);

      // Restart: from the click on, watch the folders and the processes until 0.2.0 runs.
      await run(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Restart to update").click(); return true;`);
      const samples = [];
      const end = Date.now() + 60000;
      while (Date.now() < end) {
        const running = processesOf(programB);
        samples.push({ oldFolder: existsSync(user.folder("0.1.16")), newStarted: running.length > 0, oldRunning: processAlive(app.pid) });
        if (running.length && !existsSync(user.folder("0.1.16"))) {
          pidB = running[0];
          break;
        }
        await sleep(20);
      }
      assert.ok(pidB, `0.2.0 did not start and tidy up: ${JSON.stringify(samples.at(-1))}`);
      assert.equal(samples.some((s) => !s.oldFolder && !s.newStarted), false, "0.1.16's folder went before 0.2.0 started");
      assert.ok(samples[0].oldFolder);
      await until(() => !processAlive(app.pid), 10000, "0.1.16 to end");
      assert.equal(readlinkSync(join(user.root, "current")), "0.2.0");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.2.0", "current"]);
      assert.equal(readFileSync(join(user.folder("0.2.0"), "test-version"), "utf8").trim(), "0.2.0");
      // 0.2.0 is up: its main window is on the screen.
      await until(async () => {
        const ids = await tool("xdotool", ["search", "--pid", String(pidB), "--name", "^Kivro$"], app.env).catch(() => "");
        return ids.trim().length > 0;
      }, 30000, "0.2.0's main window");
    } finally {
      if (pidB) stop(pidB);
      for (const pid of processesOf(programB)) stop(pid);
      await app.quit();
    }
  });

  test("a tampered bundle leaves 0.1.16 running and untouched", testTimeout, async () => {
    server ??= await UpdateServer.start();
    const tampered = join(work, "tampered.tar.gz");
    const bytes = readFileSync(bundleB);
    bytes[bytes.length >> 1] ^= 0x01;
    writeFileSync(tampered, bytes);
    server.offerBundle("0.2.0", tampered, key, bundleB);
    const user = newUser("blake");
    const before = listing(user.root);
    const requestsBefore = server.seen("/files/kivro-0.2.0.tar.gz");
    const { app, run } = await launch(user);
    try {
      await run(`document.querySelector(".nav-settings").click(); return true;`);
      await until(() => run(`return document.body.textContent.includes("Couldn't check. Try again later.");`), 60000,
        "the failed check");
      assert.ok(server.seen("/files/kivro-0.2.0.tar.gz") > requestsBefore);
      assert.equal(await run(`return !!document.querySelector(".update-screen");`), false);
      assert.equal(await run(`return document.body.textContent.includes("Update app");`), false);
      assert.ok(processAlive(app.pid));
      assert.equal(readlinkSync(join(user.root, "current")), "0.1.16");
      assert.deepEqual(listing(user.root), before);
    } finally {
      await app.quit();
    }
  });
});
