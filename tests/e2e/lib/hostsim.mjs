// Starts kivro-hostsim and speaks its JSON-lines protocol: calls, sim operations, events and lifecycle lines.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { defaultPetFiles } from "../service/server.mjs";

export const repoRoot = resolve(import.meta.dirname, "../../..");
export const buildDir = process.env.KIVRO_BUILD_DIR ?? join(repoRoot, "build");

export class HostSim {
  /**
   * @param {object} [options]
   * @param {boolean} [options.http] serve pages and the bridge on a free loopback port
   * @param {number} [options.httpPort] that port, when the test must know it before start-up
   * @param {string} [options.pages] serve pages from this folder instead of the built-in copy
   * @param {string} [options.service] service base address handed to the pages
   * @param {string} [options.updates] update manifest address the updater uses instead of the compiled-in ones
   * @param {string} [options.updateKey] minisign public key (Base64 of the key file) updates are checked with
   * @param {string} [options.programFolder] the folder the simulated program runs from (a bundle installation)
   * @param {boolean} [options.hold] wait for `boot()` before start-up
   * @param {boolean} [options.autostart] start as the desktop's login entry does (no main window)
   * @param {string} [options.dataHome] XDG_DATA_HOME to use (default: a fresh temporary folder)
   *
   * XDG_CONFIG_HOME is `<dataHome>/config`, so the login entry Settings writes never reaches the user's own.
   */
  static async start(options = {}) {
    const sim = new HostSim(options);
    await sim.#started;
    return sim;
  }

  #nextId = 1;
  #pending = new Map();
  #waiters = [];
  #started;
  /** Every event, sim `os` line and lifecycle line seen so far, in order. */
  lines = [];
  port = 0;

  constructor(options) {
    this.ownsDataHome = !options.dataHome;
    this.dataHome = options.dataHome ?? mkdtempSync(join(tmpdir(), "kivro-e2e-"));
    const args = [];
    if (options.hold) args.push("--hold");
    if (options.autostart) args.push("--autostart");
    if (options.http) args.push("--http", `127.0.0.1:${options.httpPort ?? 0}`);
    if (options.pages) args.push("--pages", options.pages);
    if (options.service) args.push("--service", options.service);
    if (options.updates) args.push("--updates", options.updates);
    if (options.updateKey) args.push("--update-key", options.updateKey);
    if (options.programFolder) args.push("--program-folder", options.programFolder);
    this.child = spawn(join(buildDir, "bin", "kivro-hostsim"), args, {
      env: { ...process.env, XDG_DATA_HOME: this.dataHome, XDG_CONFIG_HOME: join(this.dataHome, "config") },
      stdio: ["pipe", "pipe", "inherit"],
    });
    const exited = new Promise((resolveExit) => this.child.on("exit", (code) => resolveExit(code)));
    this.exited = exited;
    const rl = createInterface({ input: this.child.stdout });
    rl.on("line", (text) => this.#onLine(text));
    this.#started = options.http
      ? this.waitFor((l) => l.lifecycle === "http").then((l) => (this.port = l.port))
      : Promise.resolve();
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.port}`;
  }

  #onLine(text) {
    let line;
    try {
      line = JSON.parse(text);
    } catch {
      return;
    }
    if (line.id !== undefined && line.id !== null && this.#pending.has(line.id)) {
      const { resolve: ok, reject } = this.#pending.get(line.id);
      this.#pending.delete(line.id);
      if ("err" in line) reject(new HostError(line.err));
      else ok("ok_raw" in line ? Buffer.from(line.ok_raw, "base64") : line.ok);
      return;
    }
    this.lines.push(line);
    this.#waiters = this.#waiters.filter((w) => !(w.match(line) && (w.resolve(line), true)));
  }

  #send(message) {
    const id = this.#nextId++;
    return new Promise((ok, reject) => {
      this.#pending.set(id, { resolve: ok, reject });
      this.child.stdin.write(JSON.stringify({ id, ...message }) + "\n");
    });
  }

  /** Calls a host command as the window `window` (default "main"); rejects with a HostError carrying the text. */
  call(command, args = {}, window = "main") {
    return this.#send({ call: command, args, window });
  }

  callRaw(command, bytes, headers, window = "main") {
    return this.#send({ call: command, raw: Buffer.from(bytes).toString("base64"), headers, window });
  }

  /** A simulated-desktop operation, e.g. sim("cursor", {x: 10, y: 20}). */
  sim(op, fields = {}) {
    return this.#send({ sim: op, ...fields });
  }

  boot() {
    return this.sim("boot");
  }

  /** Resolves with the first line (already seen or future) that `match` accepts. */
  waitFor(match, timeoutMs = 10000) {
    const seen = this.lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((ok, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for a line (${match})`)), timeoutMs);
      this.#waiters.push({ match, resolve: (line) => (clearTimeout(timer), ok(line)) });
    });
  }

  waitForEvent(name, predicate = () => true, timeoutMs) {
    return this.waitFor((l) => l.event === name && predicate(l), timeoutMs);
  }

  events(name) {
    return this.lines.filter((l) => l.event === name);
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    if (this.ownsDataHome) rmSync(this.dataHome, { recursive: true, force: true });
  }
}

export class HostError extends Error {
  constructor(text) {
    super(text);
    this.text = text;
  }
}

/** Installs a pet from the default pet's files under another id and name, as the service would deliver it. */
export async function installPet(sim, id, name) {
  const { manifest, spritesheet } = defaultPetFiles();
  const json = JSON.parse(manifest.toString("utf8"));
  json.id = id;
  json.displayName = name;
  json.description = `${name} is a very good cat.`;
  const bytes = Buffer.from(JSON.stringify(json));
  await sim.callRaw("save_pet_files", Buffer.concat([bytes, spritesheet]), {
    "x-pet-id": id,
    "x-manifest-length": String(bytes.length),
  });
}
