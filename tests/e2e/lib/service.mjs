// The real pet-making service for end-to-end tests: `kivro-service serve` on a free loopback port with a data
// folder of its own, no pacing, submissions published at once. A test may pick the port, the data folder (kept when
// the service stops, so that a service started again finds its jobs), the pace and the number of workers.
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
  /**
   * @param {{ allowOrigins?: string[], port?: number, data?: string, pace?: number, workers?: number }} [options]
   */
  static async start({ allowOrigins = [], port = 0, data: given, pace = 0, workers } = {}) {
    const data = given ?? mkdtempSync(join(tmpdir(), "kivro-service-"));
    const args = ["serve", "--listen", `127.0.0.1:${port}`, "--data", data, "--pace", String(pace), "--auto-approve"];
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
