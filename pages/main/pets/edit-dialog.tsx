import { useState } from "preact/hooks";
import { type PetRecord, updatePet } from "../../shared/commands";
import { maxDescriptionLength, maxNameLength } from "../../shared/names";
import { Modal } from "../ui/dialog";
import { errorText } from "../ui/errors";
import { toast } from "../ui/toast-store";
import { descriptionMissing } from "./description";

/** Renames a pet and edits its description; the host trims and checks both. */
export function EditDialog({ pet, onClose }: { pet: PetRecord; onClose: () => void }) {
  const [name, setName] = useState(pet.name);
  const [description, setDescription] = useState(descriptionMissing(pet.description) ? "" : pet.description);
  const [saving, setSaving] = useState(false);

  const save = async (event?: Event) => {
    event?.preventDefault();
    if (saving) return;
    if (name.trim() === "") {
      toast.error("Give your pet a name.");
      return;
    }
    setSaving(true);
    try {
      await updatePet(pet.id, name, description);
      onClose();
    } catch (error) {
      toast.error(errorText(error));
      setSaving(false);
    }
  };

  return (
    <Modal labelledBy="edit-title" wide onClose={onClose}>
      <form class="edit-form" onSubmit={(event) => void save(event)}>
        <h2 class="modal-title" id="edit-title">
          Edit {pet.name}
        </h2>
        <label class="field">
          <span class="field-label">Name</span>
          <input
            class="input"
            type="text"
            value={name}
            maxLength={maxNameLength}
            data-autofocus
            onInput={(event) => setName(event.currentTarget.value)}
          />
        </label>
        <label class="field">
          <span class="field-label field-label-split">
            <span>Description</span>
            <span class="field-count">
              {description.length}/{maxDescriptionLength}
            </span>
          </span>
          <textarea
            class="input textarea"
            rows={3}
            value={description}
            maxLength={maxDescriptionLength}
            placeholder="A few words about your pet"
            onInput={(event) => setDescription(event.currentTarget.value)}
          />
        </label>
        <div class="modal-actions">
          <button type="button" class="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" class="btn btn-primary" disabled={saving || name.trim() === ""}>
            {saving ? "Saving…" : "Save"}
          </button>
        </div>
      </form>
    </Modal>
  );
}
