// The transport to the host: every call and event goes through here. Pages call the commands through
// `commands.ts`, which names each one.
//
// Calls are `POST <origin>/ipc/<command>`: JSON commands send their named arguments as JSON, the two raw-body
// commands send bytes with `x-` headers. A 2xx answer carries JSON (or bytes for `pet_files`); any other status
// carries the host's error text, which becomes the rejection value unchanged (a plain string).
//
// Events arrive in one of two ways, hidden from the pages: the app runs `window.__kivro.dispatch(...)` in the
// page; the test driver's HTTP mode streams them over an EventSource on `/ipc/events`.

/** What the host hands every page before its scripts run. */
interface PageConfig {
  /** This window's label: "main" or "pet-<id>". */
  label: string;
  version: string;
  /** Base address of the pet-making service (no trailing slash). */
  serviceBaseUrl: string;
  /**
   * The main page only, when the app runs the service on this computer itself: the key that makes the service
   * list this user's shared pets at once (other users of the computer reach the same address without it).
   */
  serviceOwnerKey?: string;
  /** True when served over HTTP by the test driver instead of the app's own scheme. */
  http?: boolean;
  /** True when the window draws a pet page's frames itself (its sprite layer), under the page. */
  spriteLayer?: boolean;
  /** Where the Help page sends people: the web site, the support e-mail address, the profile on X. */
  support?: { website: string; email: string; x: string };
}

declare global {
  interface Window {
    __KIVRO__?: PageConfig;
    __kivro?: { dispatch(name: string, payloadJson: string, to: string | null): void };
  }
}

const fallbackConfig: PageConfig = { label: "main", version: "0.0.0", serviceBaseUrl: "" };

export function config(): PageConfig {
  return (typeof window !== "undefined" && window.__KIVRO__) || fallbackConfig;
}

/** The label of this page's window, known without asking the host. */
export const windowLabel: string = config().label;

type Handler = (payload: any) => void;
interface Listener {
  handler: Handler;
  ownWindowOnly: boolean;
}

const listeners = new Map<string, Set<Listener>>();
let eventSource: EventSource | null = null;

function deliver(name: string, payload: unknown, to: string | null): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const listener of [...set]) {
    // A listener for its own window only hears events sent to this window, not broadcasts.
    if (listener.ownWindowOnly && to !== windowLabel) continue;
    if (to !== null && to !== windowLabel) continue;
    try {
      listener.handler(payload);
    } catch (error) {
      console.error(`[host] listener for ${name} failed`, error);
    }
  }
}

function installDispatch(): void {
  if (typeof window === "undefined" || window.__kivro) return;
  window.__kivro = {
    dispatch(name, payloadJson, to) {
      let payload: unknown = null;
      try {
        payload = JSON.parse(payloadJson);
      } catch {
        payload = null;
      }
      deliver(name, payload, to);
    },
  };
  if (config().http && typeof EventSource !== "undefined") {
    eventSource = new EventSource(`/ipc/events?window=${encodeURIComponent(windowLabel)}`);
    eventSource.onmessage = (message) => {
      try {
        // Through the same entry point the app uses, so both transports behave alike.
        const { event, payload, to } = JSON.parse(message.data) as { event: string; payload: unknown; to: string | null };
        window.__kivro?.dispatch(event, JSON.stringify(payload), to ?? null);
      } catch {
        // a malformed line is dropped like any undeliverable event
      }
    };
  }
}
installDispatch();

function ipcUrl(command: string): string {
  return new URL(`/ipc/${command}`, location.href).toString();
}

async function answer<T>(response: Response): Promise<T> {
  if (!response.ok) throw await response.text();
  const type = response.headers.get("content-type") ?? "";
  if (type.startsWith("application/octet-stream")) return new Uint8Array(await response.arrayBuffer()) as T;
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

function baseHeaders(): Record<string, string> {
  return config().http ? { "x-kivro-window": windowLabel } : {};
}

/** Calls a host command with named arguments; rejects with the host's error text (a string). */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  let response: Response;
  try {
    response = await fetch(ipcUrl(command), {
      method: "POST",
      headers: { ...baseHeaders(), "content-type": "application/json" },
      body: JSON.stringify(args),
    });
  } catch (error) {
    throw `could not reach the app: ${error instanceof Error ? error.message : String(error)}`;
  }
  return answer<T>(response);
}

/** What a raw-body command can be handed; a Blob (a picked `File`) is read into memory before it is sent. */
export type RawBody = Uint8Array | ArrayBuffer | Blob;

// WebKitGTK's custom-scheme path takes a buffer body but brings the whole app down on a Blob (or File) body, so a
// Blob is read here first and only bytes ever reach fetch.
async function rawBytes(body: RawBody): Promise<Uint8Array | ArrayBuffer> {
  if (body instanceof Uint8Array || body instanceof ArrayBuffer) return body;
  try {
    return await body.arrayBuffer();
  } catch {
    // The web view's own reason ("The object can not be found here.") tells a user nothing they can act on.
    const name = body instanceof File && body.name ? `“${body.name}”` : "that file";
    throw `Kivro couldn't read ${name}. It may have been moved, deleted or locked; pick it again.`;
  }
}

/** Calls one of the raw-body commands (`save_pet_files`, `save_sound`) with bytes and `x-` headers. */
export async function invokeRaw<T = unknown>(command: string, body: RawBody, headers: Record<string, string>): Promise<T> {
  const bytes = await rawBytes(body);
  let response: Response;
  try {
    response = await fetch(ipcUrl(command), {
      method: "POST",
      headers: { ...baseHeaders(), ...headers, "content-type": "application/octet-stream" },
      body: bytes as BodyInit,
    });
  } catch (error) {
    throw `could not reach the app: ${error instanceof Error ? error.message : String(error)}`;
  }
  return answer<T>(response);
}

/**
 * Listens to a host or page event. With `ownWindowOnly` the handler hears only events sent to this window.
 * Answers the function that stops listening.
 */
export function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
  options: { ownWindowOnly?: boolean } = {},
): () => void {
  const listener: Listener = { handler: handler as Handler, ownWindowOnly: options.ownWindowOnly ?? false };
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

/** A URL a page can load (image, audio) for an absolute file path inside the app's data folder. */
export function assetUrl(path: string): string {
  const encoded = path
    .split("/")
    .map((segment) => encodeURIComponent(segment))
    .join("/");
  return new URL(`/fs${encoded.startsWith("/") ? "" : "/"}${encoded}`, location.href).toString();
}
