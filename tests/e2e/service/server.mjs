// A small stand-in for the pet-making service, on loopback, for the main window's end-to-end tests. It answers
// what the main page asks under /api (pet records, styles, the onboarding source, an empty marketplace) and serves
// pet files; tests set the pet records and read the requests it saw. Run alone with `node server.mjs [port]`.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";

const repoRoot = resolve(import.meta.dirname, "../../..");

/** The default pet's files, used as the files of every service pet unless a test gives its own. */
export function defaultPetFiles() {
  const dir = join(repoRoot, "assets", "default-pet");
  return { manifest: readFileSync(join(dir, "pet.json")), spritesheet: readFileSync(join(dir, "spritesheet.webp")) };
}

export class TestService {
  /** @type {{method: string, path: string, body: string}[]} */
  requests = [];
  /** Service pet records by id, as GET /api/pets/{id} answers them. */
  pets = new Map();
  /** Files by path (e.g. "/files/pip/pet.json"): bytes and content type. */
  files = new Map();

  static async start(port = 0) {
    const service = new TestService();
    await new Promise((ok) => service.server.listen(port, "127.0.0.1", ok));
    return service;
  }

  constructor() {
    this.server = createServer((req, res) => {
      const chunks = [];
      req.on("data", (chunk) => chunks.push(chunk));
      req.on("end", () => this.#answer(req, res, Buffer.concat(chunks).toString("utf8")));
    });
  }

  get baseUrl() {
    return `http://127.0.0.1:${this.server.address().port}`;
  }

  /** Publishes a finished pet whose files are served here; `updatedAt` marks its version. */
  publishPet(id, { name = id, updatedAt = "v1", files = defaultPetFiles(), absolute = false } = {}) {
    this.files.set(`/files/${id}/pet.json`, { bytes: files.manifest, type: "application/json" });
    this.files.set(`/files/${id}/spritesheet.webp`, { bytes: files.spritesheet, type: "image/webp" });
    const prefix = absolute ? this.baseUrl : "";
    this.pets.set(id, {
      id,
      name,
      status: "done",
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt,
      step: "done",
      files: { petJson: `${prefix}/files/${id}/pet.json`, spritesheet: `${prefix}/files/${id}/spritesheet.webp` },
    });
  }

  /** The requests seen for a method and path (query ignored). */
  seen(method, path) {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  #answer(req, res, body) {
    const url = new URL(req.url, "http://service");
    this.requests.push({ method: req.method, path: url.pathname, body });
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "*" };
    const json = (status, value) => res.writeHead(status, { ...cors, "content-type": "application/json" }).end(JSON.stringify(value));
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();

    const file = this.files.get(url.pathname);
    if (req.method === "GET" && file) return res.writeHead(200, { ...cors, "content-type": file.type }).end(file.bytes);

    const pet = /^\/api\/pets\/([^/]+)$/.exec(url.pathname);
    if (req.method === "GET" && pet) {
      const record = this.pets.get(decodeURIComponent(pet[1]));
      return record ? json(200, { pet: record }) : json(404, { error: "Pet not found" });
    }
    if (req.method === "POST" && url.pathname === "/api/onboarding/source") return res.writeHead(204, cors).end();
    if (req.method === "GET" && url.pathname === "/api/meta") {
      return json(200, { styles: [{ id: "pixel", label: "Pixel" }, { id: "sticker", label: "Sticker" }] });
    }
    if (req.method === "GET" && url.pathname === "/api/marketplace/pets") return json(200, { pets: [], nextCursor: null });
    if (req.method === "GET" && url.pathname === "/api/marketplace/submissions") return json(200, { submissions: [] });
    return json(404, { error: "not found" });
  }

  close() {
    return new Promise((ok) => {
      this.server.closeAllConnections?.();
      this.server.close(() => ok());
    });
  }
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const service = await TestService.start(Number(process.argv[2] ?? 0));
  console.log(service.baseUrl);
}
