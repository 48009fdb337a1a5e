import { useState } from "preact/hooks";
import { showPet } from "../../shared/commands";
import { loadPetSettings, loadSettings, maxPetScale, minPetScale, petScaleFor, petScaleStep, savePetSettings } from "../../shared/settings";
import { SectionTitle, Stepper } from "../ui/controls";
import { errorText } from "../ui/errors";
import { Tip } from "../ui/tip";
import { toast } from "../ui/toast-store";

/** A step of the size stepper: ±0.1, clamped to 0.5–1.5 and rounded to one decimal. */
export function steppedScale(current: number, direction: 1 | -1): number {
  const next = Math.min(maxPetScale, Math.max(minPetScale, current + direction * petScaleStep));
  return Math.round(next * 10) / 10;
}

const percent = (scale: number) => `${Math.round(scale * 100)}%`;

/** "Size · just for {name}": the pet's own size, or the Settings size when it has none. */
export function SizeSection({ petId, name, active }: { petId: string; name: string; active: boolean }) {
  const [ownScale, setOwnScale] = useState<number | undefined>(() => loadPetSettings(petId).scale);
  const [busy, setBusy] = useState(false);
  const settingsScale = loadSettings().petScale;
  const effective = ownScale ?? settingsScale;

  const apply = async (scale: number | undefined) => {
    const entry = loadPetSettings(petId);
    if (scale === undefined) delete entry.scale;
    else entry.scale = scale;
    savePetSettings(petId, entry);
    setOwnScale(scale);
    if (!active) return;
    setBusy(true);
    try {
      await showPet(petId, petScaleFor(petId));
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section class="section" aria-labelledby={`size-title-${petId}`}>
      <SectionTitle id={`size-title-${petId}`}>Size · just for {name}</SectionTitle>
      <div class="card list">
        <div class="row">
          <div class="row-label">
            <span class="row-title">Pet size</span>
            <span class="row-hint">
              {ownScale === undefined ? "Same as Settings" : `Just for ${name}; the Settings size won't change it`}
            </span>
          </div>
          <div class="row-controls">
            {ownScale !== undefined ? (
              <Tip text={`Use the Settings size (${percent(settingsScale)})`}>
                <button type="button" class="btn btn-sm" disabled={busy} onClick={() => void apply(undefined)}>
                  Use Settings
                </button>
              </Tip>
            ) : null}
            <Stepper
              value={percent(effective)}
              minusDisabled={busy || effective <= minPetScale}
              plusDisabled={busy || effective >= maxPetScale}
              onMinus={() => void apply(steppedScale(effective, -1))}
              onPlus={() => void apply(steppedScale(effective, 1))}
            />
          </div>
        </div>
      </div>
    </section>
  );
}
