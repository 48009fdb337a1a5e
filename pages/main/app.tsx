import { useEffect, useState } from "preact/hooks";
import { Shell } from "./shell";
import { defaultShellServices } from "./shell-context";
import { startPetSync } from "./sync";
import { Toasts } from "./toasts";
import { onboardingCompleted } from "./storage";
import { Welcome } from "./welcome";

/** The main window's interface: the welcome on the first run, else the shell; the pet sync runs in both. */
export function App() {
  const [onboarded, setOnboarded] = useState(onboardingCompleted);
  useEffect(() => startPetSync(), []);
  if (!onboarded) return <Welcome onDone={() => setOnboarded(true)} />;
  return (
    <>
      <Shell services={defaultShellServices} />
      <Toasts />
    </>
  );
}
