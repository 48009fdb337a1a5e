import { Component } from "preact";
import { useEffect, useState } from "preact/hooks";
import { marketplaceFileUrl, type MarketplacePet } from "../../shared/service";
import { Icon, StillIcon } from "../ui/icon";
import { PetCardName } from "../pets/pet-card";
import { PendingFigure, SpritePreview } from "../pets/sprite";
import { thumbColor } from "../ui/thumb";
import { Tip } from "../ui/tip";
import { cardPreview, countText, likeWord } from "./rules";
import { scrolling } from "../pets/scrolling";
import { whenScrollSettles } from "./scroll-settle";

export interface CardActions {
  /** `byKeyboard`: the click came from Enter or Space (focus then follows to the details). */
  open: (pet: MarketplacePet, byKeyboard: boolean) => void;
  like: (slug: string) => void;
  add: (pet: MarketplacePet) => void;
  toLibrary: () => void;
}

interface CardProps {
  pet: MarketplacePet;
  /** The card's place in the list (from 1) and the list's length, -1 while more pages may come. */
  position: number;
  setSize: number;
  liked: boolean;
  inLibrary: boolean;
  adding: boolean;
  /** Stable for the page's life, so a card draws again only when its own pet or flags change. */
  actions: CardActions;
}

/** What "Add to My Pets" turns into: "Adding…" while it runs, "In My Pets" once the library holds the pet. */
export function AddButton({
  pet,
  inLibrary,
  adding,
  actions,
  size,
  libraryLabel,
}: Pick<CardProps, "pet" | "inLibrary" | "adding" | "actions"> & { size: string; libraryLabel: string }) {
  if (adding) {
    return (
      <button type="button" class={`btn ${size}`} disabled>
        Adding…
      </button>
    );
  }
  if (inLibrary) {
    return (
      <button type="button" class={`btn ${size}`} onClick={actions.toLibrary}>
        <Icon name="checkmark" size={10} /> {libraryLabel}
      </button>
    );
  }
  return (
    <button type="button" class={`btn ${size} btn-primary`} onClick={() => actions.add(pet)}>
      Add to My Pets
    </button>
  );
}

/**
 * A card's preview, started only once the list stands still: a card that a scroll passes through costs no strip,
 * no fetch and no timers. Until then it shows the preview's pending figure, as the preview itself does while its
 * strip is being made.
 */
function CardPreview({ pet }: { pet: MarketplacePet }) {
  const [start, setStart] = useState(() => !scrolling());
  useEffect(() => (start ? undefined : whenScrollSettles(() => setStart(true))), [start]);
  if (!start) {
    return (
      <div class="sprite market-sprite-waiting" role="img" aria-label={`${pet.name} preview`}>
        <PendingFigure />
      </div>
    );
  }
  const preview = cardPreview(pet, marketplaceFileUrl);
  return <SpritePreview url={preview.url} manifest={preview.manifest} scale={0.6} label={`${pet.name} preview`} whole={preview.strip} />;
}

/**
 * A marketplace pet in the grid: its idle animation on its colour with the heart, its name, counts and the add
 * button. The name is the card's keyboard way to its details; a click anywhere but the heart and the add button
 * opens them too.
 */
export class MarketCard extends Component<CardProps> {
  shouldComponentUpdate(next: CardProps): boolean {
    const now = this.props;
    return (
      next.pet !== now.pet ||
      next.liked !== now.liked ||
      next.inLibrary !== now.inLibrary ||
      next.adding !== now.adding ||
      next.position !== now.position ||
      next.setSize !== now.setSize
    );
  }

  render({ pet, position, setSize, liked, inLibrary, adding, actions }: CardProps) {
    return (
      <div
        class="pet-card market-card"
        role="listitem"
        aria-posinset={position}
        aria-setsize={setSize}
        data-slug={pet.slug}
        onClick={(event) => {
          // The path as it was when the click began: the heart's own handler redraws its icon first, which takes
          // the clicked shape out of the document before the click reaches the card.
          const path = event.composedPath();
          if (!path.some((node) => node instanceof Element && node.matches(".market-heart, .market-card-add"))) actions.open(pet, event.detail === 0);
        }}
      >
        <div class="pet-thumb" style={{ "--c": thumbColor(pet.slug) }}>
          <button
            type="button"
            class={liked ? "market-heart is-liked" : "market-heart"}
            aria-label={`${liked ? "Unlike" : "Like"} ${pet.name}`}
            aria-pressed={liked}
            onClick={() => actions.like(pet.slug)}
          >
            <Icon name="heart" size={12} variant={liked ? "solid" : "outline"} />
          </button>
          <CardPreview pet={pet} />
        </div>
        <PetCardName name={pet.name} />
        <div class="market-stats">
          <Tip text="Likes">
            <span class="market-stat">
              <StillIcon name="heart" size={10} />
              {countText(pet.likes)}
              <span class="market-sr"> {likeWord(pet.likes)}</span>
            </span>
          </Tip>
          <Tip text="Times added">
            <span class="market-stat">
              <StillIcon name="download" size={10} />
              {countText(pet.downloads)}
              <span class="market-sr"> added</span>
            </span>
          </Tip>
        </div>
        <div class="market-card-add">
          <AddButton pet={pet} inLibrary={inLibrary} adding={adding} actions={actions} size="btn-md" libraryLabel="In My Pets" />
        </div>
      </div>
    );
  }
}

/** A card's shape while its pet is on its way. */
export function PlaceholderCard() {
  return (
    <div class="pet-card market-card is-placeholder" aria-hidden="true">
      <div class="pet-thumb market-pulse" />
      <span class="market-bar market-pulse is-name" />
      <span class="market-bar market-pulse is-stats" />
      <span class="market-bar market-pulse is-button" />
    </div>
  );
}
