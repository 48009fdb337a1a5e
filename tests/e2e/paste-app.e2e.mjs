// Pasting into Create Pet in the real app under Xvfb, with a real X clipboard (xclip holds it) and real keys
// (xdotool through XTEST): a PNG pasted with the focus on the page and a JPEG pasted in the Name field become the
// photo; text pasted in the Name field goes into the field and leaves the photo as it is.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, repoRoot, sleep, tool, until } from "./lib/app.mjs";
import { privateDisplay } from "./lib/display.mjs";
import { KivroService } from "./lib/service.mjs";

const testTimeout = { timeout: 180000 };
const photos = join(repoRoot, "tests", "service", "maker_photos");

// Keys go to the window with the focus, and the clipboard is the display's: this suite has a display of its own.
const display = await privateDisplay();
process.env.DISPLAY = display.display;
process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
after(() => display.stop());

describe("pasting a photo in the real app", () => {
  /** @type {DrivenApp} */
  let app;
  let service;
  /** The xclip that owns the clipboard now. */
  let holder;
  const run = (script, args = []) => app.session.execute(script, args);

  /** Puts `content` on the clipboard as `type`: a file's bytes, or text given as `{ text }`. */
  const copy = async (type, content) => {
    holder?.kill();
    const args = ["-quiet", "-selection", "clipboard", "-t", type];
    holder = spawn("xclip", typeof content === "string" ? [...args, "-i", content] : args, {
      env: app.env,
      stdio: [typeof content === "string" ? "ignore" : "pipe", "ignore", "ignore"],
    });
    if (typeof content !== "string") holder.stdin.end(content.text);
    await until(async () => (await tool("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], app.env).catch(() => ""))
      .split("\n").includes(type), 5000, `${type} on the clipboard`);
  };
  const pasteKeys = () => tool("xdotool", ["key", "--clearmodifiers", "ctrl+v"], app.env);
  /** The photo slot's picture, once it has loaded: its natural size, else null. */
  const photoSize = () =>
    run(`const image = document.querySelector("img[alt='Your photo']");
         return image?.complete && image.naturalWidth ? [image.naturalWidth, image.naturalHeight] : null;`);
  const nameField = `document.querySelector("input[placeholder=Biscuit]")`;

  before(async () => {
    service = await KivroService.start({});
    app = await DrivenApp.launch({ env: { KIVRO_TEST_SERVICE_URL: service.baseUrl } });
    await app.skipWelcome();
    await run(`document.querySelector(".nav-create").click(); return true;`);
    await until(() => run(`return !!${nameField};`), 10000, "Create Pet");
    const main = await until(() => app.mainXWindow(), 10000, "the main X window");
    await tool("xdotool", ["windowactivate", "--sync", String(main.id)], app.env);
  }, testTimeout);
  after(async () => {
    holder?.kill();
    await app?.quit();
    await service?.stop();
  }, testTimeout);

  test("a PNG pasted on the page and a JPEG pasted in the Name field become the photo; text goes in the field", testTimeout, async () => {
    await copy("image/png", join(photos, "chelsea.png"));
    await run(`document.activeElement?.blur(); return true;`);
    await pasteKeys();
    assert.deepEqual(await until(photoSize, 10000, "the pasted PNG"), [451, 300]);
    // Taking a photo in moves the focus to the Name field.
    assert.equal(await run(`return document.activeElement === ${nameField};`), true);

    await run(`[...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Remove photo").click(); return true;`);
    await until(async () => (await photoSize()) === null, 5000, "the photo to go");
    await copy("image/jpeg", join(photos, "real", "n02124075_Egyptian_cat.jpg"));
    await run(`${nameField}.focus(); return true;`);
    await pasteKeys();
    assert.deepEqual(await until(photoSize, 10000, "the pasted JPEG"), [335, 500]);
    assert.equal(await run(`return ${nameField}.value;`), "");

    await copy("UTF8_STRING", { text: "Biscuit" });
    await run(`${nameField}.focus(); return true;`);
    await pasteKeys();
    await until(async () => (await run(`return ${nameField}.value;`)) === "Biscuit", 5000, "the pasted name");
    await sleep(500);
    assert.deepEqual(await photoSize(), [335, 500]);
  });
});
