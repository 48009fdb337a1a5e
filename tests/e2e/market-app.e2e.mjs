// The Marketplace in the real app under Xvfb: WebKitGTK loads the seeded pets of the app's own service with their
// idle strips, a like reaches the service, a pet's details draw all its animations, a pet is added to My Pets, and an
// own pet is shared and comes back listed (the app's service publishes what it is sent).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, repoRoot, sleep, tool, until } from "./lib/app.mjs";
import { privateDisplay } from "./lib/display.mjs";

// Set to a folder (docs/screenshots in the repository) to refresh the screenshots of the marketplace there.
const screenshots = process.env.KIVRO_SCREENSHOTS;
const testTimeout = { timeout: 180000 };

// Previews animate only while the main window has the focus, which another suite's window, on a display shared
// with suites running at the same time, may take at any moment: this suite has a display of its own.
const display = await privateDisplay();
process.env.DISPLAY = display.display;
process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
after(() => display.stop());

describe("the Marketplace in the real app", () => {
  /** @type {DrivenApp} */
  let app;
  let base;

  /** Runs `body` (a function body) in the main page. */
  const run = (body, args = []) => app.session.execute(body, args);
  /** Waits until `body` answers something true in the main page; answers that. */
  const waitIn = (body, what, timeoutMs = 30000) => until(() => run(body).catch(() => false), timeoutMs, what);
  /** Clicks as a mouse does (a click with a count of 1; a script's plain click() is the keyboard's kind). */
  const click = (selector, text) =>
    run(
      `const [selector, text] = arguments;
       const found = [...document.querySelectorAll(selector)].find((e) => text === null || e.textContent.trim() === text);
       if (!found) return false;
       found.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1 }));
       return true;`,
      [selector, text ?? null],
    );
  const shot = async (name) => {
    if (!screenshots) return;
    mkdirSync(screenshots, { recursive: true });
    await run(`document.querySelectorAll(".toast-close").forEach((b) => b.click());`);
    await sleep(700);
    await tool("import", ["-window", "root", join(screenshots, `${name}.png`)], app.env);
  };
  const allPreviewsDrawn = (scope) =>
    `const sprites = [...document.querySelectorAll(${JSON.stringify(scope)})];
     return sprites.length > 0 && sprites.every((s) => s.querySelector(".sprite-frames")?.style.backgroundImage && !s.querySelector(".sprite-pending"));`;

  before(async () => {
    app = await DrivenApp.launch();
    await app.session.setTimeouts({ script: 60000 });
    await until(async () => JSON.parse((await app.call("service_status")).body).state === "running", 30000, "the app's service");
    base = await run("return window.__KIVRO__.serviceBaseUrl;");
    await app.skipWelcome();
    // Own pets to share: the default pet's files under other ids and names, saved through the bridge.
    const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
    const sheet = [...readFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"))];
    for (const [id, name] of [["pip", "Pip"], ["bean", "Bean"]]) {
      const json = [...Buffer.from(JSON.stringify({ ...manifest, id, displayName: name, description: "A cat of our own." }))];
      const saved = await app.session.executeAsync(
        `const [id, json, sheet, done] = arguments;
         fetch("/ipc/save_pet_files", {
           method: "POST",
           headers: { "content-type": "application/octet-stream", "x-pet-id": id, "x-manifest-length": String(json.length) },
           body: new Uint8Array([...json, ...sheet]),
         }).then((r) => done(r.status), (e) => done(String(e)));`,
        [id, json, sheet],
      );
      assert.equal(saved, 200);
    }
  }, testTimeout);
  after(async () => {
    await app?.quit();
  }, testTimeout);

  test("the grid shows the service's seeded pets with their idle strips; a like reaches the service", testTimeout, async () => {
    assert.ok(await click('.nav-item[data-tab="market"]'));
    await waitIn(`return document.querySelectorAll(".market-card:not(.is-placeholder)").length >= 5;`, "the seeded pets");
    await waitIn(allPreviewsDrawn(".market-card .sprite"), "every card's preview");
    // Cards show the service's one-row strips, never the full sheets.
    const sheets = await run(`return performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.endsWith("/spritesheet.webp"));`);
    assert.deepEqual(sheets, []);
    // WebKitGTK steps the first card's band of frames one whole cell at a time. Its animation starts once the
    // page has seen the card on screen, which a busy machine may take a moment to tell.
    const offsets = new Set();
    for (const until = Date.now() + 8000; offsets.size < 4 && Date.now() < until; ) {
      offsets.add(await run(`return new DOMMatrix(getComputedStyle(document.querySelector(".market-card .sprite-frames")).transform).m41;`));
      await sleep(60);
    }
    assert.ok(offsets.size >= 3, `frames shown: ${[...offsets]}`);
    for (const x of offsets) assert.ok(Math.abs(x / 115.2 - Math.round(x / 115.2)) < 1e-3, `a whole frame: ${x}`);
    const [first] = await run(`return [...document.querySelectorAll(".market-card")].map((c) => c.dataset.slug);`);
    const before = (await (await fetch(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`)).json()).pets.find((p) => p.slug === first);
    assert.ok(await click(`.market-card[data-slug="${first}"] .market-heart`));
    await until(async () => {
      const { pets } = await (await fetch(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`)).json();
      return pets.find((p) => p.slug === first).likes === before.likes + 1;
    }, 10000, "the like on the service");
    const pressed = await run(`return document.querySelector('.market-card[data-slug="' + arguments[0] + '"] .market-heart').getAttribute("aria-pressed");`, [first]);
    assert.equal(pressed, "true");
    await run(`document.activeElement.blur();`);
    await shot("app-marketplace");
  });

  test("a pet's details draw every animation from its sheet, and add it to My Pets", testTimeout, async () => {
    const name = await run(`return document.querySelectorAll(".market-card .pet-card-name")[1].textContent.trim();`);
    assert.ok(await click(".market-card .pet-card-name", name));
    await waitIn(`return document.querySelector("h1.details-name")?.textContent === ${JSON.stringify(name)};`, "the details");
    await waitIn(allPreviewsDrawn(".details .sprite"), "every animation");
    assert.equal(await run(`return document.querySelectorAll(".state-card").length;`), 10);
    await shot("app-market-details");
    assert.ok(await click(".details-actions .btn", "Add to My Pets"));
    await waitIn(`return [...document.querySelectorAll(".details-actions .btn")].some((b) => b.textContent.trim() === "Open My Pets");`, "the pet in My Pets");
    const pets = JSON.parse((await app.call("list_pets")).body);
    assert.ok(pets.some((p) => p.id.startsWith("market-") && p.name === name), JSON.stringify(pets.map((p) => p.id)));
    assert.ok(await click("button.back", "Marketplace"));
    await waitIn(`return !!document.querySelector(".market-card");`, "the list again");
  });

  test("the upload dialog offers only own pets; a shared pet comes back listed", testTimeout, async () => {
    const openDialog = async () => {
      assert.ok(await click(".page-actions .btn", "Upload"));
      await waitIn(`const d = document.querySelector('[role="dialog"]'); return d && !d.querySelector(".upload-grid[aria-busy]");`, "the dialog");
    };
    const closeDialog = async () => {
      assert.ok(await click('.upload button[aria-label="Close"]'));
      await waitIn(`return !document.querySelector('[role="dialog"]');`, "the dialog to close");
    };
    const tagOf = (name) =>
      run(
        `const card = [...document.querySelectorAll(".upload-card")].find((c) => c.querySelector(".upload-name").textContent === arguments[0]);
         return card.querySelector(".submit-tag")?.textContent ?? null;`,
        [name],
      );
    await openDialog();
    assert.deepEqual((await run(`return [...document.querySelectorAll(".upload-name")].map((n) => n.textContent);`)).sort(), ["Bean", "Pip"]);
    assert.ok(
      await run(
        `const card = [...document.querySelectorAll(".upload-card")].find((c) => c.textContent.includes("Bean"));
         card.querySelector(".upload-send").dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
         return true;`,
      ),
    );
    // The app's own service publishes what it is sent, and the dialog says so from the start.
    await waitIn(`return [...document.querySelectorAll(".toast")].some((t) => t.textContent === "Bean is on the Marketplace now.");`, "the toast");
    assert.equal(await tagOf("Bean"), "Live");
    await waitIn(`return document.querySelector("#upload-text").textContent ===
      "Pick one of your pets. It's listed on the Marketplace as soon as you submit it.";`, "the sharing line");
    await closeDialog();
    await openDialog();
    await until(async () => (await tagOf("Bean")) === "Live", 10000, "Live");
    assert.equal(await tagOf("Pip"), null);
    await waitIn(allPreviewsDrawn(".upload .sprite"), "the own pets' previews");
    await shot("app-market-upload");
    await closeDialog();
    assert.ok(await click(".market-sorts button", "Most added"));
    assert.ok(await click(".market-sorts button", "Newest"));
    await waitIn(`return [...document.querySelectorAll(".market-card .pet-card-name")].some((n) => n.textContent === "Bean");`, "Bean listed");
  });
});
