// The real app on a display of its own with its default pet out: where the suites that drive a pet window with the
// pointer (xdotool) and read its pixels begin. The pointer is one per display and other suites put their own pets
// where this one stands, so each such suite takes a private display (openbox and xcompmgr).
import { spawn } from "node:child_process";
import { DrivenApp, searchWindows, tool, until, workArea } from "./app.mjs";
import { privateDisplay } from "./display.mjs";

/** The page label of the pet every fresh data folder starts with. */
export const defaultPetLabel = "pet-kivro";

/** The ids of the visible pet X windows of the app with process `pid`, now (none is an answer). */
export async function petXWindows(pid, env) {
  const ids = await searchWindows(["--all", "--onlyvisible", "--pid", String(pid), "--name", "^Kivro pet$"], env);
  return ids.map(Number);
}

/** The id of the one visible pet X window of the app with process `pid`, once there is exactly one. */
export function petXWindow(pid, env, timeoutMs = 20000) {
  return until(async () => {
    const ids = await petXWindows(pid, env);
    return ids.length === 1 && ids[0];
  }, timeoutMs, "the pet's X window");
}

/**
 * xdotool with `env`: `pointer(...steps)` runs the steps and answers their output; `pointerChain(steps)` runs them
 * in a process of its own, as a press held across moves must be (X releases the buttons of a client that exits),
 * and answers when it has ended.
 */
export function pointerTools(env) {
  return {
    pointer: (...steps) => tool("xdotool", steps.map(String), env),
    pointerChain: (steps) =>
      new Promise((resolve) => spawn("xdotool", steps.map(String), { env, stdio: "ignore" }).on("exit", resolve)),
  };
}

/**
 * Takes a private display, points this process's X tools at it, starts the driven app there and waits for the
 * default pet: its page (`petHandle`, the session's window when this answers) and its X window (`petWindow`).
 * Answers those with the display, the app, the work area and the pointer tools; the pointer is parked at (5, 5),
 * off the pet. `stop()` quits the app and ends the display; a launch that fails midway has stopped both.
 */
export async function launchWithPet({ label = defaultPetLabel } = {}) {
  const display = await privateDisplay();
  process.env.DISPLAY = display.display;
  process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
  let app;
  const stop = async () => {
    await app?.quit();
    await display.stop();
  };
  try {
    app = await DrivenApp.launch();
    const petHandle = await until(() => app.handleOf(label), 30000, "the default pet's page");
    const petWindow = await petXWindow(app.pid, app.env);
    const area = await workArea(app.env);
    const tools = pointerTools(app.env);
    await tools.pointer("mousemove", 5, 5);
    await app.session.switchToWindow(petHandle);
    return { display, app, petHandle, petWindow, area, ...tools, stop };
  } catch (error) {
    await stop().catch(() => undefined);
    throw error;
  }
}
