import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../../../pages/shared/host", () => ({
  config: () => ({ label: "main", version: "test", serviceBaseUrl: "https://svc.example/" }),
  invoke: vi.fn(),
  invokeRaw: vi.fn(),
  listen: () => () => undefined,
}));

import { createPetSync, type SyncDeps } from "../../../pages/main/pets/sync";
import type { ServicePet } from "../../../pages/shared/service";

const done = (id: string, updatedAt: string, files = { petJson: `/files/${id}/pet.json`, spritesheet: `https://cdn.example/${id}.webp` }) =>
  ({ id, name: id, status: "done", createdAt: "2026-01-01T00:00:00Z", updatedAt, files }) as ServicePet;

function deps(records: Record<string, ServicePet | Error>, pets = Object.keys(records)) {
  const install = vi.fn(async (_id: string, _a: string, _b: string) => ({}));
  const value: SyncDeps = {
    listPets: async () => pets.map((id) => ({ id })),
    fetchPet: async (id) => {
      const record = records[id];
      if (!record || record instanceof Error) throw record ?? new Error("not found");
      return record;
    },
    install,
  };
  return { value, install };
}

const synced = () => JSON.parse(localStorage.getItem("kivro.synced") ?? "{}");

describe("background pet sync", () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => localStorage.clear());

  it("installs a finished service pet once per updatedAt, with absolute addresses", async () => {
    const { value, install } = deps({ kivro: new Error("not found"), pip: done("pip", "v1") });
    const run = createPetSync(value);
    await run();
    await run();
    expect(install.mock.calls).toEqual([["pip", "https://svc.example/files/pip/pet.json", "https://cdn.example/pip.webp"]]);
    expect(synced()).toEqual({ pip: "v1" });
  });

  it("asks the service only about pets it may have made: not the default pet, not marketplace pets", async () => {
    const { value } = deps({ pip: done("pip", "v1") }, ["kivro", "market-smoke", "pip", "q3v5nd7kx2b4m6p8r0t2w4y6z8"]);
    const asked: string[] = [];
    const fetchPet = value.fetchPet;
    value.fetchPet = (id) => (asked.push(id), fetchPet(id));
    await createPetSync(value)();
    expect(asked).toEqual(["pip", "q3v5nd7kx2b4m6p8r0t2w4y6z8"]);
  });

  it("installs again when the service publishes a new version", async () => {
    localStorage.setItem("kivro.synced", JSON.stringify({ pip: "v1", gone: "x" }));
    const { value, install } = deps({ pip: done("pip", "v2") });
    await createPetSync(value)();
    expect(install).toHaveBeenCalledTimes(1);
    expect(synced()).toEqual({ pip: "v2", gone: "x" });
  });

  it("skips pets that are not done or have no files, and retries a failed install next run", async () => {
    const { value, install } = deps({
      working: { ...done("working", "v1"), status: "running" },
      nofiles: done("nofiles", "v1", { petJson: "", spritesheet: "/s.webp" }),
      flaky: done("flaky", "v1"),
    });
    install.mockRejectedValueOnce("could not download the spritesheet (status 500 Internal Server Error)");
    const run = createPetSync(value);
    await run();
    expect(synced()).toEqual({});
    await run();
    expect(install.mock.calls.map((c) => c[0])).toEqual(["flaky", "flaky"]);
    expect(synced()).toEqual({ flaky: "v1" });
  });

  it("does nothing while a run is still going, and survives a failing list", async () => {
    let release!: () => void;
    const { value, install } = deps({ pip: done("pip", "v1") });
    const list = value.listPets;
    value.listPets = () => new Promise((resolve) => (release = () => resolve(list())));
    const run = createPetSync(value);
    const first = run();
    await run();
    release();
    await first;
    expect(install).toHaveBeenCalledTimes(1);
    value.listPets = async () => Promise.reject("could not read the pets folder");
    await expect(run()).resolves.toBeUndefined();
  });
});
