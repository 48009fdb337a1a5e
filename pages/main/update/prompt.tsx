import { useEffect, useRef, useState } from "preact/hooks";
import { Icon } from "../ui/icon";
import { readKey, writeKey } from "../app/storage";
import type { UpdateController } from "./controller";
import { useUpdateSnapshot } from "./use-update";
import "./update.css";

/** The version whose prompt the user put off with "Later". */
export const dismissedVersionKey = "kivro.update.dismissedVersion";

/**
 * "Update ready": a full-window screen over everything while a downloaded update waits, unless the user put off
 * this very version before. A newer version asks again.
 */
export function UpdatePrompt({ controller }: { controller: UpdateController }) {
  const { state, version } = useUpdateSnapshot(controller);
  const [dismissed, setDismissed] = useState(() => readKey(dismissedVersionKey));
  const [restarting, setRestarting] = useState(false);
  const restartButton = useRef<HTMLButtonElement>(null);
  const shown = state === "ready" && version !== null && version !== dismissed;

  useEffect(() => {
    if (shown) restartButton.current?.focus();
  }, [shown]);

  if (!shown) return null;

  const later = () => {
    writeKey(dismissedVersionKey, version);
    setDismissed(version);
  };
  const restart = async () => {
    setRestarting(true);
    try {
      // A failed restart is told in a notice of the window's, which the prompt would cover.
      if (!(await controller.restart())) setDismissed(version);
    } finally {
      setRestarting(false);
    }
  };
  // The keyboard stays inside the prompt.
  const keepFocus = (event: KeyboardEvent) => {
    if (event.key !== "Tab") return;
    const buttons = [...(event.currentTarget as HTMLElement).querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const next = (at + (event.shiftKey ? -1 : 1) + buttons.length) % buttons.length;
    event.preventDefault();
    buttons[next].focus();
  };

  return (
    <div class="update-screen" role="dialog" aria-modal="true" aria-labelledby="update-title" onKeyDown={keepFocus}>
      <div class="update-drag" data-drag-region />
      <div class="update-card">
        <div class="update-badge">
          <Icon name="download" size={18} />
        </div>
        <h2 class="update-title" id="update-title">
          Update ready
        </h2>
        <p class="update-text">Version {version} is downloaded. Restart Kivro to start using it.</p>
        <div class="update-actions">
          <button type="button" class="btn btn-md" onClick={later}>
            Later
          </button>
          <button
            ref={restartButton}
            type="button"
            class="btn btn-md btn-primary"
            disabled={restarting}
            onClick={() => void restart()}
          >
            Restart now
          </button>
        </div>
      </div>
    </div>
  );
}
