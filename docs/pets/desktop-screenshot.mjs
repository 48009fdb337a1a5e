// Screenshots of pets on the desktop as the user sees them: the default pet three times, at 50 %, 100 % and 150 %,
// their frames drawn by the windows' sprite layers, two of them waving with their speech bubble and the largest
// with its menu open. The app is the automated test build; the pointer is driven with xdotool.
//
//   scripts/run-under-xvfb --wm --compositor -- node docs/pets/desktop-screenshot.mjs
//
// Writes docs/pets/desktop-pets.png (the pets and the desktop around them) and docs/pets/desktop-pets-close.png
// (the same at twice the size, as on a screen at scale 2).
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DrivenApp, freshAppEnv, repoRoot, requestClose, sleep, tool, until, windowGeometry, workArea } from "../../tests/e2e/lib/app.mjs";

const out = join(repoRoot, "docs", "pets");
const scales = { "kivro-half": 0.5, "kivro-whole": 1, "kivro-large": 1.5 };

const { env: seeded, dataHome, cleanup } = freshAppEnv();
const pets = join(dataHome, "com.dovrelanta.kivro", "pets");
for (const id of Object.keys(scales)) {
  mkdirSync(join(pets, id), { recursive: true });
  const manifest = JSON.parse(readFileSync(join(repoRoot, "assets", "default-pet", "pet.json"), "utf8"));
  writeFileSync(join(pets, id, "pet.json"), JSON.stringify({ ...manifest, id }, null, 2));
  copyFileSync(join(repoRoot, "assets", "default-pet", "spritesheet.webp"), join(pets, id, "spritesheet.webp"));
}
writeFileSync(join(pets, ".default-installed"), "");
writeFileSync(join(pets, ".active.json"), JSON.stringify(Object.entries(scales)));

const app = await DrivenApp.launch({ env: { XDG_DATA_HOME: seeded.XDG_DATA_HOME } });
try {
  const env = app.env;
  // Pets keep to where they stand, so that the shot finds them where they were placed.
  await app.session.execute(`localStorage.setItem("kivro.settings", JSON.stringify({ wander: false })); return true;`);
  const windows = await until(async () => {
    const found = await tool("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(app.pid), "--name", "^Kivro pet$"], env)
      .catch(() => "");
    const ids = found.split("\n").filter(Boolean);
    return ids.length === 3 && ids;
  }, 30000, "the three pet windows");
  // The main window goes (closed as its title bar's button does), so that the desktop behind the pets shows.
  const main = await until(() => app.mainXWindow(), 15000, "the main window");
  await requestClose(main.id, env);
  await sleep(3000);
  // Side by side near the left of the screen, each standing on the bottom of the work area as before.
  let x = 200;
  for (const id of windows) {
    const g = await windowGeometry(id, env);
    await tool("xdotool", ["windowmove", id, String(x), String(g.y)], env);
    x += g.width + 30;
  }
  await sleep(1500);
  const geometry = await Promise.all(windows.map((id) => windowGeometry(id, env)));
  const byWidth = windows.map((id, i) => ({ id, ...geometry[i] })).sort((a, b) => a.width - b.width);
  const [half, whole, large] = byWidth;
  const scaleOf = new Map([[half, 0.5], [whole, 1], [large, 1.5]]);
  const onSprite = (pet) => {
    const s = scaleOf.get(pet);
    return [Math.round(pet.x + pet.width / 2), Math.round(pet.y + pet.height - 208 * s * 0.5)];
  };
  const pointer = (...args) => tool("xdotool", args.map(String), env);

  /** Waits until the page of pet `id` shows `selector`. */
  const shows = async (id, selector) => {
    const handle = await app.handleOf(`pet-${id}`);
    await app.session.switchToWindow(handle);
    await until(() => app.session.execute(`return document.querySelector(${JSON.stringify(selector)}) !== null;`),
      5000, `${selector} of ${id}`);
  };
  await pointer("mousemove", ...onSprite(half), "click", "1");
  await pointer("mousemove", ...onSprite(whole), "click", "1");
  await shows("kivro-half", "#bubble.show");
  await shows("kivro-whole", "#bubble.show");
  await pointer("mousemove", ...onSprite(large), "click", "3");
  await shows("kivro-large", "#menu.show");
  await sleep(300);

  const area = await workArea(env);
  const left = Math.max(area.x, Math.min(...byWidth.map((p) => p.x)) - 40);
  const right = Math.min(area.x + area.width, Math.max(...byWidth.map((p) => p.x + p.width)) + 40);
  const top = Math.max(area.y, Math.min(...byWidth.map((p) => p.y)) - 30);
  const bottom = area.y + area.height;
  const file = join(out, "desktop-pets.png");
  await tool("import", ["-window", "root", "-crop", `${right - left}x${bottom - top}+${left}+${top}`, "+repage", file], env);
  await tool("convert", [file, "-scale", "200%", join(out, "desktop-pets-close.png")], env);
  console.log(`wrote ${file} and desktop-pets-close.png`);
} finally {
  await app.quit();
  cleanup();
}
