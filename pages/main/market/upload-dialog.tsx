import { useEffect, useRef, useState } from "preact/hooks";
import { assetUrl } from "../../shared/host";
import { petFilesForSharing, serviceRequest, type Submission } from "../../shared/service";
import { Modal } from "../ui/dialog";
import { errorText } from "../ui/errors";
import { Icon } from "../ui/icon";
import { SpritePreview } from "../pets/sprite";
import type { PetRecord } from "../../shared/commands";
import { thumbColor } from "../ui/thumb";
import { Tip } from "../ui/tip";
import { toast } from "../ui/toast-store";
import { listSubmissions, submitPet } from "./client";
import { sentText, servedReviewed, shareablePets, sharingText, submissionTags, submitButton } from "./rules";

interface UploadProps {
  /** The installed pets (the page's pet list) and whether it has answered yet. */
  pets: PetRecord[];
  loading: boolean;
  onClose: () => void;
}

function StatusTag({ submission }: { submission: Submission | undefined }) {
  const tag = submission ? submissionTags[submission.status] : undefined;
  if (!submission || !tag) return null;
  const element = <span class={`submit-tag is-${tag.tone}`}>{tag.label}</span>;
  return submission.rejectReason ? <Tip text={submission.rejectReason}>{element}</Tip> : element;
}

/**
 * Sharing: the user's own pets with the state of their latest submission, read from the service once per opening,
 * and a button to send each (for review, where the service reviews what it is sent).
 */
export function UploadDialog({ pets, loading, onClose }: UploadProps) {
  const own = shareablePets(pets);
  const [submissions, setSubmissions] = useState<Map<string, Submission>>(new Map());
  const [answered, setAnswered] = useState(false);
  const [sending, setSending] = useState<string | null>(null);
  const [reviewed, setReviewed] = useState<boolean | null>(null);
  const alive = useRef(true);
  useEffect(() => () => void (alive.current = false), []);

  // Whether the service in use reviews what it is sent (the app's own approves at once).
  useEffect(() => {
    serviceRequest("/meta").then(
      (meta) => alive.current && setReviewed(servedReviewed(meta)),
      () => undefined,
    );
  }, []);

  // Asked once the pet list is known, with the pets shareable at that moment.
  const asked = useRef(false);
  useEffect(() => {
    if (loading || asked.current) return;
    asked.current = true;
    const ids = own.map((pet) => pet.id);
    if (ids.length === 0) {
      setAnswered(true);
      return;
    }
    listSubmissions(ids).then(
      (found) => {
        if (!alive.current) return;
        setSubmissions(found);
        setAnswered(true);
      },
      (failure) => {
        toast.error(errorText(failure));
        if (alive.current) setAnswered(true);
      },
    );
  }, [loading]);

  const send = async (pet: PetRecord) => {
    setSending(pet.id);
    try {
      const files = await petFilesForSharing(pet.id);
      await submitPet(pet.id, files.manifest, files.spritesheet);
      // The service's own word on it: listed at once, or waiting for a review.
      const sent: Submission = (await listSubmissions([pet.id]).catch(() => null))?.get(pet.id) ?? {
        sourceId: pet.id,
        slug: "",
        status: reviewed === false ? "approved" : "pending",
        rejectReason: "",
      };
      toast.success(sentText(pet.name, sent.status));
      if (alive.current) setSubmissions((old) => new Map(old).set(pet.id, sent));
    } catch (failure) {
      toast.error(errorText(failure));
    } finally {
      if (alive.current) setSending(null);
    }
  };

  return (
    <Modal labelledBy="upload-title" describedBy="upload-text" onClose={onClose}>
      <div class="upload">
        <header class="upload-head">
          <div class="upload-head-text">
            <h2 class="modal-title" id="upload-title">
              Upload a pet
            </h2>
            <p class="modal-text" id="upload-text">
              {sharingText(reviewed)}
            </p>
          </div>
          <button type="button" class="btn btn-sm btn-icon" aria-label="Close" onClick={onClose}>
            <Icon name="dismiss" size={14} />
          </button>
        </header>
        {loading ? (
          <div class="upload-grid" aria-busy="true" aria-label="Loading your pets">
            {Array.from({ length: 3 }, (_, i) => (
              <div class="upload-card is-placeholder" key={i} aria-hidden="true">
                <div class="upload-thumb" />
              </div>
            ))}
          </div>
        ) : own.length === 0 ? (
          <p class="upload-empty">You haven't made a pet yet. Make one in Create Pet, then come back to share it.</p>
        ) : (
          <div class="upload-grid" aria-busy={answered ? undefined : "true"}>
            {own.map((pet) => {
              const submission = submissions.get(pet.id);
              const button = submitButton(submission, { thisPet: sending === pet.id, anyPet: sending !== null }, answered);
              const rejected = submission?.status === "rejected" ? submission.rejectReason : "";
              return (
                <div class="upload-card" key={pet.id}>
                  <div class="upload-thumb" style={{ "--c": thumbColor(pet.id) }}>
                    <StatusTag submission={submission} />
                    <SpritePreview url={assetUrl(pet.spritesheet_path)} manifest={pet.manifest} scale={0.5} label={`${pet.name} preview`} />
                  </div>
                  <Tip text={pet.name} block>
                    <div class="upload-name">{pet.name}</div>
                  </Tip>
                  {rejected ? <p class="upload-reason">{rejected}</p> : null}
                  <button type="button" class="btn btn-md btn-primary upload-send" disabled={!button.enabled} onClick={() => void send(pet)}>
                    {button.label}
                  </button>
                </div>
              );
            })}
          </div>
        )}
      </div>
    </Modal>
  );
}
