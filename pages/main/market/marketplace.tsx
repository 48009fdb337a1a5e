import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { MarketplacePet } from "../../shared/service";
import { PageHead } from "../ui/controls";
import { Icon } from "../ui/icon";
import { usePetList } from "../pets/list";
import { useNavigation } from "../app/shell-context";
import { MarketCard, PlaceholderCard, type CardActions } from "./market-card";
import { MarketDetails } from "./market-details";
import { loadAheadPx, marketPetId, sortChoices } from "./rules";
import { UploadDialog } from "./upload-dialog";
import { useMarketplace } from "./use-market";
import { scrollerOf, VirtualGrid } from "./virtual-grid";
import "./market.css";

/**
 * An empty marker after the grid that asks for more while it is within `loadAheadPx` of the visible part of the
 * list. It is observed afresh whenever the list changes, so a page that leaves it in view asks for the next one.
 */
function Sentinel({ onNear, watch }: { onNear: () => void; watch: unknown }) {
  const marker = useRef<HTMLDivElement>(null);
  const near = useRef(onNear);
  near.current = onNear;
  useEffect(() => {
    const element = marker.current;
    if (!element || typeof IntersectionObserver !== "function") return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && near.current(), {
      root: scrollerOf(element),
      rootMargin: `0px 0px ${loadAheadPx}px 0px`,
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [watch]);
  return <div ref={marker} class="market-sentinel" aria-hidden="true" />;
}

function LoadingGrid() {
  return (
    <div class="pet-grid" role="status" aria-busy="true" aria-label="Loading pets">
      {Array.from({ length: 8 }, (_, i) => (
        <PlaceholderCard key={i} />
      ))}
    </div>
  );
}

/** The Marketplace page: shared pets to browse, like and add, each pet's details, and sharing one's own. */
export function Marketplace() {
  const market = useMarketplace();
  const library = usePetList();
  const { navigate } = useNavigation();
  const [uploading, setUploading] = useState(false);
  // Added in this visit but not yet in the pet list (its `pets-changed` answer is still on the way): shown as in
  // the library meanwhile, so the button does not fall back to "Add to My Pets" for a moment.
  const [justAdded, setJustAdded] = useState<ReadonlySet<string>>(new Set());
  const { list, liked, adding, open } = market;

  const installed = useMemo(() => new Set(library.pets.map((pet) => pet.id)), [library.pets]);
  useEffect(() => {
    if ([...justAdded].some((slug) => installed.has(marketPetId(slug)))) {
      setJustAdded(new Set([...justAdded].filter((slug) => !installed.has(marketPetId(slug)))));
    }
  }, [installed, justAdded]);
  const inLibrary = (slug: string) => installed.has(marketPetId(slug)) || justAdded.has(slug);

  // Where the list was when the details opened: the list comes back there and, for a keyboard user, to the card that
  // opened them. Focus moves only for the keyboard: a programmatic focus after a mouse click would draw a focus ring.
  const listPlace = useRef({ scroll: 0, opener: "", byKeyboard: false });
  const root = useRef<HTMLDivElement>(null);
  const scroller = () => (root.current ? scrollerOf(root.current) : null);

  const actionsRef = useRef<CardActions | null>(null);
  actionsRef.current ??= {
    open: (pet: MarketplacePet, byKeyboard: boolean) => {
      listPlace.current = { scroll: scroller()?.scrollTop ?? 0, opener: pet.slug, byKeyboard };
      market.setOpen(pet);
    },
    like: (slug) => market.toggleLike(slug),
    add: (pet) => {
      void market.add(pet).then((added) => added && setJustAdded((old) => new Set(old).add(pet.slug)));
    },
    toLibrary: () => navigate("pets"),
  };
  const actions = actionsRef.current;

  const opened = open !== null;
  const firstView = useRef(true);
  useLayoutEffect(() => {
    if (firstView.current) {
      firstView.current = false;
      return;
    }
    const element = scroller();
    if (opened) {
      if (element) element.scrollTop = 0;
      return;
    }
    if (element) element.scrollTop = listPlace.current.scroll;
    const { opener, byKeyboard } = listPlace.current;
    if (byKeyboard) root.current?.querySelector<HTMLElement>(`[data-slug="${CSS.escape(opener)}"] .pet-card-name`)?.focus({ preventScroll: true });
  }, [opened]);

  const reloading = list.loading && list.pets.length > 0;
  let body;
  if (list.loading && list.pets.length === 0 && !list.error) {
    body = <LoadingGrid />;
  } else if (list.pets.length === 0 && list.error) {
    body = (
      <div class="market-empty">
        <p class="muted">{list.error}</p>
        <button type="button" class="btn" onClick={market.retry}>
          Try again
        </button>
      </div>
    );
  } else if (list.pets.length === 0) {
    body = (
      <p class="muted market-empty">
        {market.query
          ? `No pets match “${market.query}”.`
          : market.sort === "mine"
            ? "No liked pets yet. Tap the heart on a pet to keep it here."
            : "No pets"}
      </p>
    );
  } else {
    body = (
      <>
        <VirtualGrid
          class={reloading ? "pet-grid market-grid is-reloading" : "pet-grid market-grid"}
          role="list"
          aria-label="Pets"
          aria-busy={reloading || list.loadingMore}
          count={list.pets.length + (list.loadingMore ? 4 : 0)}
          minColumn={168}
          gap={16}
          rowEstimate={267}
          keep={listPlace.current.byKeyboard ? list.pets.findIndex((pet) => pet.slug === listPlace.current.opener) : undefined}
          cell={(index) => {
            const pet = list.pets[index];
            if (!pet) return <PlaceholderCard key={`more-${index}`} />;
            return (
              <MarketCard
                key={pet.slug}
                pet={pet}
                position={index + 1}
                setSize={list.nextCursor === null ? list.pets.length : -1}
                liked={liked.has(pet.slug)}
                inLibrary={inLibrary(pet.slug)}
                adding={adding.has(pet.slug)}
                actions={actions}
              />
            );
          }}
        />
        {!list.loading && list.nextCursor !== null ? <Sentinel onNear={market.loadMore} watch={list} /> : null}
      </>
    );
  }

  return (
    <div ref={root} class="market">
      {open ? (
        <MarketDetails
          pet={open}
          liked={liked.has(open.slug)}
          inLibrary={inLibrary(open.slug)}
          adding={adding.has(open.slug)}
          actions={actions}
          focusBack={listPlace.current.byKeyboard}
          onBack={(byKeyboard) => {
            listPlace.current.byKeyboard = byKeyboard;
            market.setOpen(null);
          }}
        />
      ) : (
        <div class="page-content">
          <PageHead
            title="Marketplace"
            subtitle="Pets made by other Kivro users. Add one to your desktop, or share your own."
            actions={
              <button type="button" class="btn btn-primary" onClick={() => setUploading(true)}>
                <Icon name="upload" size={10} /> Upload
              </button>
            }
          />
          <div class="market-toolbar">
            <label class="search">
              <Icon name="search" variant="outline" size={12} />
              <input
                type="search"
                class="search-input"
                value={market.searchText}
                placeholder="Search pets"
                aria-label="Search the marketplace"
                onInput={(event) => market.setSearchText(event.currentTarget.value)}
              />
            </label>
            <div class="segmented market-sorts" role="group" aria-label="Sort">
              {sortChoices.map((choice) => (
                <button type="button" key={choice.id} aria-pressed={market.sort === choice.id} onClick={() => market.setSort(choice.id)}>
                  {choice.label}
                </button>
              ))}
            </div>
          </div>
          {body}
        </div>
      )}
      {uploading ? <UploadDialog pets={library.pets} loading={library.loading} onClose={() => setUploading(false)} /> : null}
    </div>
  );
}
