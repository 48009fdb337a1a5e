// The marketplace list's state: the settled search, the sort, the loaded pages, the liked set, and adding pets to
// the library. Answers that belong to an earlier search, sort or retry are dropped when they arrive.

import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { downloadPet, marketplaceFileUrl, type MarketplacePet } from "../../shared/service";
import { errorText } from "../ui/errors";
import { toast, toastStore } from "../ui/toast-store";
import { countInstall, listMarketPets, sendLike } from "./client";
import { appendPage, countAfterLike, marketPetId, readLiked, searchSettleMs, writeLiked, type SortId } from "./rules";

interface MarketList {
  pets: MarketplacePet[];
  /** Where the next page starts; null when every page is loaded. */
  nextCursor: string | null;
  /** The first page is on its way (over the pets of the last one, if any). */
  loading: boolean;
  loadingMore: boolean;
  /** The last listing failure, "" after a good answer or while a new first page loads. */
  error: string;
}

interface AddDeps {
  download: typeof downloadPet;
  countInstall: (slug: string) => void;
}

/**
 * Installs a marketplace pet as "market-{slug}" through the pet downloader and, once it is installed, tells the
 * service. Answers whether it was installed; the toasts tell the user either way.
 */
export async function addToLibrary(pet: MarketplacePet, deps: AddDeps = { download: downloadPet, countInstall }): Promise<boolean> {
  try {
    await deps.download(marketPetId(pet.slug), marketplaceFileUrl(pet.petJsonUrl), marketplaceFileUrl(pet.spritesheetUrl), null);
  } catch (failure) {
    toast.error(`Could not add ${pet.name}: ${errorText(failure)}`);
    return false;
  }
  // Counted only once the pet is really in the library: a failed add is no install.
  deps.countInstall(pet.slug);
  toast.success(`${pet.name} was added to My Pets.`);
  return true;
}

export function useMarketplace() {
  const [searchText, setSearchText] = useState("");
  const [query, setQuery] = useState("");
  const [sort, setSortState] = useState<SortId>("recent");
  const [mineSlugs, setMineSlugs] = useState<readonly string[]>([]);
  const [retry, setRetry] = useState(0);
  const [list, setList] = useState<MarketList>({ pets: [], nextCursor: null, loading: true, loadingMore: false, error: "" });
  const [liked, setLiked] = useState<ReadonlySet<string>>(() => new Set(readLiked()));
  const [adding, setAdding] = useState<ReadonlySet<string>>(new Set());
  /** The pet whose details are open: a copy kept in step with the list's. */
  const [open, setOpen] = useState<MarketplacePet | null>(null);

  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const listRef = useRef(list);
  listRef.current = list;
  const likedRef = useRef(liked);
  likedRef.current = liked;
  // Every first-page request starts a generation; answers of older generations are dropped.
  const generation = useRef(0);
  const combination = useRef({ query, sort, mineSlugs });
  combination.current = { query, sort, mineSlugs };
  const moreInFlight = useRef(false);
  const likeTickets = useRef(new Map<string, number>());

  // The query follows the typed text once typing has paused; the same query after trimming asks nothing new.
  useEffect(() => {
    const timer = setTimeout(() => setQuery(searchText.trim()), searchSettleMs);
    return () => clearTimeout(timer);
  }, [searchText]);

  useEffect(() => {
    const ticket = ++generation.current;
    moreInFlight.current = false;
    setList((old) => ({ ...old, loading: true, loadingMore: false, error: "" }));
    listMarketPets(query, sort, "0", mineSlugs).then(
      (page) => {
        if (!alive.current || ticket !== generation.current) return;
        setList({ pets: appendPage([], page.pets), nextCursor: page.nextCursor, loading: false, loadingMore: false, error: "" });
      },
      (failure) => {
        if (!alive.current || ticket !== generation.current) return;
        setList((old) => ({ ...old, loading: false, error: errorText(failure) }));
      },
    );
  }, [query, sort, mineSlugs, retry]);

  const loadMore = useCallback(() => {
    const now = listRef.current;
    if (now.loading || now.loadingMore || now.error || now.nextCursor === null || moreInFlight.current) return;
    moreInFlight.current = true;
    const ticket = generation.current;
    const { query: q, sort: s, mineSlugs: slugs } = combination.current;
    setList((old) => ({ ...old, loadingMore: true }));
    listMarketPets(q, s, now.nextCursor, slugs).then(
      (page) => {
        if (!alive.current || ticket !== generation.current) return;
        moreInFlight.current = false;
        setList((old) => ({ ...old, pets: appendPage(old.pets, page.pets), nextCursor: page.nextCursor, loadingMore: false }));
      },
      (failure) => {
        if (!alive.current || ticket !== generation.current) return;
        moreInFlight.current = false;
        setList((old) => ({ ...old, loadingMore: false, error: errorText(failure) }));
      },
    );
  }, []);

  // A listing failure stays on screen until the user acts: "Try again" loads the first page afresh. The toast goes
  // when a new first page starts loading and when the page goes away.
  useEffect(() => {
    if (!list.error) return;
    const id = toast.error(list.error, { sticky: true, action: { label: "Try again", run: () => setRetry((n) => n + 1) } });
    return () => {
      if (id !== undefined) toastStore.dismiss(id);
    };
  }, [list.error]);

  const retryNow = useCallback(() => setRetry((n) => n + 1), []);

  const setSort = useCallback((next: SortId) => {
    // "Liked by you" shows the pets liked when it was chosen; likes changed later show when it is chosen again.
    if (next === "mine") setMineSlugs([...likedRef.current]);
    setSortState(next);
  }, []);

  const updatePet = useCallback((slug: string, change: (pet: MarketplacePet) => MarketplacePet) => {
    setList((old) => ({ ...old, pets: old.pets.map((pet) => (pet.slug === slug ? change(pet) : pet)) }));
    setOpen((old) => (old && old.slug === slug ? change(old) : old));
  }, []);

  const toggleLike = useCallback(
    (slug: string) => {
      const now = !likedRef.current.has(slug);
      const next = new Set(likedRef.current);
      if (now) next.add(slug);
      else next.delete(slug);
      likedRef.current = next;
      setLiked(next);
      writeLiked(next);
      updatePet(slug, (pet) => ({ ...pet, likes: countAfterLike(pet.likes, now) }));
      // Only the answer to the latest like of a pet is taken: an earlier one may arrive after it.
      const ticket = (likeTickets.current.get(slug) ?? 0) + 1;
      likeTickets.current.set(slug, ticket);
      sendLike(slug, now).then(
        (likes) => {
          if (!alive.current || likes === undefined || likeTickets.current.get(slug) !== ticket) return;
          updatePet(slug, (pet) => ({ ...pet, likes }));
        },
        () => undefined,
      );
    },
    [updatePet],
  );

  const add = useCallback(
    async (pet: MarketplacePet) => {
      setAdding((old) => new Set(old).add(pet.slug));
      const added = await addToLibrary(pet);
      if (!alive.current) return false;
      if (added) updatePet(pet.slug, (shown) => ({ ...shown, downloads: shown.downloads + 1 }));
      setAdding((old) => {
        const next = new Set(old);
        next.delete(pet.slug);
        return next;
      });
      return added;
    },
    [updatePet],
  );

  return {
    searchText,
    setSearchText,
    query,
    sort,
    setSort,
    list,
    loadMore,
    retry: retryNow,
    liked,
    toggleLike,
    adding,
    add,
    open,
    setOpen,
  };
}
