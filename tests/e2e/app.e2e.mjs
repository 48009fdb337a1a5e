// The real app under Xvfb: WebKitWebDriver drives its web views (bridge calls from the pages, events between
// windows), the desktop's side is played with X requests, a second launch and the tray's menu on the session bus.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import {
  DrivenApp,
  freshAppEnv,
  launchPlain,
  processAlive,
  requestClose,
  sleep,
  tool,
  trayMenu,
  until,
  windowManagerRunning,
} from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";

// Set to a folder to refresh the main window's screenshot there (docs/screenshots in the repository).
const screenshots = process.env.KIVRO_SCREENSHOTS;

// Records the app's `dispatch` calls for the test's own events (named e2e-*) and passes every call on.
const recordEvents = `
  const done = arguments[arguments.length - 1];
  const wrap = () => {
    if (!window.__kivro) return setTimeout(wrap, 50);
    if (!window.__e2eSeen) {
      window.__e2eSeen = [];
      const dispatch = window.__kivro.dispatch.bind(window.__kivro);
      window.__kivro.dispatch = (name, payloadJson, to) => {
        if (name.startsWith("e2e-")) window.__e2eSeen.push({ name, payload: JSON.parse(payloadJson), to });
        return dispatch(name, payloadJson, to);
      };
    }
    done(true);
  };
  wrap();`;

/** A second launch with the same environment; answers its exit. */
async function secondLaunch(env) {
  const second = launchPlain(env);
  const timer = setTimeout(() => second.child.kill("SIGKILL"), 15000);
  const exit = await second.exited;
  clearTimeout(timer);
  return { ...exit, log: second.log() };
}

// Generous bounds for a loaded machine; they turn a hang into a failure that says where it hung.
const testTimeout = { timeout: 120000 };

describe("the real app driven through WebDriver", () => {
  /** @type {DrivenApp} */
  let app;
  let mainHandle;
  let petHandle;

  let launchedAt;

  before(async () => {
    launchedAt = Date.now();
    app = await DrivenApp.launch();
    mainHandle = await app.session.windowHandle();
    await app.session.setTimeouts({ script: 20000 });
  }, testTimeout);
  after(async () => {
    await app?.quit();
  }, testTimeout);

  test("a page's call answers JSON; a bad call answers the error text with a non-2xx status", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    assert.equal(await app.session.url(), "kivro://app/index.html");

    const version = await app.call("app_version");
    assert.equal(version.status, 200);
    assert.match(version.type, /^application\/json/);
    const ownVersion = await app.session.execute("return window.__KIVRO__.version;");
    assert.match(ownVersion, /^\d+\.\d+\.\d+/);
    assert.equal(JSON.parse(version.body), ownVersion);

    const rejected = [
      ["no_such_command", "{}", "unknown command no_such_command"],
      ["show_pet", "{}", "missing argument `id` for command show_pet"],
      ["show_pet", '{"id":7,"scale":1}', "argument `id` for command show_pet must be a string"],
      ["show_pet", '["kivro",1]', "command show_pet expects its arguments as a JSON object"],
      ["app_version", "{not json", "the arguments of app_version are not valid JSON"],
    ];
    for (const [command, body, text] of rejected) {
      const answer = await app.call(command, body);
      assert.ok(answer.status >= 400 && answer.status < 600, `${command} ${body}: status ${answer.status}`);
      assert.equal(answer.body, text, `${command} ${body}`);
    }

    const notJson = await app.session.executeAsync(`
      const done = arguments[0];
      fetch("/ipc/app_version").then(async (r) => done({ status: r.status, body: await r.text() }));`);
    assert.deepEqual(notJson, { status: 405, body: "commands are called with POST" });
  });

  test("an event reaches every window, or only the window it is sent to", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const shown = await app.call("show_pet", JSON.stringify({ id: "kivro", scale: 1 }));
    assert.equal(shown.status, 200, shown.body);
    petHandle = await until(() => app.handleOf("pet-kivro"), 20000, "the pet window's browsing context");

    for (const handle of [mainHandle, petHandle]) {
      await app.session.switchToWindow(handle);
      assert.equal(await app.session.executeAsync(recordEvents), true);
    }

    await app.session.switchToWindow(mainHandle);
    for (const args of [
      { event: "e2e-all", payload: { n: 1 } },
      { event: "e2e-pet", payload: { n: 2 }, to: "pet-kivro" },
      { event: "e2e-nobody", payload: { n: 3 }, to: "pet-nobody" },
    ]) {
      const sent = await app.call("emit_event", JSON.stringify(args));
      assert.equal(sent.status, 200, sent.body);
    }
    // Any window may send; this one sends from the pet to the main window.
    await app.session.switchToWindow(petHandle);
    const fromPet = await app.call("emit_event", JSON.stringify({ event: "e2e-main", payload: "hi", to: "main" }));
    assert.equal(fromPet.status, 200, fromPet.body);

    const seen = {};
    for (const [label, handle] of [["main", mainHandle], ["pet-kivro", petHandle]]) {
      await app.session.switchToWindow(handle);
      seen[label] = await until(async () => {
        const list = await app.session.execute("return window.__e2eSeen;");
        return list.length >= 2 && list;
      }, 10000, `two events in ${label}`);
    }
    await sleep(300);   // anything else on its way would land now
    for (const [label, handle] of [["main", mainHandle], ["pet-kivro", petHandle]]) {
      await app.session.switchToWindow(handle);
      seen[label] = await app.session.execute("return window.__e2eSeen;");
    }
    assert.deepEqual(seen.main, [
      { name: "e2e-all", payload: { n: 1 }, to: null },
      { name: "e2e-main", payload: "hi", to: "main" },
    ]);
    assert.deepEqual(seen["pet-kivro"], [
      { name: "e2e-all", payload: { n: 1 }, to: null },
      { name: "e2e-pet", payload: { n: 2 }, to: "pet-kivro" },
    ]);
  });

  test("a second launch exits at once with 0 and only brings the main window forward", testTimeout, async () => {
    const main = await until(() => app.mainXWindow(), 10000, "the main X window");
    const withWm = await windowManagerRunning(app.env);
    if (withWm) {
      await tool("xdotool", ["windowminimize", String(main.id)], app.env);
      await until(async () => (await app.mainXWindow())?.hidden, 10000, "the main window to be minimized");
    }
    const windowsBefore = (await app.xWindows()).map((w) => w.id).sort();
    const handlesBefore = (await app.session.windowHandles()).sort();

    const second = await secondLaunch(app.env);
    // A launch that hangs is killed after 15 s and fails here with its signal.
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.log);

    if (withWm) {
      await until(async () => {
        const now = await app.mainXWindow();
        return now && !now.hidden && now.mapped;
      }, 10000, "the main window to come back");
      // Polled: other suites on the same display may open windows of their own meanwhile.
      await until(async () => Number((await tool("xdotool", ["getactivewindow"], app.env)).trim()) === main.id,
        10000, "the main window to take the focus");
    }
    assert.deepEqual((await app.xWindows()).map((w) => w.id).sort(), windowsBefore, "no window opened or closed");
    assert.deepEqual((await app.session.windowHandles()).sort(), handlesBefore);
    assert.ok(processAlive(app.pid));

    if (screenshots) {
      mkdirSync(screenshots, { recursive: true });
      await sleep(500);
      await tool("import", ["-window", "root", join(screenshots, "app-main.png")], app.env);
    }
  });

  test("closing the main window where no tray shows minimizes it, says where Kivro went once, and a later launch brings it back", testTimeout, async () => {
    assert.ok(petHandle, "the pet window from the events test");
    const main = await until(() => app.mainXWindow(), 10000, "the main X window");
    await app.session.switchToWindow(petHandle);
    // The test display has no tray host (the suite of the tray's own cases runs on a display with one).
    await until(async () => {
      const answer = await app.call("tray_visible");
      return answer.status === 200 && JSON.parse(answer.body) === false;
    }, 10000, "tray_visible to answer false");
    // What the app asks the desktop's notification service to show.
    const monitor = spawn("dbus-monitor", ["--session", "interface='org.freedesktop.Notifications',member='Notify'"],
      { env: app.env, stdio: ["ignore", "pipe", "ignore"] });
    let notified = "";
    monitor.stdout.on("data", (chunk) => void (notified += chunk));
    const notices = () => notified.match(/string "Kivro is still running"/g)?.length ?? 0;
    try {
      await sleep(500);
      await requestClose(main.id, app.env);
      await until(async () => (await app.mainXWindow())?.hidden, 10000, "the main window to be minimized");
      await until(() => notices() === 1, 10000, "the notice of where Kivro went");
      assert.match(notified, /string "There's no tray icon here, so Kivro waits in the taskbar/);
      assert.equal((await app.mainXWindow()).id, main.id, "the same window, minimized");
      assert.ok(processAlive(app.pid));

      // Back from the taskbar and closed again: minimized again, without a second notice.
      await tool("xdotool", ["windowactivate", String(main.id)], app.env);
      await until(async () => !(await app.mainXWindow())?.hidden, 10000, "the main window to come back");
      await requestClose(main.id, app.env);
      await until(async () => (await app.mainXWindow())?.hidden, 10000, "the main window to be minimized again");
      await sleep(1000);
      assert.equal(notices(), 1);
    } finally {
      monitor.kill();
    }

    const second = await secondLaunch(app.env);
    assert.deepEqual({ code: second.code, signal: second.signal }, { code: 0, signal: null }, second.log);
    await until(async () => {
      const now = await app.mainXWindow();
      return now && now.id === main.id && !now.hidden && now.mapped;
    }, 10000, "the main window to come back");
    assert.equal((await app.call("app_version")).status, 200);
  });

  test("the pages take every resource they preload from the memory cache (none is fetched twice)", testTimeout, async () => {
    // WebKit reports, a few seconds after a page's `load`, each preload that no later request took from its
    // memory cache; the app's console goes to its output in test builds.
    await sleep(Math.max(0, launchedAt + 8000 - Date.now()));
    assert.doesNotMatch(app.driver.log, /preloaded using link preload but not used/);
  });
});

describe("the tray", () => {
  test("the tray's menu offers its items, hides all pets and shows them again, and its quit ends the app with code 0", testTimeout, async () => {
    const { env, cleanup } = freshAppEnv();
    const app = launchPlain(env);
    const petWindows = () => petXWindows(app.child.pid, env);
    try {
      const menu = await until(() => trayMenu(app.child.pid, env), 30000, "the tray's menu on the session bus");
      assert.deepEqual(menu.items.map((i) => i.label), ["Open Kivro", "Hide All Pets", "Show All Pets", "Quit Kivro"]);
      await until(async () => (await petWindows()).length === 1, 20000, "the default pet");
      await menu.click("Hide All Pets");
      await until(async () => (await petWindows()).length === 0, 10000, "the pets to go");
      await menu.click("Show All Pets");
      await until(async () => (await petWindows()).length === 1, 10000, "the pet to come back");
      await sleep(500);
      assert.ok(processAlive(app.child.pid));
      await menu.click("Quit Kivro");
      const exit = await Promise.race([app.exited, sleep(15000).then(() => "still running")]);
      assert.deepEqual(exit, { code: 0, signal: null }, app.log());
    } finally {
      if (app.child.exitCode === null && app.child.signalCode === null) {
        app.child.kill("SIGKILL");
        await app.exited;
      }
      await cleanup();
    }
  });
});
