// The real app on the current X display: `<build>/bin/kivro-automated` (the same app with WebDriver automation
// allowed) launched under WebKitWebDriver, or `<build>/bin/kivro` (the build users get) as a plain child, each
// with its own data and runtime folders, plus the desktop's side of things — X windows and their close requests,
// the tray's menu on the session bus, second launches.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";
import { WebDriver } from "./webdriver.mjs";

export const repoRoot = resolve(import.meta.dirname, "../../..");
const binDir = resolve(repoRoot, process.env.KIVRO_BUILD_DIR ?? "build", "bin");
/** The app users get: no automation, no developer extras. */
export const appBinary = resolve(binDir, "kivro");
/** The same app with WebDriver automation allowed (test builds only). */
export const automatedAppBinary = resolve(binDir, "kivro-automated");
const closeRequestTool = join(import.meta.dirname, "app_close_request.py");

const run = promisify(execFile);
export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export async function until(check, timeoutMs = 15000, what = "a condition") {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Fresh XDG data and runtime folders: the app's data, web profile, instance lock and tray image live there. */
export function freshAppEnv() {
  const dataHome = mkdtempSync(join(tmpdir(), "kivro-app-data-"));
  const runtimeDir = mkdtempSync(join(tmpdir(), "kivro-app-run-"));
  // A test build keeps a pet-making service of its own on a free loopback port (the app users get has one
  // compiled-in address), so that apps started side by side never share or fight over one.
  const env = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: runtimeDir,
    NO_AT_BRIDGE: "1",
    KIVRO_TEST_SERVICE_URL: "http://127.0.0.1:0",
  };
  // The app's helpers (its service, WebKit's processes) inherit this environment and end after the app, still
  // writing into the data folder for a moment: cleanup waits for them (ending any left after a while), then
  // removes the folders. It never throws, so that it cannot hide the failure of the test that called it.
  const cleanup = async () => {
    const marker = `XDG_DATA_HOME=${dataHome}`;
    const left = () => processesWithEnv(marker);
    await until(() => left().length === 0, 10000, "the app's processes to end").catch(() => {});
    for (const pid of left()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
    await until(() => left().length === 0, 5000, "the app's processes to end").catch(() => {});
    for (const folder of [dataHome, runtimeDir]) {
      try {
        rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      } catch (error) {
        console.error(`# could not remove ${folder}: ${error.message}`);
      }
    }
  };
  return { env, dataHome, runtimeDir, cleanup };
}

/** Live processes (not zombies) whose environment holds the exact entry `entry`. */
function processesWithEnv(entry) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (!processAlive(Number(name))) continue;
      if (readFileSync(`/proc/${name}/environ`, "latin1").split("\0").includes(entry)) found.push(Number(name));
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

/** Runs a tool with the app's environment; answers its stdout. */
export async function tool(command, args, env, timeoutMs = 20000) {
  const { stdout } = await run(command, args, { env, encoding: "utf8", timeout: timeoutMs });
  return stdout;
}

/**
 * The ids of the X windows `xdotool search` finds with `args`. None found is an answer; an X error (a window that
 * went away while xdotool walked the tree, as windows do while an app opens another) is not, so it asks again.
 */
export async function searchWindows(args, env) {
  for (let attempt = 0; ; attempt++) {
    try {
      return (await tool("xdotool", ["search", ...args], env)).split("\n").filter(Boolean);
    } catch (error) {
      if (!error?.stderr?.trim() || attempt >= 4) return [];
      await sleep(100);
    }
  }
}

/** The X geometry of a window: its outer top-left corner on the screen and its size. */
export async function windowGeometry(id, env) {
  const info = await tool("xwininfo", ["-id", String(id)], env);
  const read = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: read("Absolute upper-left X"), y: read("Absolute upper-left Y"), width: read("Width"), height: read("Height") };
}

/** The work area the window manager publishes, else the whole screen. */
export async function workArea(env) {
  const published = await tool("xprop", ["-root", "_NET_WORKAREA"], env).catch(() => "");
  const numbers = /=\s*([\d, ]+)/.exec(published)?.[1].split(",").map(Number);
  if (numbers?.length >= 4) return { x: numbers[0], y: numbers[1], width: numbers[2], height: numbers[3] };
  const root = await tool("xwininfo", ["-root"], env);
  return { x: 0, y: 0, width: Number(/Width: (\d+)/.exec(root)[1]), height: Number(/Height: (\d+)/.exec(root)[1]) };
}

/** True while `pid` runs (a zombie has ended). */
export function processAlive(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return !/^\d+ \(.*\) [ZX] /s.test(stat);
  } catch {
    return false;
  }
}

export function childrenOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// A script for execute/async: calls a command the way pages do and answers status, content type and body.
const callScript = `
  const [command, body, done] = arguments;
  fetch("/ipc/" + command, { method: "POST", headers: { "content-type": "application/json" }, body })
    .then(async (r) => done({ status: r.status, type: r.headers.get("content-type"), body: await r.text() }),
          (e) => done({ status: 0, type: null, body: String(e) }));`;

/** The app launched by WebKitWebDriver, with a session on its main window. */
export class DrivenApp {
  /** `env` adds to the app's environment (e.g. KIVRO_TEST_SERVICE_URL); `binary` is another copy of the automated
   * app to start (an installed bundle's). */
  static async launch({ env: extra = {}, binary = automatedAppBinary } = {}) {
    const { env: fresh, cleanup } = freshAppEnv();
    const env = { ...fresh, ...extra };
    const driver = await WebDriver.start({ env });
    let session;
    try {
      session = await driver.newSession(binary, []);
    } catch (error) {
      await driver.stop();
      await cleanup();
      error.message += `\n${driver.log}`;
      throw error;
    }
    const [pid] = await until(() => childrenOf(driver.child.pid).length && childrenOf(driver.child.pid), 10000,
      "the app's process");
    return new DrivenApp(driver, session, pid, env, cleanup);
  }

  constructor(driver, session, pid, env, cleanup) {
    this.driver = driver;
    this.session = session;
    this.pid = pid;
    this.env = env;
    this.cleanup = cleanup;
  }

  /**
   * Marks the first-run welcome done and reloads the current window's page; answers once the reloaded page shows
   * the shell. A script may run in a page whose own module has not run yet (the driver answers from a document
   * still "interactive"), which then starts with the shell, and a reloading page stays live until the new one
   * replaces it: so the page left behind is marked, and only the shell of an unmarked, loaded page counts.
   */
  async skipWelcome(timeoutMs = 30000) {
    await this.session.execute(`window.__kivroReloaded = true; localStorage.setItem("kivro.onboarding.completed", "1");
      location.reload(); return true;`);
    await until(() => this.session.execute(`return !window.__kivroReloaded && document.readyState === "complete" &&
      !!document.querySelector(".shell");`).catch(() => false), timeoutMs, "the shell after the reload");
  }

  /** Calls `command` from the current window's page with a raw request body (a JSON text unless told). */
  call(command, body = "{}") {
    return this.session.executeAsync(callScript, [command, body]);
  }

  /** The WebDriver handle of the window whose page carries `label`, or undefined. */
  async handleOf(label) {
    const current = await this.session.windowHandle().catch(() => undefined);
    let found;
    for (const handle of await this.session.windowHandles()) {
      await this.session.switchToWindow(handle);
      const own = await this.session.execute("return window.__KIVRO__ ? window.__KIVRO__.label : null;").catch(() => null);
      if (own === label) found = handle;
    }
    if (current) await this.session.switchToWindow(current).catch(() => {});
    return found;
  }

  /** The app's top-level X windows: id, title, window type and whether the window manager keeps it hidden. */
  async xWindows() {
    let ids = null;
    for (let attempt = 0; ids === null; attempt++) {
      try {
        ids = (await tool("xdotool", ["search", "--pid", String(this.pid)], this.env)).split("\n").filter(Boolean);
      } catch (error) {
        // None found ends the search quietly. An X error (a window that went away while xdotool walked the tree)
        // says nothing about this app's windows: ask again.
        if (!error?.stderr?.trim() || attempt >= 4) return [];
        await sleep(100);
      }
    }
    const windows = [];
    for (const id of ids) {
      let props;
      try {
        props = await tool("xprop", ["-id", id, "WM_NAME", "WM_CLASS", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "WM_STATE"], this.env);
      } catch {
        continue;   // gone meanwhile
      }
      windows.push({
        id: Number(id),
        title: /WM_NAME\(\w+\) = "(.*)"/.exec(props)?.[1] ?? null,
        type: /_NET_WM_WINDOW_TYPE\(ATOM\) = (\S+)/.exec(props)?.[1] ?? null,
        hidden: /_NET_WM_STATE_HIDDEN/.test(props) || /window state: Iconic/.test(props),
        mapped: /window state: Normal/.test(props),
        appWindow: /WM_CLASS\(STRING\) = "kivro"/.test(props),
      });
    }
    return windows;
  }

  /** The main window's X id: the app's one normal top-level (pets are utility windows), named after the app. */
  async mainXWindow() {
    const found = (await this.xWindows()).filter(
      (w) => w.appWindow && w.type === "_NET_WM_WINDOW_TYPE_NORMAL" && w.title === "Kivro",
    );
    return found.length === 1 ? found[0] : undefined;
  }

  /** Ends the session, the driver and the app. The app never ends by itself when its windows close, and it
   * holds the driver's output pipes: left running, it would keep the test process alive. */
  async quit() {
    // The app may have ended already (a test quit it); its session then ends with it.
    await this.session.delete().catch(() => {});
    await this.driver.stop();
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      if (!processAlive(this.pid)) break;
      try {
        process.kill(this.pid, signal);
      } catch {
        break;   // gone meanwhile
      }
      await until(() => !processAlive(this.pid), 5000, "the app to end").catch(() => {});
    }
    await this.cleanup();
  }
}

/** Asks X windows to close as a window manager's close button does. */
export async function requestClose(windowId, env) {
  await tool("python3", [closeRequestTool, String(windowId)], env);
}

/** True when a window manager runs on the display (minimizing and focus rules need one). */
export async function windowManagerRunning(env) {
  try {
    return /window id/.test(await tool("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], env));
  } catch {
    return false;
  }
}

/**
 * Starts the app as a plain child process (as the desktop's launcher would); answers it, its exit, its output so
 * far, and `stop`, which ends it (asked first, then killed after 5 s).
 */
export function launchPlain(env) {
  const child = spawn(appBinary, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  const keep = (chunk) => {
    log = (log + chunk.toString()).slice(-20000);
  };
  child.stdout.on("data", keep);
  child.stderr.on("data", keep);
  const exited = new Promise((ok) => child.on("exit", (code, signal) => ok({ code, signal })));
  const stop = async () => {
    child.kill("SIGTERM");
    await Promise.race([exited, sleep(5000)]);
    child.kill("SIGKILL");
  };
  return { child, exited, log: () => log, stop };
}

// ---- the tray, as a StatusNotifier host sees it: an item and its dbusmenu on the app's own bus connection ----

async function busNameOf(pid, env) {
  const names = await tool("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"], env);
  for (const name of names.match(/':[0-9.]+'/g)?.map((quoted) => quoted.slice(1, -1)) ?? []) {
    try {
      const owner = await tool("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
        "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", name], env);
      if (new RegExp(`\\(uint32 ${pid},\\)`).test(owner)) return name;
    } catch {
      // the name left the bus meanwhile
    }
  }
  return undefined;
}

/** The app's tray menu on the session bus, or undefined while it is not exported yet. */
export async function trayMenu(pid, env) {
  const name = await busNameOf(pid, env);
  if (!name) return undefined;
  let tree;
  try {
    tree = await tool("gdbus", ["introspect", "--session", "--dest", name, "--object-path", "/", "--recurse"], env);
  } catch {
    return undefined;
  }
  // The object that carries the StatusNotifierItem interface: the last node opened before that interface.
  let node;
  let item;
  for (const line of tree.split("\n")) {
    node = /^\s*node (\/\S*) \{/.exec(line)?.[1] ?? node;
    if (/^\s*interface org\.kde\.StatusNotifierItem \{/.test(line)) item = node;
  }
  if (!item) return undefined;
  const menuPath = /readonly o Menu = '([^']+)'/.exec(
    await tool("gdbus", ["introspect", "--session", "--dest", name, "--object-path", item, "--only-properties"], env),
  )?.[1];
  if (!menuPath) return undefined;
  const layout = await tool("gdbus", ["call", "--session", "--dest", name, "--object-path", menuPath, "--method",
    "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"], env);
  const items = [...layout.matchAll(/\((\d+), \{([^}]*)\}/g)]
    .map(([, id, props]) => ({ id: Number(id), label: /'label': <'([^']*)'>/.exec(props)?.[1] ?? null }))
    .filter((entry) => entry.label !== null);
  return {
    name,
    menuPath,
    items,
    /** Clicks the item labelled `label`, as the tray host does when the user picks it. */
    async click(label) {
      const entry = items.find((i) => i.label === label);
      if (!entry) throw new Error(`the tray menu has no item "${label}" (${items.map((i) => i.label).join(", ")})`);
      await tool("gdbus", ["call", "--session", "--dest", name, "--object-path", menuPath, "--method",
        "com.canonical.dbusmenu.Event", String(entry.id), "clicked", "<int32 0>", "0"], env);
    },
  };
}
