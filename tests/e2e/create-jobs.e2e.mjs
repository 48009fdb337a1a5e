// Job tracking in Chromium against hostsim and the real pet-making service: a job the service no longer knows
// leaves the list; a service that answers with an error is still reached; a service that stops and starts again
// gives the offline toast and then the back-online one; a job that fails while watched gives its toast once and is
// still a red card after the page is reloaded.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { until } from "./lib/app.mjs";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim, repoRoot } from "./lib/hostsim.mjs";
import { freePort, KivroService } from "./lib/service.mjs";

const offlineText = "Can't reach the Kivro server right now. Pets in progress will pick up again when it's back.";
const onlineText = "Back online. Pets in progress are moving again.";
const failedText = "Pet generation failed: Biscuit couldn't be made. Try making it again.";

describe("job tracking with the real service", () => {
  let sim;
  let service;
  let servicePort;
  let data;
  let origin;
  let browser;
  let page;
  const toast = (text) => page.locator(".toast", { hasText: text });
  const pending = () => page.evaluate(() => JSON.parse(localStorage.getItem("kivro.pendingJobs") ?? "[]"));
  /**
   * Starts recording the text of every toast shown, also one that replaces a toast with the same text. A toast the
   * list only moves is the same element, and counts once.
   */
  const recordToasts = () =>
    page.evaluate(() => {
      window.__toastRecorder?.disconnect();
      window.__toasts = [];
      const seen = new WeakSet();
      window.__toastRecorder = new MutationObserver((changes) => {
        for (const change of changes)
          for (const node of change.addedNodes)
            if (node instanceof Element && node.matches(".toast") && !seen.has(node)) {
              seen.add(node);
              window.__toasts.push(node.textContent);
            }
      });
      window.__toastRecorder.observe(document.querySelector(".toasts"), { childList: true });
    });
  const toastsSeen = () => page.evaluate(() => window.__toasts);
  // The service starts with no workers, so that a job stays queued until the test starts it again with one.
  const startService = (workers) =>
    KivroService.start({ allowOrigins: [origin], port: servicePort, data, workers });
  const openCreate = async () => {
    await page.locator(".nav-create").click();
    await page.getByRole("heading", { name: "Create Pet" }).waitFor();
  };

  before(async () => {
    data = mkdtempSync(join(tmpdir(), "kivro-jobs-service-"));
    const port = await freePort();
    servicePort = await freePort();
    origin = `http://127.0.0.1:${port}`;
    service = await startService(0);
    sim = await HostSim.start({ http: true, httpPort: port, service: service.baseUrl });
    await sim.waitFor((l) => l.lifecycle === "restored");
    browser = await launchBrowser();
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
    await service?.stop();
    rmSync(data, { recursive: true, force: true });
  });

  test("a job the service no longer knows leaves the list without a word", async () => {
    await page.evaluate(() => localStorage.setItem("kivro.pendingJobs", JSON.stringify(["abcdefghijklmnopqrstuvwxyz"])));
    await page.reload();
    await openCreate();
    await recordToasts();
    await until(async () => (await pending()).length === 0, 10000, "the unknown job to leave the list");
    assert.equal(await page.locator("article.job").count(), 0);
    assert.deepEqual(await toastsSeen(), []);
  });

  test("a service that answers with an error is reached: no offline toast, and the job stays", async () => {
    const id = "abcdefghijklmnopqrstuvwxyz";
    let answered = 0;
    await page.route(`**/api/pets/${id}`, (route) => {
      answered += 1;
      return route.fulfill({
        status: 500,
        headers: { "access-control-allow-origin": sim.baseUrl },
        contentType: "application/json",
        body: '{"error":"Kivro couldn\'t read its jobs."}' });
    });
    try {
      await page.evaluate((pendingId) => localStorage.setItem("kivro.pendingJobs", JSON.stringify([pendingId])), id);
      await page.reload();
      await page.getByRole("heading", { name: "My Pets" }).waitFor();
      await recordToasts();
      await openCreate();
      // The third request starts after the second check has ended, and with it its toasts.
      await until(async () => answered >= 3, 15000, "three checks to ask for the job");
      assert.deepEqual(await toastsSeen(), []);
      assert.equal(await toast(offlineText).count(), 0);
      assert.deepEqual(await pending(), [id]);
    } finally {
      await page.unroute(`**/api/pets/${id}`);
      await page.evaluate(() => localStorage.removeItem("kivro.pendingJobs"));
    }
  });

  test("offline and back online; a job that fails while watched is told once and stays red after a reload", async () => {
    await openCreate();
    await page.locator("input[type=file]").setInputFiles(join(repoRoot, "assets", "logo.png"));
    await page.getByRole("img", { name: "Your photo" }).waitFor();
    await page.getByPlaceholder("Biscuit").fill("Biscuit");
    await page.getByPlaceholder("A chubby orange cat").fill("A white cat in a yellow box");
    await page.getByRole("button", { name: "Create pet", exact: true }).click();
    const card = page.locator("article.job", { hasText: "Biscuit" });
    await card.getByRole("list", { name: "Progress" }).waitFor();
    assert.equal(await page.locator(".section-title").first().textContent(), "Making 1 pet");
    assert.equal(await page.locator(".nav-create .nav-count").textContent(), "1");
    assert.equal(await card.getByRole("button", { name: /^Dismiss/ }).count(), 0);
    const [id] = await pending();
    assert.ok(id);

    // The service will fail to store this pet's files: a file stands where their folder goes.
    mkdirSync(join(data, "blobs", "pets"), { recursive: true });
    writeFileSync(join(data, "blobs", "pets", id), "");

    await recordToasts();
    await service.stop();
    await toast(offlineText).waitFor({ timeout: 10000 });
    service = await startService(1);
    await toast(onlineText).waitFor({ timeout: 10000 });
    await card.getByText("Kivro couldn't save the finished pet. Try making it again.").waitFor({ timeout: 20000 });
    assert.match(await card.getAttribute("class"), /is-failed/);
    assert.equal(await page.locator(".section-title").first().textContent(), "Recently made");
    assert.equal(await page.locator(".nav-count").count(), 0);
    // Two more checks see the same failure and tell nothing more.
    await page.waitForTimeout(6500);
    const seen = await toastsSeen();
    assert.deepEqual(seen.filter((t) => t === failedText), [failedText]);
    assert.deepEqual(seen.filter((t) => t === offlineText || t === onlineText), [offlineText, onlineText]);
    assert.deepEqual(await pending(), [id]);

    await page.reload();
    await openCreate();
    await recordToasts();
    await card.getByText("Kivro couldn't save the finished pet. Try making it again.").waitFor({ timeout: 10000 });
    assert.match(await card.getAttribute("class"), /is-failed/);
    await page.waitForTimeout(3500);
    assert.deepEqual(await toastsSeen(), []);

    await card.getByRole("button", { name: "Dismiss Biscuit" }).click();
    assert.equal(await page.locator("article.job").count(), 0);
    assert.deepEqual(await pending(), []);
  });
});
