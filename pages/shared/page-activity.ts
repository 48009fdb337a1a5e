// Whether the page is in front of the user: its window is shown and has the keyboard focus. Decoration that runs
// by itself (sprite previews, icon plays, pulsing placeholders) runs only while it is; a window that is closed to
// the tray, minimized or behind another app's window costs no frames.
//
// Both signals are watched because neither is enough alone: WebKitGTK does not report every hidden GTK window as
// `visibilityState === "hidden"`, and a window that is shown but unfocused stays "visible". A press or key in the
// page is taken as focus too, in case the first `focus` event never came.
//
// While inactive the root element carries the class `is-inactive`, for styles that pause endless CSS animations.

type ActivityListener = (active: boolean) => void;

const listeners = new Set<ActivityListener>();
let installed = false;
let focused = false;
let active = false;

function visible(): boolean {
  return document.visibilityState !== "hidden";
}

function update(): void {
  const next = focused && visible();
  if (next === active) return;
  active = next;
  document.documentElement.classList.toggle("is-inactive", !active);
  for (const listener of [...listeners]) listener(active);
}

function install(): void {
  if (installed || typeof window === "undefined" || typeof document === "undefined") return;
  installed = true;
  focused = document.hasFocus();
  active = focused && visible();
  document.documentElement.classList.toggle("is-inactive", !active);
  const setFocus = (value: boolean) => () => {
    focused = value;
    update();
  };
  window.addEventListener("focus", setFocus(true));
  window.addEventListener("blur", setFocus(false));
  window.addEventListener("pointerdown", setFocus(true), { capture: true, passive: true });
  window.addEventListener("keydown", setFocus(true), { capture: true, passive: true });
  document.addEventListener("visibilitychange", update);
}

/** True while the page's window is shown and focused. Outside a browser (no document) it is always true. */
export function pageActive(): boolean {
  if (typeof document === "undefined") return true;
  install();
  return active;
}

/** Calls `listener` with the new state whenever the page becomes active or inactive; answers the unsubscribe. */
export function onPageActivity(listener: ActivityListener): () => void {
  install();
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
