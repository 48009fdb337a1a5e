#!/usr/bin/env node
// Fuzzes the bridge from outside, as a hostile page or driver would: random calls to every command (wrong
// types, missing and extra arguments, odd strings and numbers, deep values, random window labels and raw bodies
// with random headers), half through the driver's stdin and half over HTTP, with many in flight at once.
//
// Every answer must be one JSON value or one error text, the host must keep answering, and afterwards the data
// folder must be whole: the pet list reads, every listed pet has its files, the desktop list is a list.
//
//   node fuzz/bridge.mjs [calls=1000000] [seed=1]     KIVRO_BUILD_DIR picks the build (default build/)
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { Agent, request } from "node:http";
import { join } from "node:path";
import { HostSim, repoRoot } from "../tests/e2e/lib/hostsim.mjs";

const total = Number(process.argv[2] ?? 1_000_000);
let seed = Number(process.argv[3] ?? 1) >>> 0;
function random() {
  // xorshift32: the same seed gives the same calls.
  seed ^= seed << 13;
  seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5;
  seed >>>= 0;
  return seed / 4294967296;
}
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

// The command table as the host declares it; commands that end or restart the process are left out.
const source = readFileSync(join(repoRoot, "host/app/commands.cpp"), "utf8");
const ending = new Set(["quit_app", "app_restart", "update_install", "window_close", "window_destroy"]);
const commands = [];
for (const match of source.matchAll(/add(_raw)?\("([a-z_]+)"(?:, RunsOn::\w+, \{(.*?)\}\s*,\s*\[)?/gs)) {
  if (ending.has(match[2])) continue;
  const args = [...(match[3] ?? "").matchAll(/\{"(\w+)", (\w+)\}/g)].map((a) => [a[1], a[2]]);
  commands.push({ name: match[2], raw: Boolean(match[1]), args });
}
assert.ok(commands.length > 20, "the command table was not found");

const strings = [
  "", "kivro", "bolt", "a", "-", "Kivro", "../..", "../../etc/passwd", "%2e%2e%2f", "/etc/passwd", "pet-kivro",
  "main", "x".repeat(91), "x".repeat(5000), "\u0000", "é", "🐱", "\ud800", "a b", "https://example.org",
  "mailto:x@y", "javascript:alert(1)", "file:///etc/passwd", "http://127.0.0.1:1/", "pets-changed", "\n",
];
const numbers = [0, -0, 1, -1, 0.5, 1e308, -1e308, 5e-324, 2 ** 53, 2 ** 31, -(2 ** 31), 0.7, 3, 100000];
function value(depth = 0) {
  switch (Math.floor(random() * (depth > 3 ? 4 : 7))) {
    case 0: return pick(strings);
    case 1: return pick(numbers);
    case 2: return chance(0.5);
    case 3: return null;
    case 4: return Array.from({ length: Math.floor(random() * 4) }, () => value(depth + 1));
    case 5: return Object.fromEntries(Array.from({ length: Math.floor(random() * 4) }, () => [pick(strings), value(depth + 1)]));
    default: return chance(0.05) ? JSON.parse("[".repeat(200) + "]".repeat(200)) : pick(strings);
  }
}
function typed(kind) {
  if (chance(0.2)) return value();
  switch (kind) {
    case "string": case "optional_string": return pick(strings);
    case "number": return pick(numbers);
    case "boolean": return chance(0.5);
    default: return value();
  }
}
function args(command) {
  const out = {};
  for (const [name, kind] of command.args) if (!chance(0.1)) out[name] = typed(kind);
  if (chance(0.1)) out[pick(strings)] = value();
  return chance(0.03) ? value() : out;
}
function rawBody() {
  const length = pick([0, 1, 12, 100, 4096]);
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) bytes[i] = Math.floor(random() * 256);
  if (chance(0.5) && length >= 12) bytes.write("RIFF\0\0\0\0WEBP", 0, "latin1");
  return bytes;
}
function rawHeaders() {
  const headers = {};
  for (const name of ["x-pet-id", "x-manifest-length", "x-sound-key", "x-sound-ext", "x-sound-pet", "content-type"])
    if (chance(0.6)) headers[name] = String(chance(0.5) ? pick(strings) : pick(numbers)).replace(/[^\t\x20-\x7e]/g, "?");
  return headers;
}
const labels = ["main", "main", "main", "pet-kivro", "pet-bolt", "pet-", "nobody", "\u00ff"];

const sim = await HostSim.start({ http: true });
await sim.waitFor((l) => l.lifecycle === "ready");
const agent = new Agent({ keepAlive: true, maxSockets: 16 });
const counts = { stdin: 0, http: 0, ok: 0, err: 0, http200: 0, http400: 0, other: 0 };
const started = Date.now();

function overHttp(command) {
  const raw = command.raw && chance(0.9);
  const body = raw ? rawBody() : Buffer.from(chance(0.02) ? "{\"a\":1}\u0000x" : JSON.stringify(args(command)));
  const headers = raw ? { ...rawHeaders(), "content-type": "application/octet-stream" } : { "content-type": "application/json" };
  headers["x-kivro-window"] = pick(labels).replace(/[^\t\x20-\x7e\x80-\xff]/g, "?");
  return new Promise((resolve, reject) => {
    const req = request(
      { host: "127.0.0.1", port: sim.port, path: `/ipc/${command.name}`, method: "POST", agent, headers },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          if (res.statusCode === 200) {
            counts.http200++;
            if (res.headers["content-type"]?.startsWith("application/json")) JSON.parse(text);
          } else if (res.statusCode === 400) {
            counts.http400++;
            assert.ok(text.length > 0, `${command.name}: an empty error`);
          } else {
            counts.other++;
            reject(new Error(`${command.name}: status ${res.statusCode} ${text}`));
            return;
          }
          resolve();
        });
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

// A line the driver cannot read (a lone surrogate is no JSON text, 128 levels is the deepest it reads) is still
// answered by its id, which the driver's lines carry first.

async function overStdin(command) {
  const window = pick(labels);
  try {
    if (command.raw && chance(0.9)) {
      await sim.callRaw(command.name, rawBody(), rawHeaders(), window);
    } else {
      const sent = args(command);
      await sim.call(command.name, sent, window);
    }
    counts.ok++;
  } catch (error) {
    if (typeof error.text !== "string") throw error;
    counts.err++;
  }
}

// A call that stays unanswered is a hang: name it and stop.
const inFlight = new Map();
let nextCall = 0;
const watchdog = setInterval(() => {
  for (const [call, { name, at }] of inFlight) {
    if (Date.now() - at > 90_000) {
      console.error(`bridge fuzz: ${name} has not answered for 90 s`);
      process.exit(1);
    }
  }
}, 5000);

let sent = 0;
async function lane(http) {
  while (sent < total) {
    sent++;
    const command = pick(commands);
    const call = nextCall++;
    inFlight.set(call, { name: command.name, at: Date.now() });
    if (http) {
      counts.http++;
      await overHttp(command);
    } else {
      counts.stdin++;
      await overStdin(command);
    }
    inFlight.delete(call);
    if (sent % 100000 === 0) console.log(`${sent} calls, ${Math.round(sent / ((Date.now() - started) / 1000))}/s`);
  }
}
await Promise.all([...Array.from({ length: 16 }, () => lane(true)), ...Array.from({ length: 16 }, () => lane(false))]);

// Still answering, and the data folder whole.
assert.equal(typeof (await sim.call("app_version")), "string");
const pets = await sim.call("list_pets");
for (const pet of pets) {
  assert.ok(existsSync(pet.spritesheet_path), `${pet.id}: its sheet is gone`);
}
const active = join(sim.dataHome, "com.dovrelanta.kivro", "pets", ".active.json");
if (existsSync(active)) assert.ok(Array.isArray(JSON.parse(readFileSync(active, "utf8"))), "the desktop list is torn");
const seconds = (Date.now() - started) / 1000;
console.log(
  `bridge fuzz: ${sent} calls in ${seconds.toFixed(0)} s (${Math.round(sent / seconds)}/s), ` +
    `stdin ${counts.stdin} (ok ${counts.ok}, error ${counts.err}), http ${counts.http} (200: ${counts.http200}, 400: ${counts.http400}); ` +
    `${pets.length} pets listed whole; the host still answers`,
);
clearInterval(watchdog);
agent.destroy();
await sim.stop();
