// App updates in Chromium against the real host logic (hostsim), its updater pointed at a loopback update server
// and a key made by `minisign`, its program in a bundle installation laid out in a temporary folder: the Settings
// row through every state, one check at a time, a refused download, the prompt and "Later" across a reload, and the
// installation on close (the app ends) and on "Restart now" (the app ends, restarting into the new version).
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim } from "./lib/hostsim.mjs";
import { makeBundle, makeKey, manifestOf, UpdateServer } from "./lib/updates.mjs";

const pagesDir = process.env.KIVRO_PAGES_DIR;
const work = mkdtempSync(join(tmpdir(), "kivro-update-e2e-"));
const key = makeKey(join(work, "keys"));
const bundle020 = makeBundle(join(work, "bundles"), "0.2.0", { kivro: "#!/bin/sh\necho 0.2.0\n" });
const bundle030 = makeBundle(join(work, "bundles"), "0.3.0", { kivro: "#!/bin/sh\necho 0.3.0\n" });

/** A bundle installation of 0.1.16: root/0.1.16/kivro and root/current -> 0.1.16. */
function installation(name) {
  const root = join(work, name, ".local", "lib", "kivro");
  mkdirSync(join(root, "0.1.16"), { recursive: true });
  writeFileSync(join(root, "0.1.16", "kivro"), "#!/bin/sh\necho 0.1.16\n", { mode: 0o755 });
  symlinkSync("0.1.16", join(root, "current"));
  return { root, running: join(root, "0.1.16"), current: () => readlinkSync(join(root, "current")) };
}

/** hostsim running from `install`, the pages in Chromium with the welcome done. */
async function startApp(server, install, browser) {
  const sim = await HostSim.start({
    http: true,
    updates: server.manifestUrl,
    updateKey: key.publicKey,
    programFolder: install.running,
    ...(pagesDir ? { pages: pagesDir } : {}),
  });
  await sim.waitFor((l) => l.lifecycle === "ready");
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1050, height: 730 });
  await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
  const errors = [];
  page.on("console", (message) => message.type() === "error" && errors.push(message.text()));
  return { sim, page, errors };
}

describe("app updates", () => {
  let browser;
  let server;
  before(async () => {
    browser = await launchBrowser();
    server = await UpdateServer.start();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    rmSync(work, { recursive: true, force: true });
  });

  describe("the Settings row, the prompt and Later", () => {
    let app;
    let install;
    const hint = () => app.page.locator(".row", { hasText: "App updates" }).locator(".row-hint");
    const button = () => app.page.locator(".row", { hasText: "App updates" }).getByRole("button");
    const prompt = () => app.page.getByRole("dialog", { name: "Update ready" });
    before(async () => {
      install = installation("settings");
      server.setManifest(null);
      app = await startApp(server, install, browser);
      await app.page.goto(`${app.sim.baseUrl}/index.html`);
      await app.page.locator(".nav-settings").click();
    });
    after(async () => {
      await app?.page.close();
      await app?.sim.stop();
    });

    test("a failing check says so, and Check now tries again: checking, then up to date", async () => {
      await app.page.getByText("Couldn't check. Try again later.", { exact: true }).waitFor();
      assert.ok(app.errors.some((e) => e.startsWith("[updater] check/download failed")), app.errors.join("\n"));
      assert.equal(await button().textContent(), "Check now");

      server.setManifest(manifestOf("0.1.16", {}));
      const release = server.hold();
      await button().click();
      assert.equal(await hint().textContent(), "Checking…");
      assert.equal(await button().textContent(), "Checking…");
      assert.equal(await button().isDisabled(), true);
      release();
      await app.page.getByText("You're up to date", { exact: true }).waitFor();
      assert.equal(await hint().locator("svg").count(), 1);
      assert.equal(await hint().locator(".settings-uptodate").evaluate((e) => getComputedStyle(e).color), "rgb(21, 122, 60)");
      assert.equal(await button().isDisabled(), false);
    });

    test("focus checks again, one check at a time", async () => {
      const before = server.seen("/releases/latest.json");
      const release = server.hold();
      await app.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await until(() => server.seen("/releases/latest.json") === before + 1, 5000, "the check on focus");
      assert.equal(await hint().textContent(), "Checking…");
      // While it runs, more focus starts nothing.
      await app.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await app.page.evaluate(() => window.dispatchEvent(new Event("focus")));
      await app.page.waitForTimeout(300);
      assert.equal(server.seen("/releases/latest.json"), before + 1);
      release();
      await app.page.getByText("You're up to date", { exact: true }).waitFor();
      assert.equal(server.seen("/releases/latest.json"), before + 1);
    });

    test("an update whose signature does not hold is refused and nothing is installed", async () => {
      server.offerBundle("0.2.0", bundle020, key, bundle030);
      await button().click();
      await app.page.getByText("Couldn't check. Try again later.", { exact: true }).waitFor();
      assert.ok(app.errors.some((e) => e.includes("failed its signature check")), app.errors.join("\n"));
      assert.equal(await prompt().count(), 0);
      assert.equal(install.current(), "0.1.16");
    });

    test("a newer version downloads and shows the prompt with Restart now focused", async () => {
      server.offerBundle("0.2.0", bundle020, key);
      const release = server.hold("/files/kivro-0.2.0.tar.gz");
      await button().click();
      await app.page.getByText("Downloading…", { exact: true }).waitFor();
      assert.equal(await button().textContent(), "Checking…");
      assert.equal(await button().isDisabled(), true);
      release();
      await prompt().waitFor();
      assert.equal(await prompt().getAttribute("aria-modal"), "true");
      await app.page.getByText("Version 0.2.0 is downloaded. Restart Kivro to start using it.", { exact: true }).waitFor();
      assert.equal(await app.page.evaluate(() => document.activeElement?.textContent), "Restart now");
      // Above everything: a click in the middle of the window lands on the prompt.
      assert.equal(await app.page.evaluate(() => !!document.elementFromPoint(20, 300)?.closest(".update-screen")), true);
      // Nothing is installed before the user says so.
      assert.equal(install.current(), "0.1.16");
    });

    test("Later hides the prompt for that version, also after a reload, while Settings and the sidebar still offer the restart", async () => {
      await app.page.getByRole("button", { name: "Later" }).click();
      assert.equal(await prompt().count(), 0);
      assert.equal(await app.page.evaluate(() => localStorage.getItem("kivro.update.dismissedVersion")), "0.2.0");
      assert.equal(await hint().textContent(), "Version 0.2.0 is ready");
      assert.equal(await button().textContent(), "Restart to update");

      await app.page.reload();
      await app.page.locator(".nav-update", { hasText: "Update app" }).waitFor();
      await app.page.locator(".nav-settings").click();
      await app.page.getByText("Version 0.2.0 is ready", { exact: true }).waitFor();
      await app.page.waitForTimeout(300);
      assert.equal(await prompt().count(), 0);
      assert.equal(await button().textContent(), "Restart to update");
    });

    test("closing the main window installs the downloaded update and ends the app, without a restart", async () => {
      await app.sim.sim("close", { label: "main" });
      const exit = await app.sim.waitFor((l) => l.lifecycle === "exit", 10000);
      assert.equal(exit.code, 0);
      assert.equal(await app.sim.exited, 0);
      assert.equal(install.current(), "0.2.0");
      assert.equal(readFileSync(join(install.root, "current", "kivro"), "utf8"), "#!/bin/sh\necho 0.2.0\n");
      // The old version's folder stays for the new version to remove once it has started.
      assert.deepEqual(readdirSync(install.root).sort(), ["0.1.16", "0.2.0", "current"]);
      assert.equal(app.sim.lines.some((l) => l.os === "restart"), false);
    });
  });

  test("a newer version prompts again after Later; Restart now installs it and restarts into it", async () => {
    const install = installation("restart");
    server.offerBundle("0.3.0", bundle030, key);
    const app = await startApp(server, install, browser);
    try {
      await app.page.addInitScript(() => localStorage.setItem("kivro.update.dismissedVersion", "0.2.0"));
      await app.page.goto(`${app.sim.baseUrl}/index.html`);
      const prompt = app.page.getByRole("dialog", { name: "Update ready" });
      await prompt.waitFor();
      await app.page.getByText("Version 0.3.0 is downloaded. Restart Kivro to start using it.", { exact: true }).waitFor();
      await app.page.getByRole("button", { name: "Restart now" }).click();
      const restart = await app.sim.waitFor((l) => l.os === "restart", 10000);
      assert.equal(restart.program, join(install.root, "current", "kivro"));
      assert.equal(install.current(), "0.3.0");
      await app.sim.waitFor((l) => l.lifecycle === "exit" && l.code === 0, 5000);
      assert.equal(await app.sim.exited, 0);
      // The program the restart starts is the new version's.
      assert.equal(readFileSync(restart.program, "utf8"), "#!/bin/sh\necho 0.3.0\n");
    } finally {
      await app.page.close();
      await app.sim.stop();
    }
  });

  test("an installation the page follows with neither a restart nor a close still ends the app", async () => {
    const install = installation("alone");
    server.offerBundle("0.2.0", bundle020, key);
    const app = await startApp(server, install, browser);
    try {
      await app.page.goto(`${app.sim.baseUrl}/index.html`);
      await app.page.getByRole("dialog", { name: "Update ready" }).waitFor();
      // As a page that dies right after asking would: the installation alone, the main window left open.
      const answer = await app.page.evaluate(async () => {
        const response = await fetch("/ipc/update_install", {
          method: "POST",
          headers: { "x-kivro-window": "main", "content-type": "application/json" },
          body: "{}",
        });
        return response.status;
      });
      assert.equal(answer, 200);
      assert.equal(install.current(), "0.2.0");
      const exit = await app.sim.waitFor((l) => l.lifecycle === "exit", 30000);
      assert.equal(exit.code, 0);
      assert.equal(app.sim.lines.some((l) => l.os === "restart"), false);
      assert.deepEqual(readdirSync(install.root).sort(), ["0.1.16", "0.2.0", "current"]);
    } finally {
      await app.page.close();
      await app.sim.stop();
    }
  });
});
