import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { listPets, type PetRecord } from "../../shared/commands";
import { listen } from "../../shared/host";
import { errorText } from "../ui/errors";

interface PetList {
  pets: PetRecord[];
  /** True until the first answer. */
  loading: boolean;
  /** The last failure's text, "" after a successful answer. */
  error: string;
  reload: () => void;
}

/**
 * The installed pets, kept fresh: read when created, on every `pets-changed` and on reload. A reload keeps the
 * old list on screen until the new answer arrives; answers after the owner has gone, or older than one already
 * shown, are dropped.
 */
export function usePetList(): PetList {
  const [state, setState] = useState<Omit<PetList, "reload">>({ pets: [], loading: true, error: "" });
  const alive = useRef(true);
  const sent = useRef(0);
  const shown = useRef(0);

  const reload = useCallback(() => {
    const ticket = ++sent.current;
    listPets().then(
      (pets) => {
        if (!alive.current || ticket < shown.current) return;
        shown.current = ticket;
        setState({ pets: Array.isArray(pets) ? pets : [], loading: false, error: "" });
      },
      (error) => {
        if (!alive.current || ticket < shown.current) return;
        shown.current = ticket;
        setState((old) => ({ ...old, loading: false, error: errorText(error) }));
      },
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    reload();
    const stop = listen("pets-changed", reload);
    return () => {
      alive.current = false;
      stop();
    };
  }, [reload]);

  return { ...state, reload };
}
