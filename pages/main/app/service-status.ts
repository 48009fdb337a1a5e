import { useEffect } from "preact/hooks";
import { serviceStatus, type ServiceStatus } from "../../shared/commands";
import { listen } from "../../shared/host";
import { setServiceTrouble } from "../../shared/service";
import { toast, toastStore } from "../ui/toast-store";

/**
 * Tells the user, once per distinct reason, when the pet-making service on this machine cannot run (another
 * program holds its port, it is missing): creating and sharing pets would otherwise fail with no word on why, and
 * requests that get no answer meanwhile name the reason. Once the service runs (or another Kivro's answers) the
 * warning goes. Follows the host's `service-status` events and asks `service_status` once at start; a host
 * without the command says nothing.
 */
export function useServiceTrouble(): void {
  useEffect(() => {
    let alive = true;
    let told = "";
    let shown: number | undefined;
    const consider = (status: ServiceStatus | null | undefined) => {
      if (!alive || !status) return;
      if (status.state === "running" || status.state === "shared") {
        setServiceTrouble(null);
        if (shown !== undefined) toastStore.dismiss(shown);
        shown = undefined;
        told = "";
        return;
      }
      if (status.state !== "unavailable") return;
      const message = typeof status.message === "string" ? status.message : "";
      if (!message || message === told) return;
      told = message;
      setServiceTrouble(message);
      if (shown !== undefined) toastStore.dismiss(shown);
      shown = toast.error(message, { sticky: true });
    };
    const stop = listen<ServiceStatus>("service-status", consider);
    serviceStatus().then(consider, () => undefined);
    return () => {
      alive = false;
      stop();
    };
  }, []);
}
