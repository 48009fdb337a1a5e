// Updating the real app under Xvfb as a new user would: version 0.1.16 installed from its bundle with the bundle's
// own install script into a fresh home, version 0.2.0's bundle and manifest served from loopback and signed with
// a key made by `minisign`. The running app finds the update, downloads it, and restarts into 0.2.0; the folder of
// 0.1.16 goes only once 0.2.0 has started. Closing the main window instead installs 0.2.0 and ends 0.1.16. A
// tampered bundle leaves 0.1.16 running and untouched.
//
// Both bundles are made by scripts/make-bundle --test from this build's kivro-automated, each saying its own
// version through the test-version file a test build reads.
//
// KIVRO_SCREENSHOTS=<folder> (docs/screenshots in the repository) saves the update prompt, Settings and Help there.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, processAlive, repoRoot, requestClose, sleep, tool, until } from "./lib/app.mjs";
import { makeKey, manifestOf, UpdateServer } from "./lib/updates.mjs";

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

/** The processes holding `file` open for writing (a program so held cannot start), as "pid (name)". */
function writersOf(file) {
  const found = [];
  for (const pid of readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    let fds;
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;   // gone, or not ours to read
    }
    for (const fd of fds) {
      try {
        if (readlinkSync(`/proc/${pid}/fd/${fd}`) !== file) continue;
        const flags = Number.parseInt(/flags:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, "utf8"))[1], 8);
        if ((flags & 3) !== 0) found.push(`${pid} (${readFileSync(`/proc/${pid}/comm`, "utf8").trim()})`);
      } catch {
        // closed meanwhile
      }
    }
  }
  return found;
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

  async function launch(user, { binary = user.launcher, env = {} } = {}) {
    const app = await DrivenApp.launch({
      binary,
      env: { HOME: user.home, KIVRO_TEST_UPDATE_URLS: server.manifestUrl, KIVRO_TEST_UPDATE_KEY: key.publicKey, ...env },
    });
    await app.session.setTimeouts({ script: 60000 });
    const run = (script, args = []) => app.session.execute(script, args);
    await app.skipWelcome();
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
      assert.deepEqual(readdirSync(user.root).sort(), ["0.1.16", "current", "uninstall"]);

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
      if (!pidB) {
        // What the page and the app said meanwhile.
        const errors = await run(`return [...document.querySelectorAll(".toast-text")].map((t) => t.textContent).join(" | ");`)
          .catch((e) => String(e));
        assert.fail(`0.2.0 did not start and tidy up: ${JSON.stringify(samples.at(-1))}\nnotices: ${errors}\n` +
          `folders: ${readdirSync(user.root).join(", ")}\nwriting 0.2.0's program: ${writersOf(programB).join(", ")}\n` +
          `${app.driver.log.slice(-6000)}`);
      }
      assert.equal(samples.some((s) => !s.oldFolder && !s.newStarted), false, "0.1.16's folder went before 0.2.0 started");
      assert.ok(samples[0].oldFolder);
      await until(() => !processAlive(app.pid), 10000, "0.1.16 to end");
      assert.deepEqual(processesOf(programA), []);
      assert.equal(readlinkSync(join(user.root, "current")), "0.2.0");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.2.0", "current", "uninstall"]);
      // The uninstall follows `current`: the new version's own.
      assert.ok(existsSync(join(user.root, "uninstall")));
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

  test("closing the main window with 0.2.0 downloaded installs it and ends 0.1.16; the next start runs 0.2.0", testTimeout, async () => {
    server ??= await UpdateServer.start();
    server.offerBundle("0.2.0", bundleB, key);
    const user = newUser("casey");
    const { app, run } = await launch(user);
    const programA = join(user.folder("0.1.16"), "kivro");
    const programB = join(user.folder("0.2.0"), "kivro");
    let next;
    try {
      await until(() => run(`return !!document.querySelector(".update-screen");`), 60000, "the update prompt");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.1.16", "current", "uninstall"]);
      const main = await until(() => app.mainXWindow(), 10000, "the main X window");
      await requestClose(main.id, app.env);
      // The installation ends the app: pets, tray and all. Nothing starts in its place.
      await until(() => !processAlive(app.pid), 30000, "0.1.16 to end");
      assert.deepEqual(processesOf(programA), []);
      assert.deepEqual(processesOf(programB), []);
      assert.equal(readlinkSync(join(user.root, "current")), "0.2.0");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.1.16", "0.2.0", "current", "uninstall"]);

      // The user's next start runs 0.2.0, which removes 0.1.16. A process that 0.1.16 was starting as it ended
      // holds the program it wrote until its own start closes it: the user starts Kivro again after that.
      await until(() => writersOf(programB).length === 0, 10000, "0.2.0's program to be written no more").catch((error) => {
        error.message += `: ${writersOf(programB).join(", ")}`;
        throw error;
      });
      next = spawn(user.launcher, [], { env: { ...app.env, HOME: user.home }, stdio: "ignore" });
      await until(() => processesOf(programB).length > 0, 30000, "0.2.0 to start");
      await until(() => !existsSync(user.folder("0.1.16")), 30000, "0.1.16's folder to go");
      assert.deepEqual(readdirSync(user.root).sort(), ["0.2.0", "current", "uninstall"]);
    } finally {
      for (const pid of processesOf(programB)) stop(pid);
      if (next) stop(next.pid);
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
        "the failed check").catch(async (error) => {
        // What the page showed instead, and what the app and its driver said meanwhile.
        const shown = await run(`return document.querySelector(".page")?.textContent ?? "";`).catch((e) => String(e));
        error.message += `\nthe page showed: ${shown}\nrequests for the bundle: ${server.seen("/files/kivro-0.2.0.tar.gz") - requestsBefore}\n${app.driver.log}`;
        throw error;
      });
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

// The Debian package kind, without a password: a test build installs a package through the program named by
// KIVRO_TEST_PACKAGE_ELEVATOR in place of pkexec. The stand-in records the command line it was given and checks
// the package it was handed with dpkg-deb, then "installs" it by extracting it over a system folder of the
// test's own, where a copy of kivro-automated runs from with a test-version file saying 0.1.16.
describe("updating as the Debian package", () => {
  const work = mkdtempSync(join(tmpdir(), "kivro-update-deb-"));
  const system = join(work, "system");
  const programFolder = join(system, "usr", "lib", "kivro");
  const program = join(programFolder, "kivro-automated");
  let key;
  let server;
  let packagePath;

  before(async () => {
    mkdirSync(programFolder, { recursive: true });
    copyFileSync(join(buildDir, "bin", "kivro-automated"), program);
    chmodSync(program, 0o755);
    writeFileSync(join(programFolder, "test-version"), "0.1.16\n");
    // Version 0.2.0's package: its files say the new version.
    const tree = join(work, "package");
    mkdirSync(join(tree, "DEBIAN"), { recursive: true });
    mkdirSync(join(tree, "usr", "lib", "kivro"), { recursive: true });
    writeFileSync(join(tree, "DEBIAN", "control"),
      "Package: kivro\nVersion: 0.2.0\nArchitecture: amd64\nMaintainer: Kivro <dev@kivro.invalid>\nDescription: Desktop pets\n");
    writeFileSync(join(tree, "usr", "lib", "kivro", "test-version"), "0.2.0\n");
    writeFileSync(join(tree, "usr", "lib", "kivro", "notes.txt"), "version 0.2.0\n".repeat(20000));
    packagePath = join(work, "kivro_0.2.0_amd64.deb");
    execFileSync("dpkg-deb", ["--root-owner-group", "--build", tree, packagePath], { stdio: "ignore" });
    key = makeKey(join(work, "keys"));
    server = await UpdateServer.start();
    const url = server.serveFile("kivro_0.2.0_amd64.deb", readFileSync(packagePath));
    server.setManifest(manifestOf("0.2.0", { "linux-x86_64-deb": { url, signature: key.sign(packagePath, "kivro 0.2.0 linux-x86_64-deb") } }));
  });
  after(async () => {
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  /**
   * A stand-in for pkexec that records what it is given in `record/` and then exits with `code` (0: installs);
   * `then` is a shell line run after installing.
   */
  function elevator(name, code, then = "") {
    const record = join(work, name);
    mkdirSync(record);
    const script = join(work, `${name}.sh`);
    writeFileSync(script, `#!/bin/sh
printf '%s\\n' "$@" >"${record}/args"
file="$5"
[ "$1" = /usr/bin/apt-get ] && [ "$2" = install ] && [ "$3" = --yes ] && [ "$4" = -- ] && [ $# -eq 5 ] || exit 2
[ -f "$file" ] || exit 3
sha256sum <"$file" | cut -d' ' -f1 >"${record}/sha256"
dpkg-deb --field "$file" Package Version >"${record}/fields" || exit 4
dpkg-deb --contents "$file" >"${record}/contents" || exit 4
[ ${code} -eq 0 ] || { echo "Request dismissed" >&2; exit ${code}; }
dpkg-deb --extract "$file" "${system}" || exit 5
${then}
`, { mode: 0o755 });
    return { script, record, read: (file) => readFileSync(join(record, file), "utf8") };
  }

  async function launchDeb(standIn) {
    const app = await DrivenApp.launch({
      binary: program,
      env: {
        KIVRO_TEST_UPDATE_URLS: server.manifestUrl,
        KIVRO_TEST_UPDATE_KEY: key.publicKey,
        KIVRO_TEST_PACKAGE_KIND: "deb",
        KIVRO_TEST_PACKAGE_ELEVATOR: standIn.script,
      },
    });
    await app.session.setTimeouts({ script: 60000 });
    const run = (script, args = []) => app.session.execute(script, args);
    await app.skipWelcome();
    await until(() => run(`return !!document.querySelector(".update-screen");`).catch(() => false), 60000, "the update prompt");
    // The page's console errors, as the update controller logs them.
    await run(`window.__errors = []; const log = console.error.bind(console);
      console.error = (...args) => { window.__errors.push(args.map((a) => a?.message ?? String(a)).join(" ")); log(...args); }; return true;`);
    const updates = join(app.env.XDG_DATA_HOME, "com.dovrelanta.kivro", "updates");
    return { app, run, updates };
  }

  const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

  test("a refused password leaves 0.1.16 running with the reason logged, and no package file behind", testTimeout, async () => {
    const refusing = elevator("refused", 126);
    const { app, run, updates } = await launchDeb(refusing);
    try {
      assert.equal(await run(`return window.__KIVRO__.version;`), "0.1.16");
      await run(`[...document.querySelectorAll(".update-screen button")].find((b) => b.textContent === "Restart now").click(); return true;`);
      await until(() => run(`return window.__errors.length > 0;`), 30000, "the failed installation");
      const errors = await run(`return window.__errors;`);
      assert.ok(errors.some((e) => e.startsWith("[updater] install failed") &&
        e.includes("Could not install the update: permission to install was not given.")), errors.join("\n"));
      // The stand-in was asked as pkexec would be, with the whole package.
      const args = refusing.read("args").trim().split("\n");
      assert.deepEqual(args.slice(0, 4), ["/usr/bin/apt-get", "install", "--yes", "--"]);
      assert.equal(dirname(args[4]), updates);
      assert.equal(refusing.read("sha256").trim(), sha256(packagePath));
      // Nothing left behind, nothing installed, and the app goes on: its page still answers.
      assert.deepEqual(existsSync(updates) ? readdirSync(updates) : [], []);
      assert.equal(readFileSync(join(programFolder, "test-version"), "utf8"), "0.1.16\n");
      assert.ok(processAlive(app.pid));
      assert.equal(await run(`return window.__KIVRO__.version;`), "0.1.16");
      assert.deepEqual(processesOf(program), [app.pid]);
    } finally {
      await app.quit();
    }
  });

  test("a restart that cannot start the installed version keeps 0.1.16 running and says so", testTimeout, async () => {
    // The installed program cannot be started (as when a file of it is still held open for writing).
    const installing = elevator("unstartable", 0, `chmod a-x "${program}"`);
    const restartNotice = `return [...document.querySelectorAll(".toast-error .toast-text")].map((t) => t.textContent)
      .find((t) => t.startsWith("Kivro couldn't restart")) ?? "";`;
    const { app, run } = await launchDeb(installing);
    try {
      await run(`[...document.querySelectorAll(".update-screen button")].find((b) => b.textContent === "Restart now").click(); return true;`);
      const said = await until(() => run(restartNotice), 30000,
        "the notice of the failed restart");
      assert.match(said, /^Kivro couldn't restart \(.*Permission denied.*\)\. Quit Kivro and open it again to start the new version\.$/);
      // The prompt steps aside for the notice, which stays until dismissed.
      assert.equal(await run(`return !!document.querySelector(".update-screen");`), false);
      // Past the time an installed update gives the page before the app ends on its own: it goes on.
      await sleep(12000);
      assert.ok(processAlive(app.pid));
      assert.deepEqual(processesOf(program), [app.pid]);
      assert.equal(await run(restartNotice), said);
    } finally {
      // 0.1.16 as it was, for the next test.
      chmodSync(program, 0o755);
      writeFileSync(join(programFolder, "test-version"), "0.1.16\n");
      await app.quit();
    }
  });

  test("Restart now hands the package whole to the installer, ends 0.1.16 and starts the installed 0.2.0", testTimeout, async () => {
    const installing = elevator("installed", 0);
    const { app, run, updates } = await launchDeb(installing);
    let started = [];
    try {
      await run(`[...document.querySelectorAll(".update-screen button")].find((b) => b.textContent === "Restart now").click(); return true;`);
      await until(() => !processAlive(app.pid), 30000, "0.1.16 to end");
      await until(() => (started = processesOf(program)).length > 0, 30000, "the restarted app");
      assert.equal(started.includes(app.pid), false);
      const args = installing.read("args").trim().split("\n");
      assert.deepEqual(args.slice(0, 4), ["/usr/bin/apt-get", "install", "--yes", "--"]);
      assert.equal(dirname(args[4]), updates);
      assert.match(basename(args[4]), /^kivro-update-[\d-]+\.deb$/);
      assert.equal(installing.read("sha256").trim(), sha256(packagePath));
      assert.equal(installing.read("fields"), "Package: kivro\nVersion: 0.2.0\n");
      assert.match(installing.read("contents"), /\.\/usr\/lib\/kivro\/test-version/);
      assert.deepEqual(readdirSync(updates), []);
      // The restarted program is the installed version: the package's files are the ones it reads.
      assert.equal(readFileSync(join(programFolder, "test-version"), "utf8"), "0.2.0\n");
      await until(async () => {
        const ids = await tool("xdotool", ["search", "--pid", String(started[0]), "--name", "^Kivro$"], app.env).catch(() => "");
        return ids.trim().length > 0;
      }, 30000, "0.2.0's main window");
    } finally {
      for (const pid of processesOf(program)) stop(pid);
      await app.quit();
    }
  });
});
