import { useEffect, useState } from "preact/hooks";
import { trayVisible } from "../../shared/commands";
import { listen } from "../../shared/host";

/**
 * Whether a tray shows the app's icon, and with it the tray's Quit. Follows the host's `tray-visible` events; an
 * event that arrives before the first answer wins over it. A host that cannot say (an older one) counts as showing
 * it, and so does anything but a plain `false`.
 */
export function useTrayShown(): boolean {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    let alive = true;
    let heard = false;
    const stop = listen<unknown>("tray-visible", (payload) => {
      heard = true;
      setShown(payload !== false);
    });
    trayVisible().then(
      (answer) => alive && !heard && setShown(answer !== false),
      () => undefined,
    );
    return () => {
      alive = false;
      stop();
    };
  }, []);
  return shown;
}
