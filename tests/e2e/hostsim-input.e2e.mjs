// What reaches the host from outside, through the driver's stdin and the bridge over HTTP: text nested too deep,
// text after a NUL byte, labels that are not UTF-8, media types in any case, and files swapped for symlinks while
// they are served. None of it may stop the host, and nothing outside the data folder may be served.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { HostSim } from "./lib/hostsim.mjs";

/** Sends `head` (latin1 text) and `body` as one raw HTTP/1.1 request; answers [status, body text (latin1)]. */
function rawRequest(port, head, body = Buffer.alloc(0)) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => {
      socket.write(Buffer.concat([Buffer.from(head, "latin1"), body]));
    });
    let received = Buffer.alloc(0);
    socket.on("data", (chunk) => {
      received = Buffer.concat([received, chunk]);
      const text = received.toString("latin1");
      const split = text.indexOf("\r\n\r\n");
      if (split < 0) return;
      const length = Number(/\r\ncontent-length: *(\d+)/i.exec(text.slice(0, split))?.[1] ?? 0);
      if (received.length < split + 4 + length) return;
      socket.destroy();
      resolve([Number(text.slice(9, 12)), text.slice(split + 4, split + 4 + length)]);
    });
    socket.on("error", reject);
  });
}

function post(port, command, body, { type = "application/json", window = "main" } = {}) {
  const bytes = Buffer.from(body, "latin1");
  return rawRequest(
    port,
    `POST /ipc/${command} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: ${type}\r\n` +
      `X-Kivro-Window: ${window}\r\nContent-Length: ${bytes.length}\r\n\r\n`,
    bytes,
  );
}

describe("input from outside the host", () => {
  let sim;
  before(async () => {
    sim = await HostSim.start({ http: true });
    await sim.waitFor((l) => l.lifecycle === "ready");
  });
  after(async () => {
    await sim?.stop();
  });

  const stillAnswers = async () => assert.equal(typeof (await sim.call("app_version")), "string");

  test("text nested too deep or with a tail after a NUL byte is refused, on stdin and over HTTP", async () => {
    const deep = "[".repeat(90000) + "]".repeat(90000);
    assert.deepEqual(await post(sim.port, "emit_event", `{"event":"x","payload":${deep}}`), [
      400,
      "the arguments of emit_event are not valid JSON",
    ]);
    assert.deepEqual(await post(sim.port, "app_version", '{"a":1}\0garbage'), [
      400,
      "the arguments of app_version are not valid JSON",
    ]);

    // On stdin the refusal goes to the caller by the line's id, wherever the id stands; a line with none readable
    // before it stops being JSON is answered without one.
    sim.child.stdin.write(`{"id":"deep","call":"emit_event","args":{"event":"x","payload":${deep}}}\n`);
    sim.child.stdin.write(`{"call":"emit_event","args":{"event":"x","payload":${deep}},"id":7}\n`);
    sim.child.stdin.write('{"id":"nul","call":"app_version"}\0garbage\n');
    sim.child.stdin.write(`{"call":"emit_event","args":${deep}\n`);
    const refused = () => sim.lines.filter((l) => l.err?.startsWith("not a JSON object: "));
    await sim.waitFor(() => refused().length === 4);
    assert.deepEqual(refused().map((l) => l.id), ["deep", 7, "nul", null]);
    await stillAnswers();
  });

  test("a window label that is not UTF-8 neither aborts a drag's end nor the page configuration", async () => {
    // The drag follower ends the drag at once (no button is held) and tells the window by its label.
    const [status] = await post(sim.port, "start_pet_drag", '{"grabX":1,"grabY":1}', { window: "\xff" });
    assert.equal(status, 200);
    const [configStatus, script] = await rawRequest(
      sim.port,
      "GET /__kivro/config.js?label=\xff HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
    );
    assert.equal(configStatus, 200);
    assert.match(script, /window\.__KIVRO__=/);
    await sim.waitFor((l) => l.event === "pet-drag-end");
    await stillAnswers();
  });

  test("a raw body is raw whatever the case of its media type", async () => {
    const answers = [];
    for (const type of ["application/octet-stream", "Application/Octet-Stream"]) {
      answers.push(await post(sim.port, "save_pet_files", "\x00\x01binary", { type }));
    }
    assert.notEqual(answers[0][1], "the arguments of save_pet_files are not valid JSON");
    assert.deepEqual(answers[1], answers[0]);
  });

  test("a file swapped for a symlink while it is asked for is never served from outside", async () => {
    const folder = join(sim.dataHome, "com.dovrelanta.kivro", "pets", "race");
    mkdirSync(folder, { recursive: true });
    const outside = join(sim.dataHome, "outside.txt");
    writeFileSync(outside, "OUTSIDE");
    writeFileSync(join(folder, "inside.txt"), "inside");
    const target = join(folder, "file");
    writeFileSync(target, "inside");
    // Another process flips the name between a regular file and a symlink out, each swap one atomic rename.
    const flipper = spawn("bash", [
      "-c",
      `cd '${folder}' && while :; do ln -sfn '${outside}' link.tmp && mv -T link.tmp file; ` +
        `cp inside.txt copy.tmp && mv -T copy.tmp file; done`,
    ]);
    try {
      const seen = { inside: 0, refused: 0, outside: 0 };
      const ask = async () => {
        const [status, body] = await rawRequest(
          sim.port,
          `GET /fs${target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`,
        );
        if (body === "OUTSIDE") seen.outside++;
        else if (status === 200) seen.inside++;
        else seen.refused++;
      };
      for (let round = 0; round < 300; round++) await Promise.all(Array.from({ length: 8 }, ask));
      assert.equal(seen.outside, 0, JSON.stringify(seen));
      assert.ok(seen.inside > 0 && seen.refused > 0, JSON.stringify(seen));
    } finally {
      flipper.kill("SIGKILL");
    }
  });
});

describe("hostsim --pages", () => {
  let sim;
  let pages;
  before(async () => {
    pages = mkdtempSync(join(tmpdir(), "kivro-pages-"));
    const secret = join(tmpdir(), `kivro-secret-${process.pid}.js`);
    writeFileSync(secret, "SECRET");
    symlinkSync(secret, join(pages, "escape.js"));
    writeFileSync(join(pages, "own.js"), "OWN");
    sim = await HostSim.start({ http: true, pages });
    await sim.waitFor((l) => l.lifecycle === "ready");
  });
  after(async () => {
    await sim?.stop();
    rmSync(pages, { recursive: true, force: true });
    rmSync(join(tmpdir(), `kivro-secret-${process.pid}.js`), { force: true });
  });

  test("serves its folder's own files and no symlink out of it", async () => {
    assert.equal(await (await fetch(`${sim.baseUrl}/own.js`)).text(), "OWN");
    const escaped = await fetch(`${sim.baseUrl}/escape.js`);
    assert.notEqual(await escaped.text(), "SECRET");
  });
});
