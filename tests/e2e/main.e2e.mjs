// The main window in Chromium against the real host logic (hostsim) and a loopback stand-in for the pet-making
// service: a user's day from the first-run welcome to pet details, sizes, messages, sounds and the sync.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim, installPet } from "./lib/hostsim.mjs";
import { TestService } from "./service/server.mjs";

// KIVRO_PAGES_DIR serves a freshly built copy of the pages instead of the one compiled into hostsim.
const pagesDir = process.env.KIVRO_PAGES_DIR;
// Set to a folder (docs/screenshots in the repository) to refresh the screenshots of the walk there.
const screenshots = process.env.KIVRO_SCREENSHOTS;



const petWindow = async (sim, label) => (await sim.sim("windows")).find((w) => w.label === label);
const petWindows = async (sim) => (await sim.sim("windows")).filter((w) => w.label.startsWith("pet-")).map((w) => w.label);

describe("main window", () => {
  let sim;
  let service;
  let browser;
  let page;
  const shot = async (name) => {
    if (!screenshots) return;
    mkdirSync(screenshots, { recursive: true });
    await page.evaluate(() => document.fonts.ready);
    await page.mouse.move(1030, 710);
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(screenshots, `${name}.png`) });
  };
  const toast = (text) => page.locator(".toast", { hasText: text });
  /** A control's accessible description, from the element its aria-describedby names. */
  const description = (locator) =>
    locator.evaluate((element) => document.getElementById(element.getAttribute("aria-describedby") ?? "")?.textContent ?? null);
  const card = (name) => page.locator(".pet-card", { has: page.locator(".pet-card-name", { hasText: name }) });

  before(async () => {
    service = await TestService.start();
    sim = await HostSim.start({ http: true, service: service.baseUrl, ...(pagesDir ? { pages: pagesDir } : {}) });
    // Start from a desktop without pets: the first start puts the default pet out.
    await sim.waitFor((l) => l.lifecycle === "restored");
    await sim.call("hide_all_pets");
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
    await service?.close();
  });

  test("first run: the welcome picks a colour and a source, sends the source once and opens My Pets", async () => {
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.getByRole("heading", { name: "Kivro" }).waitFor();
    // The styles are written into the page; their font files must still resolve from there.
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((face) => face.status !== "unloaded").map((f) => `${f.family} ${f.weight} ${f.status}`);
    });
    assert.deepEqual(faces.filter((face) => !face.endsWith(" loaded")), []);
    assert.ok(faces.some((face) => face.startsWith('"Archivo Black"') || face.startsWith("Archivo Black")), faces.join(", "));
    assert.equal(await page.getByRole("img", { name: "Step 1 of 2" }).count(), 1);
    await page.getByRole("radio", { name: "Sky" }).click();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--brand").trim()), "#86c8ff");
    await page.getByRole("radio", { name: "Lemon" }).click();
    await shot("welcome");
    await page.getByRole("button", { name: "Continue" }).click();
    await page.getByRole("heading", { name: "How did you hear about us?" }).waitFor();
    const start = page.getByRole("button", { name: "Get started" });
    assert.equal(await start.isDisabled(), true);
    await page.getByRole("radio", { name: "Reddit" }).click();
    await shot("welcome-sources");
    await start.click();
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
    await until(() => service.seen("POST", "/api/onboarding/source").length === 1, 5000, "the source");
    assert.deepEqual(JSON.parse(service.seen("POST", "/api/onboarding/source")[0].body), { source: "reddit" });
    assert.equal(await page.evaluate(() => localStorage.getItem("kivro.onboarding.completed")), "1");

    // Clearing only the flag brings the welcome back with the source chosen; finishing sends it again.
    await page.evaluate(() => localStorage.removeItem("kivro.onboarding.completed"));
    await page.reload();
    await page.getByRole("button", { name: "Continue" }).click();
    assert.equal(await page.getByRole("radio", { name: "Reddit" }).getAttribute("aria-checked"), "true");
    await page.getByRole("button", { name: "Get started" }).click();
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
    await until(() => service.seen("POST", "/api/onboarding/source").length === 2, 5000, "the second source");
    await page.reload();
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
  });

  test("My Pets shows the default pet; Apply puts it on the desktop and Remove takes it off", async () => {
    const kivro = card("Kivro");
    await kivro.waitFor();
    // The default pet is nobody's making: the page does not call it one.
    assert.equal(await page.locator(".page-subtitle").textContent(), "Your pets, ready to put on your desktop.");
    await page.waitForFunction(() => document.querySelector(".pet-card .sprite-frames")?.style.backgroundImage.startsWith('url("blob:'));
    await kivro.getByRole("button", { name: "Apply" }).click();
    await kivro.getByRole("button", { name: "Remove" }).waitFor();
    await kivro.getByText("On desktop").waitFor();
    assert.deepEqual(await petWindows(sim), ["pet-kivro"]);
    // Shown at the settings size.
    assert.match((await petWindow(sim, "pet-kivro")).url, /scale=0\.7$/);
    await kivro.getByRole("button", { name: "Remove" }).click();
    await kivro.getByRole("button", { name: "Apply" }).waitFor();
    assert.deepEqual(await petWindows(sim), []);
  });

  test("a card's preview plays its frames, and holds one while the window is behind another", async () => {
    const preview = card("Kivro").locator(".sprite");
    /** How many different pictures the preview showed in `count` captures `gapMs` apart. */
    const pictures = async (count, gapMs) => {
      const seen = new Set();
      for (let i = 0; i < count; i++) {
        seen.add((await preview.screenshot()).toString("base64"));
        await page.waitForTimeout(gapMs);
      }
      return seen.size;
    };
    // The default pet's idle animation: six frames of 110 to 320 ms.
    assert.ok((await pictures(12, 90)) >= 3, "the preview moves through its frames");
    await page.evaluate(() => window.dispatchEvent(new Event("blur")));
    await page.waitForTimeout(100);
    assert.equal(await pictures(6, 120), 1, "the preview holds its frame while the window is inactive");
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    assert.ok((await pictures(12, 90)) >= 3, "the preview moves on again");
  });

  test("search filters by name and description", async () => {
    await installPet(sim, "svc-pip", "Pip");
    await card("Pip").waitFor();
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".pet-card .sprite")].every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage.startsWith('url("blob:')),
    );
    await shot("my-pets");
    const search = page.getByRole("searchbox", { name: "Search your pets" });
    await search.fill("VERY GOOD");
    await card("Pip").waitFor();
    assert.equal(await card("Kivro").count(), 0);
    await search.fill("hamster");
    await page.getByText("No pets match “hamster”.").waitFor();
    await search.fill("");
    await card("Kivro").waitFor();
  });

  test("details: rename with trimming, host errors as toasts, size steppers and Use Settings", async () => {
    await card("Kivro").locator(".pet-thumb").click();
    await page.getByRole("main").getByRole("button", { name: "My Pets" }).waitFor();
    await page.getByRole("heading", { level: 2, name: /All animations · 10/ }).waitFor();
    await page.getByRole("img", { name: "Kivro: Sleep" }).waitFor();
    await shot("pet-details");

    await page.getByRole("button", { name: "Edit" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit Kivro" });
    const nameField = dialog.getByRole("textbox", { name: "Name" });
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("maxlength")), "40");
    await nameField.fill("  Biscuit  ");
    await dialog.getByRole("textbox", { name: /Description/ }).fill("Naps in the sun.");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("heading", { level: 1, name: "Biscuit", exact: true }).waitFor();
    await page.getByText("Naps in the sun.").waitFor();

    // A manifest broken on disk makes the host refuse the rename; its text comes back as an error toast.
    const manifestPath = join(sim.dataHome, "com.dovrelanta.kivro", "pets", "kivro", "pet.json");
    const good = readFileSync(manifestPath);
    writeFileSync(manifestPath, "{broken");
    await page.getByRole("button", { name: "Edit" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await toast("pet.json is not valid").waitFor();
    assert.equal(await toast("pet.json is not valid").getAttribute("role"), "alert");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    writeFileSync(manifestPath, good);

    // Size: own size 0.8 with the pet on the desktop resizes its window; Use Settings goes back to 0.7.
    await page.getByRole("button", { name: "Put on desktop" }).click();
    await page.getByRole("button", { name: "Remove from desktop" }).waitFor();
    await page.getByText("Same as Settings", { exact: true }).first().waitFor();
    const shownWidth = (await petWindow(sim, "pet-kivro")).width;
    await page.getByRole("button", { name: "Bigger" }).click();
    await page.getByText("Just for Biscuit; the Settings size won't change it").waitFor();
    await page.locator(".stepper-value", { hasText: "80%" }).waitFor();
    await until(async () => (await petWindow(sim, "pet-kivro")).width > shownWidth, 5000, "the resize");
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("kivro.petVoices")).kivro.scale), 0.8);
    const useSettings = page.getByRole("button", { name: "Use Settings" });
    assert.equal(await description(useSettings), "Use the Settings size (70%)");
    await useSettings.click();
    await page.locator(".stepper-value", { hasText: "70%" }).waitFor();
    await until(async () => (await petWindow(sim, "pet-kivro")).width === shownWidth, 5000, "the resize back");
    assert.equal(await page.evaluate(() => localStorage.getItem("kivro.petVoices")), "{}");
  });

  test("a per-pet message override and its reset", async () => {
    await page.getByRole("button", { name: /^Messages/ }).click();
    const hi = page.getByRole("textbox", { name: "Hi message" });
    assert.equal(await hi.inputValue(), "Hey 👋");
    await hi.fill("Hello, human!");
    await page.getByText("1 changed just for Biscuit").waitFor();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem("kivro.petVoices")).kivro.messages), { wave: "Hello, human!" });
    await hi.fill("x".repeat(31));
    assert.equal((await hi.inputValue()).length, 30);
    const reset = page.locator(".voice-row", { has: hi }).getByRole("button", { name: "Reset" });
    assert.equal(await description(reset), "Use the message from Settings");
    await reset.click();
    assert.equal(await hi.inputValue(), "Hey 👋");
    await page.locator(".voice-drop-hint", { hasText: "Same as Settings" }).first().waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem("kivro.petVoices")), "{}");

    await page.getByRole("switch", { name: "Messages for this pet" }).click();
    await page.getByText("Off for Biscuit").waitFor();
    await page.getByRole("button", { name: "Use Settings" }).click();
    assert.equal(await page.getByRole("switch", { name: "Messages for this pet" }).getAttribute("aria-checked"), "true");
  });

  test("adding a sound file: wrong extension and oversize are refused, a good file is stored and chosen", async () => {
    await page.getByRole("button", { name: /^Sounds/ }).click();
    const clickRow = page.locator(".voice-row", { has: page.getByRole("combobox", { name: "Click sound" }) });
    const chooser = clickRow.locator('input[type="file"]');
    await chooser.setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hi") });
    await toast("Pick an MP3, WAV, M4A, OGG, or FLAC file.").waitFor();
    await chooser.setInputFiles({ name: "huge.mp3", mimeType: "audio/mpeg", buffer: Buffer.alloc(3145729) });
    await toast("Pick a sound file under 3 MB.").waitFor();
    const wav = Buffer.alloc(44 + 800);
    wav.write("RIFF", 0);
    wav.write("WAVE", 8);
    await chooser.setInputFiles({ name: "Meow.WAV", mimeType: "audio/wav", buffer: wav });
    const select = page.getByRole("combobox", { name: "Click sound" });
    await until(async () => (await select.inputValue()) === "custom", 5000, "the custom choice");
    assert.equal(await select.locator("option:checked").textContent(), "Your file: Meow");
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("kivro.petVoices")).kivro);
    assert.equal(stored.sounds.click, "custom");
    assert.equal(stored.customSounds.click.name, "Meow");
    assert.match(stored.customSounds.click.path, /\.wav$/);
    await page.getByText("1 changed just for Biscuit").waitFor();
    await select.selectOption("default");
    await page.locator(".voice-drop-hint", { hasText: "Same as Settings" }).last().waitFor();
    assert.equal(await select.locator('option[value="custom"]').count(), 1);
  });

  test("open-pet from a pet's menu opens its details, even from another page", async () => {
    await page.getByRole("button", { name: "Marketplace" }).click();
    await page.getByRole("heading", { name: "Marketplace" }).waitFor();
    await sim.call("open_pet_settings", { id: "svc-pip" }, "pet-kivro");
    await page.getByRole("heading", { level: 1, name: "Pip", exact: true }).waitFor();
    assert.equal(await page.locator('.nav-item[data-tab="pets"]').getAttribute("aria-current"), "page");
    // Choosing My Pets again returns to the list.
    await page.locator('.nav-item[data-tab="pets"]').click();
    await page.getByRole("heading", { level: 1, name: "My Pets" }).waitFor();
    await sim.call("open_pet_settings", { id: "not-installed" }, "pet-kivro");
    await card("Pip").waitFor();
  });

  test("delete asks first, then removes the pet and its own settings", async () => {
    await page.evaluate(() => localStorage.setItem("kivro.petVoices", JSON.stringify({ "svc-pip": { greet: false } })));
    await card("Pip").getByRole("button", { name: "Delete Pip" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete Pip?" });
    await dialog.getByText("This removes the pet from your computer. You can't undo it.").waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await card("Pip").count(), 1);
    await card("Pip").getByRole("button", { name: "Delete Pip" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await toast("Pip was deleted.").waitFor();
    await card("Pip").waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => localStorage.getItem("kivro.petVoices")), "{}");
  });

  test("sidebar: resizing stops at 160 and 300 px; a dropped file is not opened", async () => {
    const sidebar = page.locator("aside.sidebar");
    assert.equal((await sidebar.boundingBox()).width, 180);
    const handle = await page.locator(".sidebar-resize").boundingBox();
    const y = handle.y + 200;
    await page.mouse.move(handle.x + 3, y);
    await page.mouse.down();
    await page.mouse.move(600, y, { steps: 4 });
    assert.equal((await sidebar.boundingBox()).width, 300);
    await page.mouse.move(5, y, { steps: 4 });
    assert.equal((await sidebar.boundingBox()).width, 160);
    await page.mouse.up();
    assert.equal(await page.evaluate(() => document.documentElement.style.cursor), "");
    const prevented = await page.evaluate(() => {
      const drop = new DragEvent("drop", { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.querySelector("aside.sidebar").dispatchEvent(drop);
      return drop.defaultPrevented;
    });
    assert.equal(prevented, true);
  });

  test("keyboard: Tab reaches the controls with a focus ring and plays their icons; dialogs keep focus inside", async () => {
    await page.reload();
    await page.getByRole("heading", { level: 1, name: "My Pets" }).waitFor();
    const running = (selector) => page.evaluate((sel) => document.querySelector(sel).getAnimations({ subtree: true }).length, selector);
    await page.keyboard.press("Tab");
    const focused = await page.evaluate(() => [document.activeElement.dataset.tab, document.activeElement.matches(":focus-visible")]);
    assert.deepEqual(focused, ["pets", true]);
    assert.ok((await running('.nav-item[data-tab="pets"] svg')) > 0, "the paw plays on keyboard focus");
    await page.locator('.nav-item[data-tab="settings"]').hover();
    assert.equal(await running('.nav-item[data-tab="settings"] svg'), 1);

    await card("Biscuit").getByRole("button", { name: "Delete Biscuit" }).focus();
    await page.keyboard.press("Enter");
    const dialog = page.getByRole("dialog", { name: "Delete Biscuit?" });
    await dialog.waitFor();
    const inside = () => page.evaluate(() => document.activeElement.closest('[role="dialog"]') !== null);
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await inside(), true);
    }
    await page.keyboard.press("Shift+Tab");
    assert.equal(await inside(), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Delete Biscuit");

    await page.emulateMedia({ reducedMotion: "reduce" });
    await page.locator('.nav-item[data-tab="help"]').hover();
    assert.equal(await running('.nav-item[data-tab="help"] svg'), 0);
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  test("the background sync installs a service pet's new version once", async () => {
    await installPet(sim, "svc-mo", "Mo");
    await card("Mo").waitFor();
    service.publishPet("svc-mo", { updatedAt: "v1" });
    const downloads = () => service.seen("GET", "/files/svc-mo/pet.json").length;
    await until(() => downloads() === 1, 12000, "the first sync download");
    await until(async () => (await page.evaluate(() => JSON.parse(localStorage.getItem("kivro.synced") ?? "{}")["svc-mo"])) === "v1", 5000, "the synced mark");
    await page.waitForTimeout(6000);
    assert.equal(downloads(), 1);
    service.publishPet("svc-mo", { updatedAt: "v2", absolute: true });
    await until(() => downloads() === 2, 12000, "the second sync download");
    await page.waitForTimeout(6000);
    assert.equal(downloads(), 2);
    await card("Mo").waitFor();
  });
});
