// Where the main window goes when it is closed, with and without a tray, in the real app (the build users get) on
// a display of its own (a tray stand-in on the shared display would be seen by every suite). With a tray (an
// XEmbed tray stand-in owning the screen's tray selection) closing the main window takes it off the screen; the
// tray brings it back. Without one, a start at login puts the main window in the taskbar, minimized, so that the
// user can get back to Kivro.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { appBinary, freshAppEnv, launchPlain, requestClose, sleep, tool, until } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";
import { privateDisplay } from "./lib/display.mjs";

const trayStandIn = join(import.meta.dirname, "lib", "xembed_tray.py");

/** The app's main X window and its state ("Normal", "Iconic"), or null while it has none. */
async function mainWindow(pid, env) {
  const ids = (await tool("xdotool", ["search", "--pid", String(pid), "--name", "^Kivro$"], env).catch(() => ""))
    .split("\n").filter(Boolean);
  for (const id of ids) {
    const props = await tool("xprop", ["-id", id, "WM_STATE", "_NET_WM_WINDOW_TYPE"], env).catch(() => "");
    if (!/_NET_WM_WINDOW_TYPE_NORMAL/.test(props)) continue;
    const state = /window state: (\w+)/.exec(props)?.[1];
    if (state) return { id, state };
  }
  return null;
}

const mainWindowState = async (pid, env) => (await mainWindow(pid, env))?.state ?? null;

describe("the main window with and without a tray", () => {
  let display;

  before(async () => {
    display = await privateDisplay();
    process.env.DISPLAY = display.display;
    process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
  });
  after(async () => {
    await display?.stop();
  });

  test("with a tray, closing the main window takes it off the screen and the app goes on", async () => {
    const tray = spawn("python3", [trayStandIn], { stdio: ["pipe", "pipe", "inherit"] });
    const { env, cleanup } = freshAppEnv();
    let app;
    try {
      await new Promise((ok, fail) => {
        tray.stdout.once("data", ok);
        tray.once("exit", () => fail(new Error("the tray stand-in ended")));
      });
      app = launchPlain(env);
      await until(async () => (await mainWindowState(app.child.pid, env)) === "Normal", 20000, "the main window");
      // The tray's reading settles within a few seconds of the start.
      await sleep(4000);
      await requestClose((await mainWindow(app.child.pid, env)).id, env);
      await until(async () => (await mainWindowState(app.child.pid, env)) === null, 10000, "the main window to go");
      await sleep(1000);
      assert.equal(app.child.exitCode, null, "the app runs on");
    } finally {
      tray.stdin.end();
      await app?.stop();
      await cleanup();
    }
  });

  test("without a tray, a start at login puts the main window in the taskbar, minimized", async () => {
    const { env, cleanup } = freshAppEnv();
    const app = spawn(appBinary, ["--autostart"], { env, stdio: "ignore" });
    const exited = new Promise((ok) => app.on("exit", ok));
    try {
      await until(async () => (await petXWindows(app.pid, env)).length > 0, 20000, "the pet window");
      const state = await until(() => mainWindowState(app.pid, env), 15000, "the main window");
      assert.equal(state, "Iconic");
      await sleep(1000);
      assert.equal(await mainWindowState(app.pid, env), "Iconic", "the main window stays minimized");
    } finally {
      app.kill("SIGTERM");
      await Promise.race([exited, sleep(5000)]);
      app.kill("SIGKILL");
      await cleanup();
    }
  });
});
