// The host's commands, one typed function each, under the names and in the groups of the host's command table
// (`host/app/commands.cpp`): the function is the command's name in camel case, its parameters are the command's
// arguments, its answer the command's reply. Pages call the host through these and never name a command.
//
// Every function rejects with the host's error text (a string). The window commands act on the calling page's own
// window; positions are physical pixels unless stated. The commands a pet window calls are written in
// `pet-commands.ts` and exported from here too: the pet page imports them from there, since it shares a script
// file with the main window and would otherwise load every command.

import { invoke, invokeRaw, listen, type RawBody } from "./host";
import type { PetRecord } from "./pet-commands";

export * from "./pet-commands";

/** The app's own pet-making service: "running", "shared" (another Kivro's answers), "unavailable", "remote". */
export interface ServiceStatus {
  state?: unknown;
  message?: unknown;
}

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

// ---- pet library ----

export const listPets = () => invoke<PetRecord[]>("list_pets");
export const updatePet = (id: string, name: string, description: string) =>
  invoke<PetRecord>("update_pet", { id, name, description });
export const deletePet = (id: string) => invoke<null>("delete_pet", { id });
/** The pet's manifest and sheet in one: the manifest's length (4 bytes, big-endian), the manifest, the sheet. */
export const petFiles = (id: string) => invoke<Uint8Array>("pet_files", { id });
/** Installs a pet from its files: `body` is the manifest's `manifestLength` bytes followed by the sheet. */
export const savePetFiles = (id: string, body: RawBody, manifestLength: number) =>
  invokeRaw<PetRecord>("save_pet_files", body, { "x-pet-id": id, "x-manifest-length": String(manifestLength) });
/** The host downloads both files (with `apiKey` as the bearer token when given) and installs the pet. */
export const downloadPet = (id: string, petJsonUrl: string, spritesheetUrl: string, apiKey: string | null = null) =>
  invoke<PetRecord>("download_pet", { id, petJsonUrl, spritesheetUrl, apiKey });
/** Stores a sound file for a sound event (for one pet when `petId` is given); answers the stored file's path. */
export function saveSound(body: RawBody, key: string, extension: string, petId?: string): Promise<string> {
  const headers: Record<string, string> = { "x-sound-key": key, "x-sound-ext": extension };
  if (petId) headers["x-sound-pet"] = petId;
  return invokeRaw<string>("save_sound", body, headers);
}

// ---- clipboard ----

/** The clipboard's image as PNG bytes, or null when it holds none. The main window's only. */
export const readClipboardImage = () => invoke<Uint8Array | null>("read_clipboard_image");

// ---- outside links ----

export const openLink = (url: string) => invoke<null>("open_link", { url });

// ---- pets on the desktop ----

export const showPet = (id: string, scale: number) => invoke<null>("show_pet", { id, scale });
export const hideAllPets = () => invoke<null>("hide_all_pets");
export const showAllPets = () => invoke<null>("show_all_pets");
/** The ids of the pets on the desktop. */
export const activePets = () => invoke<string[]>("active_pets");
/** The pet whose settings a pet window asked for since the last call, once. */
export const takePendingPet = () => invoke<string | null>("take_pending_pet");

// ---- the calling page's own window ----

export const windowDestroy = () => invoke<null>("window_destroy");
export const windowStartDragging = () => invoke<null>("window_start_dragging");
/** With the hook on, the host sends `close-requested` to the page instead of closing the window. */
export const windowCloseHook = (enabled: boolean) => invoke<null>("window_close_hook", { enabled });
/** Sends an event to every window's listeners (this page's included), or to the window labelled `to` only. */
export const emitEvent = (event: string, payload: unknown = null, to?: string) =>
  invoke<null>("emit_event", to === undefined ? { event, payload } : { event, payload, to });

/**
 * Runs `handler` when the user asks to close this window. The window stays open until the handler has finished;
 * it is then destroyed unless the handler called `preventDefault()`. Answers the function that stops it.
 */
export function onCloseRequested(handler: (event: { preventDefault(): void }) => void | Promise<void>): () => void {
  void windowCloseHook(true);
  const stop = listen(
    "close-requested",
    async () => {
      let prevented = false;
      try {
        await handler({ preventDefault: () => (prevented = true) });
      } finally {
        if (!prevented) await windowDestroy().catch(() => undefined);
      }
    },
    { ownWindowOnly: true },
  );
  return () => {
    stop();
    void windowCloseHook(false);
  };
}

// ---- application ----

export const appVersion = () => invoke<string>("app_version");
export const appRestart = () => invoke<null>("app_restart");
/** Whether pet windows show the desktop through their clear parts (a compositing manager runs). */
export const desktopComposited = () => invoke<boolean>("desktop_composited");
export const trayVisible = () => invoke<boolean>("tray_visible");
export const serviceStatus = () => invoke<ServiceStatus>("service_status");
export const quitApp = () => invoke<null>("quit_app");
/** Whether Kivro starts when the user logs in. */
export const startAtLogin = () => invoke<boolean>("start_at_login");
export const setStartAtLogin = (enabled: boolean) => invoke<null>("set_start_at_login", { enabled });

// ---- updates ----

/** The newer version on offer, or null when this one is the newest. */
export const updateCheck = () => invoke<UpdateOffer | null>("update_check");
export const updateDownload = () => invoke<null>("update_download");
export const updateInstall = () => invoke<null>("update_install");
