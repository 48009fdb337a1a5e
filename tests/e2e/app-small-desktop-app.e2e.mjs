// The real app on a small desktop of its own: a 1024 × 700 screen with openbox and no
// compositing manager, started with twelve pets on the desktop list and a service log left by an earlier start.
// The main window fits the work area; the main window says why pets sit in black boxes; the twelve pets stand
// spread along the bottom; the service's log goes on across starts without a line for every routine poll. And
// `kivro --help` and `--version` answer and end without starting anything. Without a window manager, which would
// shrink an oversized window itself, the main window still opens inside the screen at the size the app asks for.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";
import { appBinary, DrivenApp, freshAppEnv, launchPlain, repoRoot, sleep, tool, until, windowGeometry, workArea } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";
import { privateDisplay } from "./lib/display.mjs";

const run = promisify(execFile);
const testTimeout = { timeout: 120000 };
const petCount = 12;

describe("kivro's command line", () => {
  test("--help and --version print and end at once, without a display and without touching the data folder", async () => {
    const { env, dataHome, cleanup } = freshAppEnv();
    const bare = { ...env, DISPLAY: "", WAYLAND_DISPLAY: "" };
    try {
      const help = await run(appBinary, ["--help"], { env: bare, timeout: 10000 });
      assert.match(help.stdout, /^Usage: kivro \[--autostart\]\n/);
      assert.match(help.stdout, /--version {4}show the version and end\n/);
      const version = await run(appBinary, ["--version"], { env: bare, timeout: 10000 });
      assert.match(version.stdout, /^Kivro \d+\.\d+\.\d+\S*\n$/);
      assert.equal(existsSync(join(dataHome, "com.dovrelanta.kivro")), false);
    } finally {
      await cleanup();
    }
  });
});

describe("the real app on a small desktop without a compositing manager", () => {
  let display;
  let env;
  let cleanup;
  let app;
  let data;

  before(async () => {
    display = await privateDisplay({ screen: "1024x700x24", compositor: false });
    process.env.DISPLAY = display.display;
    process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
    ({ env, cleanup } = freshAppEnv());
    data = join(env.XDG_DATA_HOME, "com.dovrelanta.kivro");
    // Twelve installed pets on the desktop list, as a user who had put them all out left them.
    const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
    const list = [];
    for (let i = 1; i <= petCount; i++) {
      const id = `pet-${String(i).padStart(2, "0")}`;
      const folder = join(data, "pets", id);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, "pet.json"), JSON.stringify({ ...manifest, id, displayName: `Pet ${i}` }));
      copyFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"), join(folder, "spritesheet.webp"));
      list.push([id, 0.7]);
    }
    writeFileSync(join(data, "pets", ".active.json"), JSON.stringify(list));
    mkdirSync(join(data, "service"), { recursive: true });
    writeFileSync(join(data, "service", "service.log"), "a line from an earlier start\n");
    app = await DrivenApp.launch({ env: { XDG_DATA_HOME: env.XDG_DATA_HOME } });
    await app.skipWelcome();
  });
  after(async () => {
    await app?.quit();
    await cleanup?.();
    await display?.stop();
  });

  /** The app's main X window: its id and its outer geometry (window-manager frame included). */
  async function mainWindow() {
    const ids = (await tool("xdotool", ["search", "--onlyvisible", "--pid", String(app.pid), "--name", "^Kivro$"], env)
      .catch(() => "")).split("\n").filter(Boolean);
    for (const id of ids) {
      const props = await tool("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE", "_NET_FRAME_EXTENTS"], env).catch(() => "");
      if (!/_NET_WM_WINDOW_TYPE_NORMAL/.test(props)) continue;
      const [left, right, top, bottom] = /_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+)/.exec(props)?.[1].split(",").map(Number) ?? [0, 0, 0, 0];
      const inner = await windowGeometry(id, env);
      return { id, x: inner.x - left, y: inner.y - top, width: inner.width + left + right, height: inner.height + top + bottom };
    }
    return undefined;
  }

  test("the main window fits the work area it opens on", testTimeout, async () => {
    const main = await until(mainWindow, 20000, "the main window");
    await sleep(1000);
    const settled = await mainWindow();
    const area = await workArea(env);
    assert.ok(settled.x >= area.x && settled.y >= area.y && settled.x + settled.width <= area.x + area.width &&
      settled.y + settled.height <= area.y + area.height, JSON.stringify({ main, settled, area }));
  });

  test("the twelve pets come back spread along the bottom, not stacked", testTimeout, async () => {
    const pets = await until(async () => {
      const ids = await petXWindows(app.pid, env);
      return ids.length >= petCount && ids;
    }, 60000, "the twelve pets");
    await sleep(1000);
    const xs = [];
    for (const id of pets) xs.push((await windowGeometry(id, env)).x);
    xs.sort((a, b) => a - b);
    const nearest = Math.min(...xs.slice(1).map((x, i) => x - xs[i]));
    assert.ok(nearest >= 30, `two pets stand ${nearest} px apart: ${xs.join(", ")}`);
  });

  test("the main window says why pets sit in black boxes", testTimeout, async () => {
    const notice = await until(() => app.session.execute(
      `return [...document.querySelectorAll(".toast-info .toast-text")].map((t) => t.textContent).find((t) => t.includes("black boxes")) ?? "";`,
    ).catch(() => ""), 20000, "the notice");
    assert.equal(notice, "Your pets sit in black boxes because this desktop has no compositing manager. Turn on " +
      "compositing in your window manager, or start one such as picom or xcompmgr.");
  });

  test("the service's log goes on from the earlier start, without a line for every routine poll", testTimeout, async () => {
    const log = join(data, "service", "service.log");
    // The main page asks the service about the pets every 5 s.
    await sleep(12000);
    const text = readFileSync(log, "utf8");
    assert.ok(text.startsWith("a line from an earlier start\n"), text);
    assert.doesNotMatch(text, /^GET .* 2\d\d /m);
  });
});

// No window manager: nothing but the app decides where the main window goes and how large it is, so the window
// on the screen is the one the app asked for.
describe("the real app on a small screen without a window manager", () => {
  let display;
  let env;
  let cleanup;
  let app;

  before(async () => {
    display = await privateDisplay({ screen: "1024x700x24", wm: false, compositor: false });
    process.env.DISPLAY = display.display;
    process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
    ({ env, cleanup } = freshAppEnv());
    app = launchPlain(env);
  });
  after(async () => {
    await app?.stop();
    await cleanup?.();
    await display?.stop();
  });

  test("the main window opens inside the screen, smaller than its usual size", testTimeout, async () => {
    const [id] = await until(async () => {
      const ids = (await tool("xdotool", ["search", "--onlyvisible", "--pid", String(app.child.pid), "--name", "^Kivro$"], env)
        .catch(() => "")).split("\n").filter(Boolean);
      return ids.length > 0 && ids;
    }, 20000, "the main window");
    await sleep(1000);
    const main = await windowGeometry(id, env);
    assert.ok(main.x >= 0 && main.y >= 0 && main.x + main.width <= 1024 && main.y + main.height <= 700,
      `${JSON.stringify(main)}\n${app.log()}`);
    // Still as large as the screen leaves room for with a window manager's frame around it.
    assert.ok(main.width >= 1000 && main.height >= 640, JSON.stringify(main));
  });
});
