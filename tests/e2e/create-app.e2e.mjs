// Create Pet in the real app under Xvfb, driven by WebKitWebDriver: a photo file becomes a pet whose window comes
// out on the desktop, with a job card that works through its stages on the way; the camera view opens on
// WebKitGTK's simulated camera and takes a photo. The service is the real one on loopback, paced so that the job
// can be seen working.
//
// KIVRO_SCREENSHOTS=<folder> (docs/screenshots in the repository) saves the form, a working job card and the
// camera view there.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, repoRoot, sleep, tool, until } from "./lib/app.mjs";
import { KivroService } from "./lib/service.mjs";

const screenshots = process.env.KIVRO_SCREENSHOTS;
const testTimeout = { timeout: 180000 };

describe("Create Pet in the real app", () => {
  /** @type {DrivenApp} */
  let app;
  let service;
  const run = (script, args = []) => app.session.execute(script, args);
  /** Clicks the button whose accessible name (its aria-label, else its text) is `name`. */
  const click = (name) =>
    run(
      `const [name] = arguments;
       const button = [...document.querySelectorAll("button")]
         .find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      [name],
    );
  const text = () => run("return document.body.textContent;");
  const waitForText = (wanted, timeoutMs = 20000) =>
    until(async () => (await text()).includes(wanted), timeoutMs, `"${wanted}" in the main window`);
  const shot = async (name) => {
    if (!screenshots) return;
    mkdirSync(screenshots, { recursive: true });
    await run("document.activeElement?.blur(); return true;");
    await sleep(400);
    const main = await until(() => app.mainXWindow(), 10000, "the main X window");
    await tool("import", ["-window", String(main.id), join(screenshots, `${name}.png`)], app.env);
  };

  before(async () => {
    service = await KivroService.start({ pace: 12 });
    app = await DrivenApp.launch({ env: { KIVRO_TEST_SERVICE_URL: service.baseUrl, KIVRO_TEST_MOCK_CAMERA: "1" } });
    await app.session.setTimeouts({ script: 60000 });
    await app.skipWelcome();
  }, testTimeout);
  after(async () => {
    await app?.quit();
    await service?.stop();
  }, testTimeout);

  test("a photo file becomes a pet whose window comes out on the desktop", testTimeout, async () => {
    await run(`document.querySelector(".nav-create").click(); return true;`);
    await waitForText("Add a photo, a name and a description to get started.");
    const photo = [...readFileSync(join(repoRoot, "assets", "logo.png"))];
    await run(
      `const [bytes] = arguments;
       const input = document.querySelector("input[type=file]");
       const chosen = new DataTransfer();
       chosen.items.add(new File([new Uint8Array(bytes)], "biscuit.png", { type: "image/png" }));
       input.files = chosen.files;
       input.dispatchEvent(new Event("change", { bubbles: true }));
       return true;`,
      [photo],
    );
    await until(() => run(`return document.querySelector("img[alt='Your photo']")?.complete === true;`), 10000, "the photo");
    await run(
      `const fill = (element, value) => {
         element.value = value;
         element.dispatchEvent(new Event("input", { bubbles: true }));
       };
       fill(document.querySelector("input[placeholder=Biscuit]"), "Biscuit");
       fill(document.querySelector("textarea"), "A white cat with pink ears who sleeps in a yellow box");
       return true;`,
    );
    assert.ok(await click("Plush"));
    await waitForText("Biscuit · Plush style · 10 animations · about 15 s");
    await shot("create-form");

    assert.ok(await click("Create pet"));
    await waitForText("Making Biscuit. It takes about 15 seconds.");
    await waitForText("Making 1 pet");
    // The card works through its stages; caught while it animates.
    await until(() => run(`return /Animate [1-9]\\/10/.test(document.querySelector("article.job")?.innerText ?? "");`), 20000,
      "the job card to animate");
    assert.equal(await run(`return document.querySelector(".nav-create .nav-count")?.textContent ?? null;`), "1");
    await shot("create-job-working");

    await waitForText("Ready! Saved to My Pets", 60000);
    const id = JSON.parse((await app.call("list_pets")).body).find((p) => p.name === "Biscuit")?.id;
    assert.ok(id, "Biscuit is in the library");
    assert.ok(await click("Put on desktop"));
    await waitForText("On your desktop");
    assert.ok(await until(() => app.handleOf(`pet-${id}`), 20000, "the new pet's window"));
  });

  test("the camera view opens on the simulated camera and takes a photo", testTimeout, async () => {
    assert.ok((await click("Camera")) || (await click("Retake with camera")));
    await until(
      () => run(`const b = document.querySelector(".camera-shutter"); return !!b && !b.disabled;`),
      20000,
      "the camera to start",
    );
    await sleep(800);
    await shot("create-camera");
    const box = await run(`const v = document.querySelector(".camera-view"); return [v.clientWidth, v.clientHeight];`);
    assert.ok(await click("Take photo"));
    await until(() => run(`return !document.querySelector(".camera") && document.querySelector("img[alt='Your photo']")?.complete === true;`),
      10000, "the photo from the camera");
    const [width, height] = await run(`const i = document.querySelector("img[alt='Your photo']"); return [i.naturalWidth, i.naturalHeight];`);
    assert.ok(Math.abs(width / height - box[0] / box[1]) < 0.02, JSON.stringify({ width, height, box }));
  });
});
