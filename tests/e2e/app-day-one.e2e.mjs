// What a new user does on the first day, in the real app under Xvfb: adding their own sound (the file picker's
// `File`, a `Blob`, bytes), hearing it when petting the pet (no click), making a pet bigger and smaller again,
// finding the app by its name and icon, and quitting where no tray shows the icon.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { DrivenApp, freshAppEnv, launchPlain, processAlive, sleep, tool, until, windowGeometry } from "./lib/app.mjs";
import { petXWindows } from "./lib/pet-window.mjs";
import { privateDisplay } from "./lib/display.mjs";
import { WindowPixels } from "./lib/pixels.mjs";

const testTimeout = { timeout: 120000 };

// The suite drives the pointer, which is one per display: it takes a private display of its own, so that suites
// running at the same time neither move it nor put their windows where the pet stands.
const display = await privateDisplay();
process.env.DISPLAY = display.display;
process.env.DBUS_SESSION_BUS_ADDRESS = display.bus;
after(() => display.stop());

/** A short, audible WAV: 16-bit mono PCM, a 440 Hz tone of `ms` milliseconds. */
function toneWav(ms = 400, rate = 8000) {
  const samples = Math.round((rate * ms) / 1000);
  const bytes = Buffer.alloc(44 + samples * 2);
  bytes.write("RIFF", 0);
  bytes.writeUInt32LE(36 + samples * 2, 4);
  bytes.write("WAVEfmt ", 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(rate, 24);
  bytes.writeUInt32LE(rate * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write("data", 36);
  bytes.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i++) bytes.writeInt16LE(Math.round(12000 * Math.sin((2 * Math.PI * 440 * i) / rate)), 44 + i * 2);
  return bytes;
}

describe("the real app on the first day", () => {
  /** @type {DrivenApp} */
  let app;
  let mainHandle;

  before(async () => {
    app = await DrivenApp.launch();
    mainHandle = await app.session.windowHandle();
    await app.session.setTimeouts({ script: 30000 });
  }, testTimeout);
  after(async () => {
    await app?.quit();
  }, testTimeout);

  test("the welcome's Continue, pressed with the pointer, leaves nothing of itself beside Get started", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const main = await until(() => app.mainXWindow(), 20000, "the main window");
    const rectOf = (label) =>
      app.session.execute(
        `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim().startsWith(arguments[0]));
         if (!b) return null;
         const r = b.getBoundingClientRect();
         return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`,
        [label],
      );
    const go = await until(() => rectOf("Continue"), 20000, "the welcome's Continue");
    // Hovered, the button is lifted with a deeper shadow; it is then pressed and the step it stood on goes away.
    await tool("xdotool", ["mousemove", "--window", String(main.id), String(Math.round(go.left + go.width / 2)),
      String(Math.round(go.top + go.height / 2))], app.env);
    await sleep(400);
    await tool("xdotool", ["click", "1"], app.env);
    const start = await until(() => rectOf("Get started"), 10000, "the second step's Get started");
    await sleep(800);

    // Beside the disabled Get started (no shadow) is only the page's paper, as it is a little further out.
    const reader = new WindowPixels(app.env);
    try {
      const shot = await reader.capture(main.id);
      assert.ok(!shot.error, shot.error);
      const at = (x, y) => shot.rgba.subarray((y * shot.width + x) * 4, (y * shot.width + x) * 4 + 3);
      const right = Math.ceil(start.right);
      const paper = at(right + 24, Math.round(start.top + start.height / 2));
      const marks = [];
      for (let y = Math.floor(start.top); y < Math.ceil(start.bottom) + 4; y++) {
        for (let x = right; x < right + 6; x++) {
          const pixel = at(x, y);
          if (pixel.some((v, i) => Math.abs(v - paper[i]) > 24)) marks.push(`(${x}, ${y}) ${[...pixel]}`);
        }
      }
      assert.deepEqual(marks.slice(0, 6), [], `${marks.length} pixels beside Get started differ from the paper ${[...paper]}`);
    } finally {
      reader.close();
      await tool("xdotool", ["mousemove", "5", "5"], app.env);
    }
  });

  test("a sound sent as a File, a Blob or bytes, by fetch or XHR, is saved, and the app lives on", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const wav = [...toneWav()];
    const saved = await app.session.executeAsync(
      `const [bytes, done] = arguments;
       const data = new Uint8Array(bytes);
       const bodies = {
         arrayBuffer: data.buffer,
         blob: new Blob([data]),
         file: new File([data], "purr.wav", { type: "audio/wav" }),
       };
       const headers = { "content-type": "application/octet-stream", "x-sound-key": "hover", "x-sound-ext": "wav" };
       const viaXhr = (body) => new Promise((resolve) => {
         const xhr = new XMLHttpRequest();
         xhr.open("POST", "/ipc/save_sound");
         for (const [name, value] of Object.entries(headers)) xhr.setRequestHeader(name, value);
         xhr.onloadend = () => resolve({ status: xhr.status, body: xhr.responseText });
         xhr.send(body);
       });
       (async () => {
         const answers = {};
         for (const [kind, body] of Object.entries(bodies)) {
           const r = await fetch("/ipc/save_sound", { method: "POST", body, headers });
           answers[kind] = { status: r.status, body: await r.text() };
         }
         answers.fileByXhr = await viaXhr(bodies.file);
         answers.request = await fetch(new Request("/ipc/save_sound", { method: "POST", body: bodies.blob, headers }))
           .then(async (r) => ({ status: r.status, body: await r.text() }));
         done(answers);
       })().catch((e) => done({ error: String(e) }));`,
      [wav],
    );
    assert.ok(processAlive(app.pid), "the app died while saving a sound");
    for (const kind of ["arrayBuffer", "blob", "file", "fileByXhr", "request"]) {
      assert.equal(saved[kind]?.status, 200, `${kind}: ${JSON.stringify(saved)}`);
      assert.match(JSON.parse(saved[kind].body), /\/sounds\/.+\.wav$/, kind);
    }
  });

  test("a file named like a sound that holds none is refused with the host's text, and nothing is stored", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const answer = await app.session.executeAsync(
      `const done = arguments[0];
       const file = new File([new TextEncoder().encode("meeting notes, not a purr")], "purr.wav", { type: "audio/wav" });
       fetch("/ipc/save_sound", { method: "POST", body: file,
         headers: { "content-type": "application/octet-stream", "x-sound-key": "drop", "x-sound-ext": "wav" } })
         .then(async (r) => done({ status: r.status, body: await r.text() }));`,
    );
    assert.notEqual(answer.status, 200);
    assert.equal(answer.body, "That file isn't a sound Kivro can play. Pick an MP3, WAV, M4A, OGG, or FLAC file.");
    const sounds = join(app.env.XDG_DATA_HOME, "com.dovrelanta.kivro", "sounds");
    assert.deepEqual(readdirSync(sounds).filter((name) => name.startsWith("drop-")), []);
  });

  test("a saved WAV plays when the pet is petted, with no click", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const answer = await app.session.executeAsync(
      `const [bytes, done] = arguments;
       fetch("/ipc/save_sound", { method: "POST", body: new Uint8Array(bytes),
         headers: { "content-type": "application/octet-stream", "x-sound-key": "hover", "x-sound-ext": "wav", "x-sound-pet": "kivro" } })
         .then(async (r) => done({ status: r.status, body: await r.text() }));`,
      [[...toneWav(600)]],
    );
    assert.equal(answer.status, 200, answer.body);
    const path = JSON.parse(answer.body);
    // The pet's own sound for petting is the user's file (what the pet's page reads at every sound).
    // The pet stays where it stands, so the rubbing below finds it.
    await app.session.execute(
      `localStorage.setItem("kivro.petVoices", JSON.stringify({ kivro: { sounds: { hover: "custom" },
         customSounds: { hover: { path: arguments[0], name: "Purr" } } } }));
       localStorage.setItem("kivro.settings", JSON.stringify({ wander: false }));`,
      [path],
    );

    const pet = await until(() => app.handleOf("pet-kivro"), 20000, "the default pet's window");
    await app.session.switchToWindow(pet);
    // Nothing has been pressed in the pet's window: its audio still starts (a gesture-bound context never would).
    const started = await app.session.executeAsync(
      `const done = arguments[0];
       const context = new AudioContext();
       const deadline = performance.now() + 5000;
       const check = () => {
         if (context.state === "running" || performance.now() > deadline) {
           done(context.state);
           void context.close();
         } else setTimeout(check, 50);
       };
       check();`,
    );
    assert.equal(started, "running", "an audio context of the pet's page runs without a press");
    // Every decoded sound the page starts reports its length and whether it played to its end.
    await app.session.execute(`
      window.__played = [];
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        const entry = { duration: this.buffer ? this.buffer.duration : 0, ended: false };
        window.__played.push(entry);
        this.addEventListener("ended", () => (entry.ended = true));
        return start.apply(this, args);
      };`);

    const [petWindow] = await until(async () => {
      const ids = await petXWindows(app.pid, app.env);
      return ids.length > 0 && ids;
    }, 20000, "the pet's X window");
    // Rub the cursor left and right over the pet, the way a user pets it, until it reacts with the sound.
    const played = await until(async () => {
      const g = await windowGeometry(petWindow, app.env);
      const y = g.y + Math.round(g.height * 0.75);
      const chain = ["mousemove", String(g.x + g.width / 2), String(y), "sleep", "0.1"];
      for (let turn = 0; turn < 8; turn++) {
        // Slow enough that a busy page does not merge a move with the next one into no turn at all.
        chain.push("mousemove", String(Math.round(g.x + g.width / 2 + (turn % 2 ? 30 : -30))), String(y), "sleep", "0.15");
      }
      await tool("xdotool", chain, app.env);
      await tool("xdotool", ["mousemove", "5", "5", "sleep", "0.3"], app.env);
      const entries = await app.session.execute("return window.__played;");
      return entries.find((e) => Math.abs(e.duration - 0.6) < 0.01);
    }, 45000, "the pet to play its petting sound");
    const mine = await until(async () => {
      const entries = await app.session.execute("return window.__played;");
      return entries.find((e) => Math.abs(e.duration - 0.6) < 0.01 && e.ended);
    }, 10000, "the sound to play to its end").catch(() => played);
    assert.equal(mine.ended, true, JSON.stringify(mine));
  });

  test("a pet grows with its size and shrinks back, standing where it stood", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    const [petWindow] = await until(async () => {
      const ids = await petXWindows(app.pid, app.env);
      return ids.length > 0 && ids;
    }, 20000, "the pet's X window");
    const sizes = [
      [1.5, 288, 405],
      [0.5, 140, 154],
      [1, 192, 270],
      [0.7, 140, 196],
    ];
    let bottomCentre;
    for (const [scale, width, height] of sizes) {
      const shown = await app.call("show_pet", JSON.stringify({ id: "kivro", scale }));
      assert.equal(shown.status, 200, shown.body);
      const now = await until(async () => {
        const g = await windowGeometry(petWindow, app.env);
        return g.width === width && g.height === height && g;
      }, 10000, `the pet window at ${scale} to be ${width} × ${height}`).catch(async (error) => {
        error.message += ` (it is ${JSON.stringify(await windowGeometry(petWindow, app.env))})`;
        throw error;
      });
      let settledGeometry = now;
      if (!bottomCentre) {
        // The first size gives the reference: taken once two readings a moment apart agree.
        settledGeometry = await until(async () => {
          const before = await windowGeometry(petWindow, app.env);
          await new Promise((resolve) => setTimeout(resolve, 300));
          const after = await windowGeometry(petWindow, app.env);
          return JSON.stringify(before) === JSON.stringify(after) && after;
        }, 5000, "the pet window to come to rest");
      } else {
        // Window managers may report a move a step late: wait for it before judging.
        const settled = await until(async () => {
          const g = await windowGeometry(petWindow, app.env);
          return Math.abs(g.x + g.width / 2 - bottomCentre.x) <= 1 && g.y + g.height === bottomCentre.bottom && g;
        }, 5000, "the pet to keep its bottom centre").catch(() => null);
        const last = settled || (await windowGeometry(petWindow, app.env));
        assert.ok(settled, `at ${scale}: ${JSON.stringify({ resized: now, last, bottomCentre })}`);
        settledGeometry = settled;
      }
      // The window may take its new size a moment before its new place: the next step is judged from where it
      // came to rest, not from the first reading of the new size.
      bottomCentre = { x: settledGeometry.x + settledGeometry.width / 2, bottom: settledGeometry.y + settledGeometry.height };
    }
  });

  test("where no tray shows the icon, the main page learns so and can quit the app with code 0", testTimeout, async () => {
    await app.session.switchToWindow(mainHandle);
    // The test display has no tray host; the indicator's reading settles within a few seconds of start.
    const visible = await until(async () => {
      const answer = await app.call("tray_visible");
      return answer.status === 200 && JSON.parse(answer.body) === false;
    }, 10000, "tray_visible to answer false").catch(() => false);
    assert.ok(visible, "tray_visible answers false on a display without a tray host");

    // The app ends as it answers, so the answer may never reach the driver: the call is only sent.
    await app.session
      .execute(`fetch("/ipc/quit_app", { method: "POST", headers: { "content-type": "application/json" }, body: "{}" }); return true;`)
      .catch(() => undefined);
    await until(() => !processAlive(app.pid), 10000, "the app to end");
  });
});

const a11y = join(import.meta.dirname, "lib", "a11y.py");

describe("the build users get", () => {
  test("opens the system's file chooser from Add file on a pet's sounds", testTimeout, async () => {
    const { env, cleanup } = freshAppEnv();
    // The accessibility bridge is how this test reaches the page, as assistive tools do.
    delete env.NO_AT_BRIDGE;
    const launched = launchPlain(env);
    try {
      await tool("/usr/bin/python3", [a11y, "kivro",
        "press:push button:Continue", "press:radio button:Friend", "press:push button:Get started",
        "press:push button:Kivro", "press:push button:Sounds Same as Settings", "press:push button:Add file",
        "wait:file chooser:Select File"], env, 90000);
      const dialog = await until(async () => {
        const found = await tool("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(launched.child.pid), "--name", "^Select File$"], env)
          .catch(() => "");
        return found.split("\n").filter(Boolean)[0];
      }, 10000, "the file chooser's window on screen");
      const type = await tool("xprop", ["-id", dialog, "_NET_WM_WINDOW_TYPE"], env);
      assert.match(type, /_NET_WM_WINDOW_TYPE_DIALOG/);
    } finally {
      launched.child.kill("SIGKILL");
      await cleanup();
    }
  });

  test("names its main window after the app, with its class and icon", testTimeout, async () => {
    const { env, cleanup } = freshAppEnv();
    const launched = launchPlain(env);
    try {
      const id = await until(async () => {
        const found = await tool("xdotool", ["search", "--all", "--onlyvisible", "--pid", String(launched.child.pid), "--class", "^Kivro$"], env)
          .catch(() => "");
        for (const candidate of found.split("\n").filter(Boolean)) {
          const type = await tool("xprop", ["-id", candidate, "_NET_WM_WINDOW_TYPE"], env).catch(() => "");
          if (/_NET_WM_WINDOW_TYPE_NORMAL/.test(type)) return candidate;
        }
        return undefined;
      }, 60000, "the main window").catch((error) => {
        error.message += `\n${launched.log()}`;
        throw error;
      });
      const props = await tool("xprop", ["-id", id, "WM_NAME", "_NET_WM_NAME", "WM_CLASS", "_NET_WM_ICON"], env);
      assert.match(props, /^WM_NAME\(\w+\) = "Kivro"$/m);
      assert.match(props, /^_NET_WM_NAME\(UTF8_STRING\) = "Kivro"$/m);
      assert.match(props, /^WM_CLASS\(STRING\) = "kivro", "Kivro"$/m);
      assert.match(props, /^_NET_WM_ICON\(CARDINAL\) = /m, "the window carries an icon");

    } finally {
      launched.child.kill("SIGKILL");
      await cleanup();
    }
  });
});
