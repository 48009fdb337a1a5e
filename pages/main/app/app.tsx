import { useEffect, useMemo, useState } from "preact/hooks";
import { useCompositingNotice } from "./compositing";
import { useServiceTrouble } from "./service-status";
import { Shell } from "./shell";
import type { ShellServices } from "./shell-context";
import { startPetSync } from "../pets/sync";
import { Toasts } from "../ui/toasts";
import { UpdatePrompt } from "../update/prompt";
import { UpdateContext, useOwnUpdateController, useUpdateSnapshot } from "../update/use-update";
import { onboardingCompleted } from "./storage";
import { Welcome } from "../welcome/welcome";

/**
 * The main window's interface: the welcome on the first run, else the shell. The pet sync runs in both, and so
 * does the watch on the local service, whose trouble is shown as soon as the shell is.
 */
export function App() {
  const [onboarded, setOnboarded] = useState(onboardingCompleted);
  useEffect(() => startPetSync(), []);
  useServiceTrouble();
  if (!onboarded) return <Welcome onDone={() => setOnboarded(true)} />;
  return <ShellFrame />;
}

/** The shell with what lives as long as it does: the update controller, its prompt and the toasts. */
function ShellFrame() {
  useCompositingNotice();
  const updates = useOwnUpdateController();
  const { state } = useUpdateSnapshot(updates);
  const services = useMemo<ShellServices>(
    () => ({ updateReady: state === "ready", restartToUpdate: () => void updates.restart() }),
    [state, updates],
  );
  return (
    <UpdateContext.Provider value={updates}>
      <Shell services={services} />
      <UpdatePrompt controller={updates} />
      <Toasts />
    </UpdateContext.Provider>
  );
}
