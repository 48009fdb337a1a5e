// A loopback update server and what it serves: minisign keys and signatures made by Debian's `minisign`, Linux
// bundles packed by GNU tar the way scripts/make-bundle packs them, and update manifests.
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

/** A minisign key pair without a password in `dir`; `publicKey` is what a build carries (Base64 of the key file). */
export function makeKey(dir, name = "update") {
  mkdirSync(dir, { recursive: true });
  const pub = join(dir, `${name}.pub`);
  const sec = join(dir, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", sec], { stdio: "ignore" });
  return {
    publicKey: readFileSync(pub).toString("base64"),
    /**
     * The signature of `file` as a manifest carries it: Base64 of the .minisig file, its trusted comment naming the
     * release as published packages' do ("kivro 0.2.0 linux-x86_64-tar").
     */
    sign(file, comment) {
      execFileSync("minisign", ["-S", "-s", sec, "-m", file, "-x", `${file}.minisig`, "-t", comment], { stdio: "ignore" });
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

/**
 * A bundle `kivro-{version}.tar.gz` in `dir` from the files given (path inside the bundle folder → text, Buffer,
 * or `{ from: path }` to copy a file); answers its path. Programs keep their execute bit.
 */
export function makeBundle(dir, version, files) {
  const root = join(dir, `bundle-${version}`);
  const folder = join(root, `kivro-${version}`);
  for (const [name, content] of Object.entries(files)) {
    const target = join(folder, name);
    mkdirSync(join(target, ".."), { recursive: true });
    if (content && typeof content === "object" && "from" in content) {
      writeFileSync(target, readFileSync(content.from));
      chmodSync(target, content.mode ?? 0o755);
    } else {
      writeFileSync(target, content);
    }
  }
  const out = join(dir, `kivro-${version}.tar.gz`);
  execFileSync("tar", ["--format=ustar", "--owner=0", "--group=0", "-czf", out, "-C", root, `kivro-${version}`]);
  return out;
}

/** The update manifest of one version with one entry per platform key. */
export function manifestOf(version, platforms) {
  return { version, notes: `Kivro ${version}`, pub_date: "2026-01-15T09:00:00Z", platforms };
}

export class UpdateServer {
  /** Routes by path: a status and a body (an object is sent as JSON). */
  routes = new Map();
  /** Paths asked for, in order. */
  requests = [];
  /** Paths whose answers wait until the test lets them go (see `hold`). */
  #held = new Map();

  static async start() {
    const server = new UpdateServer();
    await new Promise((ok) => server.server.listen(0, "127.0.0.1", ok));
    return server;
  }

  constructor() {
    this.server = createServer((req, res) => {
      const path = new URL(req.url, "http://x").pathname;
      this.requests.push(path);
      const route = this.routes.get(path);
      if (!route) {
        res.writeHead(404, { "content-type": "text/plain" }).end("not found");
        return;
      }
      const body = Buffer.isBuffer(route.body) ? route.body : Buffer.from(typeof route.body === "string" ? route.body : JSON.stringify(route.body));
      const answer = () => {
        res.writeHead(route.status ?? 200, { "content-type": route.type ?? "application/octet-stream", "content-length": body.length });
        res.end(body);
      };
      const held = this.#held.get(path);
      if (held) held.promise.then(answer);
      else answer();
    });
  }

  /** Holds the answers for `path` (the manifest by default) until the function answered is called. */
  hold(path = "/releases/latest.json") {
    let release;
    const promise = new Promise((ok) => (release = ok));
    this.#held.set(path, { promise });
    return () => {
      this.#held.delete(path);
      release();
    };
  }

  url(path) {
    return `http://127.0.0.1:${this.server.address().port}${path}`;
  }

  get manifestUrl() {
    return this.url("/releases/latest.json");
  }

  /** Serves `manifest` at /releases/latest.json (null: answers 500). */
  setManifest(manifest) {
    if (manifest === null) this.routes.set("/releases/latest.json", { status: 500, body: "down for maintenance" });
    else this.routes.set("/releases/latest.json", { body: manifest, type: "application/json" });
  }

  /** Serves `bundle` (a file) signed by `key` as the update to `version` for the `tar` kind; answers the manifest. */
  offerBundle(version, bundle, key, signed = bundle) {
    const url = this.serveFile(`kivro-${version}.tar.gz`, readFileSync(bundle));
    const manifest = manifestOf(version, { "linux-x86_64-tar": { url, signature: key.sign(signed, `kivro ${version} linux-x86_64-tar`) } });
    this.setManifest(manifest);
    return manifest;
  }

  /** Serves the file at `path` under /files/ and answers its address. */
  serveFile(name, bytes) {
    this.routes.set(`/files/${name}`, { body: bytes });
    return this.url(`/files/${name}`);
  }

  seen(path) {
    return this.requests.filter((p) => p === path).length;
  }

  close() {
    return new Promise((ok) => this.server.close(ok));
  }
}
