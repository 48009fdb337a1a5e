// The Marketplace in the real app under Xvfb: WebKitGTK loads the seeded pets of the app's own service with their
// idle strips, a like reaches the service, a pet's details draw all its animations, a pet is added to My Pets, and an
// own pet is shared and comes back listed (the app's service publishes what it is sent).
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, repoRoot, sleep, tool, until } from "./lib/app.mjs";

// Set to a folder (docs/screenshots in the repository) to refresh the screenshots of the marketplace there.
const screenshots = process.env.KIVRO_SCREENSHOTS;
const testTimeout = { timeout: 180000 };

describe("the Marketplace in the real app", () => {
  /** @type {DrivenApp} */
  let app;
  let base;

  /** Runs `body` (a function body) in the main page. */
  const run = (body, args = []) => app.session.execute(body, args);
  /** Waits until `body` answers something true in the main page; answers that. */
  const waitIn = (body, what, timeoutMs = 30000) => until(() => run(body).catch(() => false), timeoutMs, what);
  const click = (selector, text) =>
    run(
      `const [selector, text] = arguments;
       const found = [...document.querySelectorAll(selector)].find((e) => text === null || e.textContent.trim() === text);
       if (!found) return false;
       found.click();
       return true;`,
      [selector, text ?? null],
    );
  const shot = async (name) => {
    if (!screenshots) return;
    mkdirSync(screenshots, { recursive: true });
    await sleep(700);
    await tool("import", ["-window", "root", join(screenshots, `${name}.png`)], app.env);
  };
  const allPreviewsDrawn = (scope) =>
    `const sprites = [...document.querySelectorAll(${JSON.stringify(scope)})];
     return sprites.length > 0 && sprites.every((s) => s.style.backgroundImage !== "" && !s.querySelector(".sprite-pending"));`;

  before(async () => {
    app = await DrivenApp.launch();
    await app.session.setTimeouts({ script: 60000 });
    await until(async () => JSON.parse((await app.call("service_status")).body).state === "running", 30000, "the app's service");
    base = await run("return window.__KIVRO__.serviceBaseUrl;");
    await run(`localStorage.setItem("kivro.onboarding.completed", "1"); location.reload();`);
    await waitIn(`return !!document.querySelector('.nav-item[data-tab="market"]');`, "the shell");
    // An own pet to share: the default pet's files under another id and name, saved through the bridge.
    const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
    const json = [...Buffer.from(JSON.stringify({ ...manifest, id: "pip", displayName: "Pip", description: "A cat of our own." }))];
    const sheet = [...readFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"))];
    const saved = await app.session.executeAsync(
      `const [json, sheet, done] = arguments;
       fetch("/ipc/save_pet_files", {
         method: "POST",
         headers: { "content-type": "application/octet-stream", "x-pet-id": "pip", "x-manifest-length": String(json.length) },
         body: new Uint8Array([...json, ...sheet]),
       }).then((r) => done(r.status), (e) => done(String(e)));`,
      [json, sheet],
    );
    assert.equal(saved, 200);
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
    const name = await run(`const n = document.querySelectorAll(".market-card .pet-card-name")[1]; n.click(); return n.textContent.trim();`);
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
    assert.ok(await click(".page-actions .btn", "Upload"));
    await waitIn(`const d = document.querySelector('[role="dialog"]'); return d && !d.querySelector(".upload-grid[aria-busy]");`, "the dialog");
    assert.deepEqual(await run(`return [...document.querySelectorAll(".upload-name")].map((n) => n.textContent);`), ["Pip"]);
    await waitIn(allPreviewsDrawn(".upload .sprite"), "the own pet's preview");
    await shot("app-market-upload");
    assert.ok(await click(".upload-send", "Submit"));
    await waitIn(`return [...document.querySelectorAll(".toast")].some((t) => t.textContent.includes("Pip was sent for review."));`, "the toast");
    await waitIn(`return document.querySelector(".submit-tag")?.textContent === "In review";`, "the tag");
    assert.ok(await click('.upload button[aria-label="Close"]'));
    // The app's own service publishes what it is sent: reopened, the dialog says "Live".
    assert.ok(await click(".page-actions .btn", "Upload"));
    await waitIn(`return document.querySelector(".submit-tag")?.textContent === "Live";`, "Live");
    assert.ok(await click('.upload button[aria-label="Close"]'));
    assert.ok(await click(".market-sorts button", "Most added"));
    assert.ok(await click(".market-sorts button", "Newest"));
    await waitIn(`return [...document.querySelectorAll(".market-card .pet-card-name")].some((n) => n.textContent === "Pip");`, "Pip listed");
  });
});
