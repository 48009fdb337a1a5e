// The real pet-making service for end-to-end tests: `kivro-service serve` on a free loopback port with a data
// folder of its own, no pacing, submissions published at once unless told otherwise. A test may pick the port, the
// data folder (kept when the service stops, so that a service started again finds its jobs), the pace and the number
// of workers, and review submissions with the service's own review command.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";
import { defaultPetFiles } from "../service/server.mjs";
import { buildDir } from "./hostsim.mjs";

/** A loopback port free at the moment of asking. */
export async function freePort() {
  const server = createServer();
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address();
  await new Promise((ok) => server.close(ok));
  return port;
}

export class KivroService {
  /**
   * @param {{ allowOrigins?: string[], port?: number, data?: string, pace?: number, workers?: number,
   *   autoApprove?: boolean }} [options] without `autoApprove`, submissions wait for `review approve`
   */
  static async start({ allowOrigins = [], port = 0, data: given, pace = 0, workers, autoApprove = true } = {}) {
    const data = given ?? mkdtempSync(join(tmpdir(), "kivro-service-"));
    const args = ["serve", "--listen", `127.0.0.1:${port}`, "--data", data, "--pace", String(pace)];
    if (autoApprove) args.push("--auto-approve");
    if (workers !== undefined) args.push("--workers", String(workers));
    for (const origin of allowOrigins) args.push("--allow-origin", origin);
    const child = spawn(join(buildDir, "bin", "kivro-service"), args, { stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    child.stderr.on("data", (chunk) => (log = (log + chunk).slice(-20000)));
    const exited = new Promise((ok) => child.on("exit", (code, signal) => ok({ code, signal })));
    const baseUrl = await Promise.race([
      new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok)),
      exited.then((exit) => Promise.reject(new Error(`kivro-service ended before it listened: ${JSON.stringify(exit)}\n${log}`))),
    ]);
    return new KivroService(child, baseUrl, data, exited, () => log, given === undefined);
  }

  constructor(child, baseUrl, data, exited, log, ownsData = true) {
    Object.assign(this, { child, baseUrl, data, exited, log, ownsData });
  }

  /** Runs `kivro-service review …` on this service's data; answers its output. */
  async review(...args) {
    const { stdout } = await promisify(execFile)(join(buildDir, "bin", "kivro-service"), ["review", "--data", this.data, ...args], {
      encoding: "utf8",
      timeout: 20000,
    });
    return stdout;
  }

  /** The waiting submissions as `review list` prints them: id, source id and name. */
  async pendingSubmissions() {
    return (await this.review("list"))
      .split("\n")
      .slice(1)
      .filter((line) => line.trim())
      .map((line) => {
        const [id, sourceId] = line.trim().split(/\s+/);
        return { id, sourceId, line };
      });
  }

  /**
   * Shares a pet as a user's app would: the default pet's sheet under another name, sent for review under
   * `sourceId`. With auto-approval the pet is listed at once, its slug made from the name.
   */
  async share(sourceId, name, description = `${name} is a shared test cat.`) {
    const { manifest, spritesheet } = defaultPetFiles();
    const json = { ...JSON.parse(manifest.toString("utf8")), id: sourceId, displayName: name, description };
    const form = new FormData();
    form.append("sourceId", sourceId);
    form.append("petJson", new Blob([JSON.stringify(json)], { type: "application/json" }), "pet.json");
    form.append("spritesheet", new Blob([spritesheet], { type: "image/webp" }), "spritesheet.webp");
    const answer = await fetch(`${this.baseUrl}/api/marketplace/submit`, { method: "POST", body: form });
    if (!answer.ok) throw new Error(`sharing ${name}: ${answer.status} ${await answer.text()}`);
  }

  /**
   * Likes (or unlikes) a pet as `people` other users would. The service keeps one like per pet and client
   * address, so each person comes from an address of its own on the loopback network (127.0.0.1, the page's, is
   * never one of them). Answers the last count.
   */
  async like(slug, people = 1, liked = true) {
    let likes;
    for (let i = 0; i < people; i++) {
      const body = JSON.stringify({ liked });
      const answer = await new Promise((ok, fail) => {
        const request = httpRequest(
          `${this.baseUrl}/api/marketplace/pets/${encodeURIComponent(slug)}/like`,
          { method: "POST", localAddress: `127.0.${1 + Math.floor(i / 250)}.${2 + (i % 250)}`, headers: { "content-type": "application/json" } },
          (response) => {
            let text = "";
            response.on("data", (chunk) => (text += chunk));
            response.on("end", () => (response.statusCode === 200 ? ok(JSON.parse(text)) : fail(new Error(`like ${slug}: ${text}`))));
          },
        );
        request.on("error", fail);
        request.end(body);
      });
      likes = answer.likes;
    }
    return likes;
  }

  /** One marketplace pet as the list endpoint answers it, found through a search for its name. */
  async marketPet(slug, name = slug) {
    const url = `${this.baseUrl}/api/marketplace/pets?${new URLSearchParams({ q: name, sort: "recent", cursor: "0", limit: "100" })}`;
    const { pets } = await (await fetch(url)).json();
    return pets.find((pet) => pet.slug === slug);
  }

  get port() {
    return Number(new URL(this.baseUrl).port);
  }

  async stop() {
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
    if (this.ownsData) rmSync(this.data, { recursive: true, force: true });
  }
}
