// Settings and Help in Chromium against the real host logic (hostsim): pet size and wandering reach the pets on the
// desktop, speech bubbles and their texts, sounds with the volume and a file of the user's own, the accent colour,
// the version line, and Help's support links handed to the desktop. Sounds are recorded as the page plays them
// (tests/pages/shared/audio-recorder.js).
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim, installPet, repoRoot } from "./lib/hostsim.mjs";

const pagesDir = process.env.KIVRO_PAGES_DIR;

describe("settings and help", () => {
  let sim;
  let browser;
  let page;
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("kivro.settings") ?? "{}"));
  const windowOf = async (label) => (await sim.sim("windows")).find((w) => w.label === label);
  const row = (title) => page.locator(".row", { has: page.locator(".row-title", { hasText: new RegExp(`^${title}$`) }) });
  const toast = (text) => page.locator(".toast", { hasText: text });

  before(async () => {
    sim = await HostSim.start({ http: true, ...(pagesDir ? { pages: pagesDir } : {}) });
    await sim.waitFor((l) => l.lifecycle === "restored");
    await installPet(sim, "pip", "Pip");
    await sim.call("show_pet", { id: "pip", scale: 0.8 });
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1050, height: 730 });
    await page.addInitScript({ path: join(repoRoot, "tests/pages/shared/audio-recorder.js") });
    await page.addInitScript(() => {
      if (sessionStorage.getItem("seeded")) return;
      sessionStorage.setItem("seeded", "1");
      localStorage.setItem("kivro.onboarding.completed", "1");
      localStorage.setItem("kivro.settings", JSON.stringify({ petScale: 1.4 }));
      // Pip has a size of its own; the default pet follows Settings.
      localStorage.setItem("kivro.petVoices", JSON.stringify({ pip: { scale: 0.8, messages: {}, sounds: {}, customSounds: {} } }));
    });
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.locator(".nav-settings").click();
    await page.getByRole("heading", { name: "Settings" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("+ at 140 % stores 1.5, stops at the top and resizes only the pets without a size of their own", async () => {
    const stepper = row("Pet size");
    assert.equal(await stepper.locator(".stepper-value").textContent(), "140%");
    assert.equal(await row("Pet size").locator(".row-hint").textContent(), "How big pets are on screen");
    const [kivroBefore, pipBefore] = [await windowOf("pet-kivro"), await windowOf("pet-pip")];
    await page.getByRole("button", { name: "Bigger" }).click();
    assert.equal(await stepper.locator(".stepper-value").textContent(), "150%");
    assert.equal((await stored()).petScale, 1.5);
    await until(async () => (await windowOf("pet-kivro")).width > kivroBefore.width, 5000, "the default pet to grow");
    // Both buttons rest while the pets are being resized; then only + stays off, at the top.
    await until(async () => !(await page.getByRole("button", { name: "Smaller" }).isDisabled()), 5000, "the resize to end");
    assert.equal(await page.getByRole("button", { name: "Bigger" }).isDisabled(), true);
    const [kivroAfter, pipAfter] = [await windowOf("pet-kivro"), await windowOf("pet-pip")];
    // The sprite cell is 192 px wide at scale 1.
    assert.equal(kivroAfter.width, 288);
    assert.deepEqual([pipAfter.width, pipAfter.height], [pipBefore.width, pipBefore.height]);
  });

  test("wander off is stored and reaches the pet pages", async () => {
    const pet = await browser.context.newPage();
    await pet.goto(`${sim.baseUrl}/pet.html?id=kivro&scale=1.5`);
    await pet.waitForFunction(() => window.__kivro !== undefined);
    await pet.evaluate(() => {
      const dispatch = window.__kivro.dispatch;
      window.__heard = [];
      window.__kivro.dispatch = (name, payload, to) => {
        if (name === "wander-changed") window.__heard.push(JSON.parse(payload));
        dispatch(name, payload, to);
      };
    });
    const wander = page.getByRole("switch", { name: "Wander around" });
    assert.equal(await wander.getAttribute("aria-checked"), "true");
    await wander.click();
    assert.equal(await wander.getAttribute("aria-checked"), "false");
    assert.equal((await stored()).wander, false);
    await pet.waitForFunction(() => window.__heard.length === 1);
    assert.deepEqual(await pet.evaluate(() => window.__heard), [false]);
    await sim.waitForEvent("wander-changed", (l) => l.payload === false && l.to === null);
    await wander.click();
    await pet.waitForFunction(() => window.__heard.length === 2);
    assert.deepEqual(await pet.evaluate(() => window.__heard), [false, true]);
    await pet.close();
  });

  test("speech bubbles off hides the message rows and the hint; on shows the stored texts", async () => {
    const hint = page.getByText("Leave a message empty to keep it quiet. Paste an emoji in to add one.");
    const hi = page.getByRole("textbox", { name: "Hi message" });
    const hiReset = page.locator(".voice-row", { has: hi }).getByRole("button", { name: "Reset" });
    assert.equal(await hi.inputValue(), "Hey 👋");
    assert.equal(await hiReset.isDisabled(), true);
    await hi.fill("Hello there");
    assert.equal(await hiReset.isDisabled(), false);
    assert.equal((await stored()).messages.wave, "Hello there");
    assert.equal(await page.locator(".voice-row input[type=text]").count(), 7);
    assert.equal(await hint.count(), 1);

    // The battery rows carry " Show %".
    const chips = page.getByRole("switch", { name: "Show %" });
    assert.equal(await chips.count(), 2);
    const lowChip = page.locator(".voice-row", { has: page.getByRole("textbox", { name: "Battery low message" }) }).getByRole("switch");
    await lowChip.click();
    assert.equal(await lowChip.getAttribute("aria-checked"), "false");
    assert.deepEqual([(await stored()).batteryPct, (await stored()).chargingPct], [false, true]);

    const bubbles = page.getByRole("switch", { name: "Speech bubbles" });
    await bubbles.click();
    assert.equal((await stored()).greet, false);
    assert.equal(await page.locator(".voice-row input[type=text]").count(), 0);
    assert.equal(await hint.count(), 0);
    await bubbles.click();
    assert.equal(await hi.inputValue(), "Hello there");
    assert.equal(await lowChip.getAttribute("aria-checked"), "false");
    assert.equal(await hint.count(), 1);
    await hiReset.click();
    assert.equal(await hi.inputValue(), "Hey 👋");
    assert.equal(await hiReset.isDisabled(), true);
  });

  test("volume: 0 reads 0%; releasing at 55 stores 0.55 and plays the click sound at that level", async () => {
    const slider = page.getByRole("slider", { name: "Volume" });
    await slider.fill("0");
    assert.equal(await row("Volume").locator(".row-hint").textContent(), "0%");
    assert.equal((await stored()).soundVolume, 0);

    /** Presses and releases the pointer on the slider where `value` sits; answers the loudest level heard. */
    const release = async (value) => {
      const box = await slider.boundingBox();
      const thumb = 18;
      const x = box.x + thumb / 2 + (value / 100) * (box.width - thumb);
      const from = await page.evaluate(() => window.__contexts.at(-1)?.currentTime ?? 0);
      await page.mouse.click(x, box.y + box.height / 2);
      await until(() => page.evaluate((t) => {
        const context = window.__contexts.at(-1);
        return context && context.blocks.some(([at, peak]) => at > t && peak > 0.005);
      }, from), 5000, `a sound after releasing at ${value}`);
      await page.waitForTimeout(700);
      return page.evaluate((t) => window.__contexts.at(-1).blocks.filter(([at]) => at > t).reduce((m, [, p]) => Math.max(m, p), 0), from);
    };
    const loudest = await release(100);
    assert.equal((await stored()).soundVolume, 1);
    const at55 = await release(55);
    assert.equal((await stored()).soundVolume, 0.55);
    assert.equal(await row("Volume").locator(".row-hint").textContent(), "55%");
    assert.ok(Math.abs(at55 / loudest - 0.55) < 0.08, `${at55} against ${loudest}`);
  });

  test("sound rows: a choice is stored, a file of the user's own becomes the choice, a wrong file is refused", async () => {
    await page.getByRole("combobox", { name: "Click sound" }).selectOption("boing");
    assert.equal((await stored()).sounds.click, "boing");
    assert.equal(await page.locator('.voice-row option[value="default"]').count(), 0);

    const dropRow = page.locator(".voice-row", { has: page.getByRole("combobox", { name: "Drop sound" }) });
    const chooser = dropRow.locator('input[type="file"]');
    await chooser.setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("hi") });
    await toast("Pick an MP3, WAV, M4A, OGG, or FLAC file.").waitFor();
    assert.equal((await stored()).sounds.drop, "thud");
    const wav = Buffer.alloc(44 + 800);
    wav.write("RIFF", 0);
    wav.write("WAVE", 8);
    await chooser.setInputFiles({ name: "Clonk.wav", mimeType: "audio/wav", buffer: wav });
    const select = page.getByRole("combobox", { name: "Drop sound" });
    await until(async () => (await select.inputValue()) === "custom", 5000, "the custom choice");
    assert.equal(await select.locator("option:checked").textContent(), "Your file: Clonk");
    const { sounds, customSounds } = await stored();
    assert.equal(sounds.drop, "custom");
    assert.equal(customSounds.drop.name, "Clonk");
    assert.match(customSounds.drop.path, /\/sounds\/.*\.wav$/);
    assert.equal(sounds.click, "boing");

    // Sound effects off hides the volume, the rows and their note.
    const note = page.getByText("Add your own sound with Add file: MP3, WAV, M4A, OGG, or FLAC, up to 3 MB.");
    assert.equal(await note.count(), 1);
    await page.getByRole("switch", { name: "Sound effects" }).click();
    assert.equal((await stored()).soundOn, false);
    assert.equal(await page.getByRole("slider", { name: "Volume" }).count(), 0);
    assert.equal(await page.locator(".voice-row select").count(), 0);
    assert.equal(await note.count(), 0);
    await page.getByRole("switch", { name: "Sound effects" }).click();
    assert.equal(await page.locator(".voice-row select").count(), 8);
  });

  test("texts true on Linux: the emoji hint, and updates off in a build without an update key", async () => {
    await page.locator(".nav-settings").click();
    await page.getByText("Leave a message empty to keep it quiet. Paste an emoji in to add one.", { exact: true }).waitFor();
    assert.equal(await page.getByText(/Command/).count(), 0);
    const updates = row("App updates");
    await updates.locator(".row-hint", { hasText: "Updates are off in this build: it has no key to check them with." }).waitFor();
    assert.equal(await updates.getByRole("button", { name: "Check now" }).isDisabled(), true);
  });

  test("accent colour, the version line, and hide all", async () => {
    await page.getByRole("radio", { name: "Mint" }).click();
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--brand").trim()), "#92e6ad");
    assert.equal((await stored()).brand, "#92e6ad");
    assert.equal(await page.getByRole("radio", { name: "Mint" }).getAttribute("aria-checked"), "true");
    await page.getByText("Version 0.1.16", { exact: true }).waitFor();

    assert.ok(await windowOf("pet-kivro"));
    await row("Hide all pets").getByRole("button", { name: "Hide all" }).click();
    await until(async () => (await sim.sim("windows")).every((w) => !w.label.startsWith("pet-")), 5000, "no pets");
    // With nobody on the desktop a size step still stores.
    await page.getByRole("button", { name: "Smaller" }).click();
    assert.equal((await stored()).petScale, 1.4);
    // Both buttons rest until the (empty) resize is answered.
    await until(async () => !(await page.getByRole("button", { name: "Bigger" }).isDisabled()), 5000, "the resize to end");
  });

  test("help: what the pets do, the questions in order, and the support links opened by the desktop", async () => {
    await page.locator(".nav-help").click();
    await page.getByRole("heading", { name: "Help" }).waitFor();
    assert.deepEqual(await page.locator(".help-move-action").allTextContents(),
      ["Click", "Pet it (rub the cursor back and forth)", "Drag", "Drop", "Step away"]);
    assert.deepEqual(await page.locator(".help-move-result").allTextContents(),
      ["Waves hello", "Gets happy", "You carry it around", "Falls and lands", "Naps after 5 min idle"]);
    assert.deepEqual(await page.locator(".help-question").allTextContents(), [
      "How do I make a pet?",
      "What photo works best?",
      "Can I use the app while a pet is being made?",
      "How do I put a pet on my desktop?",
      "How do I quit Kivro?",
      "My pet looks a bit off.",
    ]);
    // Where Quit is on Linux: in the tray's menu while a tray shows the icon, else at the bottom of the sidebar.
    const quit = page.locator(".help-faq-entry", { hasText: "How do I quit Kivro?" }).locator(".help-answer");
    assert.equal(await quit.textContent(), "Closing the window keeps your pets out. To quit completely, click Kivro's paw icon in the system tray and choose Quit Kivro.");
    await sim.sim("tray_visible", { visible: false });
    await until(async () => (await quit.textContent()).endsWith("choose Quit Kivro at the bottom of the sidebar."), 5000, "the sidebar's Quit");
    await page.locator(".nav-quit").waitFor();
    await sim.sim("tray_visible", { visible: true });
    const links = page.locator(".help-link");
    assert.deepEqual(await links.allTextContents(), ["kivro.app", "support@kivro.app", "@kivroapp on X"]);
    for (const [text, url] of [["kivro.app", "https://kivro.app"], ["support@kivro.app", "mailto:support@kivro.app"],
      ["@kivroapp on X", "https://x.com/kivroapp"]]) {
      await page.getByRole("button", { name: text, exact: true }).click();
      await sim.waitFor((l) => l.os === "open" && l.url === url, 5000);
    }
    // About: Kivro's own licence, and every part of others' work it carries with its licence.
    const about = page.locator(".help-about");
    assert.match(await about.locator(".help-about-text").textContent(), /^Kivro \d+\.\d+\.\d+ is free software under the MIT License/);
    assert.deepEqual(await about.locator("li").allTextContents(), [
      "Preact, the pages' interface library: MIT",
      "Archivo Black and Space Grotesk, the fonts (through Fontsource): SIL Open Font License 1.1",
      "Simple Icons, the brand icons (the brands are their owners' trademarks): CC0 1.0",
      "JSON for Modern C++, JSON reading and writing: MIT",
    ]);
  });
});
