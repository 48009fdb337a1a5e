// The Linux bundle's own install and uninstall scripts, run as a user would in a fresh home: a bundle packed by
// scripts/make-bundle --test from this build, installed, removed (the pets kept unless --purge), refused where a
// library is missing (naming the Debian package and the apt line, installing nothing), and an uninstall refused
// while a program of the installation runs.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, appendFileSync, copyFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { repoRoot } from "./lib/app.mjs";

const buildDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build");
const appId = "com.dovrelanta.kivro";
const work = mkdtempSync(join(tmpdir(), "kivro-bundle-"));
let bundle; // the unpacked bundle's folder

/** Every file and symlink under `dir`, as paths relative to it (folders only through what they hold). */
function filesUnder(dir) {
  const found = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (lstatSync(path).isDirectory()) walk(path);
      else found.push(relative(dir, path));
    }
  };
  if (existsSync(dir)) walk(dir);
  return found.sort();
}

/** Runs a script of the bundle or of an installation with `home` as HOME and the XDG folders unset. */
function run(script, args, home, extra = {}) {
  const env = { PATH: "/usr/bin:/bin", HOME: home, LANG: "C.UTF-8", ...extra };
  return spawnSync(script, args, { env, encoding: "utf8" });
}

function freshHome(name) {
  const home = join(work, name);
  mkdirSync(home, { recursive: true });
  return home;
}

/** The start-at-login entry as Settings writes it for a program. */
function autostartEntry(home, program) {
  const folder = join(home, ".config", "autostart");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${appId}.desktop`),
    `[Desktop Entry]\nType=Application\nName=Kivro\nExec=${program} --autostart\nTryExec=${program}\n`);
}

before(() => {
  const packed = execFileSync(join(repoRoot, "scripts/make-bundle"), ["--test", "--out", join(work, "out"), buildDir],
    { cwd: repoRoot, encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] }).trim();
  mkdirSync(join(work, "unpacked"));
  execFileSync("tar", ["-xzf", packed, "-C", join(work, "unpacked")]);
  const [folder] = readdirSync(join(work, "unpacked"));
  bundle = join(work, "unpacked", folder);
});
after(() => rmSync(work, { recursive: true, force: true }));

describe("bundle install and uninstall", () => {
  test("uninstall removes everything but the pets; --purge removes them too", () => {
    const home = freshHome("round");
    const installed = run(join(bundle, "install"), [], home);
    assert.equal(installed.status, 0, installed.stderr);
    assert.match(installed.stdout, /is installed/);
    const root = join(home, ".local/lib/kivro");
    for (const path of [".local/bin/kivro", `.local/share/applications/${appId}.desktop`,
      `.local/share/icons/hicolor/48x48/apps/${appId}.png`, `.local/share/icons/hicolor/scalable/apps/${appId}.svg`,
      ".local/lib/kivro/current/kivro", ".local/lib/kivro/uninstall"]) {
      assert.ok(existsSync(join(home, path)), path);
    }
    // What the app would have made: a pet, the web views' cache, the start at login.
    const data = join(home, ".local/share", appId);
    mkdirSync(join(data, "pets", "p1"), { recursive: true });
    writeFileSync(join(data, "pets", "p1", "pet.json"), "{}");
    mkdirSync(join(home, ".cache", appId, "webkit"), { recursive: true });
    writeFileSync(join(home, ".cache", appId, "webkit", "entry"), "x");
    autostartEntry(home, join(root, "current", "kivro"));

    const removed = run(join(root, "uninstall"), [], home);
    assert.equal(removed.status, 0, removed.stderr);
    assert.match(removed.stdout, /Kivro is removed/);
    assert.match(removed.stdout, /Your pets and settings are kept in/);
    // update-desktop-database's own index of the user's menu entries stays; it no longer names Kivro.
    const left = filesUnder(home).filter((path) => path !== ".local/share/applications/mimeinfo.cache");
    assert.deepEqual(left, [`.local/share/${appId}/pets/p1/pet.json`]);

    // Installed again, the pets are there; install --uninstall --purge takes them too.
    assert.equal(run(join(bundle, "install"), [], home).status, 0);
    const purged = run(join(bundle, "install"), ["--uninstall", "--purge"], home);
    assert.equal(purged.status, 0, purged.stderr);
    assert.match(purged.stdout, /your pets/);
    assert.deepEqual(filesUnder(home).filter((path) => !path.endsWith("mimeinfo.cache")), []);
  });

  test("entries of another installation are left alone", () => {
    const home = freshHome("foreign");
    assert.equal(run(join(bundle, "install"), [], home).status, 0);
    autostartEntry(home, "/usr/bin/kivro");
    const removed = run(join(home, ".local/lib/kivro/uninstall"), [], home);
    assert.equal(removed.status, 0, removed.stderr);
    assert.ok(existsSync(join(home, ".config/autostart", `${appId}.desktop`)));
    assert.ok(!existsSync(join(home, ".local/lib/kivro")));
  });

  test("uninstall refuses while a program of the installation runs, and removes nothing", async () => {
    const home = freshHome("running");
    assert.equal(run(join(bundle, "install"), [], home).status, 0);
    const program = join(home, ".local/lib/kivro/current/kivro-sleep");
    copyFileSync("/bin/sleep", program);
    execFileSync("chmod", ["755", program]);
    const sleeper = spawn(program, ["60"], { stdio: "ignore" });
    try {
      await new Promise((done) => sleeper.once("spawn", done));
      const refused = run(join(home, ".local/lib/kivro/uninstall"), [], home);
      assert.equal(refused.status, 1);
      assert.match(refused.stderr, /Kivro is still running .*Nothing was removed/s);
      assert.ok(existsSync(join(home, ".local/bin/kivro")));
      assert.ok(existsSync(join(home, ".local/lib/kivro/current/kivro")));
    } finally {
      sleeper.kill();
    }
  });

  test("a missing library is named with its package and nothing is installed", () => {
    // A program that needs libkivrofake.so.1, which the loader finds only through LD_LIBRARY_PATH: the menu and
    // the login start would not have it, so the install must count it as missing.
    const lib = join(work, "fake-lib");
    mkdirSync(lib);
    writeFileSync(join(lib, "fake.c"), "int kivro_fake(void) { return 0; }\n");
    execFileSync("gcc", ["-shared", "-fPIC", "-Wl,-soname,libkivrofake.so.1", "-o", join(lib, "libkivrofake.so.1"),
      join(lib, "fake.c")]);
    const broken = join(work, "broken");
    execFileSync("cp", ["-R", bundle, broken]);
    writeFileSync(join(lib, "main.c"), "int kivro_fake(void);\nint main(void) { return kivro_fake(); }\n");
    execFileSync("gcc", ["-o", join(broken, "kivro-service"), join(lib, "main.c"), join(lib, "libkivrofake.so.1")]);
    appendFileSync(join(broken, "libraries"), "libkivrofake.so.1 libkivrofake1\n");

    for (const extra of [{}, { LD_LIBRARY_PATH: lib }]) {
      const home = freshHome(`missing-${Object.keys(extra).length}`);
      const refused = run(join(broken, "install"), [], home, extra);
      assert.equal(refused.status, 1, refused.stdout);
      assert.match(refused.stderr, /cannot start on this system: a library it needs is missing/);
      assert.match(refused.stderr, /libkivrofake\.so\.1 +\(in the package libkivrofake1\)/);
      assert.match(refused.stderr, /^ {2}sudo apt install libkivrofake1$/m);
      assert.match(refused.stderr, /Nothing was installed/);
      assert.deepEqual(filesUnder(home), []);
    }
  });

  test("a system data file the maker reads is checked like a library, and its package named", () => {
    const broken = join(work, "no-cascade");
    execFileSync("cp", ["-R", bundle, broken]);
    // The bundle names the face cascades the service reads, each with its package.
    assert.match(readFileSync(join(broken, "libraries"), "utf8"), /^\/usr\/share\/opencv4\/haarcascades\/haarcascade_frontalcatface_extended\.xml opencv-data$/m);
    appendFileSync(join(broken, "libraries"), `${join(work, "absent", "cascade.xml")} kivro-fake-data\n`);
    const home = freshHome("missing-file");
    const refused = run(join(broken, "install"), [], home);
    assert.equal(refused.status, 1, refused.stdout);
    assert.match(refused.stderr, /pet maker cannot work on this system: a file it needs is missing/);
    assert.match(refused.stderr, /absent\/cascade\.xml +\(in the package kivro-fake-data\)/);
    assert.match(refused.stderr, /^ {2}sudo apt install kivro-fake-data$/m);
    assert.deepEqual(filesUnder(home), []);
  });
});
