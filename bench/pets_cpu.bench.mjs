// What an animating pet costs against one oneko cat (the native-X11 floor), side by side: for each number of pets
// N, the app as users have it after a login start (N pets out living as usual, the main window closed) and N
// oneko cats run at the same time on the same pinned cores, and take turns: in each round one program runs while
// the other is stopped (SIGSTOP of its whole process tree), the turns interleaved, medians printed. Each program
// is charged with its own process tree and with the work it causes on the X side (the X server, window manager
// and compositor of the bench's display, less what they spend with both programs stopped).
//
//   scripts/run-under-xvfb --wm --compositor -- node bench/pets_cpu.bench.mjs
//   KIVRO_BUILD_DIR (default build) picks the app; PET_COUNTS=1,5,20,50, ROUNDS=3 and SECONDS_MEASURED=8 change
//   the numbers of pets, the rounds and each measuring window; BENCH_CPUS the cores (default: the last four).
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { automatedAppBinary, freshAppEnv, repoRoot, until } from "../tests/e2e/lib/app.mjs";
import { benchCpus, breakdown, measureGroups, median, pin, signalTree, sleep, xSidePids } from "./lib/proc.mjs";

const petCounts = (process.env.PET_COUNTS ?? "1,5,20,50").split(",").map(Number);
const rounds = Number(process.env.ROUNDS ?? 3);
const measureMs = Number(process.env.SECONDS_MEASURED ?? 8) * 1000;
const turnSettleMs = 2000;
const goal = 3;
// Debian installs it with the games, outside most PATHs.
const onekoBinary = process.env.ONEKO ?? "/usr/games/oneko";
const cpus = benchCpus();
const xPids = xSidePids();
pin(Object.values(xPids), cpus);

/** A data folder holding `count` copies of the default pet, all of them on the desktop at the next start. */
function seedPets(dataHome, count) {
  const folder = join(dataHome, "com.dovrelanta.kivro", "pets");
  const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
  const ids = Array.from({ length: count }, (_, i) => `bench-${i + 1}`);
  for (const id of ids) {
    mkdirSync(join(folder, id), { recursive: true });
    writeFileSync(join(folder, id, "pet.json"), JSON.stringify({ ...manifest, id, displayName: id }, null, 2));
    copyFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"), join(folder, id, "spritesheet.webp"));
  }
  writeFileSync(join(folder, ".default-installed"), "");
  writeFileSync(join(folder, ".active.json"), JSON.stringify(ids.map((id) => [id, 0.7])));
}

const visibleWindows = (pid) => {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean).length;
  } catch {
    return 0; // none yet
  }
};

/** Fails the bench with the program's own words when it ended early. */
function watchExit(child, name) {
  let stderr = "";
  child.stderr?.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  child.once("exit", (code, signal) => {
    if (child.expectedExit) return;
    console.error(`pets cpu: ${name} ended (${signal ?? code}) in the middle of the bench:\n${stderr}`);
    process.exit(1);
  });
}

async function measurePair(count) {
  const { env, dataHome, cleanup } = freshAppEnv();
  seedPets(dataHome, count);
  // A key resets the display's idle time (pets fall asleep after five minutes without input; cats ignore keys);
  // the pointer rests above the pets' and the cats' ground.
  execFileSync("xdotool", ["mousemove", "960", "200", "key", "shift"]);
  const app = spawn("taskset", ["-c", cpus, automatedAppBinary, "--autostart"], { env, stdio: ["ignore", "ignore", "pipe"] });
  watchExit(app, "the app");
  const cats = Array.from({ length: count }, (_, i) => {
    // Positions are offsets from the pointer: the cats spread along the bottom of the screen.
    const dx = Math.round(-900 + (1800 * (i + 0.5)) / count);
    const cat = spawn("taskset", ["-c", cpus, onekoBinary, "-position", `${dx >= 0 ? "+" : ""}${dx}+780`], {
      stdio: ["ignore", "ignore", "pipe"],
    });
    watchExit(cat, "a cat");
    return cat;
  });
  const appRoots = () => [app.pid];
  const catRoots = () => cats.map((cat) => cat.pid);
  try {
    await until(() => visibleWindows(app.pid) >= count, 30000 + count * 1000, `the app's ${count} pet windows`);
    await sleep(4000); // pages loaded, the first animations played
    const runs = { app: [], oneko: [] };
    const groups = { app: appRoots, oneko: catRoots, x: () => Object.values(xPids) };
    const turn = async (who) => {
      signalTree(who === "app" ? catRoots() : appRoots(), "SIGSTOP");
      signalTree(who === "app" ? appRoots() : catRoots(), "SIGCONT");
      await sleep(turnSettleMs);
      return measureGroups(groups, measureMs);
    };
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? ["oneko", "app"] : ["app", "oneko"];
      for (const who of order) runs[who].push(await turn(who));
    }
    // The X side's own floor: both programs stopped.
    signalTree(appRoots(), "SIGSTOP");
    signalTree(catRoots(), "SIGSTOP");
    await sleep(turnSettleMs);
    const floor = (await measureGroups({ x: groups.x }, measureMs / 2)).x.percent;
    const own = (who) => median(runs[who].map((r) => r[who].percent));
    const withX = (who) => median(runs[who].map((r) => r[who].percent + Math.max(0, r.x.percent - floor)));
    const wakeups = (who) => median(runs[who].map((r) => r[who].wakeups));
    const xOf = (who) => median(runs[who].map((r) => r.x.percent - floor));
    return {
      count,
      app: { own: own("app"), withX: withX("app"), x: xOf("app"), wakeups: wakeups("app"), byName: runs.app.at(-1).app.byName },
      oneko: { own: own("oneko"), withX: withX("oneko"), x: xOf("oneko"), wakeups: wakeups("oneko") },
      xByName: runs.app.at(-1).x.byName,
      floor,
    };
  } finally {
    signalTree(appRoots(), "SIGCONT");
    signalTree(catRoots(), "SIGCONT");
    app.expectedExit = true;
    for (const cat of cats) {
      cat.expectedExit = true;
      // SIGKILL: a cat sleeping in its event wait does not always act on SIGTERM, and would keep the run alive.
      cat.kill("SIGKILL");
    }
    app.kill("SIGTERM");
    await cleanup();
  }
}

console.log(
  `CPU per animating pet ÷ one oneko cat, side by side (pinned to cores ${cpus}, ${rounds} interleaved rounds of ` +
    `${measureMs / 1000} s, medians; "with X": the X server's, window manager's and compositor's work each causes counted in)`,
);
for (const count of petCounts) {
  const r = await measurePair(count);
  const perPet = (v) => (v / count).toFixed(3);
  console.log(
    `  N = ${String(count).padStart(2)}: with X ${(r.app.withX / r.oneko.withX).toFixed(1)}× (goal ≤ ${goal}×), ` +
      `own processes ${(r.app.own / r.oneko.own).toFixed(1)}×; per pet ${perPet(r.app.withX)} % of a core ` +
      `(X side ${perPet(r.app.x)}), per cat ${perPet(r.oneko.withX)} % (X side ${perPet(r.oneko.x)}); ` +
      `wake-ups per pet ${(r.app.wakeups / count).toFixed(1)}/s, per cat ${(r.oneko.wakeups / count).toFixed(1)}/s`,
  );
  console.log(`          app [${breakdown(r.app.byName)}]; X side with the app [${breakdown(r.xByName)}], floor ${r.floor.toFixed(2)} %`);
}
