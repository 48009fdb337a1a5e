import { useEffect } from "preact/hooks";
import { desktopComposited } from "../../shared/commands";
import { listen } from "../../shared/host";
import { toastStore } from "../ui/toast-store";

/** What the main window says while the desktop shows the pets' clear parts as black (no compositing manager). */
const noCompositingText =
  "Your pets sit in black boxes because this desktop has no compositing manager. Turn on compositing in your window manager, or start one such as picom or xcompmgr.";

/**
 * Keeps a notice up while the host reports that transparent windows show black; it goes once they show the
 * desktop again. Follows the host's `composited-changed` events; an event that arrives before the first answer
 * wins over it.
 */
export function useCompositingNotice(): void {
  useEffect(() => {
    let alive = true;
    let heard = false;
    let notice: number | undefined;
    const follow = (shows: unknown) => {
      if (shows === false) {
        if (notice === undefined) notice = toastStore.show("info", noCompositingText, { sticky: true });
      } else if (notice !== undefined) {
        toastStore.dismiss(notice);
        notice = undefined;
      }
    };
    const stop = listen<unknown>("composited-changed", (shows) => {
      heard = true;
      follow(shows);
    });
    desktopComposited().then(
      (shows) => alive && !heard && follow(shows),
      () => undefined,
    );
    return () => {
      alive = false;
      stop();
      if (notice !== undefined) toastStore.dismiss(notice);
    };
  }, []);
}
