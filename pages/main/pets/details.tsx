import { useState } from "preact/hooks";
import { assetUrl } from "../../shared/host";
import { SectionTitle, TagLive } from "../ui/controls";
import { Icon } from "../ui/icon";
import { thumbColor } from "../ui/thumb";
import { Tip } from "../ui/tip";
import { PetVoiceSection } from "../voice/pet-voice";
import { EditDialog } from "./edit-dialog";
import { SizeSection } from "./size-section";
import { SpritePreview } from "./sprite";
import type { PetRecord, PetState } from "../../shared/commands";
import { descriptionMissing } from "./description";
import "./details.css";

/** Label, what the pet does and when, for the ten standard states. */
const stateDescriptions: Record<string, { label: string; what: string; when: string }> = {
  idle: { label: "Idle", what: "Breathes and blinks", when: "Most of the time" },
  "walk-right": { label: "Walk right", what: "Strolls to the right", when: "Wandering around" },
  "walk-left": { label: "Walk left", what: "Strolls to the left", when: "Wandering around" },
  dragged: { label: "Picked up", what: "Dangles, a little scared", when: "You drag it" },
  fall: { label: "Dropped", what: "Falls, lands, gets up", when: "You let go mid-air" },
  sit: { label: "Sit", what: "Sits down for a rest", when: "Now and then" },
  sleep: { label: "Sleep", what: "Curls up for a nap", when: "Computer idle 5 min" },
  wave: { label: "Wave", what: "Waves hello", when: "You click it" },
  happy: { label: "Happy", what: "Bounces with joy", when: "You rub the cursor on it" },
  cry: { label: "Cry", what: "Wipes away tears", when: "After a long fall" },
};

function describeState(id: string, state: PetState): { label: string; what: string; when: string } {
  const known = stateDescriptions[id];
  if (known) return known;
  const trigger = String(state.trigger ?? "");
  return { label: id, what: trigger, when: trigger };
}

interface DetailsProps {
  pet: PetRecord;
  busy: boolean;
  onBack: () => void;
  onToggle: () => void;
  onDelete: () => void;
}

/** One pet: its header with actions, its own size, messages and sounds, and all its animations. */
export function PetDetails({ pet, busy, onBack, onToggle, onDelete }: DetailsProps) {
  const [editing, setEditing] = useState(false);
  const sheet = assetUrl(pet.spritesheet_path);
  const states = Object.entries(pet.manifest?.states ?? {}).sort(([, a], [, b]) => (Number(a.row) || 0) - (Number(b.row) || 0));
  return (
    <div class="page-content details">
      <div>
        <button type="button" class="back" onClick={onBack}>
          <Icon name="arrow-left" size={10} /> My Pets
        </button>
      </div>
      <header class="details-head">
        <div class="details-avatar" style={{ "--c": thumbColor(pet.id) }}>
          <SpritePreview url={sheet} manifest={pet.manifest} scale={0.62} label={`${pet.name} preview`} />
        </div>
        <div class="details-text">
          <div class="details-title-row">
            <h1 class="page-title details-name">{pet.name}</h1>
            {pet.active ? <TagLive /> : null}
          </div>
          {descriptionMissing(pet.description) ? null : <p class="page-subtitle">{pet.description}</p>}
        </div>
        <div class="details-actions">
          <button type="button" class="btn" disabled={busy} onClick={() => setEditing(true)}>
            <Icon name="pen" size={10} /> Edit
          </button>
          <button type="button" class={pet.active ? "btn" : "btn btn-primary"} disabled={busy} onClick={onToggle}>
            {busy ? "…" : pet.active ? "Remove from desktop" : "Put on desktop"}
          </button>
          <Tip text="Delete pet">
            <button type="button" class="btn btn-icon btn-red" aria-label={`Delete ${pet.name}`} disabled={busy} onClick={onDelete}>
              <Icon name="delete" size={11} />
            </button>
          </Tip>
        </div>
      </header>
      {editing ? <EditDialog pet={pet} onClose={() => setEditing(false)} /> : null}
      <SizeSection key={`size-${pet.id}`} petId={pet.id} name={pet.name} active={pet.active} />
      <PetVoiceSection key={`voice-${pet.id}`} petId={pet.id} name={pet.name} />
      <section class="section" aria-labelledby="animations-title">
        <SectionTitle id="animations-title">All animations · {states.length}</SectionTitle>
        <div class="state-grid">
          {states.map(([id, state]) => {
            const text = describeState(id, state);
            return (
              <div class="card state-card" key={id}>
                <div class="state-stage">
                  <div class="state-floor" />
                  <SpritePreview url={sheet} manifest={pet.manifest} state={id} scale={0.62} label={`${pet.name}: ${text.label}`} />
                </div>
                <div class="state-label">{text.label}</div>
                <div class="state-what">{text.what}</div>
                <span class="state-when">{text.when}</span>
              </div>
            );
          })}
        </div>
      </section>
    </div>
  );
}
