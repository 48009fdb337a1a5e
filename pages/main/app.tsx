import { useEffect, useState } from "preact/hooks";
import { useServiceTrouble } from "./service-status";
import { Shell } from "./shell";
import { defaultShellServices } from "./shell-context";
import { startPetSync } from "./sync";
import { Toasts } from "./toasts";
import { onboardingCompleted } from "./storage";
import { Welcome } from "./welcome";

/**
 * The main window's interface: the welcome on the first run, else the shell. The pet sync runs in both, and so
 * does the watch on the local service, whose trouble is shown as soon as the shell is.
 */
export function App() {
  const [onboarded, setOnboarded] = useState(onboardingCompleted);
  useEffect(() => startPetSync(), []);
  useServiceTrouble();
  if (!onboarded) return <Welcome onDone={() => setOnboarded(true)} />;
  return (
    <>
      <Shell services={defaultShellServices} />
      <Toasts />
    </>
  );
}
