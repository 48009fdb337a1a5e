// The main page in Chromium against the real host logic (hostsim) and the real pet-making service: what the
// page sends from its own origin reaches the service through CORS, a photo becomes a pet the host installs, and
// the marketplace a new user opens lists the seeded pets with previews that load.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { until } from "./lib/app.mjs";
import { HostSim } from "./lib/hostsim.mjs";
import { freePort, KivroService } from "./lib/service.mjs";

describe("the main page with the real service", () => {
  let sim;
  let service;
  let browser;
  let page;

  before(async () => {
    const port = await freePort();
    service = await KivroService.start({ allowOrigins: [`http://127.0.0.1:${port}`] });
    sim = await HostSim.start({ http: true, httpPort: port, service: service.baseUrl });
    await sim.waitFor((l) => l.lifecycle === "restored");
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
    await service?.stop();
  });

  test("a photo sent from the page becomes a pet the host installs", async () => {
    const made = await page.evaluate(async (base) => {
      const photo = await (await fetch("/logo.png")).blob();
      const form = new FormData();
      form.append("name", "Biscuit");
      form.append("notes", "Likes boxes.");
      form.append("style", "sticker");
      form.append("quality", "medium");
      form.append("image", new File([photo], "photo", { type: "image/png" }));
      const sent = await fetch(`${base}/api/pets`, { method: "POST", body: form });
      const { pet } = await sent.json();
      const steps = [pet.step];
      for (let i = 0; i < 600; i++) {
        const now = (await (await fetch(`${base}/api/pets/${encodeURIComponent(pet.id)}`)).json()).pet;
        if (steps.at(-1) !== now.step) steps.push(now.step);
        if (now.status !== "queued" && now.status !== "running") return { status: sent.status, pet: now, steps };
        await new Promise((r) => setTimeout(r, 50));
      }
      return { status: sent.status, pet, steps, timedOut: true };
    }, service.baseUrl);
    assert.equal(made.status, 201, JSON.stringify(made));
    assert.equal(made.pet.status, "done", JSON.stringify(made));
    assert.equal(made.steps[0], "queued");
    assert.equal(made.steps.at(-1), "done");
    assert.match(made.pet.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

    const changes = sim.events("pets-changed").length;
    const installed = await sim.call("download_pet", {
      id: made.pet.id,
      petJsonUrl: service.baseUrl + made.pet.files.petJson,
      spritesheetUrl: service.baseUrl + made.pet.files.spritesheet,
      apiKey: null,
    });
    assert.equal(installed.id, made.pet.id);
    await until(() => sim.events("pets-changed").length > changes, 5000, "pets-changed");
    const pets = await sim.call("list_pets");
    const pet = pets.find((p) => p.id === made.pet.id);
    assert.ok(pet, JSON.stringify(pets));
    // My Pets shows it under the name it was made with.
    await page.getByText("Biscuit").first().waitFor({ timeout: 15000 });
  });

  test("the marketplace lists the seeded pets, their previews load, and one installs", async () => {
    const listed = await page.evaluate(async (base) => {
      const answer = await fetch(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=36`);
      const body = await answer.json();
      const previews = await Promise.all(
        body.pets.map(
          (pet) =>
            new Promise((resolve) => {
              const image = new Image();
              image.onload = () => resolve({ slug: pet.slug, width: image.naturalWidth, height: image.naturalHeight });
              image.onerror = () => resolve({ slug: pet.slug, error: true });
              image.src = /^https?:\/\//.test(pet.previewUrl) ? pet.previewUrl : base + pet.previewUrl;
            }),
        ),
      );
      return { status: answer.status, pets: body.pets, nextCursor: body.nextCursor, previews };
    }, service.baseUrl);
    assert.equal(listed.status, 200);
    assert.ok(listed.pets.length >= 4, JSON.stringify(listed.pets.map((p) => p.slug)));
    assert.equal(listed.nextCursor, null);
    for (const preview of listed.previews) {
      assert.ok(!preview.error, `the preview of ${preview.slug} did not load`);
      assert.equal(preview.height, 208, JSON.stringify(preview));
      assert.equal(preview.width % 192, 0, JSON.stringify(preview));
    }
    const [first] = listed.pets;
    await sim.call("download_pet", {
      id: `market-${first.slug}`,
      petJsonUrl: service.baseUrl + first.petJsonUrl,
      spritesheetUrl: service.baseUrl + first.spritesheetUrl,
      apiKey: null,
    });
    const pets = await sim.call("list_pets");
    assert.ok(pets.some((p) => p.id === `market-${first.slug}`), JSON.stringify(pets.map((p) => p.id)));
  });
});
