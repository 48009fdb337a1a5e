import { useEffect, useRef, useState } from "preact/hooks";
import { deletePet, hidePet, type PetRecord, showPet } from "../../shared/commands";
import { assetUrl } from "../../shared/host";
import { deletePetSettings, petScaleFor } from "../../shared/settings";
import { PageHead, SearchBox, TagLive } from "../ui/controls";
import { ConfirmDialog } from "../ui/dialog";
import { errorText } from "../ui/errors";
import { Icon } from "../ui/icon";
import { useNavigation } from "../app/shell-context";
import { thumbColor } from "../ui/thumb";
import { Tip } from "../ui/tip";
import { toast } from "../ui/toast-store";
import { PetDetails } from "./details";
import { usePetList } from "./list";
import { PetCardName } from "./pet-card";
import { SpritePreview } from "./sprite";
import "./my-pets.css";

/** Whether a pet matches the search text: its name and description, lower-cased, contain the trimmed query. */
export function matchesSearch(pet: Pick<PetRecord, "name" | "description">, search: string): boolean {
  const query = search.trim().toLowerCase();
  if (query === "") return true;
  return `${pet.name} ${pet.description ?? ""}`.toLowerCase().includes(query);
}

function LoadingList() {
  return (
    <>
      <div class="search search-placeholder" aria-hidden="true">
        <span class="placeholder-bar" />
      </div>
      <div class="pet-grid" aria-busy="true" aria-label="Loading your pets">
        {Array.from({ length: 8 }, (_, i) => (
          <div class="pet-card is-placeholder" key={i} aria-hidden="true">
            <div class="pet-thumb" />
            <span class="placeholder-bar" />
          </div>
        ))}
      </div>
    </>
  );
}

function EmptyLibrary({ onCreate }: { onCreate: () => void }) {
  return (
    <div class="card empty">
      <div class="empty-tiles" aria-hidden="true">
        <span class="empty-tile tile-yellow">🐶</span>
        <span class="empty-tile tile-pink">🐱</span>
        <span class="empty-tile tile-blue">🦊</span>
      </div>
      <h2 class="empty-title">No pets yet</h2>
      <p class="empty-text">Turn a photo of your pet, a friend, or yourself into a tiny buddy that lives on your desktop.</p>
      <button type="button" class="btn btn-primary" onClick={onCreate}>
        <Icon name="add" size={10} /> Make your first pet
      </button>
    </div>
  );
}

interface CardProps {
  pet: PetRecord;
  busy: boolean;
  onOpen: () => void;
  onToggle: () => void;
  onDelete: () => void;
}

function PetCard({ pet, busy, onOpen, onToggle, onDelete }: CardProps) {
  return (
    <div
      class="pet-card"
      onClick={(event) => {
        if (!(event.target as Element).closest("button:not(.pet-card-name)")) onOpen();
      }}
    >
      <div class="pet-thumb" style={{ "--c": thumbColor(pet.id) }}>
        {pet.active ? <TagLive /> : null}
        <SpritePreview url={assetUrl(pet.spritesheet_path)} manifest={pet.manifest} scale={0.6} label={`${pet.name} preview`} />
      </div>
      <PetCardName name={pet.name} />
      <div class="pet-card-actions">
        <button type="button" class={pet.active ? "btn btn-md" : "btn btn-md btn-primary"} disabled={busy} onClick={onToggle}>
          {busy ? "…" : pet.active ? "Remove" : "Apply"}
        </button>
        <Tip text="Delete pet">
          <button type="button" class="btn btn-md btn-icon btn-red" aria-label={`Delete ${pet.name}`} disabled={busy} onClick={onDelete}>
            <Icon name="delete" size={11} />
          </button>
        </Tip>
      </div>
    </div>
  );
}

/** My Pets: the installed pets, putting them on the desktop, deleting them, and each pet's details. */
export function MyPets({ pendingPetId }: { pendingPetId: string | null }) {
  const { pets, loading, error } = usePetList();
  const { navigate } = useNavigation();
  const [search, setSearch] = useState("");
  const [selected, setSelected] = useState<string | null>(pendingPetId);
  const [busyId, setBusyId] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<PetRecord | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  useEffect(() => {
    if (error) toast.error(`Could not read your pets: ${error}`);
  }, [error]);

  useEffect(() => {
    if (!loading && selected !== null && !pets.some((p) => p.id === selected)) setSelected(null);
  }, [loading, pets, selected]);

  const toggle = async (pet: PetRecord) => {
    setBusyId(pet.id);
    try {
      if (pet.active) await hidePet(pet.id);
      else await showPet(pet.id, petScaleFor(pet.id));
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      if (alive.current) setBusyId(null);
    }
  };

  const remove = async (pet: PetRecord) => {
    setConfirming(null);
    setBusyId(pet.id);
    try {
      await deletePet(pet.id);
      deletePetSettings(pet.id);
      if (alive.current) setSelected((current) => (current === pet.id ? null : current));
      toast.success(`${pet.name} was deleted.`);
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      if (alive.current) setBusyId(null);
    }
  };

  const confirm = confirming ? (
    <ConfirmDialog
      title={`Delete ${confirming.name}?`}
      text="This removes the pet from your computer. You can't undo it."
      confirmLabel="Delete"
      onCancel={() => setConfirming(null)}
      onConfirm={() => void remove(confirming)}
    />
  ) : null;

  const current = selected !== null && !loading ? pets.find((p) => p.id === selected) : undefined;
  if (current) {
    return (
      <>
        <PetDetails
          pet={current}
          busy={busyId === current.id}
          onBack={() => setSelected(null)}
          onToggle={() => void toggle(current)}
          onDelete={() => setConfirming(current)}
        />
        {confirm}
      </>
    );
  }

  const matching = pets.filter((pet) => matchesSearch(pet, search));
  return (
    <div class="page-content">
      <PageHead
        title="My Pets"
        subtitle="Your pets, ready to put on your desktop."
        actions={
          <button type="button" class="btn btn-primary" onClick={() => navigate("create")}>
            <Icon name="add" size={10} /> New pet
          </button>
        }
      />
      {loading ? (
        <LoadingList />
      ) : pets.length === 0 ? (
        <EmptyLibrary onCreate={() => navigate("create")} />
      ) : (
        <>
          <SearchBox value={search} onInput={setSearch} placeholder="Search your pets" />
          {matching.length === 0 ? (
            <p class="muted">No pets match “{search}”.</p>
          ) : (
            <div class="pet-grid">
              {matching.map((pet) => (
                <PetCard
                  key={pet.id}
                  pet={pet}
                  busy={busyId === pet.id}
                  onOpen={() => setSelected(pet.id)}
                  onToggle={() => void toggle(pet)}
                  onDelete={() => setConfirming(pet)}
                />
              ))}
            </div>
          )}
        </>
      )}
      {confirm}
    </div>
  );
}
