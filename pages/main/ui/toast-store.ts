// Toasts: short notices at the bottom of the window. Same text replaces the older toast, at most three are kept,
// and each removes itself after a time that depends on its kind unless it is sticky.

export type ToastKind = "success" | "error" | "info";

interface ToastAction {
  label: string;
  run: () => void;
}

interface ToastOptions {
  /** No automatic dismissal. */
  sticky?: boolean;
  action?: ToastAction;
}

export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}

const toastLifetimeMs: Record<ToastKind, number> = { success: 3500, info: 4500, error: 6000 };
export const maxToasts = 3;

export class ToastStore {
  private list: Toast[] = [];
  private nextId = 1;
  private timers = new Map<number, ReturnType<typeof setTimeout>>();
  private listeners = new Set<(toasts: readonly Toast[]) => void>();

  get toasts(): readonly Toast[] {
    return this.list;
  }

  /** Shows a toast; an empty text (after trimming) shows nothing. Answers the new toast's id. */
  show(kind: ToastKind, text: string, options: ToastOptions = {}): number | undefined {
    const trimmed = String(text ?? "").trim();
    if (trimmed === "") return undefined;
    const toast: Toast = { id: this.nextId++, kind, text: trimmed, action: options.action };
    const next: Toast[] = [];
    for (const old of this.list) {
      if (old.text === trimmed) this.clearTimer(old.id);
      else next.push(old);
    }
    next.push(toast);
    while (next.length > maxToasts) this.clearTimer(next.shift()!.id);
    this.list = next;
    if (!options.sticky) this.timers.set(toast.id, setTimeout(() => this.dismiss(toast.id), toastLifetimeMs[kind]));
    this.notify();
    return toast.id;
  }

  dismiss(id: number): void {
    this.clearTimer(id);
    const next = this.list.filter((t) => t.id !== id);
    if (next.length === this.list.length) return;
    this.list = next;
    this.notify();
  }

  subscribe(listener: (toasts: readonly Toast[]) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private clearTimer(id: number): void {
    const timer = this.timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(id);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener(this.list);
  }
}

/** The page's toasts. */
export const toastStore = new ToastStore();

export const toast = {
  success: (text: string, options?: ToastOptions) => toastStore.show("success", text, options),
  error: (text: string, options?: ToastOptions) => toastStore.show("error", text, options),
  info: (text: string, options?: ToastOptions) => toastStore.show("info", text, options),
};
