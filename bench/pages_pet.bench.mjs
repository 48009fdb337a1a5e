// What an animating pet costs in the pet pages' own terms. The real app (a test build, driven by WebKitWebDriver)
// shows 5 pets; the CPU time of its whole process tree (the app, its web and network processes) is measured while
// they live as usual (wandering off) and against 5 `oneko` cats in the same run. A second part compares the ways
// the app can draw, every pet playing the same idle loop: the window's sprite layer on its own timer, or told each
// frame by its page, above still pets. A third part measures the app as a user has it: the first run done, 3 pets
// out, the main window open on My Pets in front, then closed; CPU by process. The pet page's script size is
// printed too. The table's figure (per pet against a cat, side by side, X side counted) is pets_cpu.bench.mjs's.
//
//   scripts/run-under-xvfb --wm --compositor -- node bench/pages_pet.bench.mjs
//   KIVRO_BUILD_DIR (default build) picks the app, KIVRO_PAGES_DIR (default pages/dist) the pages to size;
//   SECONDS_MEASURED=6, ROUNDS=2, PETS=5 and REAL_PETS=3 change the window, the number of rounds and of pets;
//   ONLY_REAL=1 runs only the third part. The ways of drawing take turns in each round; medians are printed.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, posix } from "node:path";
import { gzipSync } from "node:zlib";
import { automatedAppBinary, freshAppEnv, repoRoot, sleep, until } from "../tests/e2e/lib/app.mjs";
import { WebDriver } from "../tests/e2e/lib/webdriver.mjs";
import { childrenOf, commandOf, treeOf } from "./lib/proc.mjs";

const pets = Number(process.env.PETS ?? 5);
const realPets = Number(process.env.REAL_PETS ?? 3);
const measureMs = Number(process.env.SECONDS_MEASURED ?? 6) * 1000;
const rounds = Number(process.env.ROUNDS ?? 2);
const settleMs = 4000;
// Debian installs it with the games, outside most PATHs.
const onekoBinary = process.env.ONEKO ?? "/usr/games/oneko";

// ---- script size -------------------------------------------------------------------------------------------

/**
 * The gzipped size of every script pet.html loads as it starts: the scripts written into the page, the files it
 * names and the chunks those import statically, resolved relative to the page or file that holds them. Chunks
 * reached only through a dynamic `import()` load when the page asks for them (the pet page's own frame drawing,
 * only in a browser, where no sprite layer draws the frames); they are summed apart.
 */
function petPageScriptBytes(dist) {
  const html = readFileSync(join(dist, "pet.html"), "utf8");
  const files = [];
  const seen = new Set();
  let total = 0;
  let onDemand = 0;
  const staticImports = (code, dir) =>
    [...code.matchAll(/from"(\.\/[^"]+\.js)"|import"(\.\/[^"]+\.js)"/g)].map((m) => posix.join(dir, m[1] ?? m[2]));
  const dynamicImports = (code, dir) =>
    [...code.matchAll(/import\("(\.\/[^"]+\.js)"\)/g)].map((m) => posix.join(dir, m[1]));
  const queue = [...html.matchAll(/(?:src|href)="(\.\/assets\/[^"]+\.js)"/g)].map((m) => [posix.normalize(m[1]), false]);
  for (const [, code] of html.matchAll(/<script type="module">([\s\S]*?)<\/script>/g)) {
    total += gzipSync(code).length;
    files.push("pet.html (inline)");
    queue.push(...staticImports(code, ".").map((file) => [file, false]));
    queue.push(...dynamicImports(code, ".").map((file) => [file, true]));
  }
  while (queue.length) {
    const [file, later] = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    const text = readFileSync(join(dist, file));
    const bytes = gzipSync(text).length;
    if (later) onDemand += bytes;
    else total += bytes;
    files.push(later ? `${file} (on demand)` : file);
    const code = text.toString("utf8");
    queue.push(...staticImports(code, posix.dirname(file)).map((imported) => [imported, later]));
    queue.push(...dynamicImports(code, posix.dirname(file)).map((imported) => [imported, true]));
  }
  return { total, onDemand, files };
}

// ---- CPU of a process tree --------------------------------------------------------------------------------

/**
 * Percent of one core used by the process tree under `roots` over `ms` (processes that come and go included),
 * in all and by process name. Each thread's run time comes from the scheduler (exact, where the clock ticks of
 * /proc/<pid>/stat count a cat's whole minute as a few ticks), read every `stepMs`: a thread that ends is counted
 * up to its last reading, and one born in the window with all it ran.
 */
async function cpuPercent(roots, ms, stepMs = 200) {
  const last = new Map();    // "pid/tid" -> run time in ns at the last reading
  const spent = new Map();   // pid -> ns run in the window
  const names = new Map();
  const read = (first) => {
    for (const pid of treeOf(roots)) {
      let tasks;
      try {
        tasks = readdirSync(`/proc/${pid}/task`);
      } catch {
        continue;   // ended
      }
      if (!names.has(pid)) names.set(pid, commandOf(pid));
      for (const task of tasks) {
        let ns;
        try {
          ns = Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, "utf8").split(" ")[0]);
        } catch {
          continue;   // the thread ended meanwhile
        }
        const key = `${pid}/${task}`;
        const before = last.get(key);
        if (before !== undefined) spent.set(pid, (spent.get(pid) ?? 0) + ns - before);
        else if (!first) spent.set(pid, (spent.get(pid) ?? 0) + ns);
        last.set(key, ns);
      }
    }
  };
  const started = process.hrtime.bigint();
  read(true);
  const end = Date.now() + ms;
  while (Date.now() < end) {
    await sleep(Math.min(stepMs, Math.max(0, end - Date.now())));
    read(false);
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  let total = 0;
  const byName = {};
  const byProcess = [];
  for (const [pid, ns] of spent) {
    const percent = (100 * ns) / 1e9 / seconds;
    total += percent;
    const name = names.get(pid) ?? "?";
    byName[name] = (byName[name] ?? 0) + percent;
    byProcess.push({ pid, name, percent });
  }
  return Object.assign(new Number(total), { byName, byProcess });
}

const breakdown = (percent) =>
  Object.entries(percent.byName ?? {})
    .filter(([, p]) => p > 0)
    .map(([name, p]) => `${name} ${p.toFixed(2)}`)
    .join(", ");

// ---- the baselines and the app -----------------------------------------------------------------------------

async function onekoPercent() {
  const cats = Array.from({ length: pets }, (_, i) =>
    spawn(onekoBinary, ["-position", `${200 + i * 150}x900`], { stdio: "ignore", env: process.env }),
  );
  try {
    await sleep(2000);
    return await cpuPercent(cats.map((c) => c.pid), measureMs);
  } finally {
    // SIGKILL: a cat sleeping in its event wait does not always act on SIGTERM, and would keep the run alive.
    for (const cat of cats) cat.kill("SIGKILL");
  }
}

/** A data folder holding `count` copies of the default pet, all of them on the desktop at the next start. */
function seedPets(dataHome, count = pets) {
  const pets_dir = join(dataHome, "com.dovrelanta.kivro", "pets");
  const ids = Array.from({ length: count }, (_, i) => `bench-${i + 1}`);
  for (const id of ids) {
    mkdirSync(join(pets_dir, id), { recursive: true });
    const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
    writeFileSync(join(pets_dir, id, "pet.json"), JSON.stringify({ ...manifest, id, displayName: id }, null, 2));
    copyFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"), join(pets_dir, id, "spritesheet.webp"));
  }
  writeFileSync(join(pets_dir, ".default-installed"), "");
  writeFileSync(join(pets_dir, ".active.json"), JSON.stringify(ids.map((id) => [id, 0.7])));
  return ids;
}

// Replaces a pet page's drawing and behaviour with one animation loop: every page timer is cleared (the page
// stops its own animation and behaviour), and the idle animation plays at each frame's time, drawn one of
// three ways (arguments[0]):
//   "naive"   an element whose CSS background is the whole sheet scaled to the pet's size, moved for each frame;
//   "whole"   frames pre-scaled once, each frame copied whole into a canvas;
//   "changed" frames pre-scaled once, only the part that differs from the frame before copied (as a page that
//             draws its own frames does);
//   "host"    the window's sprite layer plays the idle loop, told once (as the page in the app does);
//   "frames"  the page keeps the idle loop's time and sends the sprite layer each frame as it comes, one one-way
//             message per frame change (the test build's petFrame channel), the layer running no timer;
//   "still"   the first frame, never changed (what the rest of a pet page costs).
// Every way but "host" first stills the sprite layer on the first idle frame.
const drawLoop = `
  const done = arguments[arguments.length - 1];
  const way = arguments[0];
  (async () => {
    for (let id = setTimeout(() => {}, 0); id > 0; id--) clearTimeout(id);
    const params = new URLSearchParams(location.search);
    const scale = Math.min(2, Math.max(0.4, Number(params.get("scale")) || 1));
    const call = (command, args) => fetch("/ipc/" + command, { method: "POST",
      headers: { "content-type": "application/json" }, body: JSON.stringify(args) });
    const answer = await call("get_pet", { id: params.get("id") });
    const pet = await answer.json();
    const { cell, columns, states } = pet.manifest;
    const idle = states.idle;
    const frames = Array.from({ length: idle.frames }, (_, i) => i);
    if (way === "host") {
      const played = await call("pet_sprite", { row: idle.row, frames, durationsMs: idle.durationsMs, loop: true });
      if (!played.ok) throw new Error(await played.text());
      return done(true);
    }
    if (way === "frames") {
      const channel = window.webkit?.messageHandlers?.petFrame;
      if (!channel) throw new Error("the app has no petFrame channel (a test build is needed)");
      let frame = 0;
      const step = () => {
        channel.postMessage({ row: idle.row, column: frame });
        const time = idle.durationsMs[frame] ?? 120;
        frame = (frame + 1) % idle.frames;
        setTimeout(step, time);
      };
      step();
      return done(true);
    }
    if (window.__KIVRO__ && window.__KIVRO__.spriteLayer) {
      await call("pet_sprite", { row: idle.row, frames: [0], durationsMs: [1000], loop: true });
    }
    const url = new URL("/fs" + pet.spritesheet_path.split("/").map(encodeURIComponent).join("/"), location.href);
    const place = { position: "absolute", bottom: "0", left: "50%", transform: "translateX(-50%)",
      width: cell.width * scale + "px", height: cell.height * scale + "px" };
    let show;
    if (way === "naive") {
      const sprite = document.createElement("div");
      Object.assign(sprite.style, place, { backgroundImage: "url(" + url + "?v=" + Date.now() + ")",
        backgroundRepeat: "no-repeat", backgroundSize: cell.width * columns * scale + "px auto" });
      document.querySelector("#pet, .bench-sprite").replaceWith(sprite);
      sprite.className = "bench-sprite";
      show = (frame) => {
        sprite.style.backgroundPosition = -frame * cell.width * scale + "px " + -idle.row * cell.height * scale + "px";
      };
    } else {
      const image = new Image();
      image.src = url;
      await image.decode();
      const sheet = await createImageBitmap(image);
      const canvas = document.createElement("canvas");
      canvas.width = Math.round(cell.width * scale * devicePixelRatio);
      canvas.height = Math.round(cell.height * scale * devicePixelRatio);
      const { width, height } = canvas;
      Object.assign(canvas.style, place);
      canvas.className = "bench-sprite";
      document.querySelector("#pet, .bench-sprite").replaceWith(canvas);
      const context = canvas.getContext("2d");
      const frames = [];
      for (let f = 0; f < idle.frames; f++) {
        frames.push(await createImageBitmap(sheet, f * cell.width, idle.row * cell.height, cell.width, cell.height,
          { resizeWidth: width, resizeHeight: height, resizeQuality: "high" }));
      }
      const pixels = frames.map((frame) => {
        const scratch = document.createElement("canvas");
        scratch.width = width;
        scratch.height = height;
        const c = scratch.getContext("2d");
        c.drawImage(frame, 0, 0);
        return new Uint32Array(c.getImageData(0, 0, width, height).data.buffer);
      });
      const changed = (a, b) => {
        let x0 = width, y0 = height, x1 = -1, y1 = -1;
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
          if (pixels[a][y * width + x] !== pixels[b][y * width + x]) {
            x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
          }
        }
        return x1 < 0 ? null : [x0, y0, x1 - x0 + 1, y1 - y0 + 1];
      };
      let shown = -1;
      show = (frame) => {
        if (shown >= 0 && way === "still") return;
        const box = shown >= 0 && way === "changed" ? changed(shown, frame) : [0, 0, width, height];
        shown = frame;
        if (!box) return;
        context.clearRect(...box);
        context.drawImage(frames[frame], ...box, ...box);
      };
    }
    let frame = 0;
    const step = () => {
      show(frame);
      const time = idle.durationsMs[frame] ?? 120;
      frame = (frame + 1) % idle.frames;
      setTimeout(step, time);
    };
    step();
    done(true);
  })().catch((error) => done(String(error)));`;

/** The app with `pets` pets living as usual, and (unless `livingOnly`) drawing alone in the app's ways. */
async function appPercents({ livingOnly = false } = {}) {
  const { env, dataHome, cleanup } = freshAppEnv();
  const ids = seedPets(dataHome);
  const driver = await WebDriver.start({ env });
  let session;
  try {
    session = await driver.newSession(automatedAppBinary, []);
    await session.setTimeouts({ script: 20000 });
    // Pets keep to where they stand, so that both ways draw the same animations without window moves.
    await session.execute(`localStorage.setItem("kivro.settings", JSON.stringify({ wander: false })); return true;`);
    const [appPid] = await until(() => childrenOf(driver.child.pid).length && childrenOf(driver.child.pid), 10000, "the app");
    const main = await session.windowHandle();
    const handles = await until(async () => {
      const found = [];
      for (const handle of await session.windowHandles()) {
        await session.switchToWindow(handle);
        const label = await session.execute("return window.__KIVRO__ ? window.__KIVRO__.label : null;").catch(() => null);
        if (label?.startsWith("pet-")) found.push(handle);
      }
      return found.length === ids.length && found;
    }, 20000, "the pets' windows");
    handles.main = main;
    const prescaled = [];
    for (let round = 0; round < rounds; round++) {
      if (round > 0) {
        for (const handle of handles) {
          await session.switchToWindow(handle);
          await session.execute("location.reload(); return true;");
        }
      }
      await sleep(settleMs);
      prescaled.push(await cpuPercent([appPid], measureMs));
    }
    // The drawing alone: every pet plays its idle animation in a loop, drawn each way the app can draw it (its
    // window's sprite layer on its own timer, or told each frame by the page), against still pets, rounds
    // interleaved. Nothing here has the pages repaint every frame (the naive, whole and changed loops, or pages
    // drawing their own frames): within seconds to minutes of that, WebKitGTK 2.50's web process aborts (SIGILL
    // inside libwebkit2gtk, from a WebCore timer on its main thread; neither file descriptors nor memory run out),
    // taking every pet page with it, at a random point. The app never draws that way.
    const ways = { still: [], host: [], frames: [] };
    for (let round = 0; round < (livingOnly ? 0 : rounds); round++) {
      for (const way of Object.keys(ways)) {
        if (process.env.BENCH_TRACE) console.error(`# round ${round} way ${way}`);
        for (const handle of handles) {
          await session.switchToWindow(handle);
          const result = await session.executeAsync(drawLoop, [way]);
          if (result !== true) throw new Error(`could not draw ${way}: ${result}`);
        }
        await sleep(settleMs / 2);
        ways[way].push(await cpuPercent([appPid], measureMs));
      }
    }
    // The app with its main window and no pets: what the pets add is measured above this.
    await session.switchToWindow(handles.main);
    await session.execute(`fetch("/ipc/hide_all_pets", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" }); return true;`);
    await sleep(settleMs);
    const none = await cpuPercent([appPid], measureMs);
    return {
      prescaled: median(prescaled),
      none,
      ways: livingOnly ? null : Object.fromEntries(Object.entries(ways).map(([way, values]) => [way, median(values)])),
    };
  } catch (error) {
    // The driver's log holds what the app and its web process said when a page crashed or hung.
    throw new Error(`${error.message}\n--- the app and its driver said:\n${driver.log.slice(-6000)}`);
  } finally {
    await session?.delete().catch(() => {});
    await driver.stop();
    await cleanup();
  }
}

/**
 * The app as a user has it: the first run done, the main window open on My Pets and in front, `realPets` pets
 * out living as usual (wandering); then the same app with its main window closed (hidden, as the close button
 * does). CPU by process, median of the rounds.
 */
async function appRealStatePercents() {
  const { env, dataHome, cleanup } = freshAppEnv();
  seedPets(dataHome, realPets);
  const driver = await WebDriver.start({ env });
  let session;
  try {
    session = await driver.newSession(automatedAppBinary, []);
    await session.setTimeouts({ script: 20000 });
    const [appPid] = await until(() => childrenOf(driver.child.pid).length && childrenOf(driver.child.pid), 10000, "the app");
    await session.execute(`localStorage.setItem("kivro.onboarding.completed", "1"); location.reload(); return true;`);
    await until(() => session.execute(`return !!document.querySelector(".pet-card, .pets-grid, .nav-pets.is-active");`)
      .catch(() => false), 15000, "My Pets");
    const mainWindow = await until(async () => {
      // The window the window manager shows: GDK's client leader carries the same name, and a close asked of it
      // closes nothing.
      const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(appPid), "--name", "^Kivro$"],
        { env, encoding: "utf8" }).split("\n").filter(Boolean);
      return ids[0];
    }, 10000, "the main window");
    execFileSync("xdotool", ["windowactivate", "--sync", mainWindow], { env });
    const open = [];
    for (let round = 0; round < rounds; round++) {
      await sleep(settleMs);
      open.push(await cpuPercent([appPid], measureMs));
    }
    // The window manager's close: the main window goes, the pets stay.
    execFileSync("python3", [join(repoRoot, "tests", "e2e", "lib", "app_close_request.py"), mainWindow], { env });
    await until(() => {
      try {
        return !execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(appPid), "--name", "^Kivro$"],
          { env, encoding: "utf8" }).split("\n").includes(mainWindow);
      } catch {
        return true; // no window of that name is shown
      }
    }, 10000, "the main window to close");
    const closed = [];
    for (let round = 0; round < rounds; round++) {
      await sleep(settleMs);
      closed.push(await cpuPercent([appPid], measureMs));
    }
    return { open: median(open), closed: median(closed) };
  } catch (error) {
    // The driver's log holds what the app and its web process said when a page crashed or hung.
    throw new Error(`${error.message}\n--- the app and its driver said:\n${driver.log.slice(-6000)}`);
  } finally {
    await session?.delete().catch(() => {});
    await driver.stop();
    await cleanup();
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

const size = petPageScriptBytes(process.env.KIVRO_PAGES_DIR ?? join(repoRoot, "pages", "dist"));
console.log(
  `pet page scripts: ${(size.total / 1024).toFixed(2)} KB gzipped as the page starts, limit 12 KB; ` +
    `${(size.onDemand / 1024).toFixed(2)} KB more on demand (${size.files.join(", ")})`,
);

const oneko = await onekoPercent();
// ONLY_REAL=1 measures the app as a user has it and nothing else.
const app = process.env.ONLY_REAL ? null : await appPercents();
const realState = await appRealStatePercents();
const perCat = oneko / pets;
console.log(`${`${pets} oneko cats`.padEnd(30)} ${oneko.toFixed(2).padStart(6)} % of a core: per cat ${perCat.toFixed(3)} %`);
if (app) {
  const line = (name, percent) => {
    const whole = percent / pets;
    const added = (percent - app.none) / pets;
    return (
      `${name.padEnd(30)} ${percent.toFixed(2).padStart(6)} % of a core: per pet ${whole.toFixed(3)} % ` +
      `(${(whole / perCat).toFixed(1)}× oneko), above the bare app ${added.toFixed(3)} % (${(added / perCat).toFixed(1)}× oneko)` +
      `\n${"".padEnd(31)}[${breakdown(percent)}]`
    );
  };
  console.log(`${"the app without pets".padEnd(30)} ${app.none.toFixed(2).padStart(6)} % of a core [${breakdown(app.none)}]`);
  console.log(line(`${pets} pets living as usual`, app.prescaled));
  console.log(`${"".padEnd(31)}(frames drawn by the windows' sprite layers; wandering off; pets_cpu.bench.mjs has the table's figure)`);
  console.log(`drawing alone, ${pets} pets playing idle (above still pets, ${app.ways.still.toFixed(2)} %):`);
  for (const way of ["host", "frames"]) {
    const added = app.ways[way] - app.ways.still;
    console.log(`  ${way.padEnd(8)} ${app.ways[way].toFixed(2).padStart(6)} % of a core, +${(added / pets).toFixed(3)} % per pet`);
  }
  const perPetAbove = (way) => (app.ways[way] - app.ways.still) / pets;
  console.log(
    `the sprite layer's own timer (one message per animation) adds ${perPetAbove("host").toFixed(3)} % per pet to still ` +
      `pets, a message per frame change ${perPetAbove("frames").toFixed(3)} % (the pet pages use the layer's timer: it ` +
      `must stay the cheaper)`,
  );
}

const perProcess = (percent) =>
  [...percent.byProcess]
    .sort((a, b) => b.percent - a.percent)
    .map(({ pid, name, percent: p }) => `${name} (${pid}) ${p.toFixed(2)}`)
    .join(", ");
console.log(`the app as a user has it, ${realPets} pets out (per process; ${realPets} oneko cats: ${(perCat * realPets).toFixed(2)} %):`);
for (const [name, percent] of [["main window open on My Pets", realState.open], ["main window closed", realState.closed]]) {
  console.log(
    `  ${name.padEnd(28)} ${percent.toFixed(2).padStart(6)} % of a core (${(percent / (perCat * realPets)).toFixed(1)}× ` +
      `${realPets} oneko cats)\n${"".padEnd(31)}[${perProcess(percent)}]`,
  );
}
