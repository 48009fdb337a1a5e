// Quitting from the main window in Chromium against hostsim: where no tray shows the app's icon (and with it the
// tray's Quit), the sidebar offers "Quit Kivro", following the tray as it comes and goes; it ends the app as the
// tray's Quit does.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim } from "./lib/hostsim.mjs";

// KIVRO_PAGES_DIR serves a freshly built copy of the pages instead of the one compiled into hostsim.
const pagesDir = process.env.KIVRO_PAGES_DIR;

describe("Quit in the main window", () => {
  let sim;
  let browser;
  let page;
  const quit = () => page.getByRole("button", { name: "Quit Kivro" });

  /** Loads the main page and waits until it has heard from the host whether the tray shows the icon. */
  async function open() {
    const asked = page.waitForResponse((response) => response.url().endsWith("/ipc/tray_visible"));
    await page.goto(`${sim.baseUrl}/index.html`);
    assert.equal((await asked).status(), 200);
    await page.locator('.nav-item[data-tab="settings"]').waitFor();
  }

  before(async () => {
    sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
    await sim.waitFor((l) => l.lifecycle === "ready");
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("with the tray showing the icon, the sidebar has no Quit", async () => {
    await open();
    assert.equal(await sim.call("tray_visible"), true);
    // Time for a wrongly shown item to appear after the answer.
    await page.waitForTimeout(300);
    assert.equal(await quit().count(), 0);
  });

  test("the item comes and goes with the tray, live and after a reload", async () => {
    await sim.sim("tray_visible", { visible: false });
    await sim.waitForEvent("tray-visible", (l) => l.payload === false);
    await quit().waitFor();
    // Under Help and Settings, drawn like them, with its icon.
    assert.deepEqual(
      await page.locator(".sidebar-bottom .nav-item").evaluateAll((items) => items.map((item) => item.textContent.trim())),
      ["Help", "Settings", "Quit Kivro"],
    );
    assert.equal(await quit().locator("svg.icon").count(), 1);
    await open();
    await quit().waitFor();
    await sim.sim("tray_visible", { visible: true });
    await quit().waitFor({ state: "detached" });
    await sim.sim("tray_visible", { visible: false });
    await quit().waitFor();
  });

  test("Quit Kivro ends the app with exit code 0", async () => {
    await quit().click();
    const exit = await sim.waitFor((l) => l.lifecycle === "exit");
    assert.equal(exit.code, 0);
    assert.equal(await sim.exited, 0);
  });
});
