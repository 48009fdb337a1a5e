import { createContext } from "preact";
import { useContext, useEffect, useState } from "preact/hooks";
import { UpdateController, type UpdateSnapshot } from "./controller";

/** The update controller of the shown shell; none during the welcome. */
export const UpdateContext = createContext<UpdateController | null>(null);

export function useUpdateContext(): UpdateController | null {
  return useContext(UpdateContext);
}

/** A controller that lives as long as the calling component (the shell's frame): created once, then disposed. */
export function useOwnUpdateController(create: () => UpdateController = () => new UpdateController()): UpdateController {
  const [controller] = useState(create);
  useEffect(() => () => controller.dispose(), [controller]);
  return controller;
}

const idle: UpdateSnapshot = { state: "idle", version: null, reason: null };

/** The controller's state and version, redrawn on every change. */
export function useUpdateSnapshot(controller: UpdateController | null): UpdateSnapshot {
  const [snapshot, setSnapshot] = useState(() => controller?.snapshot() ?? idle);
  useEffect(() => {
    if (!controller) return;
    setSnapshot(controller.snapshot());
    return controller.subscribe(() => setSnapshot(controller.snapshot()));
  }, [controller]);
  return snapshot;
}
