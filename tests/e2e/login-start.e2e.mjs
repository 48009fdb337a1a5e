// Starting at login: Settings' "Start Kivro when I log in" writes and removes the desktop's autostart entry (real
// files under the driver's XDG_CONFIG_HOME), naming the program the way it is installed; a login start brings the
// pets out without the main window, and another launch opens it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim } from "./lib/hostsim.mjs";

const pagesDir = process.env.KIVRO_PAGES_DIR;
const entryOf = (sim) => join(sim.dataHome, "config", "autostart", "com.dovrelanta.kivro.desktop");
const execOf = (text) => text.split("\n").find((l) => l.startsWith("Exec="));

describe("start at login", () => {
  let browser;
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });

  async function settingsPage(sim) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1050, height: 730 });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.locator(".nav-settings").click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
    return page;
  }

  test("the switch writes the entry for the running program and removes it; the page reads it back", async () => {
    // A bundle installed for one user: ~/.local/lib/kivro/{0.1.16/, current -> 0.1.16}.
    const dataHome = mkdtempSync(join(tmpdir(), "kivro-e2e-login-"));
    const root = join(dataHome, "lib", "kivro");
    mkdirSync(join(root, "0.1.16"), { recursive: true });
    writeFileSync(join(root, "0.1.16", "kivro"), "");
    symlinkSync("0.1.16", join(root, "current"));
    const installed = await HostSim.start({
      http: true,
      dataHome,
      programFolder: join(root, "0.1.16"),
      ...(pagesDir ? { pages: pagesDir } : {}),
    });
    try {
      const page = await settingsPage(installed);
      const row = page.locator(".row", { has: page.locator(".row-title", { hasText: /^Start Kivro when I log in$/ }) });
      const toggle = page.getByRole("switch", { name: "Start Kivro when I log in" });
      await toggle.waitFor();
      // The last row of "Desktop pets", with its hint.
      const titles = await page.locator("#settings-pets + .card .row-title").allTextContents();
      assert.equal(titles.at(-1), "Start Kivro when I log in");
      assert.equal(await row.locator(".row-hint").textContent(), "Your pets come out; the window stays closed");
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      assert.equal(existsSync(entryOf(installed)), false);

      await toggle.click();
      await until(async () => (await toggle.getAttribute("aria-checked")) === "true", 5000, "the switch to turn on");
      const text = readFileSync(entryOf(installed), "utf8");
      assert.match(text, /^\[Desktop Entry\]\nType=Application\n/);
      assert.equal(execOf(text), `Exec=${join(root, "current", "kivro")} --autostart`);
      assert.equal(await installed.call("start_at_login"), true);

      // A fresh page reads the state from the entry, not from anything it kept.
      await page.reload();
      await page.locator(".nav-settings").click();
      await until(async () => (await toggle.getAttribute("aria-checked")) === "true", 5000, "the switch to read on");

      await toggle.click();
      await until(async () => (await toggle.getAttribute("aria-checked")) === "false", 5000, "the switch to turn off");
      assert.equal(existsSync(entryOf(installed)), false);
      assert.equal(await installed.call("start_at_login"), false);

      // The desktop's own settings switched the entry off: the page shows it off.
      mkdirSync(join(installed.dataHome, "config", "autostart"), { recursive: true });
      writeFileSync(entryOf(installed), `[Desktop Entry]\nType=Application\nName=Kivro\nExec=kivro --autostart\nHidden=true\n`);
      await page.reload();
      await page.locator(".nav-settings").click();
      await toggle.waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false");

      // A failure to write keeps the switch as it was and shows the host's text.
      rmSync(join(installed.dataHome, "config", "autostart"), { recursive: true });
      writeFileSync(join(installed.dataHome, "config", "autostart"), "a file where the folder should be");
      await toggle.click();
      const toast = page.locator(".toast", { hasText: "Kivro could not change starting at login:" });
      await toast.waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      await page.close();
    } finally {
      await installed.stop();
      rmSync(dataHome, { recursive: true, force: true });
    }
  });

  test("a login start shows the pets without the main window; another launch opens it", async () => {
    const sim = await HostSim.start({ autostart: true });
    try {
      await sim.waitFor((l) => l.lifecycle === "restored");
      const labels = async () => (await sim.sim("windows")).map((w) => w.label);
      // The default pet comes out on the first start as on any other.
      await until(async () => (await labels()).includes("pet-kivro"), 5000, "the default pet");
      assert.deepEqual(await labels(), ["pet-kivro"]);
      await sim.sim("second_launch");
      await until(async () => (await labels()).includes("main"), 5000, "the main window");
      const main = (await sim.sim("windows")).find((w) => w.label === "main");
      assert.equal(main.visible, true);
    } finally {
      await sim.stop();
    }
  });
});
