// The real app and its pet-making service on one machine: the app starts the service shipped beside it, a page
// of the app talks to it (CORS from the app's own scheme), a photo becomes a pet installed on the desktop, a
// second launch starts no second service, quitting ends it, and a port held by another program is told to the
// user in the main window and by the Marketplace, until the program goes and the app's own service takes the port.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { childrenOf, DrivenApp, launchPlain, processAlive, repoRoot, until } from "./lib/app.mjs";

const testTimeout = { timeout: 120000 };

/** The app's service children: pid and the address it listens on. */
function servicesOf(appPid) {
  return childrenOf(appPid)
    .map((pid) => {
      try {
        const args = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
        if (!args[0].endsWith("/kivro-service")) return null;
        return { pid, listen: args[args.indexOf("--listen") + 1], args };
      } catch {
        return null;
      }
    })
    .filter(Boolean);
}

describe("the real app with its own pet-making service", () => {
  /** @type {DrivenApp} */
  let app;
  let service;

  before(async () => {
    app = await DrivenApp.launch();
    await app.session.setTimeouts({ script: 60000 });
    service = await until(() => servicesOf(app.pid)[0], 30000, "the app to start its service");
  }, testTimeout);
  after(async () => {
    await app?.quit();
  }, testTimeout);

  test("starts the service beside it, in its data folder, on the address its pages use", testTimeout, async () => {
    const base = await app.session.execute("return window.__KIVRO__.serviceBaseUrl;");
    assert.equal(base, `http://${service.listen}`);
    assert.ok(service.args.includes("--data"), service.args.join(" "));
    assert.match(service.args[service.args.indexOf("--data") + 1], /com\.dovrelanta\.kivro\/service$/);
    // What the main page learns about it, and what answers there.
    const status = await until(async () => {
      const answer = JSON.parse((await app.call("service_status")).body);
      return answer.state === "running" && answer;
    }, 30000, "the service to be running");
    assert.equal(status.message, "");
    const meta = await fetch(`${base}/api/meta`).then((r) => r.json());
    assert.equal(meta.service, "kivro-service");
  });

  test("a photo sent from the app's page becomes a pet on the desktop", testTimeout, async () => {
    const photo = [...readFileSync(join(repoRoot, "assets", "logo.png"))];
    const made = await app.session.executeAsync(
      `const [bytes, done] = arguments;
       const base = window.__KIVRO__.serviceBaseUrl;
       (async () => {
         const form = new FormData();
         form.append("name", "Biscuit");
         form.append("style", "pixel");
         form.append("quality", "medium");
         form.append("image", new File([new Uint8Array(bytes)], "photo", { type: "image/png" }));
         const sent = await fetch(base + "/api/pets", { method: "POST", body: form });
         const { pet } = await sent.json();
         const seen = [pet.step];
         for (let i = 0; i < 400; i++) {
           const now = (await (await fetch(base + "/api/pets/" + encodeURIComponent(pet.id))).json()).pet;
           if (seen[seen.length - 1] !== now.step) seen.push(now.step);
           if (now.status !== "queued" && now.status !== "running") return done({ status: sent.status, pet: now, seen });
           await new Promise((r) => setTimeout(r, 100));
         }
         done({ status: sent.status, pet, seen, timedOut: true });
       })().catch((e) => done({ error: String(e) }));`,
      [photo],
    );
    assert.equal(made.status, 201, JSON.stringify(made));
    assert.equal(made.pet.status, "done", JSON.stringify(made));
    assert.equal(made.seen.at(-1), "done");

    const base = `http://${service.listen}`;
    const installed = await app.call("download_pet", JSON.stringify({
      id: made.pet.id,
      petJsonUrl: base + made.pet.files.petJson,
      spritesheetUrl: base + made.pet.files.spritesheet,
      apiKey: null,
    }));
    assert.equal(installed.status, 200, installed.body);
    const pets = JSON.parse((await app.call("list_pets")).body);
    const pet = pets.find((p) => p.id === made.pet.id);
    assert.ok(pet, JSON.stringify(pets.map((p) => p.id)));
    assert.equal(pet.displayName ?? pet.name, "Biscuit");
    const shown = await app.call("show_pet", JSON.stringify({ id: made.pet.id, scale: 1 }));
    assert.equal(shown.status, 200, shown.body);
    assert.ok(await until(() => app.handleOf(`pet-${made.pet.id}`), 20000, "the new pet's window"));
  });

  test("pets shared from the app go live at once; another user's, without its key, wait for review", testTimeout, async () => {
    const base = `http://${service.listen}`;
    const key = await app.session.execute("return window.__KIVRO__.serviceOwnerKey;");
    assert.match(key, /^[0-9a-f]{64}$/);
    // Not on the command line, which every user of the computer can read.
    assert.ok(!service.args.some((arg) => arg.includes(key)), service.args.join(" "));
    const manifest = readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8");
    const sheet = [...readFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"))];
    // The main page's own request, CORS from the app's scheme, with the key its config hands it.
    const mine = await app.session.executeAsync(
      `const [manifest, sheet, done] = arguments;
       const base = window.__KIVRO__.serviceBaseUrl;
       const headers = { "x-kivro-owner-key": window.__KIVRO__.serviceOwnerKey };
       (async () => {
         const meta = await (await fetch(base + "/api/meta", { headers })).json();
         const form = new FormData();
         form.append("sourceId", "shared-by-me");
         form.append("petJson", new File([manifest.replace('"Kivro"', '"Mine"')], "pet.json", { type: "application/json" }));
         form.append("spritesheet", new File([new Uint8Array(sheet)], "spritesheet.webp", { type: "image/webp" }));
         const sent = await fetch(base + "/api/marketplace/submit", { method: "POST", body: form, headers });
         done({ reviewed: meta.reviewed, status: sent.status });
       })().catch((e) => done({ error: String(e) }));`,
      [manifest, sheet],
    );
    assert.deepEqual(mine, { reviewed: false, status: 201 });
    // Another user of the computer reaches the same address without the key.
    const theirs = new FormData();
    theirs.append("sourceId", "shared-by-another");
    theirs.append("petJson", new Blob([manifest.replace('"Kivro"', '"Theirs"')], { type: "application/json" }), "pet.json");
    theirs.append("spritesheet", new Blob([new Uint8Array(sheet)], { type: "image/webp" }), "spritesheet.webp");
    assert.equal((await fetch(`${base}/api/marketplace/submit`, { method: "POST", body: theirs })).status, 201);
    assert.equal((await fetch(`${base}/api/meta`).then((r) => r.json())).reviewed, true);
    // Each sees the state of their own submissions only.
    const statuses = async (ids, headers = {}) => {
      const answer = await fetch(`${base}/api/marketplace/submissions?ids=${ids.join(",")}`, { headers })
        .then((r) => r.json());
      return Object.fromEntries(answer.submissions.map((s) => [s.sourceId, s.status]));
    };
    const both = ["shared-by-me", "shared-by-another"];
    assert.deepEqual(await statuses(both, { "x-kivro-owner-key": key }), { "shared-by-me": "approved" });
    assert.deepEqual(await statuses(both), { "shared-by-another": "pending" });
    const listed = await fetch(`${base}/api/marketplace/pets?q=&sort=recent&cursor=0&limit=100`).then((r) => r.json());
    const names = listed.pets.map((p) => p.name);
    assert.ok(names.includes("Mine") && !names.includes("Theirs"), names.join(", "));
  });

  test("a second launch starts no second service; quitting ends the one it has", testTimeout, async () => {
    const second = launchPlain(app.env);
    const exit = await second.exited;
    assert.equal(exit.code, 0, second.log());
    assert.deepEqual(servicesOf(app.pid).map((s) => s.pid), [service.pid]);

    await app.session
      .execute(`fetch("/ipc/quit_app", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" }); return true;`)
      .catch(() => undefined);
    await until(() => !processAlive(app.pid), 20000, "the app to end");
    assert.ok(await until(() => !processAlive(service.pid), 10000, "its service to end").catch(() => false),
      "the service outlived the app");
  });
});

describe("a port held by another program", () => {
  let app;
  let squatter;

  before(async () => {
    squatter = createServer((req, res) => {
      res.writeHead(404, { "content-type": "text/html" });
      res.end("<html>someone else</html>");
    });
    await new Promise((ok) => squatter.listen(0, "127.0.0.1", ok));
    app = await DrivenApp.launch({ env: { KIVRO_TEST_SERVICE_URL: `http://127.0.0.1:${squatter.address().port}` } });
  }, testTimeout);
  after(async () => {
    await app?.quit();
    if (squatter?.listening) squatter.close();
  }, testTimeout);

  test("is told in the main window, and the app goes on without a service", testTimeout, async () => {
    const port = squatter.address().port;
    // Past the first-run welcome, in the app's main window.
    await app.skipWelcome();
    const shown = await until(async () => {
      const text = await app.session.execute("return document.body.innerText;");
      return text.includes(`another program is using port ${port}`) && text;
    }, 30000, "the main window to tell of the held port");
    assert.ok(shown);
    assert.deepEqual(servicesOf(app.pid), []);
    const version = await app.call("app_version");
    assert.equal(version.status, 200);

    // The Marketplace names the held port, not the user's internet connection.
    await app.session.execute(`document.querySelector('.nav-item[data-tab="market"]').click();`);
    const toasts = () => app.session.execute(`return [...document.querySelectorAll(".toast-text")].map((t) => t.textContent);`);
    const failed = await until(async () => (await toasts()).find((t) => t.startsWith("Can't reach the marketplace.")), 30000,
      "the Marketplace's failure");
    assert.equal(failed, `Can't reach the marketplace. Kivro can't start its pet maker because another program is using port ${port}. Creating and sharing pets will work again once that port is free.`);
    assert.ok(!(await app.session.execute("return document.body.innerText;")).includes("internet connection"));

    // The other program goes: the app's own service takes the port, the warning goes, and the list comes.
    squatter.close();
    squatter.closeAllConnections();
    await until(async () => !(await toasts()).some((t) => t.startsWith("Kivro can't start its pet maker")), 90000,
      "the port warning to go");
    assert.equal(servicesOf(app.pid).length, 1);
    await app.session.execute(`[...document.querySelectorAll(".toast-action")].find((b) => b.textContent === "Try again").click();`);
    await until(() => app.session.execute(`return document.querySelectorAll(".market-card:not(.is-placeholder)").length > 0;`), 30000,
      "the Marketplace's pets");
  });
});
