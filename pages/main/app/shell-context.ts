import { createContext } from "preact";
import { useContext } from "preact/hooks";

export type PageId = "pets" | "market" | "create" | "help" | "settings";

export const pageLabels: Record<PageId, string> = {
  pets: "My Pets",
  market: "Marketplace",
  create: "Create Pet",
  help: "Help",
  settings: "Settings",
};

/** What the application around the shell offers it: the update controller. */
export interface ShellServices {
  /** A downloaded update is waiting for a restart. */
  updateReady: boolean;
  restartToUpdate: () => void;
}

interface Navigation {
  /** Makes another page current (without touching the pending pet or rebuilding the page). */
  navigate: (page: PageId) => void;
}

export const NavigationContext = createContext<Navigation>({ navigate: () => undefined });

export function useNavigation(): Navigation {
  return useContext(NavigationContext);
}
