// The real pet-making service for end-to-end tests: `kivro-service serve` on a free loopback port with a data
// folder of its own, no pacing, submissions published at once.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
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
  /** @param {{ allowOrigins?: string[] }} [options] */
  static async start({ allowOrigins = [] } = {}) {
    const data = mkdtempSync(join(tmpdir(), "kivro-service-"));
    const args = ["serve", "--listen", "127.0.0.1:0", "--data", data, "--pace", "0", "--auto-approve"];
    for (const origin of allowOrigins) args.push("--allow-origin", origin);
    const child = spawn(join(buildDir, "bin", "kivro-service"), args, { stdio: ["ignore", "pipe", "pipe"] });
    let log = "";
    child.stderr.on("data", (chunk) => (log = (log + chunk).slice(-20000)));
    const exited = new Promise((ok) => child.on("exit", (code, signal) => ok({ code, signal })));
    const baseUrl = await Promise.race([
      new Promise((ok) => createInterface({ input: child.stdout }).once("line", ok)),
      exited.then((exit) => Promise.reject(new Error(`kivro-service ended before it listened: ${JSON.stringify(exit)}\n${log}`))),
    ]);
    return new KivroService(child, baseUrl, data, exited, () => log);
  }

  constructor(child, baseUrl, data, exited, log) {
    Object.assign(this, { child, baseUrl, data, exited, log });
  }

  async stop() {
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 5000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.data, { recursive: true, force: true });
  }
}
