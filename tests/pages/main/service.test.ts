// @vitest-environment node
import { createServer, type IncomingMessage, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

const host = vi.hoisted(() => ({
  base: "",
  ownerKey: undefined as string | undefined,
  invoke: vi.fn(),
  invokeRaw: vi.fn(),
}));
vi.mock("../../../pages/shared/host", () => ({
  config: () => ({ label: "main", version: "test", serviceBaseUrl: host.base, serviceOwnerKey: host.ownerKey }),
  invoke: host.invoke,
  invokeRaw: host.invokeRaw,
}));

import {
  downloadPet,
  jobFileUrl,
  marketplaceFileUrl,
  marketplaceRequest,
  petFilesForSharing,
  sendOnboardingSource,
  serviceRequest,
} from "../../../pages/shared/service";

interface Seen {
  method: string;
  url: string;
  headers: IncomingMessage["headers"];
  body: string;
}

let server: Server;
let origin = "";
const seen: Seen[] = [];

const routes: Record<string, (res: import("node:http").ServerResponse) => void> = {
  "/api/ok": (res) => res.writeHead(200, { "content-type": "application/json" }).end('{"pet":{"id":"a"}}'),
  "/api/empty": (res) => res.writeHead(204).end(),
  "/api/html500": (res) => res.writeHead(500, { "content-type": "text/html" }).end("<h1>Internal</h1>"),
  "/api/bad400": (res) => res.writeHead(400, { "content-type": "application/json" }).end('{"error":"Name is too long."}'),
  "/api/marketplace/empty": (res) => res.writeHead(204).end(),
  "/api/marketplace/html500": (res) => res.writeHead(500).end("<html>oops</html>"),
  "/api/marketplace/bad400": (res) => res.writeHead(400).end('{"error":"Slow down."}'),
  "/api/marketplace/ok": (res) => res.writeHead(200).end('{"pets":[],"nextCursor":null}'),
  "/files/pet.json": (res) => res.writeHead(200).end('{"a":1}'),
  "/files/sheet.webp": (res) => res.writeHead(200).end(Buffer.from([1, 2, 3, 4, 5])),
  "/files/missing.webp": (res) => res.writeHead(404).end("nope"),
};

beforeAll(async () => {
  server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      seen.push({ method: req.method!, url: req.url!, headers: req.headers, body: Buffer.concat(chunks).toString() });
      const route = routes[req.url!.split("?")[0]];
      if (route) route(res);
      else res.writeHead(404).end('{"error":"not found"}');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  host.base = origin;
  host.ownerKey = undefined;
  seen.length = 0;
  host.invoke.mockReset();
  host.invokeRaw.mockReset();
});

async function failure(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error instanceof Error ? error.message : error;
  }
  throw new Error("expected a failure");
}

describe("service request", () => {
  it("answers parsed JSON, and nothing for 204", async () => {
    expect(await serviceRequest("/ok")).toEqual({ pet: { id: "a" } });
    expect(await serviceRequest("/empty")).toBeUndefined();
  });

  it.each([
    ["/html500", "The Kivro server returned an error (500)."],
    ["/bad400", "Name is too long."],
  ])("%s fails with %j", async (path, text) => {
    expect(await failure(serviceRequest(path))).toBe(text);
  });

  it("fails with the connection text when the service is unreachable", async () => {
    host.base = "http://127.0.0.1:1";
    expect(await failure(serviceRequest("/ok"))).toBe(
      "Can't reach the Kivro server. Check your internet connection and try again.",
    );
  });

  it("ignores a trailing slash on the base address", async () => {
    host.base = `${origin}/`;
    await serviceRequest("/ok", { method: "POST", body: "x" });
    expect(seen.map((s) => [s.method, s.url])).toEqual([["POST", "/api/ok"]]);
  });
});

describe("the owner's key of the app's own service", () => {
  it("goes with every service and marketplace request, beside the caller's own headers", async () => {
    host.ownerKey = "k".repeat(64);
    await serviceRequest("/ok", { headers: { "content-type": "application/json" }, method: "POST", body: "{}" });
    await marketplaceRequest("/ok", { headers: new Headers({ "x-other": "1" }) });
    await marketplaceRequest("/ok");
    expect(seen.map((s) => s.headers["x-kivro-owner-key"])).toEqual(["k".repeat(64), "k".repeat(64), "k".repeat(64)]);
    expect(seen[0].headers["content-type"]).toBe("application/json");
    expect(seen[1].headers["x-other"]).toBe("1");
  });

  it("is not sent when the app runs no service of its own", async () => {
    await serviceRequest("/ok");
    await marketplaceRequest("/ok");
    expect(seen.map((s) => s.headers["x-kivro-owner-key"])).toEqual([undefined, undefined]);
  });
});

describe("marketplace request", () => {
  it.each([
    ["/empty", {}],
    ["/ok", { pets: [], nextCursor: null }],
  ])("%s answers %j", async (path, value) => {
    expect(await marketplaceRequest(path)).toEqual(value);
  });

  it.each([
    ["/html500", "The marketplace returned an error (500)."],
    ["/bad400", "Slow down."],
  ])("%s fails with %j", async (path, text) => {
    expect(await failure(marketplaceRequest(path))).toBe(text);
  });

  it("fails with its own connection text", async () => {
    host.base = "http://127.0.0.1:1/";
    expect(await failure(marketplaceRequest("/ok"))).toBe("Can't reach the marketplace. Check your internet connection.");
  });
});

describe("absolute addresses", () => {
  it.each([
    [jobFileUrl, "/files/pet.json", "https://svc.example/files/pet.json"],
    [jobFileUrl, "https://cdn.example/a.webp", "https://cdn.example/a.webp"],
    [jobFileUrl, "httpfoo", "httpfoo"],
    [marketplaceFileUrl, "/m/a.webp", "https://svc.example/m/a.webp"],
    [marketplaceFileUrl, "http://cdn.example/a.webp", "http://cdn.example/a.webp"],
    [marketplaceFileUrl, "httpfoo", "https://svc.examplehttpfoo"],
  ])("%o(%j) → %j", (rule, address, expected) => {
    host.base = "https://svc.example/";
    expect(rule(address)).toBe(expected);
  });
});

describe("pet downloader", () => {
  it("answers the host's record when the host's download works", async () => {
    host.invoke.mockResolvedValue({ id: "p1" });
    expect(await downloadPet("p1", `${origin}/files/pet.json`, `${origin}/files/sheet.webp`)).toEqual({ id: "p1" });
    expect(host.invoke).toHaveBeenCalledWith("download_pet", {
      id: "p1",
      petJsonUrl: `${origin}/files/pet.json`,
      spritesheetUrl: `${origin}/files/sheet.webp`,
      apiKey: null,
    });
    expect(seen).toEqual([]);
  });

  it("falls back to fetching both files and handing them to the host", async () => {
    host.invoke.mockRejectedValue("could not download the pet details: timeout");
    host.invokeRaw.mockResolvedValue({ id: "p1", name: "Pip" });
    const result = await downloadPet("p1", `${origin}/files/pet.json`, `${origin}/files/sheet.webp`, "k3y");
    expect(result).toEqual({ id: "p1", name: "Pip" });
    const [command, body, headers] = host.invokeRaw.mock.calls[0];
    expect(command).toBe("save_pet_files");
    expect(Array.from(body as Uint8Array)).toEqual([...Buffer.from('{"a":1}'), 1, 2, 3, 4, 5]);
    expect(headers).toEqual({ "x-pet-id": "p1", "x-manifest-length": "7" });
    expect(seen.map((s) => s.headers.authorization)).toEqual(["Bearer k3y", "Bearer k3y"]);
  });

  it("reports the host's error when the fallback fails too", async () => {
    host.invoke.mockRejectedValue("could not download the spritesheet (status 502 Bad Gateway)");
    expect(await failure(downloadPet("p1", `${origin}/files/pet.json`, `${origin}/files/missing.webp`))).toBe(
      "could not download the spritesheet (status 502 Bad Gateway)",
    );
    expect(host.invokeRaw).not.toHaveBeenCalled();
    expect(seen.every((s) => s.headers.authorization === undefined)).toBe(true);
  });

  it("reports the host's error when saving the fetched files fails", async () => {
    host.invoke.mockRejectedValue("first");
    host.invokeRaw.mockRejectedValue("the spritesheet was not a valid image");
    expect(await failure(downloadPet("p1", `${origin}/files/pet.json`, `${origin}/files/sheet.webp`))).toBe("first");
  });
});

describe("pet files for sharing and the onboarding source", () => {
  it("splits the host's bytes at the big-endian manifest length", async () => {
    const manifest = Buffer.from('{"x":"é"}');
    host.invoke.mockResolvedValue(new Uint8Array([0, 0, 0, manifest.length, ...manifest, 9, 8, 7]));
    const files = await petFilesForSharing("p1");
    expect(Buffer.from(files.manifest).toString()).toBe('{"x":"é"}');
    expect(Array.from(files.spritesheet)).toEqual([9, 8, 7]);
    host.invoke.mockResolvedValue(new Uint8Array([0, 0, 1, 0, 1]));
    expect(await failure(petFilesForSharing("p1"))).toBe("the pet files were incomplete");
  });

  it("posts the source as JSON without waiting, and swallows failures", async () => {
    sendOnboardingSource("reddit");
    await vi.waitFor(() => expect(seen).toHaveLength(1));
    expect(seen[0]).toMatchObject({ method: "POST", url: "/api/onboarding/source", body: '{"source":"reddit"}' });
    expect(seen[0].headers["content-type"]).toBe("application/json");
    host.base = "http://127.0.0.1:1";
    expect(() => sendOnboardingSource("x")).not.toThrow();
  });
});
