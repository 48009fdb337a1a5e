// The main window's side of application updates: it asks the host's updater for a newer version, has it
// downloaded and verified, and installs it when the user restarts (or closes the main window). Checks run when
// the controller is created, every 6 hours and whenever the window gets focus, one at a time. A downloaded update
// is final for the life of the page: later checks only report it again.

import { appRestart, onCloseRequested, updateCheck, updateDownload, updateInstall, type UpdateOffer } from "../../shared/commands";
import { errorText } from "../ui/errors";
import { toastStore } from "../ui/toast-store";

/** "off": the build cannot check at all (no update key or address); it stays so for the life of the page. */
type UpdateState = "idle" | "checking" | "uptodate" | "downloading" | "ready" | "error" | "off";

/** How the host's updater begins its reason when the build itself cannot check for updates. */
const offPrefix = "Updates are off in this build";

export const updateCheckPeriodMs = 21600000;

/** What the controller needs of the host and the window; the real ones by default, stand-ins in tests. */
export interface UpdateDeps {
  check: () => Promise<UpdateOffer | null>;
  download: () => Promise<unknown>;
  install: () => Promise<unknown>;
  restart: () => Promise<unknown>;
  /** Tells the user that the application could not start again (`text` says why and what to do). */
  restartFailed: (text: string) => void;
  /** Hooks the main window's close request; answers the unhook. The window closes once the handler is done. */
  onCloseRequested: (handler: () => Promise<void>) => () => void;
  /** Calls `handler` whenever the window gets focus; answers the unhook. */
  onFocus: (handler: () => void) => () => void;
  setInterval: (handler: () => void, ms: number) => unknown;
  clearInterval: (timer: unknown) => void;
}

const hostUpdateDeps: UpdateDeps = {
  check: updateCheck,
  download: updateDownload,
  install: updateInstall,
  restart: appRestart,
  restartFailed: (text) => toastStore.show("error", text, { sticky: true }),
  onCloseRequested: (handler) => onCloseRequested(() => handler()),
  onFocus: (handler) => {
    window.addEventListener("focus", handler);
    return () => window.removeEventListener("focus", handler);
  },
  setInterval: (handler, ms) => setInterval(handler, ms),
  clearInterval: (timer) => clearInterval(timer as ReturnType<typeof setInterval>),
};

export interface UpdateSnapshot {
  state: UpdateState;
  /** The version of the downloaded update, once there is one. */
  version: string | null;
  /** Why updates are off, in the host's words, while the state is "off". */
  reason: string | null;
}

export class UpdateController {
  #state: UpdateState = "idle";
  #version: string | null = null;
  #reason: string | null = null;
  #downloaded: UpdateOffer | null = null;
  #checking = false;
  #installing = false;
  #gone = false;
  #timer: unknown;
  #stopFocus: () => void;
  #stopClose: (() => void) | null = null;
  #listeners = new Set<() => void>();
  #snapshot: UpdateSnapshot = { state: "idle", version: null, reason: null };

  constructor(private readonly deps: UpdateDeps = hostUpdateDeps) {
    this.#timer = deps.setInterval(() => void this.check(), updateCheckPeriodMs);
    this.#stopFocus = deps.onFocus(() => void this.check());
    void this.check();
  }

  get state(): UpdateState {
    return this.#state;
  }
  get version(): string | null {
    return this.#version;
  }
  /** An update is downloaded and waits for a restart. */
  get ready(): boolean {
    return this.#downloaded !== null;
  }
  /** The state and version as one value that changes only when either does (for `useSyncExternalStore`-style use). */
  snapshot(): UpdateSnapshot {
    return this.#snapshot;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #set(state: UpdateState): void {
    if (this.#gone) return;
    this.#state = state;
    this.#snapshot = { state, version: this.#version, reason: this.#reason };
    for (const listener of [...this.#listeners]) listener();
  }

  /** Looks for an update and downloads it; does nothing while a check runs. */
  async check(): Promise<void> {
    if (this.#checking || this.#gone || this.#state === "off") return;
    if (this.#downloaded) {
      this.#set("ready");
      return;
    }
    this.#checking = true;
    this.#set("checking");
    try {
      const offer = await this.deps.check();
      if (this.#gone) return;
      if (!offer) {
        this.#set("uptodate");
        return;
      }
      this.#set("downloading");
      await this.deps.download();
      if (this.#gone) return;
      this.#downloaded = offer;
      this.#version = offer.version;
      this.#set("ready");
      // Closing the main window installs the downloaded update (the window still closes).
      this.#stopClose = this.deps.onCloseRequested(() => this.#installOnClose());
    } catch (error) {
      const text = errorText(error);
      if (text.startsWith(offPrefix)) {
        this.#reason = text;
        this.#set("off");
        return;
      }
      console.error("[updater] check/download failed", error);
      this.#set("error");
    } finally {
      this.#checking = false;
    }
  }

  async #installOnClose(): Promise<void> {
    if (!this.#downloaded || this.#installing) return;
    this.#installing = true;
    try {
      await this.deps.install();
    } catch (error) {
      console.error("[updater] install on close failed", error);
      this.#installing = false;
    }
  }

  /**
   * Installs the downloaded update (once) and starts the application again. Answers false when the application
   * could not start again (the user has been told, and this one goes on).
   */
  async restart(): Promise<boolean> {
    if (this.#downloaded && !this.#installing) {
      this.#installing = true;
      try {
        await this.deps.install();
      } catch (error) {
        console.error("[updater] install failed", error);
        this.#installing = false;
        return true;
      }
    }
    try {
      await this.deps.restart();
    } catch (error) {
      console.error("[updater] relaunch failed", error);
      this.deps.restartFailed(errorText(error));
      return false;
    }
    return true;
  }

  /** Stops the timer and the focus and close handlers; results arriving later are ignored. */
  dispose(): void {
    this.#gone = true;
    this.deps.clearInterval(this.#timer);
    this.#stopFocus();
    this.#stopClose?.();
    this.#stopClose = null;
    this.#listeners.clear();
  }
}
