import { useEffect, useRef } from "preact/hooks";
import { marketplaceFileUrl, type MarketplacePet } from "../../shared/service";
import { SectionTitle } from "../ui/controls";
import { Icon, StillIcon } from "../ui/icon";
import { SpritePreview } from "../pets/sprite";
import { thumbColor } from "../ui/thumb";
import { AddButton, type CardActions } from "./market-card";
import { countText, likeWord, marketManifest, stateName, statesByRow } from "./rules";
import "../pets/details.css";

interface DetailsProps {
  pet: MarketplacePet;
  liked: boolean;
  inLibrary: boolean;
  adding: boolean;
  actions: CardActions;
  /** Takes focus to the way back when the details open (they were opened with the keyboard). */
  focusBack: boolean;
  onBack: (byKeyboard: boolean) => void;
}

/** One marketplace pet: its header with counts, like and add, and every animation drawn from the full sheet. */
export function MarketDetails({ pet, liked, inLibrary, adding, actions, focusBack, onBack }: DetailsProps) {
  const sheet = marketplaceFileUrl(pet.spritesheetUrl);
  const manifest = marketManifest(pet);
  const states = statesByRow(pet.states);
  const back = useRef<HTMLButtonElement>(null);
  // The card that opened the details is gone; a keyboard user lands on the way back instead of the page's start.
  useEffect(() => {
    if (focusBack) back.current?.focus();
  }, []);
  return (
    <div class="page-content details">
      <div>
        <button type="button" class="back" ref={back} onClick={(event) => onBack(event.detail === 0)}>
          <Icon name="arrow-left" size={10} /> Marketplace
        </button>
      </div>
      <header class="details-head">
        <div class="details-avatar" style={{ "--c": thumbColor(pet.slug) }}>
          <SpritePreview url={sheet} manifest={manifest} scale={0.62} label={`${pet.name} preview`} />
        </div>
        <div class="details-text">
          <h1 class="page-title details-name">{pet.name}</h1>
          {pet.description.trim() ? <p class="page-subtitle">{pet.description}</p> : null}
          <p class="market-details-stats">
            <span class="market-stat">
              <StillIcon name="heart" size={11} /> {countText(pet.likes)} {likeWord(pet.likes)}
            </span>
            <span class="market-stat">
              <StillIcon name="download" size={11} /> {countText(pet.downloads)} added
            </span>
          </p>
        </div>
        <div class="details-actions">
          <button type="button" class={liked ? "btn btn-pink" : "btn"} aria-pressed={liked} onClick={() => actions.like(pet.slug)}>
            <Icon name="heart" size={11} variant={liked ? "solid" : "outline"} /> {liked ? "Liked" : "Like"}
          </button>
          <AddButton pet={pet} inLibrary={inLibrary} adding={adding} actions={actions} size="" libraryLabel="Open My Pets" />
        </div>
      </header>
      <section class="section" aria-labelledby="market-animations-title">
        <SectionTitle id="market-animations-title">All animations · {states.length}</SectionTitle>
        <div class="state-grid">
          {states.map(([id]) => {
            const name = stateName(id);
            return (
              <div class="card state-card" key={id}>
                <div class="state-stage">
                  <div class="state-floor" />
                  <SpritePreview url={sheet} manifest={manifest} state={id} scale={0.62} label={`${pet.name}: ${name}`} />
                </div>
                <div class="state-label">{name}</div>
              </div>
            );
          })}
        </div>
      </section>
    </div>
  );
}
