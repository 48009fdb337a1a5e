// Takes the screenshots of a pet made through the real app: the Create Pet form with a beagle's photo filled in, and
// the desktop once the finished pet is out on it. The app is the automated test build, driven by WebKitWebDriver,
// and the service the real one on loopback, so the pet is drawn by the maker from the photo.
//
//   scripts/run-under-xvfb --wm --compositor -- node docs/maker/app-screenshot.mjs [STYLE]
//
// Writes docs/maker/app-create-form.png, docs/maker/app-pet-on-desktop.png (the whole screen),
// docs/maker/app-pet-on-desktop-close.png (the pets on it at the size they are seen) and
// docs/maker/app-pet-over-time.png (the bottom of the screen every 2 s for half a minute, one moment a row, so its
// walks, sits and naps show).
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { DrivenApp, repoRoot, sleep, tool, until, windowGeometry } from "../../tests/e2e/lib/app.mjs";
import { KivroService } from "../../tests/e2e/lib/service.mjs";

const style = process.argv[2] ?? "Sticker";
const out = join(repoRoot, "docs", "maker");
const service = await KivroService.start();
const app = await DrivenApp.launch({ env: { KIVRO_TEST_SERVICE_URL: service.baseUrl } });
try {
  const run = (script, args = []) => app.session.execute(script, args);
  const click = (name) =>
    run(
      `const [name] = arguments;
       const button = [...document.querySelectorAll("button")]
         .find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === name);
       if (!button || button.disabled) return false;
       button.click();
       return true;`,
      [name],
    );
  const waitForText = (wanted, timeoutMs = 30000) =>
    until(async () => (await run("return document.body.textContent;")).includes(wanted), timeoutMs, `"${wanted}"`);

  await app.session.setTimeouts({ script: 60000 });
  await run(`localStorage.setItem("kivro.onboarding.completed", "1"); location.reload(); return true;`);
  await until(() => run(`return !!document.querySelector(".nav-create");`).catch(() => false), 30000, "the shell");
  await run(`document.querySelector(".nav-create").click(); return true;`);
  await waitForText("Add a photo, a name and a description to get started.");

  const photo = [...readFileSync(join(repoRoot, "tests", "service", "maker_photos", "real", "n02088364_beagle.jpg"))];
  await run(
    `const [bytes] = arguments;
     const input = document.querySelector("input[type=file]");
     const chosen = new DataTransfer();
     chosen.items.add(new File([new Uint8Array(bytes)], "beagle.jpg", { type: "image/jpeg" }));
     input.files = chosen.files;
     input.dispatchEvent(new Event("change", { bubbles: true }));
     return true;`,
    [photo],
  );
  await until(() => run(`return document.querySelector("img[alt='Your photo']")?.complete === true;`), 10000, "the photo");
  await run(
    `const fill = (element, value) => {
       element.value = value;
       element.dispatchEvent(new Event("input", { bubbles: true }));
     };
     fill(document.querySelector("input[placeholder=Biscuit]"), "Copper");
     fill(document.querySelector("textarea"), "Beagle with floppy brown ears and a sparkly collar");
     return true;`,
  );
  if (!(await click(style))) throw new Error(`no style button ${style}`);
  await waitForText(`Copper · ${style} style`);
  await run("document.activeElement?.blur(); return true;");
  await sleep(500);
  const main = await until(() => app.mainXWindow(), 10000, "the main X window");
  await tool("import", ["-window", String(main.id), join(out, "app-create-form.png")], app.env);

  if (!(await click("Create pet"))) throw new Error("Create pet is disabled");
  await waitForText("Ready! Saved to My Pets", 120000);
  const id = JSON.parse((await app.call("list_pets")).body).find((p) => p.name === "Copper")?.id;
  if (!id) throw new Error("the pet is not in the library");
  if (!(await click("Put on desktop"))) throw new Error("no Put on desktop button");
  await until(() => app.handleOf(`pet-${id}`), 30000, "the pet's window");
  // Let it land and go through a few idle frames.
  await sleep(4000);
  await tool("import", ["-window", "root", join(out, "app-pet-on-desktop.png")], app.env);
  // And close up, at the size a user sees: every pet window on the desktop (the default pet is out too).
  const pets = [];
  for (const window of await app.xWindows()) {
    if (window.title === "Kivro pet" && window.mapped) pets.push(await windowGeometry(window.id, app.env));
  }
  const left = Math.max(0, Math.min(...pets.map((g) => g.x)) - 40);
  const top = Math.max(0, Math.min(...pets.map((g) => g.y)) - 40);
  const right = Math.min(1920, Math.max(...pets.map((g) => g.x + g.width)) + 40);
  const bottom = Math.min(1080, Math.max(...pets.map((g) => g.y + g.height)));
  const crop = `${right - left}x${bottom - top}+${left}+${top}`;
  await tool("import", ["-window", "root", "-crop", crop, "+repage", join(out, "app-pet-on-desktop-close.png")], app.env);

  // Over time: the strip along the bottom of the screen where the pets walk.
  const moments = [];
  for (let i = 0; i < 15; i++) {
    const moment = join(out, `.moment-${i}.png`);
    await tool("import", ["-window", "root", "-crop", `1920x170+0+${bottom - 170}`, "+repage", moment], app.env);
    moments.push(moment);
    await sleep(2000);
  }
  await tool("convert", [...moments, "-append", "-resize", "50%", join(out, "app-pet-over-time.png")], app.env);
  await tool("rm", moments, app.env);
  console.log(`pet ${id} on the desktop; screenshots in ${out}`);
} finally {
  await app.quit();
  await service.stop();
}
