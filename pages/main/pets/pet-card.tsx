import { Tip } from "../ui/tip";
import "./pet-cards.css";

/** A pet card's name: cut short to the card's width with the whole name in its tip, and a button that opens the pet. */
export function PetCardName({ name }: { name: string }) {
  return (
    <Tip text={name} block>
      <button type="button" class="pet-card-name">
        {name}
      </button>
    </Tip>
  );
}
