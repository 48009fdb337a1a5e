// Background pet sync. A pet made by the service keeps the service's id as its local id, and the service may
// publish a newer version of it later; the sync installs each new version once. It asks the service about every
// installed pet it may have made, one after the other: never about the default pet or pets added from the
// marketplace, which it did not. Nothing here is ever shown to the user: failures are retried on the next run.

import { listPets } from "../../shared/commands";
import { downloadPet, fetchServicePet, jobFileUrl, type ServicePet } from "../../shared/service";
import { defaultPetId, marketIdPrefix } from "../market/rules";
import { readSynced, writeSynced } from "../app/storage";

const syncPeriodMs = 5000;

export interface SyncDeps {
  listPets: () => Promise<{ id: string }[]>;
  fetchPet: (id: string) => Promise<ServicePet>;
  install: (id: string, petJsonUrl: string, spritesheetUrl: string) => Promise<unknown>;
}

const hostDeps: SyncDeps = {
  listPets,
  fetchPet: fetchServicePet,
  install: (id, petJsonUrl, spritesheetUrl) => downloadPet(id, petJsonUrl, spritesheetUrl, null),
};

/** A sync run; a run started while another is still going does nothing. */
export function createPetSync(deps: SyncDeps = hostDeps): () => Promise<void> {
  let running = false;
  return async () => {
    if (running) return;
    running = true;
    try {
      const synced = readSynced();
      const pets = await deps.listPets();
      for (const { id } of Array.isArray(pets) ? pets : []) {
        if (id === defaultPetId || id.startsWith(marketIdPrefix)) continue;
        let record: ServicePet;
        try {
          record = await deps.fetchPet(id);
        } catch {
          continue;
        }
        const petJson = record?.files?.petJson;
        const spritesheet = record?.files?.spritesheet;
        if (record.status !== "done" || !petJson || !spritesheet) continue;
        if (synced[id] === record.updatedAt) continue;
        try {
          await deps.install(id, jobFileUrl(petJson), jobFileUrl(spritesheet));
        } catch {
          continue;
        }
        synced[id] = record.updatedAt;
        writeSynced(synced);
      }
    } catch {
      // listing failed: try again next time
    } finally {
      running = false;
    }
  };
}

/** Runs the sync now, every 5 s and whenever the window gets focus. Answers the function that stops it. */
export function startPetSync(run: () => Promise<void> = createPetSync()): () => void {
  void run();
  const timer = setInterval(() => void run(), syncPeriodMs);
  const onFocus = () => void run();
  window.addEventListener("focus", onFocus);
  return () => {
    clearInterval(timer);
    window.removeEventListener("focus", onFocus);
  };
}
