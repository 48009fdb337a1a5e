// Create Pet in Chromium against the real host logic (hostsim) and the real pet-making service on loopback: a
// photo file becomes a pet in My Pets and on the desktop; a HEIC and a CMYK JPEG go as they are and become pets;
// paste and drop fill the photo slot; the camera, with
// Chromium's fake capture device, counts down, takes a photo, and closes on Escape.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { until } from "./lib/app.mjs";
import { launchBrowser } from "./lib/browser.mjs";
import { HostSim, repoRoot } from "./lib/hostsim.mjs";
import { freePort, KivroService } from "./lib/service.mjs";

/** A one-frame Y4M video, dark on its left half and bright on its right: the fake camera's picture. */
function halfBrightVideo(width, height) {
  const luma = Buffer.alloc(width * height, 16);
  for (let y = 0; y < height; y++) luma.fill(235, y * width + width / 2, (y + 1) * width);
  const chroma = Buffer.alloc((width / 2) * (height / 2) * 2, 128);
  return Buffer.concat([Buffer.from(`YUV4MPEG2 W${width} H${height} F30:1 Ip A1:1 C420jpeg\nFRAME\n`), luma, chroma]);
}

/** Width and height from a JPEG's start-of-frame marker. */
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, "not a JPEG");
  let at = 2;
  while (at < bytes.length) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffcf && ![0xffc4, 0xffc8, 0xffcc].includes(marker)) {
      return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    }
    at += 2 + length;
  }
  throw new Error("no frame header in the JPEG");
}

describe("Create Pet with the real service", () => {
  let sim;
  let service;
  let browser;
  let page;
  let files;
  const toast = (text) => page.locator(".toast", { hasText: text });
  const slotTitle = () => page.locator(".photo-drop-title").textContent();
  const photo = () => page.getByRole("img", { name: "Your photo" });
  const openCreate = async () => {
    await page.locator(".nav-create").click();
    await page.getByRole("heading", { name: "Create Pet" }).waitFor();
  };

  before(async () => {
    files = mkdtempSync(join(tmpdir(), "kivro-create-"));
    // A big camera photo, and a small PNG.
    execFileSync("convert", ["-size", "4000x3000", "gradient:#ffb067-#86c8ff", "-quality", "92", join(files, "big.jpg")]);
    writeFileSync(join(files, "notes.txt"), "not a photo");
    writeFileSync(join(files, "camera.y4m"), halfBrightVideo(640, 480));
    writeFileSync(join(files, "broken.png"), "this is not a PNG");
    const port = await freePort();
    service = await KivroService.start({ allowOrigins: [`http://127.0.0.1:${port}`] });
    sim = await HostSim.start({ http: true, httpPort: port, service: service.baseUrl });
    await sim.waitFor((l) => l.lifecycle === "restored");
    await sim.call("hide_all_pets");
    browser = await launchBrowser({
      args: ["--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${join(files, "camera.y4m")}`],
    });
    await browser.context.grantPermissions(["camera"], { origin: sim.baseUrl });
    page = await browser.context.newPage();
    await page.setViewportSize({ width: 1040, height: 720 });
    await page.addInitScript(() => localStorage.setItem("kivro.onboarding.completed", "1"));
    await page.goto(`${sim.baseUrl}/index.html`);
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await sim?.stop();
    await service?.stop();
    if (files) rmSync(files, { recursive: true, force: true });
  });

  test("a photo file becomes a pet in My Pets and on the desktop", async () => {
    await openCreate();
    const summary = page.locator(".create-summary");
    const submit = page.getByRole("button", { name: "Create pet", exact: true });
    assert.equal(await summary.textContent(), "Add a photo, a name and a description to get started.");
    assert.equal(await submit.isDisabled(), true);

    await page.locator("input[type=file]").setInputFiles(join(files, "big.jpg"));
    await photo().waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("placeholder")), "Biscuit");
    await page.keyboard.type("Biscuit");
    assert.equal(await summary.textContent(), "Add a description to get started.");
    await page.getByPlaceholder("A chubby orange cat").fill("A round orange cat with a white chest");
    assert.equal(await page.locator(".field-count").textContent(), "37/400");
    await page.getByRole("radio", { name: "Sticker" }).click();
    assert.equal(await page.locator(".field-extra").nth(1).textContent(), "· flat, bold outlines");
    assert.equal(await summary.textContent(), "Biscuit · Sticker style · 10 animations · a few seconds");
    assert.equal(await submit.isDisabled(), false);

    // Ctrl+Enter from the description sends the form. What it sends is read as it leaves the page.
    await page.evaluate(() => {
      const send = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        if (init?.body instanceof FormData) {
          const parts = [];
          for (const [name, value] of init.body.entries()) {
            parts.push(
              typeof value === "string"
                ? { name, value }
                : { name, filename: value.name, type: value.type, bytes: [...new Uint8Array(await value.arrayBuffer())] },
            );
          }
          // Published whole: the test reads it as soon as it exists.
          window.__sent = parts;
        }
        return send(input, init);
      };
    });
    await page.getByPlaceholder("A chubby orange cat").press("Control+Enter");
    const sent = await until(() => page.evaluate(() => window.__sent), 10000, "the form to be sent");
    assert.deepEqual(
      sent.filter((p) => p.value !== undefined).map((p) => [p.name, p.value]),
      [["name", "Biscuit"], ["notes", "A round orange cat with a white chest"], ["style", "sticker"], ["quality", "medium"]],
    );
    const image = sent.find((p) => p.name === "image");
    assert.equal(image.filename, "photo");
    assert.equal(image.type, "image/jpeg");
    assert.deepEqual(jpegSize(Buffer.from(image.bytes)), { width: 1536, height: 1152 });

    await toast("Making Biscuit. It takes a few seconds.").waitFor();
    // The form is cleared but keeps its style; the job's card is there at once.
    assert.equal(await page.getByPlaceholder("Biscuit").inputValue(), "");
    assert.equal(await page.getByPlaceholder("A chubby orange cat").inputValue(), "");
    assert.equal(await slotTitle(), "Add a photo");
    assert.equal(await page.getByRole("radio", { name: "Sticker" }).getAttribute("aria-checked"), "true");
    const card = page.locator("article.job", { hasText: "Biscuit" });
    await card.waitFor();

    await card.getByText("Ready! Saved to My Pets").waitFor({ timeout: 30000 });
    assert.match(await card.getAttribute("class"), /is-ready/);
    // The letter tile gives way to the pet itself: the first idle frame of its installed sheet, drawn.
    const frame = card.locator(".job-thumb .job-thumb-frame");
    await frame.waitFor();
    assert.equal(await card.locator(".job-thumb").textContent(), "");
    const drawn = await frame.evaluate(async (element) => {
      const url = /url\("(.*)"\)/.exec(getComputedStyle(element).backgroundImage)?.[1];
      const image = new Image();
      image.src = url;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.naturalWidth;
      canvas.height = image.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      // The idle row is the first: how much of its first cell is opaque.
      const cell = context.getImageData(0, 0, 192, 208).data;
      let opaque = 0;
      for (let i = 3; i < cell.length; i += 4) opaque += cell[i] > 128 ? 1 : 0;
      return { url, opaque, width: element.offsetWidth, height: element.offsetHeight };
    });
    assert.match(drawn.url, /spritesheet\.webp/);
    assert.ok(drawn.opaque > 2000, `the idle frame holds the pet (${drawn.opaque} opaque pixels)`);
    assert.deepEqual([drawn.width, drawn.height], [45, 49]);
    assert.equal(await page.locator(".section-title").first().textContent(), "Recently made");
    assert.equal(await page.locator(".nav-count").count(), 0);
    const id = (await sim.call("list_pets")).find((p) => p.name === "Biscuit")?.id;
    assert.ok(id, "Biscuit is in the library");
    assert.deepEqual(await page.evaluate(() => localStorage.getItem("kivro.pendingJobs")), "[]");

    await card.getByRole("button", { name: "Put on desktop" }).click();
    await card.getByRole("button", { name: "On your desktop" }).waitFor();
    assert.equal(await card.getByRole("button", { name: "On your desktop" }).isDisabled(), true);
    await until(async () => (await sim.sim("windows")).some((w) => w.label === `pet-${id}`), 10000, "the pet's window");

    await card.getByRole("button", { name: "View" }).click();
    await page.getByRole("heading", { name: "My Pets" }).waitFor();
    await page.locator(".pet-card-name", { hasText: "Biscuit" }).waitFor();
  });

  test("a real HEIC and a real CMYK JPEG are sent as they are and become pets", async () => {
    await openCreate();
    const sent = [];
    await page.exposeFunction("__sentPhoto", (bytes) => sent.push(Buffer.from(bytes, "base64")));
    await page.evaluate(() => {
      const send = window.fetch.bind(window);
      window.fetch = async (input, init) => {
        const image = init?.body instanceof FormData ? init.body.get("image") : null;
        if (image instanceof Blob) {
          const bytes = new Uint8Array(await image.arrayBuffer());
          await window.__sentPhoto(btoa(String.fromCharCode(...bytes)));
        }
        return send(input, init);
      };
    });
    const photos = join(repoRoot, "tests", "service", "maker_photos");
    for (const [file, name] of [["chelsea.heic", "Heidi"], ["chelsea-cmyk.jpg", "Cymbal"]]) {
      await page.locator("input[type=file]").setInputFiles(join(photos, file));
      await photo().waitFor();
      // Chromium cannot show a HEIC: its slot says it has the photo instead of showing a broken picture.
      const heic = file.endsWith(".heic");
      assert.equal(await page.locator("img.photo-slot-image").count(), heic ? 0 : 1, file);
      assert.equal(await page.getByText("Photo added").count(), heic ? 1 : 0, file);
      await page.getByPlaceholder("Biscuit").fill(name);
      await page.getByPlaceholder("A chubby orange cat").fill("A grey tabby cat");
      await page.getByRole("button", { name: "Create pet", exact: true }).click();
      await toast(`Making ${name}.`).waitFor();
      assert.ok(sent.at(-1).equals(readFileSync(join(photos, file))), `${file} is sent byte for byte`);
      const card = page.locator("article.job", { hasText: name });
      await card.getByText("Ready! Saved to My Pets").waitFor({ timeout: 30000 });
    }
    assert.equal(sent.length, 2);
  });

  test("paste and drop fill the photo slot; text and files of other kinds do not", async () => {
    await openCreate();
    // Ctrl+Enter on an empty form names the first thing missing, and only that.
    await page.getByPlaceholder("Biscuit").press("Control+Enter");
    await toast("Add a photo of your pet.").waitFor();
    assert.deepEqual(await page.locator(".toast-error").allTextContents(), ["Add a photo of your pet."]);

    const png = readFileSync(join(repoRoot, "assets", "logo.png")).toString("base64");
    const paste = (kind) =>
      page.evaluate(
        ({ kind, png }) => {
          const data = new DataTransfer();
          if (kind === "text") data.setData("text/plain", "just words");
          else data.items.add(new File([Uint8Array.from(atob(png), (c) => c.charCodeAt(0))], "clip.png", { type: "image/png" }));
          const event = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
          document.querySelector(".page").dispatchEvent(event);
          return event.defaultPrevented;
        },
        { kind, png },
      );
    assert.equal(await paste("text"), false);
    assert.equal(await photo().count(), 0);
    assert.equal(await paste("image"), true);
    await photo().waitFor();
    await page.getByRole("button", { name: "Remove photo" }).click();
    assert.equal(await slotTitle(), "Add a photo");

    const drag = async (type, fileName, mime) => {
      const data = await page.evaluateHandle(
        ({ fileName, mime, png }) => {
          const transfer = new DataTransfer();
          const bytes = mime === "image/png" ? Uint8Array.from(atob(png), (c) => c.charCodeAt(0)) : new TextEncoder().encode("words");
          transfer.items.add(new File([bytes], fileName, { type: mime }));
          return transfer;
        },
        { fileName, mime, png },
      );
      await page.locator(".photo-slot").dispatchEvent(type, { dataTransfer: data });
    };
    await drag("dragenter", "notes.txt", "text/plain");
    await drag("dragover", "notes.txt", "text/plain");
    assert.equal(await slotTitle(), "Drop it!");
    await drag("drop", "notes.txt", "text/plain");
    await toast("That isn't a photo. Drop a JPEG, PNG, or HEIC image.").waitFor();
    assert.equal(await slotTitle(), "Add a photo");
    await drag("drop", "cat.png", "image/png");
    await photo().waitFor();

    // A chosen file of another kind is refused; one that does not decode leaves the photo there is.
    const before = await photo().getAttribute("src");
    await page.locator("input[type=file]").setInputFiles(join(files, "notes.txt"));
    await toast("That file isn't a photo. Pick a JPEG, PNG, or HEIC image.").waitFor();
    await page.locator("input[type=file]").setInputFiles(join(files, "broken.png"));
    await toast("Kivro couldn't open that photo. Try a JPEG or PNG.").waitFor();
    assert.equal(await photo().getAttribute("src"), before);
  });

  test("the camera counts down from 3, takes a mirrored photo of the view's shape, and closes on Escape", async () => {
    await openCreate();
    if (await photo().count()) await page.getByRole("button", { name: "Remove photo" }).click();
    // Keeps every stream the page is given, to see that the view stops them.
    await page.evaluate(() => {
      window.__streams = [];
      const ask = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      navigator.mediaDevices.getUserMedia = async (constraints) => {
        const stream = await ask(constraints);
        window.__streams.push({ constraints, stream });
        return stream;
      };
    });
    await page.getByRole("button", { name: "Camera", exact: true }).click();
    const camera = page.getByRole("dialog", { name: "Take a photo" });
    await camera.waitFor();
    const shutter = camera.getByRole("button", { name: /^Take photo/ });
    await until(async () => !(await shutter.isDisabled()), 10000, "the camera to start");
    assert.equal(await camera.getByText("Starting camera…").count(), 0);

    const timer = camera.getByRole("button", { name: "3s timer off" });
    await timer.click();
    assert.equal(await camera.getByRole("button", { name: "3s timer on" }).getAttribute("aria-pressed"), "true");
    assert.equal(await shutter.getAttribute("aria-label"), "Take photo in 3 seconds");
    const box = await camera.locator(".camera-view").evaluate((e) => ({ width: e.clientWidth, height: e.clientHeight }));

    // Each number of the countdown, with the time it first showed.
    await page.evaluate(() => {
      window.__counts = [];
      new MutationObserver(() => {
        const shown = document.querySelector(".camera-count")?.textContent ?? null;
        if (shown && window.__counts.at(-1)?.n !== shown) window.__counts.push({ n: shown, at: performance.now() });
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.keyboard.press("Space");
    await photo().waitFor({ timeout: 10000 });
    assert.equal(await camera.count(), 0);
    const counts = await page.evaluate(() => window.__counts);
    assert.deepEqual(counts.map((c) => c.n), ["3", "2", "1"]);
    for (let i = 1; i < counts.length; i++) {
      const gap = counts[i].at - counts[i - 1].at;
      // One step a second: never early, and not two steps at once on a busy machine.
      assert.ok(gap > 800 && gap < 3000, `the countdown stepped after ${gap} ms`);
    }
    // The photo has the view's shape and is the mirror image of the camera's picture: bright on the left.
    const taken = await photo().evaluate((img) => {
      const canvas = document.createElement("canvas");
      canvas.width = img.naturalWidth;
      canvas.height = img.naturalHeight;
      const context = canvas.getContext("2d");
      context.drawImage(img, 0, 0);
      const light = (x) => context.getImageData(x, canvas.height / 2, 1, 1).data[0];
      return { width: img.naturalWidth, height: img.naturalHeight, left: light(10), right: light(canvas.width - 10) };
    });
    assert.ok(Math.abs(taken.width / taken.height - box.width / box.height) < 0.02, JSON.stringify({ taken, box }));
    assert.ok(taken.left > 200 && taken.right < 60, JSON.stringify(taken));

    // Escape during a countdown closes the camera without a photo.
    const kept = await photo().getAttribute("src");
    await page.getByRole("button", { name: "Retake with camera" }).click();
    await camera.waitFor();
    await until(async () => !(await shutter.isDisabled()), 10000, "the camera to start");
    await camera.getByRole("button", { name: "3s timer off" }).click();
    await shutter.click();
    await camera.locator(".camera-count").waitFor();
    await page.keyboard.press("Escape");
    await camera.waitFor({ state: "detached" });
    await page.waitForTimeout(3500);
    assert.equal(await photo().getAttribute("src"), kept);
    // The view asked for video alone, ideally 1920 × 1080, and every track stopped with it.
    const streams = await page.evaluate(() =>
      window.__streams.map(({ constraints, stream }) => ({ constraints, states: stream.getTracks().map((t) => `${t.kind} ${t.readyState}`) })),
    );
    assert.equal(streams.length, 2);
    for (const { constraints, states } of streams) {
      assert.deepEqual(constraints, { video: { width: { ideal: 1920 }, height: { ideal: 1080 } }, audio: false });
      assert.deepEqual(states, ["video ended"]);
    }

    // Without the permission the view says so, and "Back" closes it.
    await browser.context.clearPermissions();
    await page.getByRole("button", { name: "Retake with camera" }).click();
    await camera
      .getByText("Kivro isn't allowed to use the camera. Turn it on in System Settings → Privacy & Security → Camera, or use Upload.")
      .waitFor();
    assert.equal(await camera.locator(".camera-bar").count(), 0);
    await camera.getByRole("button", { name: "Back" }).click();
    await camera.waitFor({ state: "detached" });
  });
});
