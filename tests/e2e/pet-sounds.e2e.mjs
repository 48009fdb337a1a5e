// The synthesized sounds, rendered for real in Chromium: every recipe offline, and the page player live, with
// its output recorded (see tests/pages/shared/sound-harness.html).
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { createServer } from "vite";
import { launchBrowser } from "./lib/browser.mjs";
import { repoRoot } from "./lib/hostsim.mjs";

describe("pet sounds in Chromium", () => {
  let server;
  let browser;
  let harnessUrl;

  before(async () => {
    server = await createServer({
      root: repoRoot,
      configFile: false,
      logLevel: "error",
      server: { host: "127.0.0.1", port: 0, hmr: false },
    });
    await server.listen();
    harnessUrl = `http://127.0.0.1:${server.httpServer.address().port}/tests/pages/shared/sound-harness.html`;
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openHarness() {
    const page = await browser.context.newPage();
    const warnings = [];
    page.on("console", (message) => {
      if (message.type() === "warning") warnings.push(message.text());
    });
    await page.goto(harnessUrl);
    await page.waitForFunction(() => window.harnessReady === true);
    await page.evaluate(() => {
      localStorage.clear();
      window.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
      /** The loudest block heard between two audio times. */
      window.loudest = (context, from, to) =>
        context.blocks.filter(([at]) => at >= from && at <= to).reduce((peak, [, level]) => Math.max(peak, level), 0);
      /** Audio time of the first block after `from` above `level`. */
      window.onset = (context, from = 0, level = 0.01) =>
        context.blocks.find(([at, peak]) => at > from && peak > level)?.[0];
      /** Waits until `check` holds (polled every 10 ms, at most 5 s). */
      window.until = async (check) => {
        const end = performance.now() + 5000;
        while (!check()) {
          if (performance.now() > end) throw new Error(`timed out: ${check}`);
          await window.sleep(10);
        }
      };
      /** The page's (only) audio context once the player has made it. */
      window.context = () => window.__contexts[window.__contexts.length - 1];
      /** Waits until a sound starts after audio time `from`; answers its onset. */
      window.nextOnset = async (from = 0) => {
        await window.until(() => window.context() && window.onset(window.context(), from) !== undefined);
        return window.onset(window.context(), from);
      };
      window.untilAudio = (time) => window.until(() => window.context().currentTime >= time);
    });
    return { page, warnings };
  }

  test("each of the 14 recipes renders sound of its own length, and a preview at volume 0 is faint but not silent", async () => {
    const { page } = await openHarness();
    const rendered = await page.evaluate(async () => {
      const rate = 44100;
      const results = {};
      for (const id of Object.keys(window.synth.soundRecipes)) {
        const length = window.synth.recipeLength(window.synth.soundRecipes[id]);
        const levels = {};
        for (const volume of [1, 0]) {
          const context = new OfflineAudioContext(1, Math.ceil((length + 0.3) * rate), rate);
          window.synth.renderSound(context, context.destination, id, 0, volume);
          const samples = (await context.startRendering()).getChannelData(0);
          let peak = 0;
          let last = 0;
          for (let i = 0; i < samples.length; i++) {
            const level = Math.abs(samples[i]);
            peak = Math.max(peak, level);
            if (level > 1e-5) last = i;
          }
          levels[volume] = { peak, end: last / rate };
        }
        results[id] = { length, loud: levels[1], preview: levels[0] };
      }
      return results;
    });
    assert.deepEqual(Object.keys(rendered), [
      "hi", "giggle", "whee", "whimper", "plug", "powerup", "fanfare",
      "powerdown", "pop", "chirp", "squeak", "boing", "thud", "bell",
    ]);
    for (const [id, { length, loud, preview }] of Object.entries(rendered)) {
      assert.ok(loud.peak > 0.1, `${id} is loud enough: ${loud.peak}`);
      assert.ok(loud.end > length - 0.03 && loud.end < length + 0.01, `${id} lasts ${loud.end} s, expected ${length}`);
      assert.ok(preview.peak > 5e-5 && preview.peak < 1e-3, `${id} at volume 0 peaks at ${preview.peak}`);
      assert.ok(preview.end > length - 0.03, `${id} at volume 0 lasts ${preview.end} s`);
    }
    assert.ok(Math.abs(rendered.whimper.loud.end - 1.45) < 0.02, `whimper lasts ${rendered.whimper.loud.end} s`);
    assert.ok(rendered.pop.loud.end < 0.12);
    await page.close();
  });

  test("a new sound cuts the one playing short", async () => {
    const { page } = await openHarness();
    const heard = await page.evaluate(async () => {
      const { playChoice } = window.sounds;
      playChoice("whimper", 1);
      const first = await window.nextOnset();
      const context = window.context();
      await window.untilAudio(first + 1.5);
      // The whimper's second syllable (0.82 s to 1.42 s) is what the cut must silence. It is heard across most of
      // its length: the recorder's blocks arrive on the page's thread, and a busy machine drops some of them.
      const uncut = window.loudest(context, first + 0.9, first + 1.35);

      playChoice("whimper", 1);
      const second = await window.nextOnset(first + 1.5);
      await window.untilAudio(second + 0.3);
      const cutAt = context.currentTime;
      playChoice("bell", 1);
      await window.untilAudio(second + 1.5);
      return {
        contexts: window.__contexts.length,
        uncut,
        beforeCut: window.loudest(context, second, cutAt - 0.05),
        bell: window.loudest(context, cutAt + 0.1, cutAt + 0.2),
        afterBell: window.loudest(context, cutAt + 0.8, second + 1.3),
        secondAfterCut: cutAt - second,
      };
    });
    assert.equal(heard.contexts, 1, "one audio context for the page");
    assert.ok(heard.uncut > 0.01, `an uncut whimper sounds at 0.9 to 1.35 s: ${heard.uncut}`);
    assert.ok(heard.secondAfterCut > 0.15, "the second whimper had started before the cut");
    assert.ok(heard.beforeCut > 0.01, `the second whimper was heard: ${heard.beforeCut}`);
    assert.ok(heard.bell > 0.005, `the bell was heard: ${heard.bell}`);
    assert.ok(heard.afterBell < 1e-4, `nothing of the whimper after the cut: ${heard.afterBell}`);
    await page.close();
  });

  test("a stop, or an event with sounds off, silences the sound playing", async () => {
    const { page } = await openHarness();
    const heard = await page.evaluate(async () => {
      const { playChoice, playForEvent, stopSound } = window.sounds;
      const levels = {};
      for (const [name, cut] of [
        ["stopSound", () => stopSound()],
        ["muted event", () => {
          localStorage.setItem("kivro.settings", JSON.stringify({ soundOn: false }));
          playForEvent("click", "kivro");
        }],
      ]) {
        localStorage.removeItem("kivro.settings");
        const from = window.context()?.currentTime ?? 0;
        playChoice("whimper", 1);
        const start = await window.nextOnset(from);
        const context = window.context();
        await window.untilAudio(start + 0.3);
        const cutAt = context.currentTime;
        cut();
        await window.untilAudio(start + 1.5);
        levels[name] = {
          before: window.loudest(context, cutAt - 0.2, cutAt - 0.05),
          after: window.loudest(context, cutAt + 0.1, cutAt + 1.1),
        };
      }
      return levels;
    });
    for (const [name, { before, after: afterCut }] of Object.entries(heard)) {
      assert.ok(before > 0.01, `${name}: heard before the cut (${before})`);
      assert.ok(afterCut < 1e-4, `${name}: silent after the cut (${afterCut})`);
    }
    await page.close();
  });

  test("a sound still waiting for its audio context is dropped by a stop", async () => {
    const { page } = await openHarness();
    const heard = await page.evaluate(async () => {
      window.sounds.playChoice("bell", 1);
      window.sounds.stopSound();
      await window.sleep(900);
      const context = window.__contexts[0];
      return { made: window.__contexts.length, loudest: context ? window.loudest(context, 0, 1e9) : 0 };
    });
    assert.ok(heard.made <= 1);
    assert.ok(heard.loudest < 1e-5, `nothing was played: ${heard.loudest}`);
    await page.close();
  });

  test("a closed audio context is replaced at the next sound", async () => {
    const { page } = await openHarness();
    const heard = await page.evaluate(async () => {
      window.sounds.playForEvent("drop", "kivro");
      await window.nextOnset();
      await window.context().close();
      window.sounds.playForEvent("drop", "kivro");
      await window.until(() => window.__contexts.length === 2);
      const start = await window.nextOnset();
      await window.untilAudio(start + 0.4);
      return { made: window.__contexts.length, loudest: window.loudest(window.__contexts[1], 0, 1e9) };
    });
    assert.equal(heard.made, 2);
    assert.ok(heard.loudest > 0.1, `the thud plays on the new context: ${heard.loudest}`);
    await page.close();
  });

  test("a user file that cannot be played leaves a warning", async () => {
    const { page, warnings } = await openHarness();
    await page.evaluate(() => window.sounds.playChoice("custom", 0.5, "/nowhere/sounds/click.mp3"));
    await page.waitForFunction(() => true);
    const deadline = Date.now() + 5000;
    while (!warnings.some((w) => w.startsWith("[sounds] could not play the sound file")) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.ok(warnings.some((w) => w.startsWith("[sounds] could not play the sound file")), warnings.join("\n"));
    await page.close();
  });
});
