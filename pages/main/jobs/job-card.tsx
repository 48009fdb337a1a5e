import { useEffect, useRef, useState } from "preact/hooks";
import { getPet, type PetRecord, showPet } from "../../shared/commands";
import { assetUrl } from "../../shared/host";
import { petScaleFor } from "../../shared/settings";
import { Icon } from "../ui/icon";
import { defaultCell, previewState } from "../pets/sprite";
import { useNavigation } from "../app/shell-context";
import { Tip } from "../ui/tip";
import { useMakingSeconds } from "./estimate";
import { cardClass, cardState, timeLeftText, type Stage, type TrackedJob } from "./rules";
import "./jobs.css";

/** How often a working card's time left is worked out again. */
const cardRefreshMs = 5000;

const stages: Stage[] = ["draw", "animate", "finish"];

function Progress({ stage, drawn, total }: { stage: Stage; drawn: number; total: number }) {
  const current = stages.indexOf(stage);
  const label = (step: Stage) =>
    step === "draw" ? "Draw" : step === "finish" ? "Finish" : stage === "animate" ? `Animate ${drawn}/${total}` : "Animate";
  return (
    <ol class="job-progress" aria-label="Progress">
      {stages.map((step, index) => {
        const state = index < current ? "is-done" : index === current ? "is-current" : "is-later";
        return (
          <li key={step} class={`job-step ${state}`} aria-current={index === current ? "step" : undefined}>
            {index < current ? <Icon name="checkmark" size={8} /> : null}
            <span>{label(step)}</span>
          </li>
        );
      })}
    </ol>
  );
}

/** The time left of a working job, worked out again every 5000 ms. */
function TimeLeft({ createdAt }: { createdAt: string }) {
  const [now, setNow] = useState(() => Date.now());
  const making = useMakingSeconds();
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), cardRefreshMs);
    return () => clearInterval(timer);
  }, []);
  return <p class="job-line job-time">{timeLeftText(createdAt, now, making ?? undefined)}</p>;
}

/** "Put on desktop": "…" while the host works, then "On your desktop" for good; a failure leaves it usable. */
function PutOnDesktop({ id }: { id: string }) {
  const [state, setState] = useState<"idle" | "busy" | "shown">("idle");
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);
  const put = async () => {
    setState("busy");
    try {
      await showPet(id, petScaleFor(id));
      if (alive.current) setState("shown");
    } catch {
      if (alive.current) setState("idle");
    }
  };
  return (
    <button type="button" class="btn btn-sm btn-primary" disabled={state !== "idle"} onClick={() => void put()}>
      {state === "busy" ? "…" : state === "shown" ? "On your desktop" : "Put on desktop"}
    </button>
  );
}

/** The thumbnail's inner size, in CSS pixels: the 52 px square less its border. */
const thumbInside = 49;

/** The installed pet of a saved job, once the host has answered; null before, or when it cannot say. */
function useInstalledPet(id: string | null): PetRecord | null {
  const [pet, setPet] = useState<PetRecord | null>(null);
  useEffect(() => {
    if (id === null) return;
    let alive = true;
    getPet(id).then(
      (record) => alive && record?.spritesheet_path && setPet(record),
      () => undefined,
    );
    return () => void (alive = false);
  }, [id]);
  return pet;
}

/** The first frame of the pet's idle animation, as big as fits the thumbnail. */
function IdleFrame({ pet }: { pet: PetRecord }) {
  const width = Number(pet.manifest.cell?.width) || defaultCell.width;
  const height = Number(pet.manifest.cell?.height) || defaultCell.height;
  const columns = Math.max(1, Number(pet.manifest.columns) || 1);
  const scale = thumbInside / Math.max(width, height);
  const { row } = previewState(pet.manifest, "idle");
  return (
    <span
      class="job-thumb-frame"
      style={{
        width: `${width * scale}px`,
        height: `${height * scale}px`,
        backgroundImage: `url("${assetUrl(pet.spritesheet_path)}")`,
        backgroundSize: `${columns * width * scale}px auto`,
        backgroundPosition: `0 ${-row * height * scale}px`,
      }}
    />
  );
}

interface JobCardProps {
  job: TrackedJob;
  onDismiss: (id: string) => void;
  onRetry: (job: TrackedJob) => void;
}

/** One pet-making job: its progress while working, then its pet ready, its save failure or its failure. */
export function JobCard({ job, onDismiss, onRetry }: JobCardProps) {
  const { navigate } = useNavigation();
  const state = cardState(job);
  const initial = Array.from(job.name ?? "")[0]?.toUpperCase() ?? "";
  // Once made and saved, the pet itself: its idle frame in place of the letter.
  const pet = useInstalledPet(state.kind === "saved" ? job.id : null);
  return (
    <article class={cardClass(job)} aria-label={job.name}>
      <div class={pet ? "job-thumb has-pet" : "job-thumb"} aria-hidden="true">
        {pet ? <IdleFrame pet={pet} /> : initial}
      </div>
      <div class="job-body">
        <div class="job-top">
          <Tip text={job.name} block>
            <h3 class="job-name">{job.name}</h3>
          </Tip>
          {state.kind === "working" ? null : (
            <Tip text="Dismiss">
              <button type="button" class="job-dismiss" aria-label={`Dismiss ${job.name}`} onClick={() => onDismiss(job.id)}>
                <Icon name="dismiss" size={10} />
              </button>
            </Tip>
          )}
        </div>
        {state.kind === "working" ? (
          <>
            <Progress stage={state.stage} drawn={state.drawn} total={state.total} />
            <TimeLeft createdAt={job.createdAt} />
          </>
        ) : null}
        {state.kind === "saving" ? <p class="job-line job-muted">Saving to My Pets…</p> : null}
        {state.kind === "saved" ? (
          <>
            <p class="job-line job-good">
              <Icon name="checkmark" size={10} /> Ready! Saved to My Pets
            </p>
            <div class="job-actions">
              <PutOnDesktop id={job.id} />
              <button type="button" class="btn btn-sm" onClick={() => navigate("pets")}>
                View
              </button>
            </div>
          </>
        ) : null}
        {state.kind === "save-failed" ? (
          <>
            <p class="job-line job-bad">It's made, but couldn't be saved.</p>
            <div class="job-actions">
              <button type="button" class="btn btn-sm" onClick={() => onRetry(job)}>
                Try again
              </button>
            </div>
          </>
        ) : null}
        {state.kind === "failed" ? <p class="job-line job-bad">{state.text}</p> : null}
      </div>
    </article>
  );
}
