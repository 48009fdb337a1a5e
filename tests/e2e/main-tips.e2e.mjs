// Tooltips of the main window in Chromium against hostsim: they are drawn by the page (no native `title` anywhere,
// since WebKitGTK leaves a native one on screen after its control goes away), show on a resting pointer, and leave
// with their control.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim } from "./lib/hostsim.mjs";

// KIVRO_PAGES_DIR serves a freshly built copy of the pages instead of the one compiled into hostsim.
const pagesDir = process.env.KIVRO_PAGES_DIR;

describe("main window tips", () => {
  let sim;
  let browser;
  let page;
  const tip = () => page.locator(".tip");
  const titled = () => page.evaluate(() => [...document.querySelectorAll("[title]")].map((e) => e.outerHTML.slice(0, 80)));

  before(async () => {
    sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
    await sim.waitFor((l) => l.lifecycle === "restored");
    await sim.call("show_pet", { id: "kivro", scale: 0.7 });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.locator(".pet-card", { hasText: "Kivro" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("the list and the details carry no native title", async () => {
    assert.deepEqual(await titled(), []);
    await page.locator(".pet-card .pet-thumb").first().click();
    await page.getByRole("heading", { level: 2, name: /All animations/ }).waitFor();
    await page.getByRole("button", { name: /^Messages/ }).click();
    await page.getByRole("button", { name: /^Sounds/ }).click();
    await page.getByRole("button", { name: "Bigger" }).click();
    await page.getByRole("button", { name: "Use Settings" }).waitFor();
    assert.deepEqual(await titled(), []);
  });

  test("a button that removes itself takes its tip with it", async () => {
    const useSettings = page.getByRole("button", { name: "Use Settings" });
    await useSettings.hover();
    await tip().filter({ hasText: "Use the Settings size (70%)" }).waitFor();
    const [bubble, button] = await Promise.all([tip().boundingBox(), useSettings.boundingBox()]);
    assert.ok(bubble.y >= button.y + button.height, "the tip sits under its button");
    await useSettings.click();
    await useSettings.waitFor({ state: "detached" });
    assert.equal(await tip().count(), 0);
    // The pointer stays where the button was: nothing comes back.
    await page.waitForTimeout(800);
    assert.equal(await tip().count(), 0);
  });

  test("a card replaced by its details takes its tip with it", async () => {
    await page.locator('.nav-item[data-tab="pets"]').click();
    const remove = page.getByRole("button", { name: "Delete Kivro" });
    await remove.hover();
    await tip().filter({ hasText: "Delete pet" }).waitFor();
    // The pet's own menu asks for its details while the pointer rests on the card.
    await sim.call("open_pet_settings", { id: "kivro" }, "pet-kivro");
    await page.getByRole("heading", { level: 1, name: "Kivro", exact: true }).waitFor();
    assert.equal(await tip().count(), 0);
  });

  test("a disabled switch still explains itself", async () => {
    await page.evaluate(() => localStorage.setItem("kivro.settings", JSON.stringify({ greet: false })));
    await page.reload();
    await page.locator(".pet-card .pet-thumb").first().click();
    const messages = page.getByRole("switch", { name: "Messages for this pet" });
    assert.equal(await messages.isDisabled(), true);
    await messages.hover({ force: true });
    await tip().filter({ hasText: "Messages are off in Settings" }).waitFor();
    await page.mouse.move(5, 5);
    await tip().waitFor({ state: "detached" });
  });
});
