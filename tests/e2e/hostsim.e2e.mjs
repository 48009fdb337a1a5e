// The test driver's protocol and the bridge over HTTP, in a real browser.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim } from "./lib/hostsim.mjs";

describe("hostsim", () => {
  let sim;
  let browser;
  before(async () => {
    sim = await HostSim.start({ http: true });
    await sim.waitFor((l) => l.lifecycle === "ready");
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
  });

  test("answers commands with JSON or the error text, and refuses unknown ones", async () => {
    assert.equal(await sim.call("app_version"), "0.1.16");
    await assert.rejects(sim.call("show_pet", { id: "kivro" }), { text: "missing argument `scale` for command show_pet" });
    await assert.rejects(sim.call("nope"), { text: "unknown command nope" });
    await assert.rejects(sim.call("open_link", { url: "HTTPS://example.org" }), {
      text: "Kivro only opens https and mailto links.",
    });
    assert.equal(await sim.call("open_link", { url: "mailto:hi@example.org" }), null);
    await sim.waitFor((l) => l.os === "open" && l.url === "mailto:hi@example.org");
  });

  test("a page calls commands over HTTP and hears events for all windows and for its own window only", async () => {
    const main = await browser.context.newPage();
    await main.goto(`${sim.baseUrl}/index.html`);
    const other = await browser.context.newPage();
    await other.goto(`${sim.baseUrl}/index.html?label=pet-other`);
    for (const page of [main, other]) {
      await page.waitForFunction(() => window.__kivro !== undefined);
    }
    // Listen through the page's own dispatch entry point, as host.ts does, for the events this test sends: the
    // pages' own start-up may have the host send others (pets-changed) at any moment.
    const listenIn = (page) =>
      page.evaluate(() => {
        window.__seen = [];
        const dispatch = window.__kivro.dispatch;
        window.__kivro.dispatch = (name, payload, to) => {
          if (name === "wander-changed" || name === "open-pet") window.__seen.push([name, to]);
          dispatch(name, payload, to);
        };
      });
    await listenIn(main);
    await listenIn(other);
    const answer = await main.evaluate(async () => {
      const r = await fetch("/ipc/emit_event", {
        method: "POST",
        headers: { "content-type": "application/json", "x-kivro-window": "main" },
        body: JSON.stringify({ event: "wander-changed", payload: false }),
      });
      return [r.status, await r.text()];
    });
    assert.deepEqual(answer, [200, "null"]);
    await sim.call("emit_event", { event: "open-pet", payload: "kivro", to: "main" });
    await main.waitForFunction(() => window.__seen.length >= 2);
    await other.waitForFunction(() => window.__seen.length >= 1);
    assert.deepEqual(await main.evaluate(() => window.__seen), [["wander-changed", null], ["open-pet", "main"]]);
    const error = await main.evaluate(async () => {
      const r = await fetch("/ipc/get_pet", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" });
      return [r.status, await r.text()];
    });
    assert.deepEqual(error, [400, "missing argument `id` for command get_pet"]);
  });

  test("each page runs the script written into it, and an inline script added later is refused", async () => {
    const page = await browser.context.newPage();
    const refused = [];
    page.on("console", (message) => {
      if (/Content Security Policy/i.test(message.text())) refused.push(message.text());
    });
    for (const address of ["/index.html", "/pet.html?label=pet-kivro"]) {
      await page.goto(`${sim.baseUrl}${address}`);
      await page.waitForFunction(() => window.__kivro !== undefined);
    }
    assert.deepEqual(refused, []);
    const ran = await page.evaluate(async () => {
      const script = document.createElement("script");
      script.textContent = "window.__injected = true;";
      const violation = new Promise((resolve) => {
        document.addEventListener("securitypolicyviolation", (e) => resolve(e.effectiveDirective));
        setTimeout(() => resolve("no violation reported"), 2000);
      });
      document.head.append(script);
      return [window.__injected ?? false, await violation];
    });
    assert.deepEqual(ran, [false, "script-src-elem"]);
    await page.close();
  });

  test("a pet window's sprite layer plays what its page asks, and its address follows the page's reload", async () => {
    await sim.call("show_pet", { id: "kivro", scale: 0.7 });
    const pet = async () => (await sim.sim("windows")).find((w) => w.label === "pet-kivro");
    // Standing idle (the idle row, looping on the layer's clock) from the start, before its page asks for anything.
    const first = (await pet()).sprite;
    assert.equal(first?.row, 0);
    assert.equal(first?.scale, 0.7);
    await assert.rejects(sim.call("pet_sprite", { row: 7, frames: [0, 1], durationsMs: [100], loop: true }, "pet-kivro"), {
      text: "an animation needs one time for each of its frames",
    });
    await sim.call("pet_sprite", { row: 7, frames: [2, 3], durationsMs: [60000, 60000], loop: false }, "pet-kivro");
    assert.deepEqual((await pet()).sprite, { row: 7, column: 2, scale: 0.7 });
    await sim.call("show_pet", { id: "kivro", scale: 1.5 });
    const after = await pet();
    assert.deepEqual(after.sprite, { row: 7, column: 2, scale: 1.5 });
    assert.equal(after.url, "pet.html?id=kivro&scale=1.5");
    await sim.call("hide_pet", { id: "kivro" });
  });

  test("a pet shown again stops where it was: a walk its old page handed over does not go on after the reload", async () => {
    await sim.call("show_pet", { id: "kivro", scale: 0.7 });
    const pet = async () => (await sim.sim("windows")).find((w) => w.label === "pet-kivro");
    const start = await pet();
    // A slow walk to the right that would take a minute.
    await sim.call("window_glide", { id: 1, fromX: 100, fromY: 400, velocityX: 10, velocityY: 0, toX: 700, toY: 400 }, "pet-kivro");
    await waitUntil(async () => (await pet()).x !== start.x || (await pet()).y !== start.y);
    await sim.call("show_pet", { id: "kivro", scale: 1 });
    const shown = await pet();
    await new Promise((resolve) => setTimeout(resolve, 400));
    const later = await pet();
    assert.deepEqual({ x: later.x, y: later.y }, { x: shown.x, y: shown.y }, "the window stays where the new page starts");
    await sim.call("hide_pet", { id: "kivro" });
  });

  test("a page's move worked out from where its window was is refused once the host has moved the window", async () => {
    await sim.call("show_pet", { id: "kivro", scale: 0.7 });
    const pet = async () => (await sim.sim("windows")).find((w) => w.label === "pet-kivro");
    const read = await sim.call("window_outer_position", {}, "pet-kivro");
    // The host resizes the pet around its bottom middle, moving it, before the page's move arrives.
    await sim.call("show_pet", { id: "kivro", scale: 1 });
    const resized = await pet();
    const stale = { x: read.x, y: read.y + 10, atX: read.x, atY: read.y };
    assert.equal(await sim.call("window_set_position_if_at", stale, "pet-kivro"), false);
    assert.deepEqual(await pet(), resized, "the window stays where the host put it");
    const now = await sim.call("window_outer_position", {}, "pet-kivro");
    assert.equal(await sim.call("window_set_position_if_at", { x: now.x, y: now.y + 10, atX: now.x, atY: now.y }, "pet-kivro"), true);
    assert.deepEqual(await sim.call("window_outer_position", {}, "pet-kivro"), { x: now.x, y: now.y + 10 });
    await sim.call("hide_pet", { id: "kivro" });
  });

  test("second launch brings the main window forward; closing it keeps the process; the tray quits with 0", async () => {
    await sim.sim("close", { label: "main" });
    await waitUntil(async () => !(await sim.sim("windows")).some((w) => w.label === "main"));
    await sim.sim("second_launch");
    await waitUntil(async () => (await sim.sim("windows")).some((w) => w.label === "main" && w.focused));
    await sim.sim("tray", { item: "tray_quit" });
    assert.equal((await sim.waitFor((l) => l.lifecycle === "exit")).code, 0);
    assert.equal(await sim.exited, 0);
  });
});

describe("hostsim where no tray shows the icon", () => {
  test("the pages hear whether a tray shows the icon, and can quit with 0 themselves", async () => {
    const sim = await HostSim.start();
    try {
      await sim.waitFor((l) => l.lifecycle === "ready");
      assert.equal(await sim.call("tray_visible"), true);
      await sim.sim("tray_visible", { visible: false });
      assert.equal((await sim.waitFor((l) => l.event === "tray-visible")).payload, false);
      assert.equal(await sim.call("tray_visible"), false);
      assert.equal(await sim.call("quit_app"), null);
      assert.equal((await sim.waitFor((l) => l.lifecycle === "exit")).code, 0);
      assert.equal(await sim.exited, 0);
    } finally {
      await sim.stop();
    }
  });
});

async function waitUntil(check, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 25));
  }
}
